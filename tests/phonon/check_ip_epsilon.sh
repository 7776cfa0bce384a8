#!/usr/bin/env bash
# The independent-particle dielectric tensor of vibrax (epsil with lnoloc, "(DV_Hxc=0)") on saved
# diamond silicon (GTH, LDA, 4 Ry, shifted 4x4x4 grid) against the sum over all states of dense
# diagonalizations with the velocity operator of the response library (ip_epsilon_probe), every
# element to 1e-6; one iteration of the field cycle.
# Usage: check_ip_epsilon.sh MPIEXEC TARVEL VIBRAX PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 probe=$4 example=$5
make_work ip_epsilon
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 4.0, input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-14
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || fail "tarvel: status $?"
PROBE_OUTDIR=./out/ PROBE_PREFIX=si "$mpiexec" -n 1 "$probe" < /dev/null > probe.out 2>&1 ||
  fail "probe: status $?: $(tail -3 probe.out)"
value() { awk -v k="$1" '$1 == "PROBE" && $2 == k {print $3}' probe.out; }
awk -v d="$(value et_dev)" 'BEGIN {exit !(d != "" && d < 1e-7)}' ||
  fail "dense bands differ from the saved ones by $(value et_dev)"
printf 'ip\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, epsil = .true., zeu = .false.,\n  trans = .false., lnoloc = .true.\n/\n0.0 0.0 0.0\n' \
  "'si'" "'./out'" "'si.dyn'" > ip.in
"$mpiexec" -n 1 "$vibrax" -i ip.in < /dev/null > ip.out 2>&1 || fail "vibrax: status $?: $(tail -3 ip.out)"
grep -qxF "          Dielectric constant in cartesian axis (DV_Hxc=0)" ip.out || fail "no (DV_Hxc=0) header"
[ "$(grep -c '^      iter # ' ip.out)" -eq 1 ] || fail "not one iteration"
# Printed row j holds epsilon(1..3, j).
tensor=$(awk '/Dielectric constant in cartesian axis/ {on = 1; n = 0; next}
  on && /^ *\(/ {gsub(/[()]/, ""); n++; for (i = 1; i <= 3; i++) print "eps_" i n, $i; if (n == 3) on = 0}' ip.out)
[ "$(echo "$tensor" | grep -c eps_)" -eq 9 ] || fail "no tensor printed"
while read -r name v; do
  p=$(value "$name")
  awk -v a="$v" -v b="$p" 'BEGIN {d = a - b; if (d < 0) d = -d; exit !(b != "" && d <= 1e-6)}' ||
    fail "$name: vibrax $v, sum over states $p"
done <<< "$tensor"
awk -v e="$(value eps_11)" 'BEGIN {exit !(e > 5)}' || fail "sum over states eps_11 $(value eps_11)"
finish "PASS"
