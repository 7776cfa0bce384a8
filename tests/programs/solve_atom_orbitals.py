#!/usr/bin/env python3
"""Replaces the pseudo-orbitals (PP_CHI) of a norm-conserving unified-format file by the
orbitals of the isolated pseudo-atom, solved here self-consistently in LDA (Slater exchange
and Perdew-Zunger correlation, spin-unpolarized, spherical occupations of the file) from the
file's own local potential, projectors and D coefficients.

Radial equation (Rydberg units, u = r R):
  -u'' + l(l+1)/r^2 u + (V_loc + V_H + V_xc) u + sum_ij beta_i D_ij <beta_j|u> = e u
on a uniform grid of step h up to rmax, second-order differences, dense diagonalization.

Usage: solve_atom_orbitals.py IN.upf OUT.upf   (prints the eigenvalues, Ry)
"""
import math
import re
import sys

import numpy as np
from scipy.interpolate import CubicSpline
from scipy.linalg import eigh


def block(text, name):
    m = re.search(r"<%s\b([^>]*)>(.*?)</%s>" % (re.escape(name), re.escape(name)), text, re.S)
    return m.group(1), np.array([float(x) for x in m.group(2).split()]), m.span(2)


def attr(attrs, name):
    return re.search(r'\b%s="([^"]*)"' % name, attrs).group(1)


def lda_pz(n):
    """Exchange-correlation potential in Ry of the density n (bohr^-3)."""
    n = np.maximum(n, 1e-30)
    rs = (3.0 / (4.0 * math.pi * n)) ** (1.0 / 3.0)
    vx = -(4.0 / 3.0) * 0.4581652932831429 / rs
    vc = np.empty_like(rs)
    hi = rs >= 1.0
    g, b1, b2 = -0.1423, 1.0529, 0.3334
    s = np.sqrt(rs[hi])
    den = 1 + b1 * s + b2 * rs[hi]
    vc[hi] = g / den * (1 + 7.0 / 6.0 * b1 * s + 4.0 / 3.0 * b2 * rs[hi]) / den
    a, b, c, d = 0.0311, -0.048, 0.0020, -0.0116
    lo = ~hi
    r = rs[lo]
    vc[lo] = a * np.log(r) + (b - a / 3) + 2.0 / 3.0 * c * r * np.log(r) + (2 * d - c) / 3 * r
    return 2.0 * (vx + vc)


def main():
    text = open(sys.argv[1]).read()
    _, rlog, _ = block(text, "PP_R")
    _, vloc_log, _ = block(text, "PP_LOCAL")
    _, dij, _ = block(text, "PP_DIJ")
    nbeta = int(round(math.sqrt(len(dij))))
    dmat = dij.reshape(nbeta, nbeta, order="F")
    betas = []
    for b in range(1, nbeta + 1):
        a, v, _ = block(text, "PP_BETA.%d" % b)
        kc = int(attr(a, "cutoff_radius_index"))
        betas.append((int(attr(a, "angular_momentum")), v, kc))
    chis = []
    for w in (1, 2):
        a, v, span = block(text, "PP_CHI.%d" % w)
        chis.append((int(attr(a, "l")), float(attr(a, "occupation")), span))

    h, rmax = 0.02, 20.0
    r = h * np.arange(1, int(rmax / h) + 1)
    npts = len(r)
    vloc = CubicSpline(rlog, vloc_log)(np.minimum(r, rlog[-1]))
    beta_u = []
    for l, v, kc in betas:
        f = CubicSpline(rlog[:kc], v[:kc])(np.minimum(r, rlog[kc - 1]))
        f[r > rlog[kc - 1]] = 0.0
        beta_u.append((l, f))
    lap = (np.diag(np.full(npts, 2.0)) - np.diag(np.ones(npts - 1), 1) -
           np.diag(np.ones(npts - 1), -1)) / h ** 2

    rho = np.zeros(npts)  # 4 pi r^2 n
    orbitals = {}
    for it in range(200):
        # Hartree potential in Ry: 2 [Q(r)/r + int_r^inf rho/r'].
        q = np.cumsum(rho) * h
        outer = np.cumsum((rho / r)[::-1])[::-1] * h
        vh = 2.0 * (q / r + outer - rho / r * h)
        n = rho / (4 * math.pi * r ** 2)
        veff = vloc + vh + lda_pz(n)
        new = np.zeros(npts)
        energies = []
        for l, occ, _ in chis:
            ham = lap + np.diag(l * (l + 1) / r ** 2 + veff)
            for (lb, fi), i in zip(beta_u, range(nbeta)):
                for (lb2, fj), j in zip(beta_u, range(nbeta)):
                    if lb == l and lb2 == l and dmat[i, j] != 0.0:
                        ham += dmat[i, j] * np.outer(fi, fj) * h
            e, v = eigh(ham, subset_by_index=[0, 0])
            u = v[:, 0] / math.sqrt(h)
            if u[np.argmax(np.abs(u))] < 0:
                u = -u
            orbitals[l] = u
            energies.append(e[0])
            new += occ * u ** 2
        change = np.abs(new - rho).sum() * h
        rho = 0.7 * rho + 0.3 * new if it > 0 else new
        if change < 1e-8:
            break
    print("eigenvalues (Ry):", " ".join("%.6f" % e for e in energies), "iterations", it + 1)

    out = text
    for l, occ, span in sorted(chis, key=lambda c: -c[2][0]):
        u = orbitals[l]
        f = CubicSpline(np.concatenate(([0.0], r)), np.concatenate(([0.0], u)))
        vals = np.where(rlog <= r[-1], f(np.minimum(rlog, r[-1])), 0.0)
        lines = []
        for k in range(0, len(vals), 4):
            lines.append(" " + "  ".join("%.15E" % x for x in vals[k:k + 4]))
        out = out[:span[0]] + "\n" + "\n".join(lines) + "\n    " + out[span[1]:]
    open(sys.argv[2], "w").write(out)


if __name__ == "__main__":
    main()
