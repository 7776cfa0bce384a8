#!/usr/bin/env python3
"""An independent reader of band-grid files in the BXSF layout of XCrySDen.

  bxsf_reader.py facts FILE    the structure, one fact a line:
      fermi E | case NAME | nbands N | grid_line "<the line as written>" | grid N1 N2 N3 |
      origin X Y Z | vector I X Y Z | band INDEX COUNT MIN MAX | faces MAXDIFF | ok
  bxsf_reader.py values FILE   one line "BAND I J K E" per value (I, J, K from 0; K fastest)

Exits 1 with a message on standard error when the blocks are not in their order, a count is
wrong or a number cannot be read."""
import sys

import numpy as np


def fail(msg):
    sys.stderr.write("bxsf_reader: " + msg + "\n")
    sys.exit(1)


def parse(path):
    lines = [l.rstrip("\n") for l in open(path)]
    pos = 0

    def expect(text):
        nonlocal pos
        if pos >= len(lines) or lines[pos].strip() != text:
            fail(f"line {pos + 1}: expected {text!r}, found {lines[pos] if pos < len(lines) else 'end'!r}")
        pos += 1

    info = {}
    expect("BEGIN_INFO")
    while pos < len(lines) and lines[pos].strip() != "END_INFO":
        s = lines[pos].strip()
        if s.startswith("# Case:"):
            info["case"] = s[len("# Case:"):].strip()
        elif s.startswith("Fermi Energy:"):
            info["fermi"] = float(s.split(":")[1])
        elif not s.startswith("#"):
            fail(f"line {pos + 1}: unexpected {s!r} in the info block")
        pos += 1
    expect("END_INFO")
    expect("BEGIN_BLOCK_BANDGRID_3D")
    pos += 1  # the block's comment line
    expect("BANDGRID_3D_BANDS")
    nbands = int(lines[pos]); pos += 1
    info["grid_line"] = lines[pos]
    grid = [int(x) for x in lines[pos].split()]; pos += 1
    if len(grid) != 3:
        fail("the grid line does not hold three sizes")
    origin = [float(x) for x in lines[pos].split()]; pos += 1
    vectors = [[float(x) for x in lines[pos + i].split()] for i in range(3)]; pos += 3
    npts = grid[0] * grid[1] * grid[2]
    bands = []
    for _ in range(nbands):
        s = lines[pos].strip()
        if not s.startswith("BAND:"):
            fail(f"line {pos + 1}: expected a BAND: line, found {s!r}")
        index = int(s[5:]); pos += 1
        values = []
        while len(values) < npts:
            if pos >= len(lines):
                fail("the file ends inside a band")
            values += [float(x) for x in lines[pos].split()]
            pos += 1
        if len(values) != npts:
            fail(f"band {index}: {len(values)} values, the grid has {npts}")
        bands.append((index, np.array(values).reshape(grid)))
    expect("END_BANDGRID_3D")
    expect("END_BLOCK_BANDGRID_3D")
    if any(l.strip() for l in lines[pos:]):
        fail("text after the last block")
    return info, nbands, grid, origin, vectors, bands


def main():
    mode, path = sys.argv[1], sys.argv[2]
    info, nbands, grid, origin, vectors, bands = parse(path)
    if mode == "facts":
        print("fermi", info.get("fermi", "none"))
        print("case", info.get("case", "none"))
        print("nbands", nbands)
        print("grid_line", '"' + info["grid_line"] + '"')
        print("grid", *grid)
        print("origin", *origin)
        for i, v in enumerate(vectors):
            print("vector", i + 1, *v)
        faces = 0.0
        for index, e in bands:
            print("band", index, e.size, e.min(), e.max())
            # The periodic grid: the far face of every direction repeats the near one.
            faces = max(faces, np.abs(e[0, :, :] - e[-1, :, :]).max(),
                        np.abs(e[:, 0, :] - e[:, -1, :]).max(), np.abs(e[:, :, 0] - e[:, :, -1]).max())
        print("faces", faces)
        print("ok")
    elif mode == "values":
        for index, e in bands:
            for (i, j, k), v in np.ndenumerate(e):
                print(index, i, j, k, v)
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
