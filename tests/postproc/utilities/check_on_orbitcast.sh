#!/usr/bin/env bash
# fragproj, orbtotal and weightdraw on the real output of a tarvel + orbitcast run of diamond
# silicon (the analytic norm-conserving species of write_test_pseudo, with 3s and 3p orbitals):
#   orbtotal: the sum of every .pdos_atm file equals the pdos(E) column of .pdos_tot;
#   fragproj: atomic_proj.xml against itself: the integral of .mopdos_tot equals
#     sum_k w_k sum_nm |sum_a conj(P_am) P_an|^2 computed by numpy from the file (1e-3);
#   weightdraw: the band listing of the tarvel report and orbitcast's projection text file:
#     the selected points equal the awk recomputation.
# Usage: check_on_orbitcast.sh TARVEL ORBITCAST WRITE_TEST_PSEUDO FRAGPROJ ORBTOTAL WEIGHTDRAW PYTHON
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
tarvel=$1 orbitcast=$2 writer=$3 fragproj=$4 orbtotal=$5 weightdraw=$6 python=$7
here=$(cd "$(dirname "$0")" && pwd)
make_work small_tools
cd "$work" || exit 1
"$writer" Si.upf || die "no species file"
cat > si.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, nbnd = 8
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.upf
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
"$tarvel" -i si.in > si.out 2>&1 || die "tarvel ended with status $?"
printf "&orbitcast prefix='si' outdir='./out' filproj='si.proj' deltae=0.05 /\n" > si.oc
"$orbitcast" -i si.oc > si.report 2>&1 || die "orbitcast ended with status $?"

# orbtotal: all atomic files against the total file's pdos(E) column.
"$orbtotal" si.pdos_atm* > sum.out 2> sum.err || fail "orbtotal: status $? $(cat sum.err)"
[ "$(grep -c 'Reading file:' sum.err)" -eq 4 ] || fail "orbtotal: not 4 files"
paste -d' ' <(grep -v '^#' sum.out) <(grep -v '^#' si.pdos_tot | awk '{ print $1, $3 }') |
  awk '{ d = $2 - $4; if (d < 0) d = -d; if ($1 != $3 || d > 2e-3 + 6e-3 * ($4 < 0 ? -$4 : $4)) bad++ }
       END { exit bad > 0 || NR == 0 }' || fail "orbtotal: the sum is not the pdos(E) column of si.pdos_tot"

# fragproj: the file against itself.
xml=out/si.save/atomic_proj.xml
printf "&inputmopdos xmlfile_full='%s', xmlfile_part='%s', degauss=0.01, deltae=0.01, fileout='si' /\n" \
  "$xml" "$xml" > fp.in
"$fragproj" < fp.in > fp.out 2>&1 || fail "fragproj: status $? $(tail -5 fp.out)"
grep -q "==== e(   8) = " fp.out || fail "fragproj: no decomposition of band 8"
"$python" - "$xml" si.mopdos_tot <<'PY' || fail "fragproj: the integral of si.mopdos_tot"
import re, sys
import xml.etree.ElementTree as ET
import numpy as np
root = ET.parse(sys.argv[1]).getroot()
h = root.find("HEADER")
nb, nk, nw = (int(h.find(t).text) for t in ("NUMBER_OF_BANDS", "NUMBER_OF_K-POINTS", "NUMBER_OF_ATOMIC_WFC"))
wk = np.array(root.find("WEIGHT_OF_K-POINTS").text.split(), float)
total = 0.0
for k in range(nk):
    pk = root.find("PROJECTIONS").find(f"K-POINT.{k + 1}")
    rows = []
    for i in range(nw):
        x = [float(v) for v in re.split(r"[,\s]+", pk.find(f"ATMWFC.{i + 1}").text.strip()) if v]
        rows.append(np.array(x[0::2]) + 1j * np.array(x[1::2]))
    p = np.array(rows)
    total += wk[k] * (np.abs(p.conj().T @ p) ** 2).sum()
t = np.array([[float(x) for x in l.split()] for l in open(sys.argv[2]) if not l.startswith("#")])
integral = t[:, 1].sum() * 0.01
print(f"integral {integral:.6f}, sum f W {total:.6f}")
sys.exit(1 if abs(integral - total) > 1e-3 * max(1.0, total) else 0)
PY

# weightdraw: the band listing of the report's last k-point block.
nks=$(awk '/number of k points=/ { print $5; exit }' si.out)
{ echo "8 $nks"
  awk '/End of self-consistent calculation/ { on = 1; next }
       on && /(highest occupied|the Fermi energy)/ { exit }
       on' si.out; } > bands.txt
[ "$(grep -c 'bands (ev)' bands.txt)" -eq "$nks" ] || fail "weightdraw: band listing of $nks k points not found"
printf 'bands.txt\nsi.proj\nw.out\n0.6\n2\n1 1\n5 8\n' | "$weightdraw" > wd.out 2> wd.err || fail "weightdraw: status $? $(cat wd.err)"
cp si.proj proj.txt
awk -v thr=0.6 -v ranges="1 1 5 8" -f "$here/weightdraw_expected.awk" bands.txt proj.txt > want.txt
[ -s want.txt ] || fail "weightdraw: the recomputation selects nothing"
cmp -s w.out want.txt || fail "weightdraw: $(wc -l < w.out) points, awk $(wc -l < want.txt)"
finish "all checks passed"
