# Region data files of free-electron regions, written as a user's script would: no orbitals,
# a slab potential constant or a cosine along z (and a cosine along x in the plane), the cell of
# a square wire, or a barrier: KIND barrier:V1:K1:K2 is the constant potential with V1 (Ry) in
# place of it in slabs K1..K2 (from 0). Usage: cond_region_file.py STEM EXT KIND NRX NRY NRZ [EF]
# Writes STEM + EXT and prints, one per line, the values as python reads its own fields back:
# ef, then the nrz+1 boundaries, then the real parts of the potential.
import math
import sys

stem, ext, kind = sys.argv[1], sys.argv[2], sys.argv[3]
nrx, nry, nrz = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
ef = float(sys.argv[7]) if len(sys.argv) > 7 else -0.25
alat, c = 10.0, 0.8  # bohr; cell length along z in alat
tpiba = 2 * math.pi / alat


def fixed(values, per_line, fmt):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("".join(fmt % v for v in values[i:i + per_line]))
    return "\n".join(lines) if values else ""


z = [c * k / nrz for k in range(nrz + 1)]
pot = []  # vppot(k, ixy), k fastest
for iy in range(nry):
    for ix in range(nrx):
        for k in range(nrz):
            v = 0.0
            if ix == 0 and iy == 0:
                v = -0.3
                if kind.startswith("barrier:"):
                    _, v1, k1, k2 = kind.split(":")
                    if int(k1) <= k <= int(k2):
                        v = float(v1)
                if kind == "cosine":
                    v += 0.1 * math.cos(2 * math.pi * (k + 0.5) / nrz)
            if kind == "cosine" and iy == 0 and ix in (1, nrx - 1):
                v = 0.05
            pot.append(v)
out = []
out.append("1 1 F F")
out.append("%r %r %r" % (alat, tpiba, tpiba * tpiba))
out.append(fixed([1, 0, 0, 0, 1, 0, 0, 0, c], 6, "%20.14f"))
out.append(fixed([1, 0, 0, 0, 1, 0, 0, 0, 1 / c], 6, "%20.14f"))
out.append("%r" % (alat * alat))
out.append("%r" % ef)
out.append("%d %d %d" % (nrx, nry, nrz))
out.append("%d 0 0 0" % (0 if ext != ".s" else -1))
out.append("")  # tblm
out.append("")  # crossing table
out.append("")  # taunew
out.append("0")  # coefficients: none
out.append("")
out.append("")
out.append(fixed(z, 6, "%20.14f"))
out.append(fixed(pot, 6, "%20.14f"))
out.append(fixed([0.0] * len(pot), 6, "%20.14f"))
for _ in range(3):  # r, rab, betar: nothing stored
    out += ["0", "", ""]
with open(stem + ext, "w") as f:
    f.write("\n".join(out) + "\n")
print(repr(ef))
for v in z:
    print(repr(float("%20.14f" % v)))
for v in pot:
    print(repr(float("%20.14f" % v)))
