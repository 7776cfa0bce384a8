#!/usr/bin/env python3
"""Independent checks of the files of the dielectric tool epsilon (numpy).

  epsilon_oracle.py columns TOL FILE...      x, y and z columns of each file agree within
                                             TOL * (largest |value| of the file) + 2e-6
  epsilon_oracle.py same TOL A B [COLS]      the numbers of two files agree within TOL * scale + 2e-6
  epsilon_oracle.py kk EPSR EPSI FRAC TOL    Kramers-Kronig transform of epsi against epsr - 1
                                             below FRAC * wmax, within TOL of max |epsr - 1|
  epsilon_oracle.py ieps EPSR EPSI IEPS TOL  the transform at imaginary frequency against ieps,
                                             and ieps(0) against epsr(0), each within TOL
  epsilon_oracle.py loss EPSR EPSI EELS      eels = epsi / (epsr^2 + epsi^2) within 2e-5 relative
  epsilon_oracle.py sum A B C                the x, y, z columns of C are those of A plus B
                                             within the rounding of the three files (2e-6)
Each prints what it compares and exits 1 on a failure.
"""
import sys

import numpy as np


def load(name):
    """The numbers of a file; lines flagged "divergent" (w = 0 of a metal) are left out."""
    with open(name) as f:
        rows = [line for line in f if "divergent" not in line]
    return np.loadtxt(rows, comments="#")


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def columns(tol, names):
    for name in names:
        d = load(name)
        scale = np.abs(d[:, 1:4]).max()
        dev = max(np.abs(d[:, 2] - d[:, 1]).max(), np.abs(d[:, 3] - d[:, 1]).max())
        print(f"{name}: x, y, z differ by {dev:.3e} (scale {scale:.3e})")
        if dev > tol * scale + 2e-6:
            fail(f"{name}: components differ by {dev}")


def same(tol, a, b, cols=None):
    da, db = load(a), load(b)
    if da.shape != db.shape:
        fail(f"{a} and {b} have shapes {da.shape} and {db.shape}")
    if cols is not None:
        da, db = da[:, cols], db[:, cols]
    scale = np.abs(da).max()
    dev = np.abs(da - db).max()
    print(f"{a} against {b}: largest difference {dev:.3e} (scale {scale:.3e})")
    if dev > tol * scale + 2e-6:
        fail(f"{a} and {b} differ by {dev}")


def principal_value_kk(w, e2):
    """(2/pi) P int_0^W w' e2(w') / (w'^2 - w^2) dw' at every grid point, trapezoidal rule on the
    regular part after subtracting the pole, whose principal value is analytic."""
    W = w[-1]
    f = w * e2
    dfdw = np.gradient(f, w)
    out = np.zeros_like(w)
    for i, x in enumerate(w):
        if x == 0.0:
            out[i] = 2.0 / np.pi * np.trapz(e2[1:] / w[1:], w[1:]) if len(w) > 2 else 0.0
            continue
        den = w**2 - x**2
        with np.errstate(divide="ignore", invalid="ignore"):
            g = (f - f[i]) / den
        g[i] = dfdw[i] / (2.0 * x)
        pole = f[i] * np.log((W - x) / (W + x)) / (2.0 * x) if x < W else 0.0
        out[i] = 2.0 / np.pi * (np.trapz(g, w) + pole)
    return out


def kk(epsr, epsi, frac, tol):
    r, i = load(epsr), load(epsi)
    w = r[:, 0]
    keep = w < frac * w[-1]
    for c in (1, 2, 3):
        t = principal_value_kk(w, i[:, c])
        ref = r[:, c] - 1.0
        scale = np.abs(ref[keep]).max()
        dev = np.abs(t[keep] - ref[keep]).max()
        print(f"component {c}: Kramers-Kronig of epsi against epsr - 1: {dev:.4e} of {scale:.4e}")
        if dev > tol * scale:
            fail(f"Kramers-Kronig misses epsr - 1 by {dev / scale:.3%}")


def ieps(epsr, epsi, iepsf, tol):
    r, i, m = load(epsr), load(epsi), load(iepsf)
    w = r[:, 0]
    for c in (1, 2, 3):
        # At w = 0 the integrand w epsi / w^2 of the static point is left out with its zero weight.
        t = np.array([1.0 + 2.0 / np.pi * np.trapz((w * i[:, c] / (w**2 + x**2))[1:], w[1:])
                      if x == 0.0 else
                      1.0 + 2.0 / np.pi * np.trapz(w * i[:, c] / (w**2 + x**2), w) for x in w])
        dev = np.abs(t - m[:, c]).max() / np.abs(m[:, c]).max()
        static = abs(m[0, c] - r[0, c]) / abs(r[0, c])
        print(f"component {c}: ieps against the transform {dev:.3e}, ieps(0) against epsr(0) "
              f"{static:.3e}")
        if dev > tol or static > tol:
            fail(f"imaginary-frequency function off by {dev:.3%} / {static:.3%}")


def loss(epsr, epsi, eels):
    r, i, e = load(epsr), load(epsi), load(eels)
    er, ei = r[:, 1:4], i[:, 1:4]
    d = er**2 + ei**2
    ref = ei / d
    # The files hold 6 decimals: the reference carries their rounding, 5e-7 in epsr and epsi.
    slack = 5e-7 * (np.abs(2 * er * ei) / d**2 + np.abs(er**2 - ei**2) / d**2) * 2 + 2e-6
    dev = (np.abs(ref - e[:, 1:4]) / slack).max()
    print(f"{eels} against Im(-1/eps) of {epsr}, {epsi}: {dev:.3f} of the rounding allowance")
    if dev > 1.0:
        fail(f"loss function differs by {dev} times the rounding allowance")


def total(a, b, c):
    da, db, dc = load(a), load(b), load(c)
    if not (da.shape == db.shape == dc.shape):
        fail(f"{a}, {b} and {c} have shapes {da.shape}, {db.shape} and {dc.shape}")
    dev = np.abs(da[:, 1:4] + db[:, 1:4] - dc[:, 1:4]).max()
    print(f"{c} against {a} + {b}: largest difference {dev:.3e}")
    if dev > 2e-6:
        fail(f"{c} is not {a} + {b}: {dev}")


def main(argv):
    mode = argv[1]
    if mode == "columns":
        columns(float(argv[2]), argv[3:])
    elif mode == "same":
        cols = [int(c) for c in argv[5].split(",")] if len(argv) > 5 else None
        same(float(argv[2]), argv[3], argv[4], cols)
    elif mode == "kk":
        kk(argv[2], argv[3], float(argv[4]), float(argv[5]))
    elif mode == "ieps":
        ieps(argv[2], argv[3], argv[4], float(argv[5]))
    elif mode == "loss":
        loss(argv[2], argv[3], argv[4])
    elif mode == "sum":
        total(argv[2], argv[3], argv[4])
    else:
        fail(f"unknown mode {mode}")


if __name__ == "__main__":
    main(sys.argv)
