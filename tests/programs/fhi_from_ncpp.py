"""Writes an FHI98PP table (or the same table behind an ABINIT code-6 header) from the semilocal
potentials and wavefunctions of a numeric old-format norm-conserving file (Ry potentials,
logarithmic mesh r(i) = exp(xmin + (i-1) dx) / zmesh): potentials halved into Hartree.

Usage: fhi_from_ncpp.py NCPP OUTPUT [plain|abinit|abinit-pbe] [NCORE]
NCORE > 0 appends a core-charge table of that many rows (an analytic Gaussian)."""
import math
import sys


def main():
    lines = open(sys.argv[1]).read().split("\n")
    head = lines[1].split()
    zv, lmax = float(head[1]), int(head[2])
    zmesh, xmin, dx, mesh, nwfc = lines[2].split()
    zmesh, xmin, dx, mesh = float(zmesh), float(xmin), float(dx), int(mesh)
    numbers, sections, current = [], [], None
    for line in lines[3:]:
        if line.strip().startswith(("Pseudopot", "Wavefunction")):
            current = []
            sections.append((line.strip(), current))
        elif current is not None and line.strip():
            current += line.split()
    pots = [[float(x) for x in s[1]] for s in sections if s[0].startswith("Pseudopot")]
    wfcs = [[float(x) for x in s[1][2:]] for s in sections if s[0].startswith("Wavefunction")]
    r = [math.exp(xmin + i * dx) / zmesh for i in range(mesh)]
    kind = sys.argv[3] if len(sys.argv) > 3 else "plain"
    ncore = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    with open(sys.argv[2], "w") as f:
        if kind != "plain":
            f.write("Si converted from a numeric table\n")
            f.write("%.1f %.1f 0 zatom, zion, pspdat\n" % (zmesh, zv))
            f.write("6 %d %d %d %d 0.0 pspcod,pspxc,lmax,lloc,mmax,r2well\n"
                    % (11 if kind == "abinit-pbe" else 7, lmax, lmax, mesh))
            f.write("0.0 0.0 0.0 rchrg,fchrg,qchrg\n")
            for k in range(3):
                f.write("%d unused\n" % k)
        f.write("%.4f %d\n" % (zv, lmax + 1))
        for k in range(10):
            f.write("0.0 0.0 0.0 unused line %d\n" % (k + 1))
        for l in range(lmax + 1):
            u = wfcs[min(l, len(wfcs) - 1)]
            f.write("%d %.17e\n" % (mesh, math.exp(dx)))
            for i in range(mesh):
                f.write("%5d %.17e %.17e %.17e\n" % (i + 1, r[i], u[i], pots[l][i] / 2))
        for i in range(min(ncore, mesh)):
            f.write("%.17e %.17e 0.0 0.0\n" % (r[i], math.exp(-r[i] ** 2)))


main()
