#!/usr/bin/env python3
"""Wannier90 itself on the files of locilink, for silicon's four valence bands:

  win DUMP OUT [--bloch]   writes the .win file: the run's cell, atoms and k points (from the
                           coefficient dump), four sp3 trial orbitals on the first atom and the
                           plots of the Wannier functions, or (--bloch) use_bloch_phases
  wout DUMP WOUT           the four final centres each sit at a bond centre (0.01 Angstrom, modulo
                           the lattice) and the four spreads agree (1e-4 Angstrom^2)
  omega WOUT1 WOUT2        the same gauge-invariant spread Omega_I (1e-6 Angstrom^2)
  xsf FILE                 ASE reads the plot of a Wannier function, a finite non-zero grid
Exit 1 with the reason on standard output."""
import argparse
import re
import sys

import numpy as np

sys.path.insert(0, sys.path[0])
from locilink_oracle import Dump  # noqa: E402

BOHR_A = 0.52917720859


def fail(msg):
    print("wannier90_check: " + msg)
    sys.exit(1)


def write_win(args):
    d = Dump(args.dump)
    n = round(d.nks ** (1 / 3))
    lines = ["num_wann = 4", "num_bands = 4", "num_iter = 200", f"mp_grid = {n} {n} {n}"]
    if args.bloch:
        lines += ["use_bloch_phases = true"]
    else:
        lines += ["wannier_plot = true", "wannier_plot_supercell = 1",
                  "begin projections", "f=0,0,0:sp3", "end projections"]
    lines += ["begin unit_cell_cart", "bohr"]
    lines += [" %.12f %.12f %.12f" % tuple(d.at[:, j] * d.alat) for j in range(3)]
    q = 0.25 * d.alat
    lines += ["end unit_cell_cart", "begin atoms_cart", "bohr", " Si 0.0 0.0 0.0",
              f" Si {q:.12f} {q:.12f} {q:.12f}", "end atoms_cart", "begin kpoints"]
    lines += [" %.12f %.12f %.12f" % tuple(k) for k in d.kcrys]
    lines += ["end kpoints"]
    open(args.out, "w").write("\n".join(lines) + "\n")


def final_state(path):
    text = open(path).read()
    part = text[text.rfind("Final State"):]
    rows = re.findall(r"WF centre and spread\s+\d+\s+\(\s*([-\d.]+),\s*([-\d.]+),\s*([-\d.]+)\s*\)"
                      r"\s+([-\d.]+)", part)
    if len(rows) != 4:
        fail(f"{path}: {len(rows)} final Wannier functions")
    a = np.array(rows, dtype=float)
    return a[:, :3], a[:, 3]


def omega_i(path):
    m = re.findall(r"Omega I\s+=\s+([-\d.]+)", open(path).read())
    if not m:
        fail(f"{path}: no Omega I")
    return float(m[-1])


def check_wout(args):
    d = Dump(args.dump)
    centres, spreads = final_state(args.wout)
    at = d.at * d.alat * BOHR_A  # columns: lattice vectors, Angstrom
    tau2 = np.full(3, 0.25 * d.alat * BOHR_A)  # the second atom, (1/4, 1/4, 1/4) alat
    # Bond centres between the atom at 0 and its four neighbours tau2 + lattice vectors.
    images = [tau2 + at @ np.array([i, j, k], float)
              for i in (-1, 0, 1) for j in (-1, 0, 1) for k in (-1, 0, 1)]
    nearest = min(np.linalg.norm(x) for x in images)
    bonds = [0.5 * x for x in images if np.linalg.norm(x) < nearest + 1e-6]
    if len(bonds) != 4:
        fail(f"{len(bonds)} nearest neighbours")
    inv = np.linalg.inv(at)
    for c in centres:
        best = min(np.linalg.norm(at @ (f - np.round(f))) for f in (inv @ (c - b) for b in bonds))
        if best > 0.01:
            fail(f"centre {c} is {best:.4f} Angstrom from every bond centre")
    if spreads.max() - spreads.min() > 1e-4:
        fail(f"spreads differ: {spreads}")
    print("wout ok", spreads.mean())


def check_omega(args):
    a, b = omega_i(args.a), omega_i(args.b)
    if abs(a - b) > 1e-6:
        fail(f"Omega_I {a} and {b}")
    print("omega ok", a)


def check_xsf(args):
    from ase.io.xsf import read_xsf
    got = read_xsf(open(args.file), read_data=True)
    data = got[0]
    if data.size == 0 or not np.isfinite(data).all() or np.abs(data).max() == 0:
        fail(f"{args.file}: no plot data")
    print("xsf ok", data.shape)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("win")
    s.add_argument("dump"), s.add_argument("out"), s.add_argument("--bloch", action="store_true")
    s.set_defaults(func=write_win)
    s = sub.add_parser("wout")
    s.add_argument("dump"), s.add_argument("wout")
    s.set_defaults(func=check_wout)
    s = sub.add_parser("omega")
    s.add_argument("a"), s.add_argument("b")
    s.set_defaults(func=check_omega)
    s = sub.add_parser("xsf")
    s.add_argument("file")
    s.set_defaults(func=check_xsf)
    args = p.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
