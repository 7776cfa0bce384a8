#!/usr/bin/env bash
# Silicon with one atom displaced from its diamond site: positions and cell relaxed together
# (BFGS, calculation = 'vc-relax'); the first atom is held fixed.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-relax}"
run tarvel si.relax.in
