#!/usr/bin/env bash
# multarvel: two ground-state calculations side by side in one job, one per image: diamond silicon
# at its equilibrium lattice parameter (si_0.in, the si-scf input) and expanded by 2 % (si_1.in).
# Each image reports to si_N.out and works in out_N/.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-images}"
"$MPIEXEC" -n "$NPROC" "$BIN/multarvel" -ni 2 -i si < /dev/null 2>&1 | tee multarvel.log
grep '^!' si_0.out si_1.out
echo "run-example: multarvel finished; the reports in $PWD/si_0.out and $PWD/si_1.out"
