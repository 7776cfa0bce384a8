#!/usr/bin/env python3
"""Writes an overlap file "fort.38" of known states for the swirlloc tests, with numpy.

Cubic cell of side alat, directions the three axes with weight 1. Within each spin block the
overlaps are O(w) = R0^T D(w) R0 with D(w)_ii = exp(-2 pi i x_i . g_w): states of centres
alat x_i mixed by a random orthogonal R0. The centres (x_i, one line each, per block in state
order) go to "centres.txt" for the test.

Usage: write_swirlloc_overlaps.py NSTATE NSPIN NUP SEED
"""
import sys

import numpy as np


def main(argv):
    nstate, nspin, nup, seed = (int(a) for a in argv[1:5])
    alat = 10.0
    rng = np.random.default_rng(seed)
    g = np.eye(3)
    blocks = [(0, nstate)] if nspin == 1 else [(0, nup), (nup, nstate - nup)]
    o = np.zeros((3, nstate, nstate), dtype=complex)
    centres = []
    for off, m in blocks:
        if m == 0:
            continue
        x = rng.uniform(0.05, 0.95, size=(m, 3))
        r0, _ = np.linalg.qr(rng.normal(size=(m, m)))
        for w in range(3):
            dmat = np.diag(np.exp(-2j * np.pi * (x @ g[w])))
            o[w, off:off + m, off:off + m] = r0.T @ dmat @ r0
        centres.extend(x)
    with open("fort.38", "w") as f:
        f.write("%5d%2d%2d%3d%9.5f\n" % (nstate, 3, nspin, 0, alat))
        if nspin == 2:
            f.write("%5d\n" % nup)
        for v in alat * np.eye(3):
            f.write(" %r %r %r\n" % tuple(float(t) for t in v))
        for v in np.eye(3):
            f.write(" %r %r %r\n" % tuple(float(t) for t in v))
        for w in range(3):
            f.write(" %d %d %d 1.0\n" % tuple(int(t) for t in g[w]))
        for w in range(3):
            for i in range(nstate):
                for j in range(nstate):
                    z = o[w, i, j]
                    f.write(" (%r,%r)\n" % (float(z.real), float(z.imag)))
    with open("centres.txt", "w") as f:
        for c in centres:
            f.write("%r %r %r\n" % tuple(float(t) for t in c))


if __name__ == "__main__":
    main(sys.argv)
