#!/usr/bin/env bash
# The older completion of a q point (dynmatrix, reached through older_completion_probe) against
# vibrax's dynmatrix_new on saved diamond silicon (GTH, LDA, 12 Ry, shifted 4x4x4 grid) at X, each from
# its own copy of the save, on two processes: both end with status 0 and record "dynmatrix."
# with code 30; the text dynamical-matrix files are the same byte for byte (the star of X, the
# frequencies); the frequency lines of the report are the same; the older form prints the mode
# labels as it finds them ("omega(" lines and a closing rule, with the activity text) where the
# current one prints "freq (" lines, the same ranges and labels.
# Usage: check_older_completion.sh MPIEXEC TARVEL VIBRAX PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 probe=$4 example=$5
make_work older_completion
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
si_scf_input scf.in 12.0 "4 4 4 1 1 1"
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || {
  fail "tarvel ended with status $?"
  finish
}
cp -r out out_old

# runph NAME PROGRAM OUTDIR
runph() {
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n/\n1.0 0.0 0.0\n' \
    "'si'" "'./$3'" "'$1.dyn'" > "$1.in"
  "$mpiexec" -n 2 "$2" -i "$1.in" < /dev/null > "$1.out" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -3 "$1.out")"
  grep -qF "JOB DONE." "$1.out" || fail "$1: no JOB DONE."
  grep -A1 "<STOPPED_IN" "$3/_ph0/si.phsave/status_run.xml" | grep -qx "dynmatrix." ||
    fail "$1: status file does not record dynmatrix."
  grep -A1 "<RECOVER_CODE" "$3/_ph0/si.phsave/status_run.xml" | grep -qE "^ +30$" ||
    fail "$1: status file does not record code 30"
}
runph new "$vibrax" out
runph old "$probe" out_old
present new.dyn old.dyn
cmp -s new.dyn old.dyn || fail "the dynamical-matrix files differ: $(diff new.dyn old.dyn | head -4 | tr '\n' ';')"
[ "$(grep -c '^ *[12] *[12]$' new.dyn)" -eq 12 ] || fail "new.dyn: not three matrices of four blocks"
freqs() { grep -E '^     freq \( *[0-9]+\) =' "$1"; }
[ "$(freqs new.out | wc -l)" -eq 6 ] || fail "new.out: $(freqs new.out | wc -l) frequency lines"
[ "$(freqs new.out)" = "$(freqs old.out)" ] || fail "frequency lines differ"
# The labels: "first last name" of every labelled range (the name: the 15 characters after
# "--> ", before the activity).
labels() {
  sed -nE "s/^     $2\( *([0-9]+) - *([0-9]+)\) = .*--> (.{0,15}).*$/\1 \2 \3/p" "$1" | sed -E 's/ +$//'
}
[ -n "$(labels new.out 'freq ')" ] || fail "new.out: no labelled frequencies"
[ "$(labels new.out 'freq ')" = "$(labels old.out omega)" ] ||
  fail "labels: $(labels new.out 'freq ' | tr '\n' ';') against $(labels old.out omega | tr '\n' ';')"
lacks new.out "     omega("
# The older form names the activity at every q, the current one at q = 0 only.
grep -qE '^     omega\(.*--> .{15} (I|R|I\+R) *$' old.out || fail "old.out: no activity after the labels"
has_line old.out " $(printf '%74s' '' | tr ' ' '*')"
finish
