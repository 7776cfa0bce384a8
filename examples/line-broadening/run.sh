#!/usr/bin/env bash
# Lorentzian core-hole broadening of one absorption line: absorbtune convolves a cross-section file made by make_line.awk.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example line-broadening}"
awk -f make_line.awk > line.dat
run absorbtune broaden.in 1
echo "run-example: broadened spectrum in $PWD/line.dat.convoluted"
