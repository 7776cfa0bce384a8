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
# The optical frequency at Gamma from the force constants: with the acoustic sum rule,
# omega^2 = (C11 - C12) / M, C_ab the sum of Phi_xx(a, b) over the supercell (si.fc in
# Ry/bohr^2, M the silicon mass in atomic units of Ry).
awk 'NR == 1 {nc = $1 * $2 * $3; next}
  NF == 4 && !inb {i = $1; j = $2; a = $3; b = $4; left = nc; inb = 1; next}
  inb {if (i == 1 && j == 1) c[a, b] += $4; if (--left == 0) inb = 0}
  END {printf "optical frequency at Gamma from the force constants: %.1f cm-1\n",
    sqrt((c[1, 1] - c[1, 2]) / (28.0855 * 911.44424213227251)) * 109737.31568160}' si.fc
run vibrax si.ph.in
echo "the same frequency by linear response (vibrax):"
grep "freq (" si.ph.out | tail -1
echo "run-example: the force constants in $PWD/si.fc (Ry/bohr^2), the supercell inputs in $PWD/disp"
