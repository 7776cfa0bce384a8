#!/usr/bin/env bash
# The kernel tables of the non-local functionals: nonlocmake (vdW-DF, vdW_kernel_table) and nonlocmakeb (rVV10, rVV10_kernel_table) in this directory.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example vdw-tables}"
for program in nonlocmake nonlocmakeb; do
  status=0
  "$MPIEXEC" -n "$NPROC" "$BIN/$program" < /dev/null > "$program.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run-example: $program stopped with status $status (see $PWD/$program.out)"
    exit "$status"
  fi
  echo "run-example: $program finished"
done
head -7 vdW_kernel_table
echo "run-example: the tables in $PWD (vdW_kernel_table, rVV10_kernel_table)"
