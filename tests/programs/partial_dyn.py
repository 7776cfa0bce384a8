#!/usr/bin/env python3
"""The saved partial dynamical matrices of a phonon run added into the Cartesian force constants.

Usage: partial_dyn.py PHSAVE_DIR IQ NAT  -> prints the matrix (3 nat x 3 nat, real and imaginary
parts, row by row) after the relative Hermiticity defect on the first line.

The pattern-basis matrix is the sum of dynmat.IQ.0.xml (the bare part) and dynmat.IQ.IRR.xml
over the representations; the patterns (patterns.IQ.xml, one column per mode) take it to
Cartesian axes, D_cart = U D U^H.
"""
import re
import sys

import numpy as np


def values(text, tag):
    m = re.search(r"<%s[^>]*>(.*?)</%s>" % (tag, tag), text, re.S)
    if m is None:
        raise SystemExit("no %s" % tag)
    return np.array([float(x) for x in m.group(1).replace("D", "E").split()])


def complex_matrix(flat, n):
    c = flat[0::2] + 1j * flat[1::2]
    return c.reshape((n, n), order="F")


def main():
    d, iq, nat = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    n = 3 * nat
    import glob
    import os
    pat = open(os.path.join(d, "patterns.%d.xml" % iq)).read()
    nirr = int(values(pat, "NUMBER_IRR_REP")[0])
    cols = []
    for irr in range(1, nirr + 1):
        block = re.search(r"<REPRESENTION\.%d>(.*?)</REPRESENTION\.%d>" % (irr, irr), pat, re.S).group(1)
        npert = int(values(block, "NUMBER_OF_PERTURBATIONS")[0])
        for ip in range(1, npert + 1):
            p = re.search(r"<PERTURBATION\.%d>(.*?)</PERTURBATION\.%d>" % (ip, ip), block, re.S).group(1)
            v = values(p, "DISPLACEMENT_PATTERN")
            cols.append(v[0::2] + 1j * v[1::2])
    u = np.array(cols).T
    dyn = np.zeros((n, n), complex)
    for f in sorted(glob.glob(os.path.join(d, "dynmat.%d.*.xml" % iq))):
        dyn += complex_matrix(values(open(f).read(), "PARTIAL_DYN"), n)
    cart = u @ dyn @ u.conj().T
    herm = np.abs(cart - cart.conj().T).max() / np.abs(cart).max()
    print("%.6e" % herm)
    for i in range(n):
        print(" ".join("%.12e %.12e" % (x.real, x.imag) for x in cart[i]))


main()
