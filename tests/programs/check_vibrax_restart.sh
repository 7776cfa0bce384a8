#!/usr/bin/env bash
# Interrupted and split runs of vibrax at X on saved diamond silicon (GTH, LDA, 12 Ry, shifted
# 4x4x4 grid), against an uninterrupted run of the same q in the same directory tree.
#   split: last_irr = 1 (ldiag false, a single q) computes representation 1, prints "Stopping
#     because representation    2 is not done" and ends with status 0 without a matrix file;
#     start_irr = 2 with recover = .true. computes the rest and prints the frequencies of the
#     uninterrupted run (1e-6 cm-1).
#   exit: a si.EXIT file made while representation 2 is being solved (as soon as its heading
#     reaches the output) ends the run with status 1, "Program stopped by user request", before
#     representation 3; the stop file is taken away; the rerun with recover = .true. resumes
#     representation 2 and gives the frequencies of the uninterrupted run (1e-6 cm-1).
#   layout: the run stopped that way on one process is refused with recover = .true. on -n 2 and
#     on -n 2 -nk 2 (status not 0, "recover: the run stopped on 1 process in 1 pool; resume it
#     on the same layout", representation 2 not solved), and then resumes on one process to the
#     frequencies of the uninterrupted run (1e-6 cm-1); a run stopped on -n 2 -nk 2 is refused
#     on one process ("on 2 processes in 2 pools").
# Usage: check_vibrax_restart.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5
check_label=$case_name
make_work vibrax_restart
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# save OUTDIR: the ground state of silicon with collected wavefunctions.
save() {
  cat > scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './$1'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
  "$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > "scf_$1.out" 2>&1 ||
    fail "tarvel $1 ended with status $?"
}
# input NAME OUTDIR "extra switches": a phonon input at X.
input() {
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s%s\n/\n1.0 0.0 0.0\n' \
    "'si'" "'./$2'" "'si.dyn_$1'" "$3" > "$1.in"
}
# run NAME: status in $status, output in NAME.out.
run() {
  "$mpiexec" -n 1 "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
}
# stop_in_2 NAME OUTDIR NP ARGS...: the run, on NP processes with the program arguments ARGS,
# stopped by a si.EXIT file while representation 2 is being solved, whatever the machine's load: a
# first run (NAME_1) solves representation 1 only (last_irr = 1); its recover, with the stop file
# made before it starts, stops at its first check, after the first iteration of representation 2.
# Status in $status, output of the stopped run in NAME.out.
stop_in_2() {
  local name=$1 dir=$2 np=$3
  shift 3
  input "${name}_1" "$dir" ", last_irr = 1"
  "$mpiexec" -n "$np" "$vibrax" "$@" -i "${name}_1.in" < /dev/null > "${name}_1.out" 2>&1 ||
    fail "$name: the run of representation 1: status $?: $(tail -3 "${name}_1.out")"
  input "$name" "$dir" ", recover = .true."
  : > si.EXIT
  "$mpiexec" -n "$np" "$vibrax" "$@" -i "$name.in" < /dev/null > "$name.out" 2>&1
  status=$?
}
# refused NAME OUTDIR "MESSAGE" NP ARGS...: recover = .true. on that layout stops with MESSAGE.
refused() {
  local name=$1 dir=$2 message=$3 np=$4
  shift 4
  input "$name" "$dir" ", recover = .true."
  "$mpiexec" -n "$np" "$vibrax" "$@" -i "$name.in" < /dev/null > "$name.out" 2>&1
  status=$?
  [ "$status" -ne 0 ] || fail "$name: a resume on another layout ended with status 0"
  grep -qF -- "$message" "$name.out" || fail "$name: no \"$message\": $(tail -5 "$name.out")"
  grep -qF "Representation #  2" "$name.out" && fail "$name: solved representation 2"
  grep -qF "freq (" "$name.out" && fail "$name: printed frequencies"
}
freqs() { sed -n 's/^     freq (    [1-6]) = .*\] = *\([-0-9.]*\) \[cm-1\]$/\1/p' "$1.out"; }
# same_freqs A B: six frequencies each, equal to 1e-6 cm-1.
same_freqs() {
  local a b
  a=$(freqs "$1") b=$(freqs "$2")
  [ "$(echo "$a" | grep -c .)" -eq 6 ] || fail "$1: not six frequencies"
  [ "$(echo "$b" | grep -c .)" -eq 6 ] || fail "$2: not six frequencies"
  paste <(echo "$a") <(echo "$b") | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6) bad = 1}
    END {exit bad}' || fail "$1 and $2 differ: $(echo $a) / $(echo $b)"
}

save full
input full full ""
run full
[ "$status" -eq 0 ] || fail "uninterrupted run: status $status: $(tail -3 full.out)"

case $case_name in
  split)
    save part
    input first part ", last_irr = 1"
    run first
    [ "$status" -eq 0 ] || fail "first part: status $status: $(tail -3 first.out)"
    grep -qxF "     Stopping because representation    2 is not done" first.out ||
      fail "first part: no \"Stopping because representation    2 is not done\""
    grep -qF "Representation #  2" first.out && fail "first part solved representation 2"
    grep -qF "Diagonalizing the dynamical matrix" first.out && fail "first part diagonalized"
    [ -e si.dyn_first ] && [ "$(grep -c "Dynamical  Matrix" si.dyn_first)" -ne 0 ] &&
      fail "first part wrote a matrix"
    input second part ", start_irr = 2, recover = .true."
    run second
    [ "$status" -eq 0 ] || fail "second part: status $status: $(tail -3 second.out)"
    grep -qF "Representation #  1" second.out && fail "second part solved representation 1 again"
    has second.out "Representation #  2"
    same_freqs full second
    ;;
  exit)
    save stop
    stop_in_2 stopped stop 1
    [ "$status" -eq 1 ] || fail "stopped run: status $status, not 1: $(tail -3 stopped.out)"
    has stopped.out "Program stopped by user request"
    has stopped.out "Representation #  2"
    grep -qF "Representation #  3" stopped.out && fail "the stop came after representation 2"
    [ -e si.EXIT ] && fail "the stop file was left"
    input resumed stop ", recover = .true."
    run resumed
    [ "$status" -eq 0 ] || fail "resumed run: status $status: $(tail -3 resumed.out)"
    grep -qF "Representation #  1" resumed.out && fail "resumed run solved representation 1 again"
    has resumed.out "Representation #  3"
    same_freqs full resumed
    ;;
  layout)
    save one
    stop_in_2 stopped one 1
    [ "$status" -eq 1 ] || fail "stopped run: status $status, not 1: $(tail -3 stopped.out)"
    has stopped.out "Program stopped by user request"
    grep -qF "Representation #  3" stopped.out && fail "the stop came after representation 2"
    rm -f si.EXIT
    one="recover: the run stopped on 1 process in 1 pool; resume it on the same layout"
    refused two one "$one" 2
    refused pools one "$one" 2 -nk 2
    input resumed one ", recover = .true."
    run resumed
    [ "$status" -eq 0 ] || fail "resumed run: status $status: $(tail -3 resumed.out)"
    grep -qF "Representation #  1" resumed.out && fail "resumed run solved representation 1 again"
    has resumed.out "Representation #  2"
    same_freqs full resumed
    save pooled
    stop_in_2 pstopped pooled 2 -nk 2
    [ "$status" -ne 0 ] || fail "run stopped on -n 2 -nk 2: status 0"
    has pstopped.out "Program stopped by user request"
    rm -f si.EXIT
    refused pone pooled \
      "recover: the run stopped on 2 processes in 2 pools; resume it on the same layout" 1
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"
