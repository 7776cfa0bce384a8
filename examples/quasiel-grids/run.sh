#!/usr/bin/env bash
# The GW program quasiel on its options alone (see docs/programs/quasiel.md): it reads and prints
# them, builds the imaginary time grid (Gauss-Legendre) and the double frequency grid, shares the
# time points, frequencies and states among the processes and enters stage 1, which reads the
# prepared states of quasiprep. This example ships none: the run stops there on the missing
# ".wannier" (status 1), the expected end of this example.
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example quasiel-grids}"
echo "run-example: expected: quasiel < grids.in prints its options, grids and work shares, then stops in stage 1 (status 1, an error box) on the missing \".wannier\": this example ships no prepared data"
status=0
"$MPIEXEC" -n "$NPROC" "$BIN/quasiel" < grids.in > grids.out 2> grids.err || status=$?
# The other processes report the stop on their error stream: kept apart, it cannot cut a line
# of the report.
cat grids.out grids.err
echo "$status" > grids.status
if [ "$status" -eq 1 ] && grep -q 'missing input .*\.wannier"' grids.out; then
  echo "run-example: quasiel < grids.in built its options, grids and work shares (above) and stopped where expected: stage 1, for want of prepared data (gw-ch4 runs the whole chain)"
  exit 0
fi
echo "run-example: quasiel < grids.in ended with status $status, not at the expected stop (see $PWD/grids.out)"
[ "$status" -ne 0 ] || status=1
exit "$status"
