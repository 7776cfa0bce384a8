#!/usr/bin/env bash
# Set-up inputs of tarvel and swirl that once crashed, hung or ran on silently: each must stop
# with status 1 and one framed error naming the variable (in the report and in "CRASH"):
# london_rcut -1 (a stop in the image search) and 1e7 (an int
# overflow and a run without end); ecutwfc 1e20 and celldm(1) 1e308 (a grid beyond an int);
# positions that are no finite number or 1e308; ion_radius 1e308 (a NaN through the error
# function). nat 2147483647 ends with the run-time's allocation stop instead, before its arrays
# are allocated. tarvel runs on diamond Si (examples/si-scf), swirl on the Si8 fixture
# (tests/md/si8.in); the unchanged inputs run.
# Usage: check_setup_refusals.sh MPIEXEC TARVEL SWIRL SI_SCF_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 swirl=$3 si_scf=$4
check_label="set-up refusals"
here=$(cd "$(dirname "$0")" && pwd)
make_work setup_refusals
cd "$work" || exit 1
cp "$si_scf/Si.gth" .
export SORVANE_PSEUDO="$test_data/pseudo"
cp "$si_scf/si.scf.in" tarvel.base
sed -e 's/nstep = 20, iprint = 10, isave = 20/nstep = 1, iprint = 1, isave = 1/' \
  "$here/../md/si8.in" > swirl.base

# input PROGRAM NAME SED: NAME.in from the base input of PROGRAM changed by the sed script SED.
input() { sed -e "$3" "$1.base" > "$2.in"; }

# run PROGRAM NAME: the program on one process; its status echoed.
run() {
  local program=$tarvel
  [ "$1" = swirl ] && program=$swirl
  rm -f CRASH
  timeout 120 "$mpiexec" -n 1 "$program" -i "$2.in" < /dev/null > "$2.out" 2> "$2.err"
  echo $?
}

# DFT-D2 in &system of each input; a row closes the substitution after its cut-off.
t_d2="s/input_dft = 'PZ'/input_dft = 'PZ', vdw_corr = 'grimme-d2'"
s_d2="s/ecutwfc = 20.0/ecutwfc = 20.0, vdw_corr = 'grimme-d2'"
# program|name|sed script|routine|message (one substring of the framed message)
while IFS='|' read -r program name script routine message; do
  [ -n "$name" ] || continue
  input "$program" "$name" "$script"
  status=$(run "$program" "$name")
  [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
  frame=$(first_error "$name.out")
  [ "$(grep -c 'Error in routine' "$name.out")" -eq 1 ] || fail "$name: not one framed error"
  grep -qF -- "Error in routine $routine (" <<< "$frame" ||
    fail "$name: the framed error is not from '$routine': $frame"
  grep -qF -- "$message" <<< "$frame" || fail "$name: the message lacks '$message': $frame"
  has CRASH "$message"
  if grep -qiE "segmentation|sanitizer|core dumped|terminate called" "$name.err"; then
    fail "$name: a crash: $(head -3 "$name.err")"
  fi
done <<TABLE
tarvel|t_london_negative|${t_d2}, london_rcut = -1/| init_london|london_rcut = -1.00000E+00 bohr: the cut-off radius of DFT-D must not be negative
tarvel|t_london_huge|${t_d2}, london_rcut = 1e7/| init_london|london_rcut =  1.00000E+07 bohr reaches more periodic images of a pair than can be held
swirl|s_london_negative|${s_d2}, london_rcut = -1/| init_london|london_rcut = -1.00000E+00 bohr: the cut-off radius of DFT-D must not be negative
swirl|s_london_huge|${s_d2}, london_rcut = 1e7/| init_london|london_rcut =  1.00000E+07 bohr reaches more periodic images of a pair than can be held
tarvel|t_ecutwfc|s/ecutwfc = 30.0/ecutwfc = 1e20/|realspace_grid_init|lower the cut-off (ecutwfc, ecutrho) or the cell (celldm(1), A, CELL_PARAMETERS)
swirl|s_ecutwfc|s/ecutwfc = 20.0/ecutwfc = 1e308/|realspace_grid_init|lower the cut-off (ecutwfc, ecutrho) or the cell (celldm(1), A, CELL_PARAMETERS)
tarvel|t_celldm|s/celldm(1) = 10.20/celldm(1) = 1e308/|realspace_grid_init|lower the cut-off (ecutwfc, ecutrho) or the cell (celldm(1), A, CELL_PARAMETERS)
swirl|s_celldm|s/celldm(1) = 10.26/celldm(1) = 2147483647/|realspace_grid_init|lower the cut-off (ecutwfc, ecutrho) or the cell (celldm(1), A, CELL_PARAMETERS)
tarvel|t_position_inf|s/Si  0.25  0.25  0.25/Si  0.25  0.25  1e308*10/|iosys|ATOMIC_POSITIONS: atom 2 lies more than 2^31 cells from the origin, or at no finite place
tarvel|t_position_far|s/Si  0.25  0.25  0.25/Si  0.25  0.25  1e308/|iosys|ATOMIC_POSITIONS: atom 2 lies more than 2^31 cells from the origin
swirl|s_position_inf|s/ Si 0.25 0.25 0.25/ Si 0.25 0.25 -1e308*1e308/|ions_base_init|ATOMIC_POSITIONS: atom 5 lies more than 2^31 cells from the origin, or at no finite place
swirl|s_position_far|s/ Si 0.25 0.25 0.25/ Si 0.25 0.25 1e308/|ions_base_init|ATOMIC_POSITIONS: atom 5 lies more than 2^31 cells from the origin
swirl|s_ion_radius|s/ion_dynamics = 'none'/ion_dynamics = 'none', ion_radius(1) = 1e308/| ions_checkin|ion_radius(1) = 1.000e+308 out of range
swirl|s_radius_and_z|s/ion_dynamics = 'none'/ion_dynamics = 'none', ion_radius(1) = 1e308/;s/ Si 0.25 0.25 0.25/ Si 0.25 0.25 1e308/| ions_checkin|ion_radius(1) = 1.000e+308 out of range
TABLE

# nat beyond the memory: the run-time's allocation stop, its message alone on standard error,
# status 1, no frame and no "CRASH".
while IFS='|' read -r program name script; do
  input "$program" "$name" "$script"
  status=$(run "$program" "$name")
  [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
  grep -qx "Allocation would exceed memory limit" "$name.err" ||
    fail "$name: no allocation message: $(head -3 "$name.err")"
  ! grep -q "Error in routine" "$name.out" || fail "$name: an error frame"
  [ ! -e CRASH ] || fail "$name: a CRASH file"
done <<TABLE
tarvel|t_nat|s/nat = 2$/nat = 2147483647/
swirl|s_nat|s/nat = 8,/nat = 2147483647,/
TABLE

# The unchanged inputs, and DFT-D2 with its default cut-off, run to the end.
for program in tarvel swirl; do
  input "$program" "${program}_plain" "s/^//"
  status=$(run "$program" "${program}_plain")
  [ "$status" -eq 0 ] || fail "$program on the unchanged input: status $status"
done
input tarvel t_london "$t_d2/"
status=$(run tarvel t_london)
[ "$status" -eq 0 ] || fail "tarvel with DFT-D2: status $status"
has t_london.out "Dispersion Correction"
# A cut-off of zero reaches no pair: the run goes on with no correction.
input tarvel t_london_zero "${t_d2}, london_rcut = 0/"
status=$(run tarvel t_london_zero)
[ "$status" -eq 0 ] || fail "tarvel with london_rcut = 0: status $status"
finish "PASS [set-up refusals]"
