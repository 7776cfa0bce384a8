#!/usr/bin/env bash
# Whole runs of quasiel without prepared data: every run ends in stage 1, whose read of
# ".wannier" stops it (status 1), after the options, the grids and the work distribution; the
# cases check what comes before. Stage 1 itself: check_quasiel_exchange.py.
#   verbose: 4 processes with l_verbose and an outdir given without its final "/": each process
#            writes its own <outdir>/q-out_0000<rank+1> (never "<outdir>q-out_..."), holding its
#            grid lines and its own "min"/"max" block of the 2n'+1 = 9 time points (rank, slot,
#            block length 3), the frequencies i*omega/n with the weights omega/n (omega/2n at 0);
#            every process ends in the stop of stage 1 (the missing ".wannier"), status 1.
#   stops:   each bad input ends the whole run with status 1 and its message, on 4 processes,
#            without a process left waiting: omega missing (tau 2 n / 0), n -1, an unknown key, a
#            prefix that climbs out of outdir, a double frequency grid whose walk falls short.
#   input:   the options come from standard input even when the command line holds "-i FILE"
#            (FILE with other options is not read); the run reaches the stop of stage 1.
# Usage: check_quasiel.sh CASE MPIEXEC QUASIEL
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case=$1 mpiexec=$2 quasiel=$3
check_label="quasiel $case"
make_work "quasiel_$case"
cd "$work" || exit 1

good="ggwin%n=4, ggwin%omega=20.0, ggwin%n_fit=10, ggwin%n_grid_fit=5, ggwin%omega_fit=10.0,
 ggwin%max_i=6, ggwin%i_min=1, ggwin%i_max=6, ggwin%prefix='q'"

# run NAME EXTRA: quasiel on 4 processes with the good options and EXTRA; report in NAME.out,
# status in $status.
run() {
  printf '&inputquasiel\n %s\n %s\n/\n' "$good" "$2" > "$1.in"
  timeout 300 "$mpiexec" -n 4 "$quasiel" < "$1.in" > "$1.out" 2> "$1.err"
  status=$?
}

case $case in
verbose)
  mkdir -p run
  run verbose "ggwin%l_verbose=.true., ggwin%outdir='$work/run'"
  expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit status $status, not $1"; }
  expect_status 1 "verbose run"
  has verbose.out "Number of procs:            4"
  for r in 1 2 3 4; do
    f=run/q-out_0000$r
    present "$f"
    [ -e "$f" ] || continue
    has "$f" "Routine go_exchange main1"
    has "$f" 'q.wannier"'
    # 9 time points in blocks of 3: process r-1 starts at -4 + 3 (r-1).
    first=$((-4 + 3 * (r - 1)))
    has_match "$f" "^ min *$first *$((r - 1)) *1 *3\$"
    has_match "$f" "^ max *$((first + 2)) *$((r - 1)) *3 *3\$"
    # The uniform frequency grid: i*omega/n with the weights omega/n, omega/2n at 0.
    awk '$1 == "freq:" {if ($3 + 0 != $2 * 5.0) bad = 1; n++}
         $1 == "weight:" {if ($3 + 0 != ($2 == 0 ? 2.5 : 5.0)) bad = 1}
         END {exit (bad || n != 9)}' "$f" || fail "$f: the frequency grid is not i*omega/n"
  done
  absent "${work}/runq-out_00001"
  # With l_verbose the root's later lines go to its file, not to the report.
  lacks verbose.out "DB1"
  ;;
stops)
  check() {
    run "$1" "$2"
    [ "$status" -eq 1 ] || fail "$1: exit status $status, not 1"
    has "$1.out" "$3"
  }
  check omega "ggwin%omega=0.0" "omega must not be 0 with tau 0"
  check n "ggwin%n=-1" "n must not be negative"
  check key "ggwin%no_such_key=1" "reading inputquasiel namelist"
  check prefix "ggwin%prefix='../up'" "prefix"
  check walk "ggwin%grid_freq=5, ggwin%second_grid_n=2, ggwin%second_grid_i=7" " ERROR "
  lacks walk.out "Stopping MPI environment"
  ;;
input)
  printf '&inputquasiel\n %s\n ggwin%%n_fit=7\n/\n' "$good" > opts.in
  printf '&inputquasiel\n %s\n ggwin%%n_fit=9\n/\n' "$good" > other.in
  timeout 300 "$mpiexec" -n 2 "$quasiel" -i other.in < opts.in > file.out 2> file.err
  status=$?
  [ "$status" -eq 1 ] || fail "-i other.in: exit status $status, not 1"
  has_match file.out "Number of intervals for fit: *7\$"
  has file.out 'q.wannier"'
  ;;
*) die "unknown case $case" ;;
esac
finish "PASS [quasiel $case]"
