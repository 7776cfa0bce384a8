#!/usr/bin/env bash
# tarvel on the XML form of the shipped silicon input: the same total energy as the text input
# to 1e-10 Ry, with the XML input reported as such. Every XML input the suite ships or tests
# with is a well-formed document.
# Usage: check_tarvel_xml.sh MPIEXEC TARVEL EXAMPLE_DIR FIXTURE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 example=$3 fixtures=$4
make_work tarvel_xml
cp "$example"/* "$work"/
cd "$work" || exit 1
check_label=xml

if command -v xmllint > /dev/null; then
  for f in "$example"/*.xml "$fixtures"/*.xml; do
    xmllint --noout "$f" || fail "$f is not a well-formed XML document"
  done
else
  echo "xmllint not found: the documents are not checked"
fi

run() {
  "$mpiexec" -n 2 "$tarvel" -i "$1" > "$2" 2> "$2.err"
  local status=$?
  [ $status -eq 0 ] || fail "$1 ended with status $status: $(grep -m1 -A1 'Error in routine' "$2")"
}
total() { grep -F -- "!    total energy" "$1" | tail -n 1 | sed 's/.*=//' | awk '{print $1}'; }

run si.scf.in text.out
run si.scf.xml xml.out
grep -qF "Reading xml input from si.scf.xml" xml.out || fail "the XML input is not reported"
grep -qF "JOB DONE." xml.out || fail "the XML run does not end with JOB DONE."
a=$(total text.out) b=$(total xml.out)
echo "total energy: text input $a Ry, XML input $b Ry"
awk -v a="$a" -v b="$b" 'BEGIN {d = a - b; exit !(a != "" && b != "" && d <= 1e-10 && -d <= 1e-10)}' ||
  fail "the total energies $a and $b differ by more than 1e-10 Ry"
# The whole SCF history is the same: every energy line of the cycle and the forces.
for label in "total energy" "estimated scf accuracy" "Total force"; do
  [ "$(grep -F -- "$label" text.out)" = "$(grep -F -- "$label" xml.out)" ] ||
    fail "the lines with \"$label\" differ between the two runs"
done
# A document without k points stops the run with status 1 and the reader's message.
grep -v "k_points\|<mesh>\|</mesh>" si.scf.xml > nok.xml
"$mpiexec" -n 2 "$tarvel" -i nok.xml > nok.out 2> nok.err
status=$?
[ $status -eq 1 ] || fail "an input without k points ended with status $status, not 1"
grep -qF "K_POINTS card was not found" nok.out || fail "no message for the missing k points"
finish
