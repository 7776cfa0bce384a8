#!/usr/bin/env bash
# The dielectric function of silicon in the independent-particle approximation: tarvel scf, an nscf run on the full 6x6x6 grid without symmetry, epsilon.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-epsilon}"
run tarvel si.scf.in
run tarvel si.nscf.in
run epsilon si.eps.in
echo "run-example: epsr.dat, epsi.dat, eels.dat, ieps.dat in $PWD"
