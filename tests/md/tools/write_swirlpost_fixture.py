#!/usr/bin/env python3
"""Writes a small hand-made swirl run for the swirlpost tests, and its truths.

Three atoms (two of species 1, one of species 2) in a triclinic cell, a 2 x 2 x 2 run grid:
- run/fx_51.save/data-file.xml, textual toolkit file: IONS (counts, SPECIE.1-2, ATOM.1-3), the
  FFT grid, TIMESTEPS/STEP0 with stau, svel, force and ht (rows: cell vectors, bohr);
- run/fx_51.save/charge-density.xml, textual: INFO nr 2 2 2 (or the grid given) and planes z.k;
- run/fx.cel, run/fx.pos, run/fx.for: three frames (a header line, then rows of the cell
  matrix / one atom a line, bohr);
- truth.json: the cell and positions (angstrom) of the data file and of the frames, the
  forces, the density.

Usage: write_swirlpost_fixture.py DIR [N1 N2 N3]   (the grid written in the density file)
"""
import json
import os
import sys

import numpy as np

A0 = 0.52917720859  # angstrom per bohr


def head():
    return ('<?xml version="1.0"?>\n<?strata version="1.2.0"?>\n<?strata file_version="1.0"?>\n'
            '<?strata binary="F"?>\n<?strata sv_syntax="F"?>\n<Root>\n')


def dat(name, kind, values, extra=""):
    values = list(values)
    body = "\n".join(" %s" % v for v in values)
    return '<%s type="%s" size="%d"%s>\n%s\n</%s>\n' % (name, kind, len(values), extra, body,
                                                        name)


def real(v):
    return "%.16e" % v


def main(argv):
    out = argv[1]
    grid = [int(v) for v in argv[2:5]] if len(argv) >= 5 else [2, 2, 2]
    run = os.path.join(out, "run")
    save = os.path.join(run, "fx_51.save")
    os.makedirs(save, exist_ok=True)
    ht = np.array([[9.0, 0.2, -0.4], [0.6, 10.5, 0.0], [-0.8, 0.4, 12.25]])  # rows: vectors
    stau = np.array([[0.10, 0.20, 0.30], [0.95, -0.15, 0.50], [0.40, 0.60, 1.20]])
    force = np.array([[0.01, -0.02, 0.03], [-0.04, 0.05, -0.06], [0.07, 0.08, -0.09]])
    rho = np.array([0.5 + 0.25 * n + 0.01 * n * n for n in range(8)])  # first index fastest
    x = [head()]
    x.append("<IONS>\n")
    x.append(dat("NUMBER_OF_ATOMS", "integer", [3]))
    x.append(dat("NUMBER_OF_SPECIES", "integer", [2]))
    for i, name in ((1, "Sn "), (2, "H  ")):
        x.append("<SPECIE.%d>\n" % i)
        x.append('<ATOM_TYPE type="character" size="1" len="3">\n%s\n</ATOM_TYPE>\n' % name)
        x.append("</SPECIE.%d>\n" % i)
    for i, sp in ((1, 1), (2, 1), (3, 2)):
        x.append('<ATOM.%d SPECIES="%s" INDEX="%d"/>\n' % (i, "Sn " if sp == 1 else "H  ", sp))
    x.append("</IONS>\n<PLANE_WAVES>\n<FFT_GRID nr1=\"2\" nr2=\"2\" nr3=\"2\"/>\n</PLANE_WAVES>\n")
    x.append('<TIMESTEPS nt="1">\n<STEP0>\n<IONS_POSITIONS>\n')
    x.append(dat("stau", "real", map(real, stau.reshape(-1)), ' columns="3"'))
    x.append(dat("svel", "real", map(real, np.zeros(9)), ' columns="3"'))
    x.append(dat("force", "real", map(real, force.reshape(-1)), ' columns="3"'))
    x.append("</IONS_POSITIONS>\n<CELL_PARAMETERS>\n")
    # ht(i, j) = component j of vector i, stored first index fastest.
    x.append(dat("ht", "real", map(real, ht.T.reshape(-1))))
    x.append("</CELL_PARAMETERS>\n</STEP0>\n</TIMESTEPS>\n</Root>\n")
    with open(os.path.join(save, "data-file.xml"), "w") as f:
        f.write("".join(x))

    # The density file; a larger grid repeats the run's values (the reader keeps the run's part).
    n1, n2, n3 = grid
    d = [head(), "<CHARGE-DENSITY>\n", '<INFO nr1="%d" nr2="%d" nr3="%d"/>\n' % (n1, n2, n3)]
    for k in range(n3):
        plane = [rho[(i % 2) + 2 * ((j % 2) + 2 * (k % 2))] for j in range(n2) for i in range(n1)]
        d.append(dat("z.%d" % (k + 1), "real", map(real, plane)))
    d.append("</CHARGE-DENSITY>\n</Root>\n")
    with open(os.path.join(save, "charge-density.xml"), "w") as f:
        f.write("".join(d))

    # Three trajectory frames: the cell slightly strained, the atoms moved, bohr.
    frames = []
    with open(os.path.join(run, "fx.cel"), "w") as c, open(os.path.join(run, "fx.pos"), "w") as p, \
            open(os.path.join(run, "fx.for"), "w") as fo:
        for k in range(3):
            cell = ht.T * (1.0 + 0.01 * k)  # columns: vectors
            pos = (ht.T @ stau.T).T + 0.05 * (k + 1) * np.array([1.0, -2.0, 0.5])
            frc = force * (k + 2)
            for fh in (c, p, fo):
                fh.write("%7d %12.8f\n" % (10 * (k + 1), 0.1 * (k + 1)))
            for row in cell:  # line i: row i of the cell matrix
                c.write(" %.14e %.14e %.14e\n" % tuple(row))
            for r in pos:
                p.write(" %.14e %.14e %.14e\n" % tuple(r))
            for r in frc:
                fo.write(" %.14e %.14e %.14e\n" % tuple(r))
            frames.append({"cell": (cell.T * A0).tolist(), "pos": (pos * A0).tolist(),
                           "force": frc.tolist()})
    truth = {"cell": (ht * A0).tolist(), "pos": ((ht.T @ stau.T).T * A0).tolist(),
             "force": force.tolist(), "rho": rho.tolist(), "frames": frames,
             "atomic": [50, 50, 1]}
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump(truth, f)


if __name__ == "__main__":
    main(sys.argv)
