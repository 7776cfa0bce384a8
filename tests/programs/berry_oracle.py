#!/usr/bin/env python3
"""Berry phases of the k-point strings of a saved band run, computed here from the plane-wave
coefficients alone (the dump of wfc_dump_probe; norm-conserving species only).

  phases DUMP NPPSTR GDIR NOCC      prints "STRING s phase" (radians, in (-pi, pi]) for every
                                    string: the phase of the product of the overlap determinants
                                    det <u_k,m | u_k+dk,n> over the occupied bands, the last
                                    point of a string being the first with c(G) -> c(G + b_gdir)
  compare FILE_A FILE_B TOL         the STRING lines of two files agree on the circle within TOL
"""
import sys

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from locilink_oracle import Dump  # noqa: E402


def overlap(d, ka, kb, nocc, shift):
    """<u_ka,m | u_kb,n> with the partner's coefficient of G taken at G - shift."""
    index = d.index(ka)
    ca = d.c[ka][:, :nocc]
    cb = np.zeros_like(ca)
    for i, m in enumerate(d.mill[kb]):
        j = index.get(tuple(m - shift))
        if j is not None:
            cb[j] = d.c[kb][i, :nocc]
    return ca.conj().T @ cb


def phases(args):
    d = Dump(args[0])
    nppstr, gdir, nocc = int(args[1]), int(args[2]), int(args[3])
    if d.npol != 1:
        sys.exit("one spinor component only")
    shift = np.zeros(3, dtype=int)
    shift[gdir - 1] = 1
    nstring = d.nks // nppstr
    for s in range(nstring):
        zeta = 1.0 + 0j
        for j in range(1, nppstr):
            k = s * nppstr + j - 1
            if j < nppstr - 1:
                m = overlap(d, k, k + 1, nocc, np.zeros(3, dtype=int))
            else:
                m = overlap(d, k, s * nppstr, nocc, shift)
            zeta *= np.linalg.det(m)
        print(f"STRING {s + 1} {np.angle(zeta):.12f}")


def read(path):
    out = {}
    for line in open(path):
        w = line.split()
        if len(w) == 3 and w[0] == "STRING":
            out[int(w[1])] = float(w[2])
    return out


def compare(args):
    a, b, tol = read(args[0]), read(args[1]), float(args[2])
    if not a or set(a) != set(b):
        sys.exit(f"FAIL: strings {sorted(a)} against {sorted(b)}")
    worst = max(abs(np.angle(np.exp(1j * (a[s] - b[s])))) for s in a)
    print(f"{len(a)} strings, largest difference {worst:.3e}")
    if worst > tol:
        sys.exit(f"FAIL: string phases differ by {worst:.3e} > {tol}")


if __name__ == "__main__":
    {"phases": phases, "compare": compare}[sys.argv[1]](sys.argv[2:])
