#!/usr/bin/env bash
# Si8 in its simple-cubic cell with swirl (see docs/programs/swirl.md). The program reads the
# input and the pseudopotential, prints its run summary, initialises the run (meshes, geometry,
# ortho grid, pseudopotential tables) and, for now, stops where the start from scratch begins
# ("from_scratch: not yet available", status 1): that stop is the expected end of this example
# until the start from scratch is built.
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example swirl-si8}"
status=0
"$MPIEXEC" -n "$NPROC" "$BIN/swirl" -i si8.in < /dev/null > si8.out 2>&1 || status=$?
cat si8.out
echo "$status" > si8.status
if [ "$status" -eq 1 ] && grep -q "from_scratch: not yet available" si8.out; then
  echo "run-example: swirl -i si8.in printed its summary and initialisation and stopped before the start from scratch"
  exit 0
fi
echo "run-example: swirl -i si8.in ended with status $status, not at the expected stop (see $PWD/si8.out)"
[ "$status" -ne 0 ] || status=1
exit "$status"
