#!/usr/bin/env bash
# Silicon band and density pictures: tarvel scf and bands along L-Gamma-X-U|K, bands (band file), dispdraw (xmgr data and PostScript band plot), gleaner (the density on the (110) plane) and densdraw (its contour page).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-plots}"
run tarvel si.scf.in
run gleaner si.pp_plane.in
run tarvel si.bands.in
run bands si.bandsx.in
# dispdraw: band file, energy window (eV), xmgr file, PostScript file, Fermi energy, tic step and
# reference energy (eV), one answer per line.
run_stdin dispdraw si.dispdraw.in
# densdraw: the plot file on the command line; PostScript file, logarithmic scale (n), levels
# (lowest, highest, number) on standard input.
"$MPIEXEC" -n 1 "$BIN/densdraw" si.rho.2d < si.densdraw.in > si.densdraw.out ||
  { echo "run-example: densdraw stopped (see $PWD/si.densdraw.out)"; exit 1; }
cat si.densdraw.out
echo "run-example: band plot in $PWD/si.bands.ps (data si.bands.xmgr), density contours in $PWD/si.rho.ps"
