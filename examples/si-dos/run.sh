#!/usr/bin/env bash
# Silicon densities of states: tarvel scf, an nscf run on an 8x8x8 grid with tetrahedra, levelcount (DOS) and orbitcast (projections on the atomic s and p orbitals, projected DOS).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-dos}"
run tarvel si.scf.in
run tarvel si.nscf.in
run levelcount si.dos.in
run orbitcast si.pdos.in
echo "run-example: DOS in $PWD/si.dos, projected DOS in $PWD/si.pdos_tot and $PWD/si.pdos_atm*"
