"""Plane-wave bands of a lead: constant potential V0 plus one s projector
p(r) = exp(-r^2 / 2 rl^2) (times Y00) at (x, y, zc) with coefficient D, on the in-plane vectors
given and 2 nz + 1 vectors along z.

  cond_pw_bands.py L SAREA V0 D RL X Y ZC NZ E NQ (QX QY)... NK K...

Lengths in bohr, energies in Ry, q = k + G in bohr^-1, K in units of 2 pi / L. Prints, for each K,
the distance of E from the nearest band at k_z = 2 pi K / L.
"""
import sys

import numpy as np

a = sys.argv[1:]
L, sarea, v0, d, rl, x0, y0, zc = map(float, a[:8])
nz = int(a[8])
e = float(a[9])
nq = int(a[10])
q2 = np.array([[float(a[11 + 2 * i]), float(a[12 + 2 * i])] for i in range(nq)])
ks = [float(x) for x in a[12 + 2 * nq:12 + 2 * nq + int(a[11 + 2 * nq])]]
omega = sarea * L
for k in ks:
    gz = 2 * np.pi * (k + np.arange(-nz, nz + 1)) / L
    qx = np.repeat(q2[:, 0], gz.size)
    qy = np.repeat(q2[:, 1], gz.size)
    qz = np.tile(gz, nq)
    qq = qx * qx + qy * qy + qz * qz
    # Fourier transform of the Gaussian s projector, int d3r exp(-i q.r) p(r) Y00.
    beta = (2 * np.pi) ** 1.5 * rl ** 3 * np.exp(-qq * rl * rl / 2) / (2 * np.sqrt(np.pi))
    beta = beta * np.exp(-1j * (qx * x0 + qy * y0 + qz * zc))
    h = np.diag(qq + v0).astype(complex) + d * np.outer(beta, beta.conj()) / omega
    w = np.linalg.eigvalsh(h)
    print("%.12e" % np.min(np.abs(w - e)))
