#!/usr/bin/env bash
# The methane chain of the shipped example gw-ch4 (its inputs as they stand) with the ground state
# saved on 1 and on 3 processes: tarvel leaves the threefold HOMO (t2) in another orientation on
# each count, and quasiprep and quasiel (on 2 processes each) must give the same GW energies
# within what the example's settings carry (0.02 eV), keep the t2 level threefold to 0.02 eV in
# both runs, put the GW LUMO below the Hartree-Fock LUMO and the GW HOMO above the Hartree-Fock
# HOMO (correlation screens the bare exchange), and give the imaginary parts of the time-ordered
# self-energy: Im E >= 0 below the chemical potential (occupied states), <= 0 above it (to the
# 5 meV of the three-pole fit). A run on the save of 1 process with the Lanczos steps doubled and
# a time grid of twice the points and range moves no GW energy by more than 0.05 eV: the shipped
# settings are converged in what they set.
# Usage: check_gw_ch4_procs.sh MPIEXEC TARVEL QUASIPREP QUASIEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
mpiexec=$1 tarvel=$2 quasiprep=$3 quasiel=$4 example=$5
check_label="gw-ch4 on 1 and 3 processes"
make_work gw_ch4_procs
tol=0.02

# run_in NAME NP PROGRAM: PROGRAM on NP processes with NAME.in on standard input (quasiel reads
# its options there only), as run_ok otherwise.
run_in() {
  local name=$1 np=$2 status
  launch "$np" "$3" < "$name.in" > "$name.out" 2> "$name.err"
  status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status: $(first_error "$name.out")"
  return "$status"
}

# chain NP: the example's chain in $work/npNP with tarvel on NP processes.
chain() {
  local dir=$work/np$1
  mkdir -p "$dir"
  cp "$example"/*.in "$example"/*.UPF "$dir/"
  cd "$dir" || return 1
  run_ok ch4.scf "$1" "$tarvel" || return 1
  run_ok ch4.prep 2 "$quasiprep" || return 1
  run_in ch4.quasiel 2 "$quasiel" || return 1
}

# col DIR STATE C: column C of the table (1 DFT, 2 GW-PERT, 3 GW, 4 HF-pert) for STATE, in eV.
col() {
  awk -v s="$2" -v c="$3" '/^State:/ && /GW-PERT/ && substr($0, 7, 5) + 0 == s {
      print substr($0, (c == 1 ? 18 : c == 2 ? 39 : c == 3 ? 55 : 75), 10) + 0; exit }' \
    "$work/$1/ch4.quasiel.out"
}
# im DIR STATE: the imaginary part of the GW energy of STATE, in eV.
im() {
  awk -v s="$2" '/GW \(Im\)/ && substr($0, 7, 5) + 0 == s {print substr($0, 22, 10) + 0; exit}' \
    "$work/$1/ch4.quasiel.out"
}

for np in 1 3; do
  chain "$np" || die "the chain with tarvel on $np processes did not end"
done
for d in np1 np3; do
  # States 1..4 occupied (a1, then t2 = 2..4), 5 and 6 empty.
  for c in 1 4; do
    spread=$(awk -v a="$(col $d 2 $c)" -v b="$(col $d 3 $c)" -v e="$(col $d 4 $c)" 'BEGIN {
      hi = a; lo = a; if (b > hi) hi = b; if (e > hi) hi = e; if (b < lo) lo = b; if (e < lo) lo = e
      print hi - lo }')
    below "$d: spread of the t2 level in column $c (eV)" "$spread" 1e-3
  done
  for c in 2 3; do
    spread=$(awk -v a="$(col $d 2 $c)" -v b="$(col $d 3 $c)" -v e="$(col $d 4 $c)" 'BEGIN {
      hi = a; lo = a; if (b > hi) hi = b; if (e > hi) hi = e; if (b < lo) lo = b; if (e < lo) lo = e
      print hi - lo }')
    below "$d: spread of the t2 level in GW column $c (eV)" "$spread" "$tol"
  done
  below "$d: GW LUMO minus HF LUMO (eV)" \
    "$(awk -v g="$(col $d 5 3)" -v h="$(col $d 5 4)" 'BEGIN {print g - h}')" 0
  above "$d: GW HOMO minus HF HOMO (eV)" \
    "$(awk -v g="$(col $d 4 3)" -v h="$(col $d 4 4)" 'BEGIN {print g - h}')" 0
  for s in 1 2 3 4; do
    above "$d: Im of occupied state $s (eV)" "$(im $d $s)" -0.005
  done
  for s in 5 6; do
    below "$d: Im of empty state $s (eV)" "$(im $d $s)" 0.005
  done
done
for s in 1 2 3 4 5 6; do
  for c in 2 3; do
    close "$(col np1 $s $c)" "$(col np3 $s $c)" "$tol" "state $s, column $c, saves of 1 and 3 processes"
  done
  close "$(col np1 $s 1)" "$(col np3 $s 1)" 1e-3 "state $s, DFT energy, saves of 1 and 3 processes"
done
# The tighter run: the save of np1, 80 Lanczos steps, n = 200 time points up to tau = 20.
mkdir -p "$work/tight"
cd "$work/tight" || die "no directory $work/tight"
cp -r "$work/np1/ch4.save" "$example"/*.UPF .
sed -e 's/nsteps_lanczos_pola = 40/nsteps_lanczos_pola = 80/' \
  -e 's/nsteps_lanczos_self = 40/nsteps_lanczos_self = 80/' "$example/ch4.prep.in" > ch4.prep.in
sed -e 's/ggwin%n = 100/ggwin%n = 200/' -e 's/ggwin%tau = 10.0/ggwin%tau = 20.0/' \
  "$example/ch4.quasiel.in" > ch4.quasiel.in
grep -q "nsteps_lanczos_self = 80" ch4.prep.in && grep -q "ggwin%n = 200" ch4.quasiel.in ||
  die "the example's inputs no longer hold the settings this test tightens"
if run_ok ch4.prep 2 "$quasiprep" && run_in ch4.quasiel 2 "$quasiel"; then
  for s in 1 2 3 4 5 6; do
    close "$(col np1 $s 3)" "$(col tight $s 3)" 0.05 "state $s, GW, shipped against tighter settings"
  done
fi
finish "PASS [gw-ch4 on 1 and 3 processes]"
