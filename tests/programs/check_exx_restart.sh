#!/usr/bin/env bash
# The soft stop and restart of the exact-exchange outer loop: tarvel on PBE0 diamond silicon
# (GTH, 4x4x4 k points, two processes), each case in a fresh directory.
#   stop: a "si.EXIT" file made during the SCF of the second outer pass stops the run inside it
#     ("stopped during iteration"): the run writes "restart_e" and "restart_exx" of every
#     process; made as the first pass ends, it stops the run between passes ("stopped after"),
#     with "restart_e" alone.
#   restart: restart_mode = 'restart' prints "restarted from iteration", ends with the energy of
#     the uninterrupted run (1e-8 Ry) and leaves no restart file of the outer loop.
#   "restart_e" alone (what a stop between passes leaves): the store is built from the saved
#     orbitals and the run ends with the same energy;
#   a damaged "restart_exx" (cut short) prints "Error in EXX restart!"; the store is built from
#     the saved orbitals and the run ends with the same energy;
#   the Fock energy the first pass after a restart compares with (fock_old, recovered from the
#     printed dexx, averaged Fock potential and Fock energy): the fock_new of "restart_e", that
#     of the uninterrupted run's first pass (1e-7 Ry), whichever store the restart built;
#   pools: the same stop and restart with two pools (-nk 2, four processes: every process keeps
#     the records of its pool's k points) ends with the same energy;
#   refusal: a "restart_e" whose count exceeds electron_maxstep is ignored without a message (the
#     run starts the outer loop afresh and ends with the same energy), while the SCF threshold of
#     its first record stays in force (a tighter one there makes the SCFs take more iterations
#     than the same restart with the run's own); one cut short after its first record
#     stops the run with the read error.
# Usage: check_exx_restart.sh MPIEXEC TARVEL EXAMPLE_DIR STOP_ON_OUTPUT_LIBRARY
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 example=$3 stop_on_output=$4
make_work tarvel_exx_restart
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

input() { # NAME OUTDIR [restart_mode line]
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './$2'
  pseudo_dir = '.'
  ${3:-}
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 20
  input_dft = 'pbe0'
  nqx1 = 1, nqx2 = 1, nqx3 = 1
/
&ELECTRONS
  conv_thr = 1.0d-11
  mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 0 0 0
IN
}
final() { awk '/^!/ && /total energy/ {e = $(NF-1)} END {print e}' "$1.out"; }
# fock_old of the first pass that prints a dexx: dexx = fock_cross - (fock_old + fock_new) / 2,
# printed beside -fock_cross and fock_new / 2.
fock_old() {
  awk '/est. exchange err \(dexx\)/ && d == "" {d = $(NF-1)}
       /averaged Fock potential/ && c == "" {c = -$(NF-1)}
       /\+ Fock energy/ && f == "" {f = 2 * $(NF-1)}
       END {if (d != "" && c != "" && f != "") printf "%.10f\n", 2 * (c - d) - f}' "$1.out"
}
# Runs NAME stopped by a stop file that the preloaded stop_on_output makes as the program writes a
# line, whatever the machine's load: WHEN "during" (the default) the second "iteration #  2", in
# the SCF of the second outer pass; "after" the end of the first pass.
stopped_run() { # NAME OUTDIR [WHEN [NP options...]]
  local np=${4:-2} pattern="iteration #  2" count=2
  [ "${3:-during}" = after ] && pattern="EXX: now go back to refine" count=1
  input "$1" "$2"
  rm -rf "$2" si.EXIT
  SORVANE_STOP_AFTER=$pattern SORVANE_STOP_COUNT=$count SORVANE_STOP_FILE=si.EXIT \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    LD_PRELOAD=$stop_on_output "$mpiexec" -n "$np" "$tarvel" "${@:5}" -i "$1.in" > "$1.out" 2>&1
  rm -f si.EXIT
  grep -q "Calculation (EXX) stopped ${3:-during}" "$1.out" ||
    fail "$1: the run did not stop ${3:-during} an outer pass"
  if grep -q "Calculation (EXX) stopped during iteration" "$1.out"; then
    [ -f "$2/si.restart_exx" ] && [ -f "$2/si.restart_exx2" ] ||
      fail "$1: stopped inside an SCF without restart_exx"
  elif grep -q "Calculation (EXX) stopped after iteration" "$1.out"; then
    [ -f "$2/si.restart_exx" ] && fail "$1: stopped between passes with restart_exx"
  fi
  [ -f "$2/si.restart_e" ] && [ -f "$2/si.restart_e2" ] || fail "$1: no restart_e of each process"
}
restarted_run() { # NAME OUTDIR EXPECTED_MESSAGE [NP options...]
  local np=${4:-2}
  input "$1" "$2" "restart_mode = 'restart'"
  "$mpiexec" -n "$np" "$tarvel" "${@:5}" -i "$1.in" > "$1.out" 2>&1 || fail "$1 ended with status $?"
  grep -q "$3" "$1.out" || fail "$1: no \"$3\""
  close "$(final "$1")" "$e_base" 1e-8 "$1: energy of the uninterrupted run"
  ls "$2"/si.restart_e* "$2"/si.restart_exx* > /dev/null 2>&1 && fail "$1: restart files left"
}

input base out_base
"$mpiexec" -n 2 "$tarvel" -i base.in > base.out 2>&1 || fail "base ended with status $?"
e_base=$(final base)
f_base=$(fock_old base)
stopped_run stop out
restarted_run again out "Calculation (EXX) restarted from iteration #"
close "$(fock_old again)" "$f_base" 1e-7 "again: fock_old of the saved store"

stopped_run alone out_alone after
restarted_run alone_again out_alone "Calculation (EXX) restarted from iteration #"
close "$(fock_old alone_again)" "$f_base" 1e-7 "alone_again: fock_old of restart_e"

stopped_run damaged out_damaged
for f in out_damaged/si.restart_exx*; do
  head -c 1000 "$f" > edited && mv edited "$f"
done
restarted_run damaged_again out_damaged "Error in EXX restart!"
close "$(fock_old damaged_again)" "$f_base" 1e-7 "damaged_again: fock_old of restart_e"

stopped_run pools out_pools during 4 -nk 2
restarted_run pools_again out_pools "Calculation (EXX) restarted from iteration #" 4 -nk 2

# A count beyond electron_maxstep (100) in the first record of every process's file: the first
# record holds the count, the SCF threshold and dexx. The same restart with the threshold 1e-13
# in place of the run's 1e-11.
scf_iterations() { awk '/convergence has been achieved in/ {n += $(NF-1)} END {print n}' "$1.out"; }
stopped_run over out_over
over_record() { # FILE THRESHOLD
  awk -v t="$2" 'NR == 1 {if (NF != 3) bad = 1; $1 = 101; if (t != "") $2 = t} {print}
       END {exit bad}' "$1" > edited || fail "over: the first record of $1 does not hold three values"
  mv edited "$1"
}
rm -rf out_tight && cp -r out_over out_tight
for f in out_over/si.restart_e out_over/si.restart_e2; do over_record "$f" ""; done
for f in out_tight/si.restart_e out_tight/si.restart_e2; do over_record "$f" 1.0E-13; done
restarted_run over_again out_over "Self-consistent Calculation"
grep -q "restarted from iteration" over_again.out && fail "over: a count of 101 was restored"
restarted_run tight_again out_tight "Self-consistent Calculation"
n_over=$(scf_iterations over_again) n_tight=$(scf_iterations tight_again)
[ -n "$n_over" ] && [ -n "$n_tight" ] && [ "$n_tight" -gt "$n_over" ] ||
  fail "over: the SCFs took $n_tight iterations with the record's 1e-13, $n_over with 1e-11"

# The eigenvalue record cut off.
stopped_run short out_short
for f in out_short/si.restart_e out_short/si.restart_e2; do
  head -n 3 "$f" > edited && mv edited "$f"
done
input short_again out_short "restart_mode = 'restart'"
"$mpiexec" -n 2 "$tarvel" -i short_again.in > short_again.out 2>&1 &&
  fail "short_again: a cut restart_e did not stop the run"
grep -q "input error (.*) in file restart_e" short_again.out ||
  fail "short_again: no read error of restart_e"

finish "exx restart: all checks passed"
