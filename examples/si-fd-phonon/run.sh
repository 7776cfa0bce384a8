#!/usr/bin/env bash
# Silicon force constants by finite displacements: stepwise, tarvel on each 2x2x2 supercell, finiforce; vibrax at Gamma to compare.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-fd-phonon}"
run tarvel si.scf.in
run stepwise si.stepwise.in 1
# Each generated input (the undisplaced supercell disp.0.0.0.in and one per independent
# displacement) computed by tarvel; its forces, one line an atom in Ry/bohr, go to the file of
# the input's name without ".in".
(
  cd disp
  for input in disp.*.in; do
    run tarvel "$input"
    awk '/Forces acting on atoms/ {on = 1; next} on && /atom .* force =/ {print $(NF - 2), $(NF - 1), $NF; n++}
      on && n && !/force =/ {exit}' "${input%.in}.out" > "${input%.in}"
  done
)
run finiforce si.finiforce.in 1
run vibrax si.ph.in
grep "freq (" si.ph.out
echo "run-example: the force constants in $PWD/si.fc (Ry/bohr^2), the supercell inputs in $PWD/disp"
