"""References of the conductance kernels.

  bessel N X...        J_N(x) for every x (scipy.special.jv)
  pencil FILE          the finite eigenvalues of the pencil A x = lambda B x written in FILE
                       (n and 0, then the rows of A, then those of B, as re im pairs), sorted by
                       modulus, by scipy.linalg.eig
"""
import sys

import numpy as np
import scipy.linalg
import scipy.special

if sys.argv[1] == "bessel":
    n = int(sys.argv[2])
    for x in sys.argv[3:]:
        print("%.17e" % scipy.special.jv(n, float(x)))
elif sys.argv[1] == "pencil":
    v = np.loadtxt(sys.argv[2]).ravel()
    n = int(v[0])
    z = v[2:2 + 4 * n * n].reshape(2 * n * n, 2)
    z = z[:, 0] + 1j * z[:, 1]
    a = z[:n * n].reshape(n, n)
    b = z[n * n:].reshape(n, n)
    al, be = scipy.linalg.eigvals(a, b, homogeneous_eigvals=True)
    keep = np.abs(be) > 1e-10 * np.abs(al)
    w = al[keep] / be[keep]
    for x in sorted(w, key=lambda c: (abs(c), np.angle(c))):
        print("%.17e %.17e" % (x.real, x.imag))
elif sys.argv[1] == "four":
    # four L RL RC SAREA NZETA ZETA... NQ (QX QY)...: (1/sarea) times the integral over the
    # plane at height zeta of exp(i q.rho) p(r) Y_lm, p = r^l exp(-r^2 / 2 rl^2) inside r < rc,
    # real harmonics in the order of the orbitals; lines "re im" in the order zeta, q, m.
    l, rl, rc, sarea = int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
    nz = int(sys.argv[6])
    zetas = [float(x) for x in sys.argv[7:7 + nz]]
    nq = int(sys.argv[7 + nz])
    qs = [(float(sys.argv[8 + nz + 2 * i]), float(sys.argv[9 + nz + 2 * i])) for i in range(nq)]
    t, w = np.polynomial.legendre.leggauss(200)
    nth = 256
    th = 2 * np.pi * np.arange(nth) / nth
    for zeta in zetas:
        rho_max = np.sqrt(max(rc * rc - zeta * zeta, 0.0))
        rho = 0.5 * rho_max * (t + 1)
        wr = 0.5 * rho_max * w * rho
        R, TH = np.meshgrid(rho, th, indexing="ij")
        x, y = R * np.cos(TH), R * np.sin(TH)
        r = np.sqrt(R * R + zeta * zeta)
        p = r ** l * np.exp(-r * r / (2 * rl * rl))
        if l == 0:
            ys = [np.full_like(r, 0.5 / np.sqrt(np.pi))]
        elif l == 1:
            c = np.sqrt(3 / (4 * np.pi))
            ys = [c * zeta / r, c * x / r, c * y / r]
        else:
            c1, c2, c3 = np.sqrt(5 / (16 * np.pi)), np.sqrt(15 / (4 * np.pi)), np.sqrt(15 / (16 * np.pi))
            r2 = r * r
            ys = [c1 * (3 * zeta * zeta - r2) / r2, c2 * x * zeta / r2, c2 * y * zeta / r2,
                  c3 * (x * x - y * y) / r2, c2 * x * y / r2]
        for qx, qy in qs:
            ph = np.exp(1j * (qx * x + qy * y))
            for ylm in ys:
                v = np.sum(wr[:, None] * ph * p * ylm) * (2 * np.pi / nth) / sarea if rho_max > 0 else 0
                print("%.17e %.17e" % (np.real(v), np.imag(v)))
