#!/usr/bin/env python3
"""Oracle of the XDM pair sums of a tarvel run, with the coefficients held fixed.

Reads the run's input (ibrav 0 with CELL_PARAMETERS alat, or ibrav 1; ATOMIC_POSITIONS crystal
or bohr) and the coefficient table of its report ("+ Dispersion coefficients": C6, C8, C10 and
the damping radius of every pair), sums the damped pair energy directly over the lattice images
within the radius (C6max / 1e-11)^(1/6), and takes the forces and the stress as central
differences of that energy in the positions and in symmetric strains. Prints one line each:
  energy E                      (Ry)
  force A F1 F2 F3              (Ry/bohr), per atom
  stress S11 S12 S13 S22 S23 S33 (Ry/bohr^3), -(1/omega) dE/d(eps)
Usage: xdm_oracle.py RUN.in RUN.out
"""
import re
import sys

import numpy as np


def parse_input(path):
    text = open(path).read()
    ibrav = int(re.search(r"ibrav\s*=\s*(\d+)", text).group(1))
    alat = float(re.search(r"celldm\(1\)\s*=\s*([-0-9.eEdD+]+)", text).group(1).replace("d", "e"))
    lines = text.splitlines()
    if ibrav == 1:
        at = np.eye(3)
    else:
        k = next(i for i, l in enumerate(lines) if l.strip().startswith("CELL_PARAMETERS"))
        at = np.array([[float(v) for v in lines[k + 1 + r].split()[:3]] for r in range(3)])
    nat = int(re.search(r"nat\s*=\s*(\d+)", text).group(1))
    k = next(i for i, l in enumerate(lines) if l.strip().startswith("ATOMIC_POSITIONS"))
    kind = lines[k].split()[1].strip("(){}")
    pos = np.array([[float(v) for v in lines[k + 1 + a].split()[1:4]] for a in range(nat)])
    if kind == "crystal":
        tau = pos @ (alat * at)  # rows: bohr
    elif kind == "bohr":
        tau = pos
    else:
        raise SystemExit("positions must be crystal or bohr")
    return alat * at, tau  # lattice vectors as rows, bohr


def parse_coefficients(path, nat):
    lines = open(path).read().splitlines()
    k = max(i for i, l in enumerate(lines) if l.startswith("+ Dispersion coefficients"))
    c = np.zeros((3, nat, nat))
    rv = np.zeros((nat, nat))
    for l in lines[k + 3:k + 3 + nat * (nat + 1) // 2]:
        f = l.split()
        i, j = int(f[0]) - 1, int(f[1]) - 1
        for n in range(3):
            c[n, i, j] = c[n, j, i] = float(f[2 + n])
        rv[i, j] = rv[j, i] = float(f[6])
    return c, rv


def pair_energy(cell, tau, c, rv, rmax):
    """Hartree: -1/2 sum over atom pairs and images within rmax of C_2n / (Rvdw^2n + r^2n)."""
    spacing = 1.0 / np.linalg.norm(np.linalg.inv(cell), axis=0)  # between lattice planes
    nmax = [int(rmax / s) + 2 for s in spacing]
    grid = np.array(np.meshgrid(*[np.arange(-m, m + 1) for m in nmax], indexing="ij"))
    shifts = grid.reshape(3, -1).T @ cell
    e = 0.0
    nat = len(tau)
    for i in range(nat):
        for j in range(nat):
            d = tau[j] - tau[i] + shifts
            r2 = np.einsum("ij,ij->i", d, d)
            r2 = r2[(r2 >= 1e-15) & (r2 <= rmax * rmax)]
            for n, p in enumerate((3, 4, 5)):
                e += np.sum(c[n, i, j] / (rv[i, j] ** (2 * p) + r2 ** p))
    return -0.5 * e


def main():
    cell, tau = parse_input(sys.argv[1])
    nat = len(tau)
    c, rv = parse_coefficients(sys.argv[2], nat)
    rmax = (c[0].max() / 1e-11) ** (1.0 / 6.0)
    energy = lambda cl, t: 2.0 * pair_energy(cl, t, c, rv, rmax)  # Ry
    print("energy %.12e" % energy(cell, tau))
    h = 1e-5
    for a in range(nat):
        f = []
        for k in range(3):
            tp, tm = tau.copy(), tau.copy()
            tp[a, k] += h
            tm[a, k] -= h
            f.append(-(energy(cell, tp) - energy(cell, tm)) / (2 * h))
        print("force %d %.12e %.12e %.12e" % (a + 1, *f))
    omega = abs(np.linalg.det(cell))
    d = 1e-7
    s = []
    for a in range(3):
        for b in range(a, 3):
            e2 = []
            for sg in (d, -d):
                eps = np.zeros((3, 3))
                eps[a, b] += 0.5 * sg
                eps[b, a] += 0.5 * sg
                m = np.eye(3) + eps
                e2.append(energy(cell @ m.T, tau @ m.T))
            s.append(-(e2[0] - e2[1]) / (2 * d) / omega)
    print("stress " + " ".join("%.12e" % v for v in s))


if __name__ == "__main__":
    main()
