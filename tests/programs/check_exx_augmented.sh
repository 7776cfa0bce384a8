#!/usr/bin/env bash
# Hybrid functionals with ultrasoft species: tarvel on diamond silicon (the ultrasoft fixture of
# the test data) with input_dft='pbe0', each case in a fresh directory.
#   the outer loop reaches "EXX self-consistency reached" with status 0 and a Fock energy of the
#     size of the norm-conserving run's; the force on the displaced atom equals -dE/dx from runs
#     at +-0.002 alat (2e-4 Ry/bohr); -nk 2 and -nb 2 equal one process within 1e-8 Ry and their
#     forces within 1e-6;
#   a PAW hybrid stops in the set-up ("PAW and hybrid XC not tested");
#   fixed-cell stress prints the notice that the augmentation term is missing and goes on; a
#     variable-cell run stops in the input transfer; so does a Gamma-only relaxation, whose
#     forces lack the exchange augmentation term, and a Gamma-only single run prints its forces
#     with a notice.
# Usage: check_exx_augmented.sh MPIEXEC TARVEL PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 pseudo=$3
make_work tarvel_exx_aug
cp "$pseudo"/Si_us_pz.UPF "$pseudo"/Si_paw_pz.UPF "$work"/
cd "$work" || exit 1

input() { # NAME PSEUDO CALCULATION [extra &CONTROL line] [x of atom 2] [K_POINTS lines]
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$3'
  prefix = 'si'
  outdir = './out_$1'
  pseudo_dir = '.'
  tprnfor = .true.
  ${4:-}
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 10
  ecutrho = ${ecutrho:-40}
  input_dft = 'pbe0'
  nqx1 = 1, nqx2 = 1, nqx3 = 1
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
/
&IONS
/
&CELL
/
ATOMIC_SPECIES
  Si  28.0855  $2
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  ${5:-0.26}  0.25  0.25
${6:-K_POINTS automatic
  2 2 2 0 0 0}
IN
}
run() { # NAME NP EXPECTED_STATUS [options...]
  local name=$1 np=$2 expected=$3
  shift 3
  "$mpiexec" -n "$np" "$tarvel" "$@" -i "$name.in" > "$name.out" 2> "$name.err"
  local status=$?
  [ $status -eq "$expected" ] ||
    fail "$name ended with status $status: $(grep -m1 -A1 'Error in routine' "$name.out")"
}
final() { awk '/^!/ && /total energy/ {e = $(NF-1)} END {print e}' "$1.out"; }
force2() { awk '/atom    2 type  1   force =/ {f = $(NF-2)} END {print f}' "$1.out"; }

for kind in us; do
  file=Si_${kind}_pz.UPF
  ecutrho=40
  input "$kind" "$file" scf
  run "$kind" 1 0
  grep -q "EXX self-consistency reached" "$kind.out" || fail "$kind: no EXX self-consistency"
  fock=$(grep "+ Fock energy" "$kind.out" | tail -1 | awk '{print $(NF-1)}')
  awk -v f="$fock" 'BEGIN {exit !(f < -0.5 && f > -3.0)}' || fail "$kind: Fock energy $fock"
  e_one=$(final "$kind")
  f_one=$(force2 "$kind")
  for x in 0.262 0.258; do
    input "${kind}_$x" "$file" scf "" "$x"
    run "${kind}_$x" 1 0
  done
  # delta = 0.002 alat = 0.0204 bohr
  fd=$(awk -v p="$(final "${kind}_0.262")" -v m="$(final "${kind}_0.258")" \
    'BEGIN {printf "%.8f", -(p - m) / (2 * 0.002 * 10.20)}')
  close_strictly "$f_one" "$fd" 2e-4 "$kind force against -dE/dx"
  for opt in nk nb; do
    input "${kind}_$opt" "$file" scf
    run "${kind}_$opt" 2 0 -$opt 2
    close_strictly "$(final "${kind}_$opt")" "$e_one" 1e-8 "$kind -$opt 2"
    close_strictly "$(force2 "${kind}_$opt")" "$f_one" 1e-6 "$kind -$opt 2 force"
  done
done

input paw Si_paw_pz.UPF scf
run paw 1 1
grep -q "PAW and hybrid XC not tested" paw.out || fail "PAW hybrid not refused"

ecutrho=40
input us_stress Si_us_pz.UPF scf "tstress = .true."
run us_stress 1 0
grep -q "USPP stress not tested" us_stress.out || fail "fixed-cell stress without the notice"
grep -q "total   stress" us_stress.out || fail "fixed-cell stress not printed"
input us_vc Si_us_pz.UPF vc-relax
run us_vc 1 1
# The input transfer refuses variable-cell hybrids before the stress would.
grep -q "Variable cell and hybrid XC not tested" us_vc.out ||
  fail "variable-cell run not refused"
input us_relax Si_us_pz.UPF relax "" 0.26 "K_POINTS gamma"
run us_relax 1 1
grep -q "moving the ions is not available" us_relax.out || fail "relaxation not refused"
# A single Gamma-only run prints its forces with the notice that the term is missing (they
# are some 5% off -dE/dx here).
input us_gamma Si_us_pz.UPF scf "" 0.26 "K_POINTS gamma"
run us_gamma 1 0
grep -q "the exact-exchange augmentation term is missing from the forces" us_gamma.out ||
  fail "Gamma-only forces without the notice"
grep -q "Total force =" us_gamma.out || fail "Gamma-only forces not printed"

finish "all exact-exchange augmented checks passed"
