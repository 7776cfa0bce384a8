#!/usr/bin/env bash
# One whole-program case of tarvel, run under mpiexec in a fresh directory with the shipped
# silicon example: the exit status, report lines and files the case must show.
# Usage: check_tarvel.sh CASE MPIEXEC TARVEL TARVEL_SCRIPTED EXAMPLE_DIR
set -uo pipefail
case_name=$1 mpiexec=$2 tarvel=$3 scripted=$4 example=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel_case.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$example"/* "$work"/
cd "$work" || exit 1

failures=0
fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$1" out.txt || fail "output lacks: $1"; }
lacks() { ! grep -qF -- "$1" out.txt || fail "output has: $1"; }
present() { for f in "$@"; do [ -e "$f" ] || fail "missing file $f"; done; }
absent() { for f in "$@"; do [ ! -e "$f" ] || fail "file still there: $f"; done; }
status_is() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
ends_with_job_done() {
  [ "$(grep -v '^ *=\?-*=\? *$' out.txt | tail -n 1 | tr -d ' ')" = "JOBDONE." ] ||
    fail "output does not end with JOB DONE."
}
run() { "$mpiexec" -n 2 "$@" > out.txt 2> err.txt; status=$?; }
work_files=(out/si.restart out/si.restart2 out/si.update out/si.para)

case $case_name in
  example)
    # The real program on the shipped input: it reads the input, passes the set-up and stops,
    # with status 1, at the first operation that is not built yet: the run initialization.
    run "$tarvel" -i si.scf.in
    status_is 1
    has "Program TARVEL v."
    has "Reading input from si.scf.in"
    has "     Current dimensions of program TARVEL are:"
    has "     Max number of k-points (npk) =  40000"
    has "     Subspace diagonalization in iterative solution of the eigenvalue problem:"
    has "     a serial algorithm will be used"
    has "init_run: not yet available"
    lacks "setup: not yet available"
    lacks "JOB DONE."
    present CRASH
    grep -qF "init_run: not yet available" CRASH || fail "CRASH lacks the reason"
    ;;
  missing-input)
    run "$tarvel" -i nothere.in
    status_is 1
    has "Error in routine read_input"
    lacks "JOB DONE."
    ;;
  converged)
    TARVEL_SCRIPT=converged run "$scripted" -i si.scf.in
    status_is 0
    has "     scripted save: all"
    has "     Called by init_run:"
    has "     General routines"
    ends_with_job_done
    absent "${work_files[@]}"
    present out
    ;;
  scf-unconverged)
    TARVEL_SCRIPT=scf-unconverged run "$scripted" -i si.scf.in
    status_is 2
    has "     scripted save: config"
    lacks "scripted save: all"
    has "     Called by init_run:"
    ends_with_job_done
    present "${work_files[@]}"
    ;;
  exit-file)
    echo > si.EXIT
    TARVEL_SCRIPT=converged run "$scripted" -i si.scf.in
    status_is 255
    has "Program stopped by user request"
    has "     scripted save: config"
    lacks "scripted save: all"
    ends_with_job_done
    absent si.EXIT
    present "${work_files[@]}"
    ;;
  relax-nstep0)
    mkdir -p out/si.save && echo earlier > out/si.save/data
    TARVEL_SCRIPT=relax-nstep0 run "$scripted" -i si.scf.in
    status_is 3
    has "no ionic step made"
    lacks "scripted save:"
    ends_with_job_done
    grep -qx earlier out/si.save/data || fail "the earlier data directory was changed"
    ;;
  *)
    fail "unknown case"
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "---- output of the run ----"
  cat out.txt
  echo "---- standard error ----"
  cat err.txt
  exit 1
fi
echo "[$case_name] passed"
