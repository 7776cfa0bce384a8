#!/usr/bin/env bash
# Silicon phonons on a 2x2x2 q grid, force constants, the dispersion, the DOS and free energy, the star of X, transport blocks.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-dispersion}"
run tarvel si.scf.in
# The dynamical matrices of the three stars of the grid (Gamma, L, X): si.dyn1 ... si.dyn3,
# and the list of the grid, si.dyn0.
run vibrax si.ph.in
# Real-space force constants (si.fc), the dispersion along Gamma-X-W-L (si.freq, si.freq.gp).
run realfold si.realfold.in 1
run phondisp si.phondisp.in
# The density of states on an 8x8x8 grid (tetrahedra, 0.25 cm-1 bins) and the harmonic free energy.
run phondisp si.dos.in
run_stdin harmfree si.harmfree.in
# The same 8x8x8 grid as a plain list of its 512 points (crystal coordinates): si.grid.freq.
{
  printf "&input\n  flfrc = 'si.fc', asr = 'simple', flfrq = 'si.grid.freq', q_in_cryst_coord = .true.\n/\n512\n"
  for i in 0 1 2 3 4 5 6 7; do for j in 0 1 2 3 4 5 6 7; do for k in 0 1 2 3 4 5 6 7; do
    echo "$i $j $k" | awk '{printf " %.6f %.6f %.6f\n", $1 / 8, $2 / 8, $3 / 8}'
  done; done; done
} > si.grid.in
run phondisp si.grid.in 1
# The star of X regenerated from its first matrix (si.dyn3.star).
"$MPIEXEC" -n 1 "$BIN/symfold" si.dyn3 si.dyn3.star < /dev/null 2>&1 | tee si.symfold.out
echo "run-example: symfold si.dyn3 finished; output in $PWD/si.symfold.out"
# Principal-layer force-constant blocks along x for a transport code: from the dynamical
# matrices (vibrapass) and from the force constants it writes (vibrastep). vibrapass's file holds
# only the blocks of the constants; vibrastep reads a cell header and the grid line before them,
# here those of realfold's file (si.step.fc).
run vibrapass si.vibrapass.in
{ awk '{print} /^ *[FT] *$/ {f = 1; next} f && NF == 3 && $1 ~ /^[0-9]+$/ {exit}' si.fc; cat si.lead.fc; } > si.step.fc
run vibrastep si.vibrastep.in
