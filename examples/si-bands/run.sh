#!/usr/bin/env bash
# Silicon bands along L-Gamma-X-U|K: tarvel scf, tarvel bands, then bands (band file, plot file, symmetry labels).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-bands}"
run tarvel si.scf.in
run tarvel si.bands.in
run bands si.bandsx.in
echo "run-example: bands in $PWD/si.bands.dat (energies in eV; si.bands.dat.gnu for gnuplot: path length in 2 pi/alat, energies in Ry; si.bands.dat.rap: symmetry labels)"
