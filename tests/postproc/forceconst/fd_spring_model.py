#!/usr/bin/env python3
"""A harmonic central-spring model of the supercells written by stepwise.

  forces DIR STEM       writes DIR/STEM.s.c.na (and .0.0.0) beside every DIR/STEM.*.in: the
                        forces F = -Phi u (Ry/bohr) of the model, one line per atom
  check DIR STEM FC NAT compares FC (a finiforce .fc file) with the model's Phi (1e-9) and with
                        phonopy's produce_force_constants() on the same displacements (1e-6)
  same FC1 FC2          the two .fc files agree within 1e-9

Phi couples every pair within RCUT (minimum image over the periodic supercell) by a spring
k(r) = exp(-r) along the bond; the self blocks follow from the acoustic sum rule.
"""
import glob, os, re, sys
import numpy as np

BOHR = 0.52917720859
# finiforce turns its displacement into bohr with 0.529177 in single precision, stepwise its
# positions with BOHR: its constants are the model's times BOHR_FD / BOHR.
BOHR_FD = 0.5291770100593567
RCUT = 4.0  # angstrom


def read_in(path):
    lines = open(path).read().splitlines()
    i = next(k for k, l in enumerate(lines) if l.lstrip().startswith("ATOMIC_POSITIONS"))
    pos = []
    k = i + 1
    while not lines[k].lstrip().startswith("CELL_PARAMETERS") and len(lines[k].split()) == 4:
        pos.append([float(x) for x in lines[k].split()[1:]])
        k += 1
    j = next(k for k, l in enumerate(lines) if l.lstrip().startswith("CELL_PARAMETERS"))
    cell = np.array([[float(x) for x in lines[j + 1 + v].split()] for v in range(3)])
    return np.array(pos), cell


def model_phi(pos, cell):
    n = len(pos)
    phi = np.zeros((n, n, 3, 3))
    shifts = [np.array([i, j, k]) for i in (-1, 0, 1) for j in (-1, 0, 1) for k in (-1, 0, 1)]
    for a in range(n):
        for b in range(n):
            for s in shifts:
                d = pos[b] + s @ cell - pos[a]
                r = np.linalg.norm(d)
                if r < 1e-6 or r > RCUT:
                    continue
                e = d / r
                phi[a, b] -= np.exp(-r) * np.outer(e, e)
    for a in range(n):
        phi[a, a] = -phi[a].sum(axis=0)
    return phi  # Ry/bohr^2


def displaced_files(d, stem):
    out = []
    for p in sorted(glob.glob(os.path.join(d, stem + ".*.in"))):
        m = re.match(re.escape(stem) + r"\.(\d+)\.(\d+)\.(\d+)\.in$", os.path.basename(p))
        if m and m.group(1) != "0":
            out.append((p, int(m.group(2)), int(m.group(3))))
    return out


def forces(d, stem):
    pos0, cell = read_in(os.path.join(d, stem + ".0.0.0.in"))
    phi = model_phi(pos0, cell)
    np.savetxt(os.path.join(d, stem + ".0.0.0"), np.zeros_like(pos0), fmt="%.16e")
    for p, _, _ in displaced_files(d, stem):
        pos, _ = read_in(p)
        u = (pos - pos0) / BOHR
        f = -np.einsum("abij,bj->ai", phi, u)
        np.savetxt(p[:-3], f, fmt="%.16e")


def read_fc(path, nat):
    lines = open(path).read().split("\n")
    nrx = [int(x) for x in lines[0].split()]
    ncell = nrx[0] * nrx[1] * nrx[2]
    fc = np.zeros((3, 3, nat, nat * ncell))
    k = 1
    for _ in range(9 * nat * nat):
        i, j, na, nb = (int(x) for x in lines[k].split())
        k += 1
        for _ in range(ncell):
            t = lines[k].split()
            k += 1
            m1, m2, m3 = int(t[0]), int(t[1]), int(t[2])
            b = nb + nat * ((m3 - 1) + nrx[2] * ((m2 - 1) + nrx[1] * (m1 - 1)))
            fc[i - 1, j - 1, na - 1, b - 1] = float(t[3])
    return fc


def check(d, stem, fcfile, nat):
    pos0, cell = read_in(os.path.join(d, stem + ".0.0.0.in"))
    phi = model_phi(pos0, cell)
    fc = read_fc(fcfile, nat)
    want = np.transpose(phi[:nat], (2, 3, 0, 1)) * (BOHR_FD / BOHR)
    err = np.abs(fc - want).max()
    print("largest |fc - model| =", err, " largest |model| =", np.abs(want).max())
    ok = err < 1e-9
    from phonopy import Phonopy
    from phonopy.structure.atoms import PhonopyAtoms
    n = len(pos0)
    atoms = PhonopyAtoms(symbols=["Si"] * n, cell=cell, positions=pos0)
    ph = Phonopy(atoms, supercell_matrix=np.eye(3, dtype=int), primitive_matrix=None,
                 log_level=0)
    first = []
    for p, _, na in displaced_files(d, stem):
        pos, _ = read_in(p)
        du = pos - pos0
        first.append({"number": na - 1, "displacement": du[na - 1],
                      "forces": np.loadtxt(p[:-3]).reshape(n, 3)})
    ph.dataset = {"natom": n, "first_atoms": first}
    ph.produce_force_constants()
    ref = ph.force_constants * BOHR_FD  # (Ry/bohr)/angstrom to Ry/bohr^2, as finiforce does
    perr = np.abs(fc - np.transpose(ref[:nat], (2, 3, 0, 1))).max()
    print("largest |fc - phonopy| =", perr)
    ok = ok and perr < 1e-6
    return 0 if ok else 1


def same(f1, f2):
    a = [float(l.split()[3]) for l in open(f1) if len(l.split()) == 4 and "." in l]
    b = [float(l.split()[3]) for l in open(f2) if len(l.split()) == 4 and "." in l]
    err = max(abs(x - y) for x, y in zip(a, b)) if a and len(a) == len(b) else 1.0
    print("largest difference", f1, f2, err)
    return 0 if err < 1e-9 else 1


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "forces":
        forces(sys.argv[2], sys.argv[3])
        sys.exit(0)
    if cmd == "check":
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])))
    sys.exit(same(sys.argv[2], sys.argv[3]))
