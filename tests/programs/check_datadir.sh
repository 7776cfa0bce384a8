#!/usr/bin/env bash
# The data directory of tarvel runs of diamond silicon (GTH, LDA), each case in a fresh
# directory:
#   contents: an SCF leaves <outdir>/<prefix>.save with data-file.xml (accepted by xmllint),
#     the density, the k-point directories with eigenvalue, G-vector and wavefunction files
#     and gvectors.dat; disk_io='none' writes no directory.
#   bands-nscf: 'bands' and 'nscf' runs after the SCF read the saved run and give the SCF's
#     eigenvalues (the records' Hartree values) at its k points within 1e-5 Ry.
#   restart-pools: saved on 1 process, restarted on 4 in 2 pools from the saved wavefunctions
#     and density: at most 2 SCF iterations to the same energy within 1e-8 Ry.
#   exit-scf, exit-relax: a stop file made in the middle of an SCF or of a relaxation, then
#     restart_mode='restart', end with the energy (and final positions) of an uninterrupted run.
# Usage: check_datadir.sh CASE MPIEXEC TARVEL EXAMPLE_DIR [STOP_ON_OUTPUT_LIBRARY]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4 stop_on_output=${5-}
check_label=$case_name
make_work tarvel_datadir
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# input NAME CALCULATION ECUT KGRID [extra &CONTROL line] [extra &ELECTRONS line] [X2]
input() {
  local ions=""
  [ "$2" = relax ] && ions="&IONS
/"
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2'
  prefix = 'si'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
  ${5:-}
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = $3
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
  ${6:-}
/
$ions
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  ${7:-0.25}  0.25  0.25
K_POINTS automatic
  $4 1 1 1
IN
}
run() { # NAME NP [options...]: the run must end with status 0
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$tarvel" "$@" -i "$name.in" > "$name.out" 2> "$name.err"
  local status=$?
  [ $status -eq 0 ] || fail "$name ended with status $status: $(grep -m1 -A1 'Error in routine' "$name.out")"
}
# A run that a stop file interrupts once its output shows the line $3 (an SCF stopped midway
# ends as not converged, status 2; between steps the status is 255). The file is made by the
# preloaded stop_on_output as the program writes that line, so the stop falls at the same point
# whatever the machine's load.
run_stopped() { # NAME NP PATTERN
  rm -f si.EXIT
  # (A sanitizer build would refuse a library preloaded before its run-time.)
  SORVANE_STOP_AFTER=$3 SORVANE_STOP_FILE=si.EXIT LD_PRELOAD=$stop_on_output \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    "$mpiexec" -n "$2" "$tarvel" -i "$1.in" > "$1.out" 2> "$1.err"
  local status=$?
  [ $status -eq 255 ] || [ $status -eq 2 ] || fail "$1 ended with status $status, expected 2 or 255"
  grep -q "Program stopped by user request" "$1.out" || fail "$1 was not stopped by the stop file"
}
# All eigenvalues of the records in out/si.save (Hartree), one per line.
eigenvalues() { for f in out/si.save/K*/eigenval.xml; do sed -n '/<EIGENVALUES/,/<\/EIGENVALUES>/p' "$f" | grep -v '<'; done | tr -s ' ' '\n' | grep -v '^$'; }
final_block() { sed -n '/^Begin final coordinates/,/^End final coordinates/p' "$1.out" | grep '^Si'; }

case $case_name in
  contents)
    input scf scf 12.0 "2 2 2"
    run scf 2
    has scf.out "Writing output data file si.save"
    present out/si.save/data-file.xml out/si.save/charge-density.dat out/si.save/gvectors.dat \
      out/si.save/Si.gth
    for k in K00001 K00002; do
      present out/si.save/$k/eigenval.xml out/si.save/$k/evc.dat out/si.save/$k/gkvectors.dat
    done
    xmllint --noout out/si.save/data-file.xml out/si.save/K00001/eigenval.xml ||
      fail "xmllint refuses the data file"
    [ ! -e out/si.save/data-file.xml.new ] || fail "the temporary data file is left"
    sed 's/wf_collect = .true./disk_io = '"'none'"'/; s#./out#./none#' scf.in > none.in
    run none 1
    [ ! -e none/si.save ] || fail "disk_io='none' wrote a data directory" ;;
  bands-nscf)
    input scf scf 12.0 "2 2 2"
    run scf 1
    eigenvalues > scf.eig
    for calc in bands nscf; do
      input $calc $calc 12.0 "2 2 2"
      run $calc 2
      has $calc.out "End of band structure calculation"
      eigenvalues > $calc.eig
      [ "$(wc -l < $calc.eig)" -eq "$(wc -l < scf.eig)" ] && [ -s scf.eig ] ||
        fail "$calc: $(wc -l < $calc.eig) eigenvalues, the SCF $(wc -l < scf.eig)"
      # Hartree values: 1e-5 Ry is 5e-6 Ha.
      worst=$(paste scf.eig $calc.eig | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d} END {printf "%.3e", m}')
      echo "$calc: largest eigenvalue difference $worst Ha"
      agree "$calc eigenvalues against the SCF (Ha)" "$worst" 0 5e-6
    done ;;
  restart-pools)
    input scf scf 12.0 "2 2 2"
    run scf 1
    input restart scf 12.0 "2 2 2" "" "startingwfc = 'file', startingpot = 'file'"
    run restart 4 -nk 2
    has restart.out "Starting wfc from file"
    has restart.out "The initial density is read from file"
    n=$(sed -n 's/.*convergence has been achieved in *\([0-9]*\) iterations.*/\1/p' restart.out)
    [ -n "$n" ] && [ "$n" -le 2 ] || fail "the restart took ${n:-no} SCF iterations"
    # A new SCF from the saved state: one printed unit plus the SCF error (conv_thr 1e-10 Ry).
    agree "restarted energy (Ry)" "$(energy restart)" "$(energy scf)" 1.1e-8 ;;
  exit-scf)
    input whole scf 30.0 "4 4 4"
    sed 's#./out#./whole#' whole.in > w.in && mv w.in whole.in
    run whole 1
    input part scf 30.0 "4 4 4"
    run_stopped part 1 "iteration #  3"
    grep -q "Calculation stopped in scf loop" part.out || fail "the stop came outside the SCF"
    input again scf 30.0 "4 4 4" "restart_mode = 'restart'"
    run again 1
    has again.out "Calculation restarted from scf iteration"
    agree "restarted SCF energy (Ry)" "$(energy again)" "$(energy whole)" 1e-8 ;;
  exit-relax)
    input whole relax 20.0 "2 2 2" "" "" 0.30
    sed 's#./out#./whole#' whole.in > w.in && mv w.in whole.in
    run whole 1
    input part relax 20.0 "2 2 2" "" "" 0.30
    run_stopped part 1 "number of bfgs steps"
    input again relax 20.0 "2 2 2" "restart_mode = 'restart'" "" 0.30
    run again 1
    has again.out "bfgs converged in"
    agree "restarted relaxation energy (Ry)" "$(energy again)" "$(energy whole)" 1e-6
    paste <(final_block whole) <(final_block again) | awk '{for (j = 2; j <= 4; ++j) {d = $j - $(j + 4); if (d < 0) d = -d; if (d > m) m = d}} END {exit !(NR == 2 && m < 1e-4)}' ||
      fail "final positions differ: $(final_block whole | tr '\n' ' ') / $(final_block again | tr '\n' ' ')" ;;
  *)
    fail "unknown case" ;;
esac
if [ "$failures" -gt 0 ]; then
  for f in *.out; do echo "---- $f"; tail -n 40 "$f"; done
  exit 1
fi
echo "PASS [$case_name]"
