#!/usr/bin/env bash
# absorbix in its plot-only mode on absorption save files written by xray_fixtures.py (two k
# points of known chains), against the spectra numpy builds from the same chains.
# Usage: check_absorbix.sh CASE ABSORBIX MPIEXEC PYTHON
#   plot: save-file versions 0, 1 and 2, a spin-polarized file (three cross-section columns), an
#     L3 file of four runs, a quadrupole file, the terminator, the broadenings 'variable' and
#     'file': report lines, header lines, every row against numpy (1e-7); the occupied-state cut
#     on complete chains against the Lorentzians of the eigenstates above the Fermi level (1e-5
#     of the peak, outside the window of the cubic).
#   pools: 2 processes with -nk 2 write the file of one process, byte for byte.
#   savefile: version 1 without xe0, more coefficients than xniter, a missing, a truncated file
#     and another multipole: the message and status 1, no xanes.dat; an unfinished file: status
#     0, no xanes.dat; a NaN core energy, norm or coefficient, a version 3 file of 5 runs: read
#     as they stand.
#   input: the edge and calculation table, the broadening modes, the refusals of values that
#     would divide by zero or never end, reals that are no numbers and no energy point read as
#     they stand, the full path without a saved run, bad namelists.
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 absorbix=$2 mpiexec=$3 python=$4
check_label="absorbix $case_name"
fixtures="$(cd "$(dirname "$0")" && pwd)/xray_fixtures.py"
make_work "xray_absorbix_$case_name"
cd "$work" || exit 1

# input NAME INPUT_ABSORBIX PLOT [CUT_OCC]: NAME.in with the four namelists.
input() {
  printf '&input_absorbix\n  xonly_plot = .true.\n  %s\n/\n&plot\n  %s\n/\n&pseudos\n/\n&cut_occ\n  %s\n/\n' \
    "$2" "$3" "${4-}" > "$1.in"
}
# plot_run NAME: absorbix -i NAME.in on one process; fails unless status 0.
plot_run() { run_ok "$1" 1 "$absorbix"; }
# refused NAME TEXT: absorbix -i NAME.in ends with status 1, TEXT in its report, no xanes.dat.
refused() {
  rm -f xanes.dat
  launch 1 "$absorbix" -i "$1.in" > "$1.out" 2> "$1.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$1: status $status, expected 1"
  has "$1.out" "$2"
  absent xanes.dat
}
# against NAME CHAINS KEY=VALUE...: xanes.dat of NAME against numpy.
against() {
  local name=$1 chains=$2
  shift 2
  "$python" "$fixtures" reference "$chains" xanes.dat "$@" > "$name.cmp" ||
    fail "$name: xanes.dat against numpy: $(cat "$name.cmp")"
  cp xanes.dat "$name.dat"
}
grid='xnepoint = 150, xemin = -5.0, xemax = 15.0, xgamma = 0.5'
gridargs='xnepoint=150 xemin=-5 xemax=15 xgamma=0.5'

case $case_name in
plot)
  for v in 0 1 2; do
    "$python" "$fixtures" save "v$v.sav" "$v"
    xe0="xe0 = 3.25,"
    [ "$v" -eq 2 ] && xe0=""
    input "v$v" "$xe0 x_save_file = 'v$v.sav', edge = 'K'" "$grid"
    plot_run "v$v" || continue
    for line in "Reading x_save_file" "Starting the calculation of the spectrum" "END JOB Absorbix"; do
      has "v$v.out" "$line"
    done
    has_line xanes.dat "# Final state angular momentum:   1"
    has_line xanes.dat "# Broadening parameter (in eV):    0.500"
    has_line xanes.dat "# Energy (eV)   sigma"
    against "v$v" "v$v.sav.chains.json" $gridargs xe0=3.25
  done
  has v0.out "x_save_file version: old"
  has v1.out "x_save_file version:   1"
  lacks v1.out "Fermi level [eV]:"
  has v2.out "Fermi level [eV]:   3.2500"
  has v2.out "energy-zero of the spectrum [eV]:    3.2500"

  # Spin: the first k point spin up, the second spin down; three cross-section columns.
  "$python" "$fixtures" save spin.sav 2 --nspin 2
  input spin "x_save_file = 'spin.sav'" "$grid"
  plot_run spin && {
    has_line xanes.dat "# Energy (eV)   sigma_tot   sigma_up    sigma_down "
    has spin.out "nspin: 2"
    against spin spin.sav.chains.json $gridargs
  }
  # L3: four runs per k point, summed into one spectrum.
  "$python" "$fixtures" save l3.sav 2 --runs 4
  input l3 "x_save_file = 'l3.sav', edge = 'L3'" "$grid"
  plot_run l3 && against l3 l3.sav.chains.json $gridargs
  # Quadrupole: (hbar omega)^3 pi / 137.04^3.
  "$python" "$fixtures" save quad.sav 2 --xm 2
  input quad "x_save_file = 'quad.sav', calculation = 'xanes_quadrupole'" "$grid"
  plot_run quad && {
    has_line xanes.dat "# final state angular momentum:   2"
    has quad.out " => electric-quadrupole approximation"
    against quad quad.sav.chains.json $gridargs
  }
  # The terminator averaging xcheck_conv/2 = 3 levels.
  input term "xcheck_conv = 6" "$grid, terminator = .true."
  cp v2.sav xanes.sav
  cp v2.sav.chains.json xanes.sav.chains.json
  plot_run term && against term xanes.sav.chains.json $gridargs terminator=T xcheck_conv=6
  # Energy-dependent broadenings.
  input var "" "$grid, gamma_mode = 'variable', gamma_energy = 2.0, 9.0, gamma_value = 0.3, 1.2"
  plot_run var && {
    has_line xanes.dat "# Energy-dependent broadening parameter:"
    has_line xanes.dat "# -> first, constant up to point ( 2.00, 0.30) [eV]"
    has_line xanes.dat "# -> finally, constant up to xemax"
    against var xanes.sav.chains.json $gridargs gamma_mode=variable ge1=2 gv1=0.3 ge2=9 gv2=1.2
  }
  printf '%s\n' "-6.0 0.2" "0.0 0.4" "4.5 0.9" "12.0 1.5" > gamma.dat
  input file "" "$grid, gamma_mode = 'file'"
  plot_run file && {
    has xanes.dat "# -> using gamma_file: gamma.dat"
    against file xanes.sav.chains.json $gridargs gamma_mode=file gamma_file=gamma.dat
  }
  # The occupied-state cut on chains of small Hermitian matrices, complete (b(n) = 0): outside
  # the window of the cubic it is the sum of the Lorentzians of the eigenstates above E_F.
  "$python" "$fixtures" save full.sav 2 --complete 1
  input cut "x_save_file = 'full.sav'" "$grid, cut_occ_states = .true." "cut_desmooth = 0.2"
  plot_run cut && {
    has cut.out "the occupied states are elimintate from the spectrum"
    against cut full.sav.chains.json $gridargs cut=T cut_desmooth=0.2
  }
  # The cut with a broadening table while the energy zero lies below the grid (xemin > 0): the
  # width at the Fermi level comes from the table's first point, the run ends normally.
  input cuttab "x_save_file = 'full.sav'" \
    "xnepoint = 60, xemin = 0.5, xemax = 8.0, cut_occ_states = .true., gamma_mode = 'variable', gamma_energy = 1, 4, gamma_value = 0.3, 0.9"
  plot_run cuttab && {
    [ "$(awk '!/^#/ && NF == 2' xanes.dat | wc -l)" -eq 60 ] || fail "cuttab: 60 rows expected"
    lacks xanes.dat "NaN"
  }
  ;;
pools)
  for spin in 1 2; do
    "$python" "$fixtures" save xanes.sav 2 --nspin "$spin"
    input p$spin "" "$grid"
    plot_run p$spin && cp xanes.dat one.dat
    launch 2 "$absorbix" -nk 2 -i p$spin.in > p${spin}_np2.out 2>&1 || fail "np 2 -nk 2 nspin $spin: status $?"
    has p${spin}_np2.out "npool     =       2"
    cmp -s one.dat xanes.dat || fail "nspin $spin: 2 pools write another xanes.dat"
  done
  ;;
savefile)
  "$python" "$fixtures" save v1.sav 1
  input v1 "x_save_file = 'v1.sav'" "$grid"
  refused v1 "STOP: the variable 'xe0' must be assigned in input file (since save_file_version = 1)"
  "$python" "$fixtures" save v2.sav 2
  input short "x_save_file = 'v2.sav', xniter = 20" "$grid"
  refused short "ncalcv_max is grater than xnitermax="
  has short.out "ncalcv_max=   27"
  # One value that is no finite number (the core-level energy, a norm, a coefficient) is read
  # as it stands: the spectrum carries it.
  for line in 10 13 15; do
    awk -v n="$line" 'NR == n { $1 = "NaN" } { print }' v2.sav > "nan$line.sav"
    input "nan$line" "x_save_file = 'nan$line.sav'" "$grid"
    rm -f xanes.dat
    plot_run "nan$line" && has xanes.dat "NaN"
  done
  # A header of another version and run count is read as it stands: version 3 reads as 2, the
  # five runs sum into the spectrum.
  "$python" "$fixtures" save five.sav 2 --runs 5
  sed -e '1s/ 2$/ 3/' five.sav > v3.sav
  input v3 "x_save_file = 'v3.sav'" "$grid"
  plot_run v3 && {
    has v3.out "x_save_file version:   3"
    against v3 five.sav.chains.json $gridargs
  }
  input missing "x_save_file = 'nowhere.sav'" "$grid"
  refused missing "x_save_file nowhere.sav not found"
  "$python" "$fixtures" save cut.sav 2 --truncate
  input truncated "x_save_file = 'cut.sav'" "$grid"
  refused truncated "x_save_file cut.sav: cannot read lanczos_b"
  "$python" "$fixtures" save quad.sav 2 --xm 2
  input multipole "x_save_file = 'quad.sav'" "$grid"
  refused multipole "xm_r is different from xang_mom="
  "$python" "$fixtures" save unf.sav 2 --kind unfinished
  input unfinished "x_save_file = 'unf.sav'" "$grid"
  # An unfinished file ends the plot at once: status 0, no spectrum, no closing lines.
  rm -f xanes.dat
  plot_run unfinished
  absent xanes.dat
  lacks unfinished.out "END JOB Absorbix"
  # ncalcv beyond the stored block is refused, not read past.
  "$python" "$fixtures" save big.sav 2 --ncalcv-max 20
  input big "x_save_file = 'big.sav'" "$grid"
  refused big "ncalcv outside 0 .. ncalcv_max"
  ;;
input)
  "$python" "$fixtures" save xanes.sav 2
  # The edge table: (edge, calculation, status, text).
  while IFS='|' read -r -u 3 name edge calc status text; do
    input "$name" "edge = '$edge', calculation = '$calc'" "$grid"
    if [ "$status" -eq 0 ]; then
      plot_run "$name" && has "$name.out" "END JOB Absorbix"
    else
      refused "$name" "$text"
    fi
  done 3<<'TABLE'
edge_lower|k|xanes_dipole|1|Calculation for this edge not implemented!
edge_blank| K|xanes_dipole|0|
edge_l23|L23|xanes_dipole|1|Calculation of either L2 or L3
edge_quad_l3|L3|xanes_quadrupole|1|Quadrupolar cross section for L23 edges not implemented.
rxes|K|rxes|1|rxes Not yet implemented
unknown|K|xanes_octupole|0|
TABLE
  has edge_lower.out "Program is stopped"
  input lpm "lplus = .true., lminus = .true." "$grid"
  plot_run lpm
  # The broadening modes; a mode other than "file" and "variable" is the constant one.
  input constant "" "$grid, gamma_mode = 'constant'"
  plot_run constant && has constant.out "-> using xgamma [eV]:  0.50"
  grep -v '^#' xanes.dat > constant.dat
  input variable "" "$grid, gamma_mode = 'variable', gamma_energy = 1, 3, gamma_value = 0.2, 0.8"
  plot_run variable && has variable.out "-> then, linear up to point ( 3.00, 0.80) [eV]"
  printf '%s\n' "0.0 0.3" "5.0 0.6" > g.dat
  input file "" "$grid, gamma_mode = 'file', gamma_file = 'g.dat'"
  plot_run file && has file.out "-> using gamma_file: g.dat"
  input nofile "" "$grid, gamma_mode = 'file', gamma_file = 'none.dat'"
  refused nofile "gamma file none.dat not found"
  # Points in any order, and one that is no number, are read as they stand.
  printf '%s\n' "5.0 0.6" "0.0 0.3" "2.0 NaN" > down.dat
  input down "" "$grid, gamma_mode = 'file', gamma_file = 'down.dat'"
  plot_run down
  input wide "" "$grid, gamma_mode = 'wide'"
  plot_run wide && has wide.out "gamma_mode:  wide"
  grep -v '^#' xanes.dat > wide.dat
  cmp -s constant.dat wide.dat || fail "gamma_mode 'wide': not the spectrum of the constant broadening"
  # Points of the variable broadening in either order, and a window from high to low, run.
  input revvar "" "$grid, gamma_mode = 'variable', gamma_energy = 3, 1, gamma_value = 0.2, 0.8"
  plot_run revvar
  input reversed "" "xnepoint = 150, xemin = 15.0, xemax = -5.0, xgamma = 0.5"
  plot_run reversed && against reversed xanes.sav.chains.json xnepoint=150 xemin=15 xemax=-5 xgamma=0.5
  # Zero denominators and contours without end; no energy point is a spectrum of no rows.
  input onepoint "" "xnepoint = 1"
  refused onepoint "xnepoint = 1 leaves the energy grid without a step"
  input nopoint "" "xnepoint = 0"
  plot_run nopoint && {
    has_line xanes.dat "# Energy (eV)   sigma"
    [ "$(grep -vc '^#' xanes.dat)" -eq 0 ] || fail "nopoint: rows in xanes.dat"
  }
  input window "" "xemin = 5.0, xemax = 5.0"
  refused window "the energy window needs xemin /= xemax"
  input tail "xcheck_conv = 1" "$grid, terminator = .true."
  refused tail "xcheck_conv must be at least 2"
  input stepl "" "$grid, cut_occ_states = .true." "cut_stepl = 1.0"
  refused stepl "cut_stepl must lie between 0 and 1"
  input tinf "" "$grid, cut_occ_states = .true." "cut_tinf = 0.0"
  refused tinf "cut_tinf must be positive"
  # Reals that are no finite numbers are read as they stand, also with the occupied-state cut.
  input nankvec "xkvec(2) = NaN" "$grid"
  plot_run nankvec
  input nanxe0 "xe0 = Inf" "$grid"
  plot_run nanxe0 && has xanes.dat "NaN"
  input nanxe0cut "xe0 = NaN" "$grid, cut_occ_states = .true."
  plot_run nanxe0cut
  input nangamma "" "$grid, gamma_mode = 'variable', gamma_energy = 1, NaN, gamma_value = 0.2, 0.8"
  plot_run nangamma
  input nancut "" "$grid" "cut_stepu = NaN"
  plot_run nancut
  # A chain longer than one process holds.
  input hugeniter "xniter = 2147483647" "$grid"
  refused hugeniter "xniter = 2147483647 Lanczos steps need"
  # The full path reads the saved ground state first (check_reconstruction.sh runs it to STEP 1).
  printf '&input_absorbix\n  prefix = "si"\n/\n&plot\n/\n&pseudos\n/\n&cut_occ\n/\n4 4 4 0 0 0\n' > full.in
  refused full "error opening xml data file"
  # Namelists: one missing, an unknown variable, the input file missing.
  printf '&input_absorbix\n  xonly_plot = .true.\n/\n&pseudos\n/\n&cut_occ\n/\n' > noplot.in
  refused noplot "reading plot namelist"
  input unknownvar "xgamma = 0.3" "$grid"
  refused unknownvar "reading input_absorbix namelist"
  launch 1 "$absorbix" -i nowhere.in > noinput.out 2>&1
  [ $? -eq 1 ] || fail "missing input file: status not 1"
  has noinput.out "input file nowhere.in not found"
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish "PASS [absorbix $case_name]"
