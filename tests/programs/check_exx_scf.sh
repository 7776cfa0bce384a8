#!/usr/bin/env bash
# Hybrid functionals end to end: tarvel on diamond silicon (GTH) with input_dft='pbe0', each
# case in a fresh directory.
#   outer loop: every outer pass prints the total energy, the Harris-Foulkes estimate, dexx and
#     the two Fock terms, the run ends with "EXX self-consistency reached" and status 0, dexx
#     falls below the threshold; electron_maxstep = 0 prints the not-converged message; the data
#     file holds exxdiv_treatment in 32 characters.
#   restart: a run started from the saved orbitals and potential of the converged run ends
#     within 1e-6 Ry of it; -nk 2 (4 processes) and -nb 2 equal one process within 1e-8 Ry.
# Usage: check_exx_scf.sh MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 example=$3 pseudo=$4
make_work tarvel_exx
cp "$example"/Si.gth "$pseudo"/H_nc_pz.UPF "$work"/
cd "$work" || exit 1

input() { # NAME [extra &ELECTRONS line]
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out_$1'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12
  input_dft = 'pbe0'
  nqx1 = 1, nqx2 = 1, nqx3 = 1
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
  ${2:-}
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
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

input base
run base 1 0
passes=$(grep -c "est. exchange err (dexx)" base.out)
[ "$passes" -ge 2 ] || fail "fewer than two outer passes ($passes)"
for label in "total energy              =" "Harris-Foulkes estimate   =" \
  "- averaged Fock potential =" "+ Fock energy             ="; do
  [ "$(grep -c -- "$label" base.out)" -ge "$passes" ] || fail "\"$label\" missing from a pass"
done
grep -q "EXX self-consistency reached" base.out || fail "no EXX self-consistency"
# The data file holds the treatment of the divergence in 32 characters, blank-padded.
awk '/<exxdiv_treatment type="character" size="1" len="32">$/ {getline; found = ($0 == "gygi-baldereschi                ")}
     END {exit !found}' out_base/si.save/data-file.xml ||
  fail "exxdiv_treatment not written in 32 characters"
last_dexx=$(grep "est. exchange err (dexx)" base.out | tail -1 | awk '{print $(NF-1)}')
awk -v d="$last_dexx" 'BEGIN {exit !(d >= 0 && d < 1e-9)}' || fail "final dexx $last_dexx"
fock=$(grep "+ Fock energy" base.out | tail -1 | awk '{print $(NF-1)}')
awk -v f="$fock" 'BEGIN {exit !(f < -0.5 && f > -3.0)}' || fail "Fock energy $fock"
e_base=$(final base)

# Restarted from its own orbitals and potential.
input again "startingwfc = 'file', startingpot = 'file'"
cp -r out_base out_again
run again 1 0
close_strictly "$(final again)" "$e_base" 1e-6 "restart from the converged orbitals"

run base 4 0 -nk 2
close_strictly "$(final base)" "$e_base" 1e-8 "-nk 2"
run base 2 0 -nb 2
close_strictly "$(final base)" "$e_base" 1e-8 "-nb 2"

input maxstep "electron_maxstep = 0"
run maxstep 1 2
grep -q "EXX convergence NOT achieved after   0 iterations: stopping" maxstep.out ||
  fail "electron_maxstep = 0: no not-converged message"

input hse
sed -i -e "s/input_dft = 'pbe0'/input_dft = 'hse'/" -e 's/^K_POINTS automatic/K_POINTS gamma/' \
  -e '/^  2 2 2 0 0 0/d' hse.in
run hse 2 0
grep -q "EXX self-consistency reached" hse.out || fail "hse at Gamma: no EXX self-consistency"

cat > hatom.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'h'
  outdir = './out_h'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1
  celldm(1) = 10.0
  nat = 1
  ntyp = 1
  ecutwfc = 20
  nspin = 2
  tot_magnetization = 1
  occupations = 'fixed'
  input_dft = 'hf'
  exxdiv_treatment = 'vcut_spherical'
  x_gamma_extrapolation = .false.
  ecutvcut = 0.7
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  H  1.008  H_nc_pz.UPF
ATOMIC_POSITIONS bohr
  H  0.0 0.0 0.0
K_POINTS gamma
IN
run hatom 2 0
grep -q "EXX self-consistency reached" hatom.out || fail "hf hydrogen atom: no EXX self-consistency"

finish "exx scf: all checks passed"
