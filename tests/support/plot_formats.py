#!/usr/bin/env python3
"""Independent readers of the plot layouts the suite writes, for the tests.

Written from the published descriptions of the formats, not from the writers:
- Gaussian cube: two comment lines; natoms and origin; for each of the three axes the point
  count and the step vector; one line per atom (Z, charge, x, y, z); then the values with the
  third index fastest, each (i, j) column starting on a new line, at most six values a line.
  Point (i, j, k) (from 0) lies at origin + i*step1 + j*step2 + k*step3 (bohr).
- XSF: CRYSTAL / PRIMVEC (3 lattice vectors) / PRIMCOORD (natoms 1, then label x y z);
  BEGIN_BLOCK_DATAGRID_{2,3}D, a block name, [BEGIN_]DATAGRID_{2,3}D_<name>, the point counts,
  the origin, the spanning vectors, the values with the first index fastest, END_DATAGRID_..,
  END_BLOCK_DATAGRID_... A general grid includes both ends: point i (from 0) of an axis with n
  points lies at origin + i/(n-1) * span (Angstrom).
- animated XSF (.axsf): ANIMSTEPS n, then CRYSTAL, and per step PRIMVEC i, CONVVEC i (optional)
  and PRIMCOORD i (natoms 1, then label x y z [fx fy fz]); a step without PRIMVEC keeps the last.
- PDB: fixed columns. CRYST1: a 7-15, b 16-24, c 25-33, alpha 34-40, beta 41-47, gamma 48-54,
  space group 56-66. ATOM: serial 7-11, atom name 13-16, residue name 18-20, residue number
  23-26, x 31-38, y 39-46, z 47-54, occupancy 55-60, temperature factor 61-66.
- gOpenMol formatted grid (.plt): rank and type; the counts nz ny nx; zmin zmax ymin ymax
  xmin xmax, the coordinates of the first and last points of each axis (Angstrom); then the
  values with x fastest, then y, then z. Point i (from 0) of an axis with n points lies at
  min + i/(n-1) * (max - min).
- xyz coordinates: the number of atoms, a comment line, then one "label x y z" line per atom.
- gnuplot blocks: data lines grouped in blocks separated by one empty line.

Command line: plot_formats.py {cube|xsf|axsf|pdb|plt|xyz|blocks} FILE prints one fact per line
("key value ..."), which the C++ tests read.
"""
import sys

import numpy as np


def _floats(line):
    return [float(t) for t in line.split()]


def read_cube(path):
    with open(path) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    head = lines[2].split()
    natoms = int(head[0])
    origin = np.array([float(t) for t in head[1:4]])
    counts, steps = [], []
    for a in range(3):
        t = lines[3 + a].split()
        counts.append(int(t[0]))
        steps.append([float(v) for v in t[1:4]])
    steps = np.array(steps)
    atoms = []
    for n in range(abs(natoms)):
        t = lines[6 + n].split()
        atoms.append((int(t[0]), float(t[1]), np.array([float(v) for v in t[2:5]])))
    pos = 6 + abs(natoms)
    n1, n2, n3 = counts
    per_column = -(-n3 // 6)
    values = np.zeros((n1, n2, n3))
    for i in range(n1):
        for j in range(n2):
            col = []
            for r in range(per_column):
                row = _floats(lines[pos])
                pos += 1
                expected = min(6, n3 - 6 * r)
                if len(row) != expected:
                    raise ValueError("cube column (%d,%d): line %d holds %d values, not %d"
                                     % (i, j, pos, len(row), expected))
                col.extend(row)
            values[i, j, :] = col
    if pos != len(lines):
        raise ValueError("cube: %d lines after the values" % (len(lines) - pos))
    return {"comments": lines[0:2], "origin": origin, "counts": counts, "steps": steps,
            "atoms": atoms, "values": values}


def read_xsf(path):
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f]
    out = {"primvec": None, "atoms": [], "grids": []}
    i = 0
    while i < len(lines):
        key = lines[i].strip()
        if key == "PRIMVEC":
            out["primvec"] = np.array([_floats(lines[i + k]) for k in (1, 2, 3)])
            i += 4
        elif key == "PRIMCOORD":
            nat = int(lines[i + 1].split()[0])
            for k in range(nat):
                t = lines[i + 2 + k].split()
                out["atoms"].append((t[0], np.array([float(v) for v in t[1:4]])))
            i += 2 + nat
        elif key.startswith("BEGIN_BLOCK_DATAGRID_"):
            dim = int(key[len("BEGIN_BLOCK_DATAGRID_")])
            name = lines[i + 1].strip()
            begin = lines[i + 2].strip()
            # The grid's own header, in the form with BEGIN_ or the older one without.
            if not (begin.startswith("BEGIN_DATAGRID_%dD_" % dim)
                    or begin.startswith("DATAGRID_%dD_" % dim)):
                raise ValueError("xsf: grid opened by %r" % begin)
            counts = [int(t) for t in lines[i + 3].split()]
            if len(counts) != dim:
                raise ValueError("xsf: %d counts for a %dD grid" % (len(counts), dim))
            origin = np.array(_floats(lines[i + 4]))
            spans = np.array([_floats(lines[i + 5 + k]) for k in range(dim)])
            j = i + 5 + dim
            values, per_line = [], []
            while not lines[j].strip().startswith("END_DATAGRID_"):
                row = _floats(lines[j])
                per_line.append(len(row))
                values.extend(row)
                j += 1
            if lines[j].strip() != "END_DATAGRID_%dD" % dim:
                raise ValueError("xsf: grid closed by %r" % lines[j])
            if lines[j + 1].strip() != "END_BLOCK_DATAGRID_%dD" % dim:
                raise ValueError("xsf: block closed by %r" % lines[j + 1])
            if len(values) != int(np.prod(counts)):
                raise ValueError("xsf: %d values for counts %s" % (len(values), counts))
            grid = np.array(values).reshape(counts, order="F")
            out["grids"].append({"dim": dim, "name": name, "begin": begin, "counts": counts,
                                 "origin": origin, "spans": spans, "values": grid,
                                 "per_line": per_line})
            i = j + 2
        else:
            i += 1
    return out


def read_axsf(path):
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f if l.strip() != ""]
    head = lines[0].split()
    if head[0] != "ANIMSTEPS":
        raise ValueError("axsf: first line %r" % lines[0])
    nsteps = int(head[1])
    if lines[1].strip() != "CRYSTAL":
        raise ValueError("axsf: no CRYSTAL line")
    frames, primvec, i = [], None, 2
    while i < len(lines):
        t = lines[i].split()
        if t[0] in ("PRIMVEC", "CONVVEC"):
            v = np.array([_floats(lines[i + k]) for k in (1, 2, 3)])
            if t[0] == "PRIMVEC":
                primvec = v
            i += 4
        elif t[0] == "PRIMCOORD":
            step = int(t[1])
            nat = int(lines[i + 1].split()[0])
            atoms = []
            for k in range(nat):
                a = lines[i + 2 + k].split()
                atoms.append((a[0], np.array([float(v) for v in a[1:]])))
            frames.append({"step": step, "primvec": primvec, "atoms": atoms})
            i += 2 + nat
        else:
            raise ValueError("axsf: unexpected line %r" % lines[i])
    if len(frames) != nsteps or [f["step"] for f in frames] != list(range(1, nsteps + 1)):
        raise ValueError("axsf: ANIMSTEPS %d but steps %s" % (nsteps, [f["step"] for f in frames]))
    return nsteps, frames


def read_pdb(path):
    out = {"cryst1": None, "atoms": [], "records": []}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            rec = line[0:6].strip()
            out["records"].append(rec)
            if rec == "CRYST1":
                out["cryst1"] = ([float(line[6:15]), float(line[15:24]), float(line[24:33]),
                                  float(line[33:40]), float(line[40:47]), float(line[47:54])],
                                 line[55:66].strip())
            elif rec in ("ATOM", "HETATM"):
                out["atoms"].append({"serial": int(line[6:11]), "name": line[12:16].strip(),
                                     "resname": line[17:20].strip(), "resseq": int(line[22:26]),
                                     "xyz": [float(line[30:38]), float(line[38:46]),
                                             float(line[46:54])],
                                     "occupancy": float(line[54:60]),
                                     "bfactor": float(line[60:66])})
    return out


def read_plt(path):
    with open(path) as f:
        lines = [l for l in f.read().split("\n") if l.strip() != ""]
    rank, kind = (int(t) for t in lines[0].split())
    if rank != 3:
        raise ValueError("plt: rank %d, not 3" % rank)
    nz, ny, nx = (int(t) for t in lines[1].split())
    zmin, zmax, ymin, ymax, xmin, xmax = _floats(lines[2])
    values = []
    for l in lines[3:]:
        values.extend(_floats(l))
    if len(values) != nx * ny * nz:
        raise ValueError("plt: %d values for counts %d %d %d" % (len(values), nx, ny, nz))
    return {"rank": rank, "type": kind, "counts": [nx, ny, nz],
            "range": [(xmin, xmax), (ymin, ymax), (zmin, zmax)],
            "values": np.array(values).reshape((nx, ny, nz), order="F")}


def read_xyz(path):
    with open(path) as f:
        lines = f.read().split("\n")
    nat = int(lines[0].split()[0])
    atoms = []
    for l in lines[2:2 + nat]:
        t = l.split()
        atoms.append((t[0], np.array([float(v) for v in t[1:4]])))
    if any(l.strip() for l in lines[2 + nat:]):
        raise ValueError("xyz: lines after the %d atoms" % nat)
    return atoms


def read_blocks(path):
    with open(path) as f:
        text = f.read()
    blocks, cur = [], []
    for line in text.split("\n"):
        if line.strip() == "":
            if cur:
                blocks.append(cur)
            cur = []
        else:
            cur.append(_floats(line))
    if cur:
        blocks.append(cur)
    return blocks


def _fmt(v):
    return repr(float(v))


def main(argv):
    kind, path = argv[1], argv[2]
    w = sys.stdout.write
    if kind == "cube":
        c = read_cube(path)
        w("comment1 %s\n" % c["comments"][0].strip())
        w("comment2 %s\n" % c["comments"][1].strip())
        w("counts %d %d %d\n" % tuple(c["counts"]))
        w("origin %s\n" % " ".join(map(_fmt, c["origin"])))
        for a in range(3):
            w("step %s\n" % " ".join(map(_fmt, c["steps"][a])))
        for z, q, r in c["atoms"]:
            w("atom %d %s %s\n" % (z, _fmt(q), " ".join(map(_fmt, r))))
        n1, n2, n3 = c["counts"]
        for i in range(n1):
            for j in range(n2):
                for k in range(n3):
                    r = c["origin"] + i * c["steps"][0] + j * c["steps"][1] + k * c["steps"][2]
                    w("point %s %s\n" % (" ".join(map(_fmt, r)), _fmt(c["values"][i, j, k])))
    elif kind == "xsf":
        x = read_xsf(path)
        if x["primvec"] is not None:
            for v in x["primvec"]:
                w("primvec %s\n" % " ".join(map(_fmt, v)))
        for label, r in x["atoms"]:
            w("atom %s %s\n" % (label, " ".join(map(_fmt, r))))
        for g in x["grids"]:
            w("grid %d %s %s\n" % (g["dim"], g["name"], g["begin"]))
            w("counts %s\n" % " ".join(map(str, g["counts"])))
            w("origin %s\n" % " ".join(map(_fmt, g["origin"])))
            for s in g["spans"]:
                w("span %s\n" % " ".join(map(_fmt, s)))
            w("per_line %s\n" % " ".join(map(str, g["per_line"])))
            idx = np.ndindex(*g["counts"][::-1])
            for rev in idx:
                ijk = rev[::-1]
                r = g["origin"].copy()
                for a, n in enumerate(g["counts"]):
                    if n > 1:
                        r = r + ijk[a] / (n - 1) * g["spans"][a]
                w("point %s %s %s\n" % (" ".join(map(str, ijk)), " ".join(map(_fmt, r)),
                                        _fmt(g["values"][ijk])))
    elif kind == "axsf":
        nsteps, frames = read_axsf(path)
        w("animsteps %d\n" % nsteps)
        for fr in frames:
            w("frame %d %d\n" % (fr["step"], len(fr["atoms"])))
            for v in fr["primvec"]:
                w("primvec %s\n" % " ".join(map(_fmt, v)))
            for label, r in fr["atoms"]:
                w("atom %s %s\n" % (label, " ".join(map(_fmt, r))))
    elif kind == "pdb":
        p = read_pdb(path)
        w("records %s\n" % " ".join(p["records"]))
        if p["cryst1"] is not None:
            w("cryst1 %s %s\n" % (" ".join(map(_fmt, p["cryst1"][0])),
                                   p["cryst1"][1].replace(" ", "_")))
        for a in p["atoms"]:
            w("atom %d %s %s %d %s %s %s\n" % (a["serial"], a["name"], a["resname"], a["resseq"],
                                               " ".join(map(_fmt, a["xyz"])), _fmt(a["occupancy"]),
                                               _fmt(a["bfactor"])))
    elif kind == "plt":
        p = read_plt(path)
        w("kind %d %d\n" % (p["rank"], p["type"]))
        w("counts %d %d %d\n" % tuple(p["counts"]))
        for lo, hi in p["range"]:
            w("range %s %s\n" % (_fmt(lo), _fmt(hi)))
        for rev in np.ndindex(*p["counts"][::-1]):
            ijk = rev[::-1]
            r = [lo + (ijk[a] / (n - 1) * (hi - lo) if n > 1 else 0.0)
                 for a, (n, (lo, hi)) in enumerate(zip(p["counts"], p["range"]))]
            w("point %s %s %s\n" % (" ".join(map(str, ijk)), " ".join(map(_fmt, r)),
                                    _fmt(p["values"][ijk])))
    elif kind == "xyz":
        atoms = read_xyz(path)
        w("natoms %d\n" % len(atoms))
        for label, r in atoms:
            w("atom %s %s\n" % (label, " ".join(map(_fmt, r))))
    elif kind == "blocks":
        for b in read_blocks(path):
            w("block %d\n" % len(b))
            for row in b:
                w("row %s\n" % " ".join(map(_fmt, row)))
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main(sys.argv)
