#!/usr/bin/env bash
# One shipped example run as a user runs it, then checked: its run.sh in a fresh copy, the
# numbers of tests/examples/NAME.check against their truths, and the page of every program that
# read a namelist (docs/programs/<program>.md) against the variables it registered.
# Usage: check_example.sh NAME SOURCE_DIR BIN_DIR MPIEXEC PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
name=$1 top=$2 bin=$3 mpiexec=$4 python=$5
check_label="example $name"
make_work "example_$name"
cp -r "$top/examples/$name/." "$work/"
cd "$work" || exit 1
mkdir -p .dumps
# The checks of the .check files, each reported with its value:
# expect_near WHAT VALUE REFERENCE TOLERANCE: |VALUE - REFERENCE| <= TOLERANCE.
expect_near() {
  near "$2" "$3" "$4" || fail "$1: $2, expected $3 within $4"
  echo "example $name: $1 = $2 (expected $3 within $4)"
}
# expect_within WHAT VALUE LOW HIGH: LOW <= VALUE <= HIGH.
expect_within() {
  between "$2" "$3" "$4" || fail "$1: $2, not between $3 and $4"
  echo "example $name: $1 = $2 (between $3 and $4)"
}
BIN=$bin MPIEXEC=$mpiexec EXAMPLE_LIB=$top/scripts/example-lib.sh SORVANE_NAMELIST_DUMP=$work/.dumps \
  bash ./run.sh > run.log 2>&1 ||
  { fail "run.sh ended with status $?"; tail -5 run.log; }
declare -A UNREAD=()
# shellcheck disable=SC1090
. "$top/tests/examples/$name.check"
for dump in .dumps/*.txt; do
  [ -e "$dump" ] || continue
  program=$(basename "$dump" .txt)
  page="$top/docs/programs/$program.md"
  if [ ! -f "$page" ]; then
    fail "no page docs/programs/$program.md"
    continue
  fi
  # shellcheck disable=SC2086
  "$python" "$top/tests/docs/check_program_page.py" "$page" "$dump" ${UNREAD[$program]:+--unread ${UNREAD[$program]}} ||
    fail "docs/programs/$program.md does not match the variables of $program"
done
finish "PASS [example $name]"
