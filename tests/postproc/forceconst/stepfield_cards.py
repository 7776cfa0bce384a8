#!/usr/bin/env python3
"""Synthetic stepfield input for diamond silicon (celldm(1) = 10.20) and the check of the report.

  write LPUMA      the namelist and the cards (DIELECTRIC_TENSOR, BORN_CHARGES, RAMAN_TENSOR,
                   in mixed case, and one misspelled card) for F(E) = F0 + E.R.E/2 and
                   P(E) = P0 + Omega (eps - 1) E / (4 pi), with tensors of the crystal's symmetry
  check LPUMA OUT  the printed tensors are eps, zero effective charges and R in angstrom^2
"""
import re, sys
import numpy as np

OMEGA = 10.20 ** 3 / 4
EPS = 12.5
RXYZ = 0.37  # R(i, j, c) = +-RXYZ for i, j, c all different (atom 1 +, atom 2 -)
BOHR2 = 0.52917720859 ** 2
F0 = np.array([[0.0, 0.0, 0.0], [0.0, 0.0, 0.0]])
E = 0.001


def raman():
    r = np.zeros((3, 3, 3, 2))
    for i in range(3):
        for j in range(3):
            for c in range(3):
                if len({i, j, c}) == 3:
                    r[i, j, c, 0], r[i, j, c, 1] = RXYZ, -RXYZ
    return r


def force(e):
    r = raman()
    return F0 + 0.5 * np.einsum("i,j,ijca->ac", e, e, r)


def dipole(e):
    return np.array([0.3, 0.0, 0.0]) + OMEGA * (EPS - 1) * e / (4 * np.pi)


def lines(v):
    return "\n".join(" ".join("%.17e" % x for x in row) for row in np.atleast_2d(v))


def write(lpuma):
    out = ["&inputfd", "  prefix = 'si', de_eps = %g, de_zeu = %g, de_raman = %g," % (E, E, E),
           "  lpuma = %s, npol1 = %d" % (".true." if lpuma else ".false.", 4 if lpuma else 2), "/"]
    out += ["Dielectric_Tensor", lines(dipole(np.zeros(3)))]
    for v in (1, -1):
        for d in range(3):
            out.append(lines(dipole(v * E * np.eye(3)[d])))
    out += ["born_charges", lines(force(np.zeros(3)))]
    for v in (1, -1):
        for d in range(3):
            out.append(lines(force(v * E * np.eye(3)[d])))
    out += ["DIELECTRIC_TENSR", "# a comment line", "RAMAN_TENSOR", lines(force(np.zeros(3)))]
    single = [2, 1, -1, -2] if lpuma else [1, -1]
    for d in range(3):
        for v in single:
            out.append(lines(force(v * E * np.eye(3)[d])))
    for i, j in ((0, 1), (0, 2), (1, 2)):
        for k in range(4):
            e = np.zeros(3)
            if lpuma:
                e[i] = e[j] = [2, 1, -1, -2][k] * E
            else:
                e[i], e[j] = [(E, E), (-E, -E), (E, -E), (-E, E)][k]
            out.append(lines(force(e)))
    print("\n".join(out))


def check(out):
    text = open(out).read()
    ok = True
    for t in ("Dielectric tensor", "Born effective charges", "Raman tensor (A^2)",
              "Warning: card DIELECTRIC_TENSR ignored"):
        if t not in text:
            print("missing:", t)
            ok = False
    blk = text.split("Dielectric tensor")[1].split("\n")[2:5]
    eps = np.array([[float(x) for x in l.split()] for l in blk])
    if np.abs(eps - EPS * np.eye(3)).max() > 1e-4:
        print("eps", eps)
        ok = False
    blk = text.split("Born effective charges")[1].split("\n")[2:10]
    z = [float(x) for l in blk if not l.startswith("atom") for x in l.split()]
    if len(z) != 18 or max(abs(x) for x in z) > 1e-8:
        print("Z", z)
        ok = False
    blk = text.split("Raman tensor (A^2)")[1].split("\n")[2:]
    vals = []
    for l in blk:
        if "atom #" in l or not l.strip():
            continue
        try:
            vals += [float(x) for x in l.split()]
        except ValueError:
            break
        if len(vals) == 54:
            break
    want = np.transpose(raman(), (3, 2, 0, 1)).ravel() * BOHR2  # atom, pol, row i, column j
    if len(vals) != 54 or np.abs(np.array(vals) - want).max() > 1e-10:
        print("R", vals)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    lp = sys.argv[2] == "T"
    if sys.argv[1] == "write":
        write(lp)
    else:
        sys.exit(check(sys.argv[3]))
