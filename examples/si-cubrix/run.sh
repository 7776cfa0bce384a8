#!/usr/bin/env bash
# Silicon at Gamma: the ground state, vibrax with the response densities, then cubrix's third derivatives of the energy.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-cubrix}"
# 12 Ry on a 16^3 grid keeps the 48 operations; the unshifted 4x4x4 k grid.
run tarvel si.scf.in
# The dynamical matrix at Gamma and the response densities of its patterns (fildrho = 'drhoG').
run vibrax si.ph.in
# d3 E / du du du at Gamma from those densities: si.d3.
run cubrix si.d3.in
