#!/usr/bin/env bash
# Silicon for outside codes: tarvel scf (12 Ry, 2x2x2 grid, 8 bands), then exportra writes the GW files and the absorption spectra, spillway the export directory, gridspill the bands on the real-space grid, and dataswap turns the density files textual and back.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-gw-files}"
run tarvel si.scf.in
run_stdin exportra si.gw.in 2
run spillway si.export.in
run gridspill si.grid.in
run dataswap si.swap.in
run dataswap si.back.in
echo "run-example: QPLDA, matrixelements and eps*.dat in $PWD, out/si.export, out/si.wfc_r1, textual/ and binary/"
