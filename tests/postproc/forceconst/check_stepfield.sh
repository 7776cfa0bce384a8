#!/usr/bin/env bash
# stepfield on a saved silicon run, in a fresh directory: synthetic cards (stepfield_cards.py)
# with and without lpuma, on 1 and 2 processes; a bad namelist ends with status 1.
# Usage: check_stepfield.sh MPIEXEC BIN PYTHON TESTDIR EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
mpiexec=$1 bin=$2 python=$3 testdir=$4 example=$5
make_work stepfield
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
check_label=stepfield
cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 8, input_dft = 'PZ',
  nr1 = 16, nr2 = 16, nr3 = 16
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
"$mpiexec" -n 1 "$bin/tarvel" -i scf.in > scf.out 2>&1 || { fail "tarvel scf: status $?"; exit 1; }
for np in 1 2; do
  for lp in F T; do
    $python "$testdir/stepfield_cards.py" write $lp > "cards$lp.in"
    "$mpiexec" -n $np "$bin/stepfield" -i "cards$lp.in" > "sf$np$lp.out" 2>&1 ||
      fail "np $np lpuma $lp: status $?"
    $python "$testdir/stepfield_cards.py" check $lp "sf$np$lp.out" || fail "np $np lpuma $lp: tensors"
  done
done
printf "&inputfd\n  prefix = 'si', npol_eps = 'two'\n/\n" > bad.in
if "$mpiexec" -n 1 "$bin/stepfield" -i bad.in > bad.out 2>&1; then fail "bad namelist: status 0"; fi
grep -q "reading inputfd namelist" bad.out || fail "bad namelist not reported"
# A short card shows its title box before the read error.
printf "&inputfd\n  prefix = 'si'\n/\nBORN_CHARGES\n0 0 0\n" > short.in
if "$mpiexec" -n 1 "$bin/stepfield" -i short.in > short.out 2>&1; then fail "short card: status 0"; fi
grep -B2 -A1 "^Born effective charges" short.out | tail -1 | grep -q '^\*\{50\}$' ||
  fail "short card: no title box"
# A missing mode file is created empty, and its first read fails.
$python "$testdir/stepfield_cards.py" write F | sed "s/^  lpuma/  filemodes = 'nomodes', lpuma/" > modes.in
if "$mpiexec" -n 1 "$bin/stepfield" -i modes.in > modes.out 2>&1; then fail "no mode file: status 0"; fi
[[ -f nomodes && ! -s nomodes ]] || fail "missing mode file not created empty"
grep -q "Raman alpha tensor" modes.out || fail "no mode file: no alpha box"
finish "check_stepfield: all checks passed"
