#!/usr/bin/env bash
# swirl through the real binary, as far as the program goes: the Si8 fixture prints the start
# banner, the input parameters, the cut-offs, the electrons, ions and cell blocks and the
# verbosity, then the run initialisation (dimensions and meshes, geometry, the ortho grid, the
# pseudopotentials, the mass preconditioning, the legend), in this order, then starts from random
# wavefunctions, makes its 20 steps and ends with the timer report (status 0); the number of wave
# plane waves is the brute-force count of the half sphere, summed over the processes. The grid
# case: the ortho grid on 4 processes asked for 4 (two steps) and on 9 asked for 9 with 2 states
# (rebuilt 2 x 2; the first step, then the stop of the distributed eigensolver, which needs at
# least as many states as grid processes), and the refusal of force_pairing with two band
# groups. An input
# without atoms stops at the input checks with status 1.
# Usage: check_swirl.sh CASE MPIEXEC SWIRL   (CASE: si8 NP | grid | no-atoms)
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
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
    launch "$np" "$swirl" -i "$here/../si8.in" > si8.out 2> si8.err
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    at=1
    for marker in "Program SWIRL v." "Job Title: Si8 in its simple-cubic cell" \
      "Main Simulation Parameters (from input)" "---------------------------------------" \
      "Restart Mode       =      -1   from_scratch" "Energy Cut-offs" "NOTA BENE: refg, mmx = " \
      "Electronic states" "Number of Electron =    32, of States =    16" \
      "Exchange and correlations functionals" "Ions Simulation Parameters" \
      "Ions are not allowed to move" "Cell Dynamics Parameters (from STDIN)" \
      "Constant VOLUME Molecular dynamics" "Verbosity: iverbosity =  0" \
      "Simulation dimensions initialization" "unit vectors of full simulation cell" \
      "Real Mesh" "Reciprocal Space Mesh" "Wave function Mesh" \
      "System geometry initialization" "cell parameters read from input file" \
      "Matrix Multiplication Performances" \
      "Constraints matrixes will be distributed block like on" "ortho sub-group = " \
      "Pseudopotentials initialization" \
      "Cell parameters from input file are used in electron mass preconditioning" \
      "Short Legend and Physical Units in the Output" \
      "Wave Initialization: random initial wave-functions" "writing restart file: " \
      "Called by MAIN_LOOP:"; do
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
    # Every reading of the input writes its description first.
    has_line si8.out "   Dumping input parameters"
    lacks si8.out "\"sv_input.xml\" not written"
    xmllint --noout sv_input.xml || fail "sv_input.xml missing or not well formed"
    lacks si8.out "WARNING: system charge"
    # The default ortho grid is half the processes, as a square: 1 x 1 up to 7 processes.
    has_line si8.out "   ortho sub-group =    1*   1 procs"
    # Wave plane waves: |G|^2 <= ecutwfc (Ry) for G = 2 pi m / a, one of each pair G, -G.
    want=$(python3 -c "
import math
a, ecut = 10.26, 20.0
t = (2 * math.pi / a) ** 2
m = int(math.sqrt(ecut / t)) + 1
n = sum(1 for i in range(-m, m + 1) for j in range(-m, m + 1) for k in range(-m, m + 1)
        if t * (i * i + j * j + k * k) <= ecut)
print((n + 1) // 2)")
    n=$(line_of si8.out "Global(ngw_g)" 1)
    read -r global minl maxl avg <<< "$(sed -n "$((n + 1))p" si8.out)"
    [ "$global" = "$want" ] || fail "ngw_g $global, brute-force count $want"
    sum=$(python3 -c "print(round($avg * $np))")
    [ "$sum" = "$want" ] || fail "sum of ngw_l over $np processes $sum, expected $want"
    has_line si8.out "   init_tpiba2=    0.37502914"
    absent CRASH
    ;;
  grid)
    # Four processes asking for a grid of four: 2 x 2.
    sed -e 's/nstep = 20/nstep = 2/' "$here/../si8.in" > short.in
    launch 4 "$swirl" -nd 4 -i short.in > four.out 2> four.err
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status with -nd 4, expected 0"
    has_line four.out "   ortho sub-group =    2*   2 procs"
    has four.out "with    4 procs"
    has four.out "Called by MAIN_LOOP:"
    # Nine processes, a 3 x 3 grid asked for, and 2 states (4 electrons): rebuilt as 2 x 2; the
    # five processes outside it join every collective of the start and the first step. The
    # eigenvalues of the last step need the distributed solver, which takes no fewer states than
    # grid processes: it stops cleanly there.
    sed -e 's/nat = 8, ntyp = 1,/nat = 8, ntyp = 1, tot_charge = 28.0,/' short.in > two.in
    rm -f CRASH
    launch 9 "$swirl" -nd 9 -i two.in > nine.out 2> nine.err
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status with 9 processes, expected 1"
    has nine.out "of States =     2"
    has_line nine.out "   ortho sub-group =    2*   2 procs"
    has nine.out "with    4 procs"
    has_match nine.out "^      1  *[0-9.]*  *0.0  *0.00  *-[0-9]"
    has nine.out "nb less than the number of proc"
    # force_pairing with two band groups is refused by the initialisation.
    sed -e 's/nat = 8, ntyp = 1,/nat = 8, ntyp = 1, nspin = 2, tot_magnetization = 2, force_pairing = .true.,/' \
      "$here/../si8.in" > pair.in
    rm -f CRASH
    launch 2 "$swirl" -nb 2 -i pair.in > pair.out 2> pair.err
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status with force_pairing, expected 1"
    has CRASH " init_run "
    has CRASH " force_pairing with parallelization over bands not implemented yet "
    lacks pair.out "Simulation dimensions initialization"
    ;;
  no-atoms)
    sed -e 's/nat = 8/nat = 0/' -e '/^ATOMIC_POSITIONS/,$d' "$here/../si8.in" > none.in
    launch 1 "$swirl" -i none.in > none.out 2> none.err
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    has CRASH " ATOMIC_POSITIONS not found in stdin "
    lacks none.out "Verbosity: iverbosity"
    # With the card the reader refuses the count itself.
    sed -e 's/nat = 8/nat = 0/' "$here/../si8.in" > zero.in
    rm -f CRASH
    launch 1 "$swirl" -i zero.in > zero.out 2> zero.err
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status with the card, expected 1"
    has CRASH "nat out of range"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "PASS [swirl $case_name]"
