#!/usr/bin/env bash
# Silicon for BerkeleyGW: tarvel scf (12 Ry, 4x4x4 grid, 8 bands), then exportria writes the wavefunction, density, exchange-correlation and self-consistent potential files and the exchange-correlation potential at G = 0.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-bgw}"
run tarvel si.scf.in
run exportria si.bgw.in
echo "run-example: WFN, RHO, VXC, VSC and vxc0.dat in $PWD/out"
