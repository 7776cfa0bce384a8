#!/usr/bin/env bash
# The XML dynamical-matrix file of vibrax on saved diamond silicon at X (GTH, LDA, 12 Ry): one
# run with fildyn='si.dynX' (text), one with fildyn='si.dynX.xml', one process each, and one
# with fildyn='si2.dynX.XML' on two processes (written as si2.dynX.xml). The XML files pass
# xmllint and hold GEOMETRY_INFO, DYNAMICAL_MAT_.1 to .3 (the star of X holds -X) and FREQUENCIES_THZ_CMM1; its geometry, matrices and frequencies equal the
# text file's to the text file's print precision, and no text file is left beside it.
# Usage: check_vibrax_xml.sh MPIEXEC TARVEL VIBRAX PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 python=$4 example=$5
make_work vibrax_xml
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

si_scf_input si.scf.in 12.0 "4 4 4 1 1 1"
"$mpiexec" -n 1 "$tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"
# runph NAME NP FILDYN
runph() {
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n/\n1.0 0.0 0.0\n' \
    "'si'" "'./out'" "'$3'" > "$1.in"
  "$mpiexec" -n "$2" "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -3 "$1.out")"
  grep -qF "JOB DONE." "$1.out" || fail "$1: no JOB DONE."
}
runph text 1 si.dynX
mv si.dynX text.dynX
runph xml 1 si.dynX.xml
[ -f si.dynX.xml ] || fail "no si.dynX.xml"
[ -e si.dynX ] && fail "a text file si.dynX beside the XML file"
xmllint --noout si.dynX.xml || fail "xmllint rejects si.dynX.xml"
# Two processes: only the I/O process writes; the same file to the accuracy of the response.
runph xml2 2 si2.dynX.XML
[ -f si2.dynX.xml ] || fail "no si2.dynX.xml"
xmllint --noout si2.dynX.xml || fail "xmllint rejects si2.dynX.xml"

"$python" - text.dynX si.dynX.xml xml.out si2.dynX.xml > oracle.out 2>&1 <<'PY' || fail "oracle: $(cat oracle.out)"
import re, sys
import xml.etree.ElementTree as ET
import numpy as np
textf, xmlf, out, xmlf2 = sys.argv[1:5]
root = ET.parse(xmlf).getroot()
def vals(e):
    return [float(x) for x in e.text.replace(",", " ").split()]
def cvals(e):
    v = vals(e)
    return np.array(v[0::2]) + 1j * np.array(v[1::2])
g = root.find("GEOMETRY_INFO")
assert g is not None, "no GEOMETRY_INFO"
names = [c.tag for c in root]
print("top", " ".join(names))
nat = int(g.find("NUMBER_OF_ATOMS").text)
nq = int(g.find("NUMBER_OF_Q").text)
print("nq", nq)
# The text file: header, then the matrix blocks.
lines = open(textf).read().split("\n")
ntyp_t, nat_t, ibrav_t = map(int, lines[2].split()[:3])
celldm_t = [float(x) for x in lines[2].split()[3:9]]
assert (ntyp_t, nat_t) == (int(g.find("NUMBER_OF_TYPES").text), nat)
print("ibrav", int(g.find("BRAVAIS_LATTICE_INDEX").text) - ibrav_t)
print("celldm", max(abs(a - b) for a, b in zip(vals(g.find("CELL_DIMENSIONS")), celldm_t)))
amu_ry = 911.4442421322725
m_text = float(lines[3].split()[-1]) / amu_ry
print("mass", abs(vals(g.find("MASS.1"))[0] - m_text))
taud = 0.0
for na in range(1, nat + 1):
    a = g.find("ATOM.%d" % na)
    t = [float(x) for x in a.get("TAU").split()]
    tt = [float(x) for x in lines[2 + ntyp_t + na].split()[2:5]]
    taud = max(taud, max(abs(x - y) for x, y in zip(t, tt)))
    assert int(a.get("INDEX")) == int(lines[2 + ntyp_t + na].split()[1])
print("tau", taud)
blocks = []
for k, l in enumerate(lines):
    if "Dynamical  Matrix" not in l:
        continue
    q = [float(x) for x in lines[k + 2].split()[3:6]]
    phi = {}
    i = k + 4
    for blk in range(nat * nat):
        na, nb = map(int, lines[i].split()); i += 1
        m = np.zeros((3, 3), complex)
        for a in range(3):
            v = list(map(float, lines[i].split())); i += 1
            for b in range(3):
                m[a, b] = v[2 * b] + 1j * v[2 * b + 1]
        phi[na, nb] = m
    blocks.append((q, phi))
print("nblocks_text", len(blocks))
dq = dphi = 0.0
for m, (q, phi) in enumerate(blocks, 1):
    d = root.find("DYNAMICAL_MAT_.%d" % m)
    dq = max(dq, max(abs(x - y) for x, y in zip(vals(d.find("Q_POINT")), q)))
    for (na, nb), mt in phi.items():
        # PHI holds element (i, j) at position i + 3 (j - 1): first index fastest.
        mx = cvals(d.find("PHI.%d.%d" % (na, nb))).reshape(3, 3, order="F")
        dphi = max(dphi, np.abs(mx - mt).max())
print("dq", dq)
print("dphi", dphi)
# Frequencies: the printed cm-1 values of the run against OMEGA.n.
w = [float(x) for x in re.findall(r"^     freq \(\s*\d+\) =.*\] =\s*(\S+) \[cm-1\]$", open(out).read(), re.M)]
f = root.find("FREQUENCIES_THZ_CMM1")
om = [vals(f.find("OMEGA.%d" % n)) for n in range(1, 3 * nat + 1)]
print("dfreq", max(abs(o[1] - x) for o, x in zip(om, w)))
print("thz_ratio", max(abs(o[0] * 109737.31570111268 - o[1] * 3289.8419608358563) for o in om))
root2 = ET.parse(xmlf2).getroot()
print("top2", " ".join(c.tag for c in root2) == " ".join(names))
dphi2 = 0.0
for m in range(1, nq + 1):
    for e in root.find("DYNAMICAL_MAT_.%d" % m):
        if e.tag.startswith("PHI"):
            e2 = root2.find("DYNAMICAL_MAT_.%d/%s" % (m, e.tag))
            dphi2 = max(dphi2, np.abs(cvals(e) - cvals(e2)).max())
print("dphi2", dphi2)
# The displacements are normalized.
print("unorm", max(abs(np.linalg.norm(cvals(f.find("DISPLACEMENT.%d" % n))) - 1) for n in range(1, 3 * nat + 1)))
PY
cat oracle.out
value() { awk -v k="$1" '$1 == k {print $2}' oracle.out; }
top=$(awk '$1 == "top" {$1 = ""; print substr($0, 2)}' oracle.out)
[ "$top" = "GEOMETRY_INFO DYNAMICAL_MAT_.1 DYNAMICAL_MAT_.2 DYNAMICAL_MAT_.3 FREQUENCIES_THZ_CMM1" ] ||
  fail "top-level elements: $top"
[ "$(value nq)" = 3 ] || fail "NUMBER_OF_Q is $(value nq), not 3"
[ "$(value nblocks_text)" = 3 ] || fail "the text file holds $(value nblocks_text) blocks"
[ "$(value ibrav)" = 0 ] || fail "ibrav differs"
below "celldm" "$(value celldm)" 1e-7
below "mass (amu)" "$(value mass)" 1e-9
below "tau" "$(value tau)" 1e-10
below "q of the blocks" "$(value dq)" 1e-9
# f12.8 in the text file: half a unit of the last digit.
below "matrix blocks" "$(value dphi)" 6e-9
[ "$(value top2)" = True ] || fail "the two-process file has other elements"
below "matrix blocks on two processes" "$(value dphi2)" 1e-5
below "frequencies (cm-1)" "$(value dfreq)" 6e-7
below "THz and cm-1 of one frequency" "$(value thz_ratio)" 1e-9
below "displacement norms" "$(value unorm)" 1e-10
finish "PASS"
