#!/usr/bin/env bash
# The response potential of saved silicon runs (GTH, 2x2x2 grid) through the phonon input:
# dvscf_probe reads a phonon input for q = (0.5, 0.25, 0) 2 pi/alat naming the save, sets up
# the kernels and applies dv_of_drho to a fixed density change, on one process and on
# `-n 4 -nk 2`; every printed figure agrees to 1e-12 (relative to the largest |dV|).
#   pbe, pbe-lsda: PBE unpolarized and spin-polarized;
#   vdw-df, rvv10, vdw-df-lsda: the non-local functionals with the tables of TABLE_DIR, vdW-DF
#     also spin-polarized.
# Usage: check_dvscf.sh CASE MPIEXEC TARVEL PROBE EXAMPLE_DIR [TABLE_DIR]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 probe=$4 example=$5 tables=${6:-}
check_label=$case_name
make_work dvscf
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

spin=""
case $case_name in
  pbe) dft=PBE ;;
  pbe-lsda) dft=PBE spin="nspin = 2, starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.05, nbnd = 8" ;;
  vdw-df) dft=VDW-DF; cp "$tables"/vdW_kernel_table . ;;
  vdw-df-lsda) dft=VDW-DF spin="nspin = 2, starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.05, nbnd = 8"; cp "$tables"/vdW_kernel_table . ;;
  rvv10) dft=RVV10; cp "$tables"/rVV10_kernel_table . ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
cat > scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 8.0
  input_dft = '$dft'
  $spin
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.26  0.24  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2> scf.err || {
  fail "tarvel ended with status $?"
  tail -n 30 scf.out
  cat scf.err
  finish
}
cat > ph.in <<IN
phonons
&inputph
  outdir = './out/'
  prefix = 'si'
/
0.5 0.25 0.0
IN
# run NAME NP [options]: status in $status
run() {
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$probe" "$@" < ph.in > "$name.out" 2> "$name.err"
  status=$?
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }

run one 1
[ "$status" -eq 0 ] || { fail "one process ended with status $status"; cat one.out one.err; }
run four 4 -nk 2
[ "$status" -eq 0 ] || { fail "4 processes, 2 pools ended with status $status"; cat four.out four.err; }
scale=$(value one dv_max)
awk -v s="$scale" 'BEGIN {exit !(s > 1e-3)}' || fail "largest |dV| $scale is not a check"
echo "largest |dV| (Ry): $scale"
for key in $(awk '$1 == "PROBE" && $2 ~ /^dv_/ {print $2}' one.out); do
  a=$(value one "$key") b=$(value four "$key")
  awk -v a="$a" -v b="$b" -v s="$scale" \
    'BEGIN {d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && d <= 1e-12 * s)}' ||
    fail "$key: $a on one process, $b on 4 processes with 2 pools"
done
finish "PASS [$case_name]"
