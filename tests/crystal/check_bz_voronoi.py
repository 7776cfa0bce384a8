#!/usr/bin/env python3
"""Cross-check of the Brillouin zones against scipy.spatial.Voronoi.

For a set of lattices covering every zone type, the Voronoi cell of the origin among the
reciprocal-lattice points is computed by scipy; its vertex set must equal the zone's vertices
(coinciding vertices of a zone at a type boundary count once), and every labelled point must be
the origin or lie on the cell's surface, except the "BI" points that the label tables place off it
(M of the fcc zone, T and T4 of the tall body-centred tetragonal zone).
Usage: check_bz_voronoi.py path/to/bz_dump
"""
import itertools
import subprocess
import sys

import numpy as np
from scipy.spatial import Voronoi

CELLS = [
    (1, [10, 0, 0, 0, 0, 0]), (2, [10, 0, 0, 0, 0, 0]), (3, [10, 0, 0, 0, 0, 0]),
    (6, [10, 0, 1.3, 0, 0, 0]), (7, [10, 0, 0.8, 0, 0, 0]), (7, [10, 0, 1.5, 0, 0, 0]),
    (8, [10, 1.3, 1.7, 0, 0, 0]), (4, [10, 0, 1.6, 0, 0, 0]), (5, [10, 0, 0, 0.3, 0, 0]),
    (5, [10, 0, 0, -0.2, 0, 0]), (9, [10, 1.4, 1.2, 0, 0, 0]), (9, [10, 0.7, 1.2, 0, 0, 0]),
    (-9, [10, 0.6, 1.1, 0, 0, 0]), (12, [10, 1.3, 1.1, 0.2, 0, 0]),
    (-12, [10, 1.2, 1.5, 0, 0.25, 0]),
]
for ibrav, (p, q) in [(10, (1.5, 2.0)), (10, (1.2, 1.5)), (10, (1.25, 5.0 / 3.0)),
                      (11, (1.3, 1.8))]:
    edges = [1.0, p, q]
    for o in itertools.permutations(range(3)):
        CELLS.append((ibrav, [10 * edges[o[0]], edges[o[1]] / edges[o[0]],
                              edges[o[2]] / edges[o[0]], 0, 0, 0]))

OFF_SURFACE = {(2, " M "), (7, " T "), (7, " T4")}


def voronoi_cell(b):
    pts = [i * b[0] + j * b[1] + k * b[2] for i, j, k in itertools.product(range(-3, 4), repeat=3)]
    pts = np.array(pts)
    origin = int(np.argmin(np.linalg.norm(pts, axis=1)))
    vor = Voronoi(pts)
    region = vor.regions[vor.point_region[origin]]
    assert -1 not in region
    return vor.vertices[region]


def unique(points, tol=1e-7):
    out = []
    for p in points:
        if all(np.linalg.norm(p - q) > tol for q in out):
            out.append(p)
    return out


def main():
    exe = sys.argv[1]
    failures = 0
    for ibrav, celldm in CELLS:
        for convention in ("SC", "BI"):
            text = subprocess.run([exe, str(ibrav)] + [repr(float(c)) for c in celldm] + [convention],
                                  check=True, capture_output=True, text=True).stdout
            b, verts, labels = [], [], []
            for line in text.splitlines():
                if line.startswith("B "):
                    b.append(np.array([float(x) for x in line.split()[1:]]))
                elif line.startswith("V "):
                    verts.append(np.array([float(x) for x in line.split()[1:]]))
                elif line.startswith("L "):
                    label = line[2:5]
                    labels.append((label, np.array([float(x) for x in line[6:].split()])))
            ref = unique(voronoi_cell(b))
            ours = unique(verts)
            name = f"ibrav {ibrav} celldm {celldm} {convention}"
            if len(ref) != len(ours) or any(min(np.linalg.norm(p - q) for q in ref) > 1e-7 for p in ours):
                print(f"FAIL vertices {name}: {len(ours)} distinct vertices, Voronoi has {len(ref)}")
                failures += 1
            # The surface of the Voronoi cell: the largest k.G/(|G|^2/2) over the points is 1.
            gs = [i * b[0] + j * b[1] + k * b[2] for i, j, k in itertools.product(range(-4, 5), repeat=3)
                  if (i, j, k) != (0, 0, 0)]
            for label, k in labels:
                if np.linalg.norm(k) < 1e-14 or (convention == "BI" and (ibrav, label) in OFF_SURFACE):
                    continue
                ratio = max(np.dot(k, g) / (0.5 * np.dot(g, g)) for g in gs)
                if abs(ratio - 1.0) > 1e-9:
                    print(f"FAIL label {label!r} of {name} is not on the surface ({ratio})")
                    failures += 1
    print(f"{len(CELLS)} lattices, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
