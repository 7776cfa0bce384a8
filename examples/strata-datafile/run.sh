#!/usr/bin/env bash
# The data file of a saved silicon run converted by strata from text to binary and back, dumped, and the toolkit's kinds.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example strata-datafile}"
# strata_run OUTPUT ARGUMENT...: strata with its arguments as lines of standard input.
strata_run() {
  local out=$1 status=0
  shift
  printf '%s\n' "$@" | "$MPIEXEC" -n 1 "$BIN/strata" > "$out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out"
    echo "run-example: strata $* stopped with status $status (see $PWD/$out)"
    exit "$status"
  fi
  echo "run-example: strata $* finished; output in $PWD/$out"
}
run tarvel si.save.in                                          # -> out/si.save/data-file.xml
strata_run convert.out convert out/si.save/data-file.xml data-file.dat   # text -> binary
strata_run back.out convert data-file.dat data-file.back.xml   # binary -> text
strata_run dump.out dump data-file.dat                         # the binary file as text
strata_run info.out info                                       # how the toolkit is built
"$MPIEXEC" -n 1 "$BIN/stratalist" > stratalist.out 2>&1
echo "run-example: stratalist finished; output in $PWD/stratalist.out"
