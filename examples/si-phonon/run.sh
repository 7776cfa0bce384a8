#!/usr/bin/env bash
# The silicon ground state, then vibrax at Gamma and at X.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-phonon}"
run tarvel si.scf.in
run vibrax si.ph.in
grep "freq (" si.ph.out | head -6
run vibrax si.phX.in
grep "freq (" si.phX.out | head -6
echo "run-example: dynamical matrices in $PWD/si.dynG and $PWD/si.dynX"
