#!/usr/bin/env bash
# Lorentzian core-hole broadening of one absorption line: absorbtune convolves a cross-section file made by make_spectrum.awk.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example spectrum-broadening}"
awk -f make_spectrum.awk > line.dat
run absorbtune broaden.in 1
echo "run-example: broadened spectrum in $PWD/line.dat.convoluted"
