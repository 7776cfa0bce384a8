#!/usr/bin/env bash
# swirl through the real binary, as far as the program goes: the Si8 fixture prints the start
# banner, the input parameters, the cut-offs, the electrons, ions and cell blocks and the
# verbosity, in this order, then stops where the run initialisation would begin
# ("init_run: not yet available", status 1, CRASH); an input without atoms stops at the input
# checks with status 1.
# Usage: check_swirl.sh CASE MPIEXEC SWIRL   (CASE: si8 NP | no-atoms)
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 np=${4:-1}
check_label="swirl $case_name $np"
here=$(cd "$(dirname "$0")" && pwd)
make_work "swirl_$case_name"
cd "$work" || exit 1
export SORVANE_PSEUDO="$test_data/pseudo"

# The line number of the first line of FILE at or after line FROM that contains TEXT, or 0.
line_of() { awk -v t="$2" -v from="$3" 'NR >= from && index($0, t) {print NR; exit}' "$1" | grep . || echo 0; }

case $case_name in
  si8)
    launch "$np" "$swirl" -i "$here/si8.in" > si8.out 2> si8.err
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    at=1
    for marker in "Program SWIRL v." "Job Title: Si8 in its simple-cubic cell" \
      "Main Simulation Parameters (from input)" "---------------------------------------" \
      "Restart Mode       =      -1   from_scratch" "Energy Cut-offs" "NOTA BENE: refg, mmx = " \
      "Electronic states" "Number of Electron =    32, of States =    16" \
      "Exchange and correlations functionals" "Ions Simulation Parameters" \
      "Ions are not allowed to move" "Cell Dynamics Parameters (from STDIN)" \
      "Constant VOLUME Molecular dynamics" "Verbosity: iverbosity =  0" \
      "init_run: not yet available"; do
      n=$(line_of si8.out "$marker" "$at")
      if [ "$n" -eq 0 ]; then
        fail "no \"$marker\" after line $at"
      else
        at=$n
      fi
    done
    # The rule under the parameters heading is 39 dashes, the line after the heading.
    n=$(line_of si8.out "Main Simulation Parameters (from input)" 1)
    [ "$(sed -n "$((n + 1))p" si8.out)" = "   $(printf '%.0s-' $(seq 39))" ] || fail "rule of 39 '-' missing"
    # The cut-off block ends with the table line; the table size is 1.2 x 80 / 0.05.
    has_line si8.out "   NOTA BENE: refg, mmx =   0.050000  1920"
    has_line si8.out "   2.00 2.00 2.00 2.00 2.00 2.00"
    lacks si8.out "Program CP"
    lacks si8.out "WARNING: system charge"
    present CRASH
    has CRASH "init_run: not yet available"
    ;;
  no-atoms)
    sed -e 's/nat = 8/nat = 0/' -e '/^ATOMIC_POSITIONS/,$d' "$here/si8.in" > none.in
    launch 1 "$swirl" -i none.in > none.out 2> none.err
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    has CRASH " ATOMIC_POSITIONS not found in stdin "
    lacks none.out "Verbosity: iverbosity"
    # With the card the reader refuses the count itself.
    sed -e 's/nat = 8/nat = 0/' "$here/si8.in" > zero.in
    rm -f CRASH
    launch 1 "$swirl" -i zero.in > zero.out 2> zero.err
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status with the card, expected 1"
    has CRASH "nat out of range"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "PASS [swirl $case_name]"
