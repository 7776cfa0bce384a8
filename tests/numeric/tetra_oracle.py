#!/usr/bin/env python3
"""Density of states of one linear band in one tetrahedron, from the exact volume of the part of
the tetrahedron below E (the tetrahedron clipped by the plane l = E, its volume from scipy's
convex hull), differentiated by a central difference. Input lines "e1 e2 e3 e4 E" (corner
energies in any order); output lines "E D(E)" per case, for one spin channel of unit weight."""
import sys

import numpy as np
from scipy.spatial import ConvexHull

CORNERS = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])
VOLUME = 1.0 / 6.0


def fraction_below(e, energy):
    """Volume fraction of the tetrahedron where the linear interpolation of e is below energy."""
    below = [i for i in range(4) if e[i] < energy]
    if not below:
        return 0.0
    if len(below) == 4:
        return 1.0
    points = [CORNERS[i] for i in below]
    for i in range(4):
        for j in range(4):
            if e[i] < energy <= e[j]:
                t = (energy - e[i]) / (e[j] - e[i])
                points.append(CORNERS[i] + t * (CORNERS[j] - CORNERS[i]))
    pts = np.array(points)
    try:
        return ConvexHull(pts).volume / VOLUME
    except Exception:  # a flat piece has no volume
        return 0.0


def main():
    h = 1e-5
    for line in open(sys.argv[1]):
        v = [float(x) for x in line.split()]
        if len(v) != 5:
            continue
        e, energy = v[:4], v[4]
        d = (fraction_below(e, energy + h) - fraction_below(e, energy - h)) / (2 * h)
        print(f"{energy:.12e} {d:.12e}")


if __name__ == "__main__":
    main()
