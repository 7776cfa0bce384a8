"""A band listing (the ground-state report's layout) and a projection text file (orbitcast's
layout) of the same bands, for the weightdraw checks.
argv: DIR IBRAV NBND NKS NATOMWFC START_AT_GAMMA(0/1)"""
import os
import sys

import numpy as np

d, ibrav, nbnd, nks, natw, gamma = sys.argv[1], *map(int, sys.argv[2:])
rng = np.random.default_rng(29 + ibrav + nbnd)
k = np.cumsum(rng.uniform(0.0, 0.1, (nks, 3)), axis=0)
if gamma:
    k -= k[0]
else:
    k += 0.05
k = np.round(k, 4)
e = np.round(np.sort(rng.uniform(-6.0, 12.0, (nks, nbnd)), axis=1), 4)
with open(os.path.join(d, "bands.txt"), "w") as f:
    f.write(f"{nbnd} {nks}\n")
    for ik in range(nks):
        f.write("\n")
        f.write("          k =" + "".join(f"{x:7.4f}" for x in k[ik]) + " (   411 PWs)   bands (ev):\n")
        f.write("\n")
        for i in range(0, nbnd, 8):
            f.write("  " + "".join(f"{x:9.4f}" for x in e[ik, i:i + 8]) + "\n")
nat, ntyp = 2, 1
with open(os.path.join(d, "proj.txt"), "w") as f:
    f.write("Si crystal".ljust(75) + "\n")
    f.write("".join(f"{v:8d}" for v in (20, 20, 20, 20, 20, 20, nat, ntyp)) + "\n")
    f.write(f"{ibrav:6d}" + "".join(f"{v:12.8f}" for v in (10.2, 0, 0, 0, 0, 0)) + "\n")
    if ibrav == 0:
        for v in ((-0.5, 0, 0.5), (0, 0.5, 0.5), (-0.5, 0.5, 0)):
            f.write(" " + "  ".join(f"{x:.16f}" for x in v) + "\n")
    f.write(f"{48.0:20.10f}{4.0:20.10f}{12.0:20.10f}{9:6d}\n")
    f.write(f"{1:4d}   Si   {4.0:5.2f}\n")
    f.write(f"{1:4d}   {0.0:15.9f}{0.0:15.9f}{0.0:15.9f}   {1:2d}\n")
    f.write(f"{2:4d}   {0.25:15.9f}{0.25:15.9f}{0.25:15.9f}   {1:2d}\n")
    f.write(f"{natw:8d}{nks:8d}{nbnd:8d}\n")
    f.write("    F    F\n")
    proj = rng.uniform(0.0, 0.6, (natw, nks, nbnd))
    for i in range(natw):
        f.write(f"{i + 1:5d}{1 + i // 4:5d}Si {1 + (i % 4 > 0):5d}{int(i % 4 > 0):5d}{1:5d}\n")
        for ik in range(nks):
            for ib in range(nbnd):
                f.write(f"{ik + 1:8d}{ib + 1:8d}{proj[i, ik, ib]:20.10f}\n")
