#!/usr/bin/env bash
# Viewer files of a short swirl run (see docs/programs/swirlpost.md): Si8 with one atom displaced,
# 20 steps with Verlet ions; swirlpost writes the last structure with the density (si8.xsf, on a
# 12 x 12 x 12 grid) and si8.pdb, then the four trajectory frames with their forces as an
# animation of a 2 x 2 x 1 supercell (si8-anim.axsf). Open them in xcrysden.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example swirlpost-si8}"
run swirl si8.cp.in
run swirlpost si8.pp.in 1
run swirlpost si8.anim.in 1
echo "run-example: viewer files si8.xsf, si8.pdb, si8-anim.axsf and si8-anim.pdb in $PWD"
