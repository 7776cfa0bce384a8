"""Writes a CASINO atomic-wavefunction file from the wavefunctions of a unified-format version 2
file: the grid of the file, one orbital block per PP_CHI (n from the label's digit), and each
orbital's electrons split between the two spins.

Usage: casino_awfn.py UPF_FILE OUTPUT [NORBITALS]
NORBITALS (default: one per PP_CHI) cycles through the wavefunctions for that many blocks; the
electrons are those of the file's own wavefunctions."""
import re
import sys
import xml.etree.ElementTree as ET


def values(element):
    return [float(x) for x in element.text.split()]


def main():
    # The information section holds its texts as they stand (a raw "&" of a copied input).
    text = re.sub(r"<PP_INFO>.*?</PP_INFO>", "", open(sys.argv[1]).read(), flags=re.S)
    root = ET.fromstring(text)
    r = values(root.find("PP_MESH/PP_R"))
    orbitals = []
    for chi in sorted(root.find("PP_PSWFC"), key=lambda e: int(e.get("index"))):
        label = chi.get("label")
        orbitals.append((label, int(label[0]), int(chi.get("l")),
                         round(float(chi.get("occupation"))), values(chi)))
    count = int(sys.argv[3]) if len(sys.argv) > 3 else len(orbitals)
    up, down = [], []
    for label, n, l, occ, _ in orbitals:
        up += [(n, l)] * ((occ + 1) // 2)
        down += [(n, l)] * (occ // 2)
    with open(sys.argv[2], "w") as f:
        f.write("Atomic wavefunctions written from a unified-format file\n")
        f.write("Atom\n%s\n" % root.find("PP_HEADER").get("element"))
        f.write("Number of orbitals\n")
        f.write(" %d\n" % count)
        f.write("Occupation of the orbitals\n")
        f.write("Number of up and down electrons\n")
        f.write(" %d %d\n" % (len(up), len(down)))
        f.write("Electron, n, l\n")
        for k, (n, l) in enumerate(up + down, 1):
            f.write(" %d %d %d\n" % (k, n, l))
        f.write("Radial grid\n")
        f.write(" %d\n" % len(r))
        for x in r:
            f.write(" %.17e\n" % x)
        for k in range(1, count + 1):
            label, n, l, _, chi = orbitals[(k - 1) % len(orbitals)]
            f.write("Orbital #%3d %s\n" % (k, label))
            f.write(" %d %d %d\n" % (k, n, l))
            for x in chi:
                f.write(" %.17e\n" % x)


main()
