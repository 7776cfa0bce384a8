#!/usr/bin/env bash
# Excitations of H2: tarvel for the ground state with empty bands, echoeig for the lowest
# excitation energies by the Davidson method, echorec and echoplot for the peaks of chi.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example h2-excitations}"
run tarvel h2.scf.in
# The Davidson iteration: the four lowest excitations, their strengths in h2.eigen and the
# broadened absorption in h2.plot.
run echoeig h2.echoeig.in
# The same excitations as peaks of the polarizability: three Lanczos chains and a fine grid.
run echorec h2.echorec.in
run echoplot h2.echoplot.in 1
echo "run-example: excitations in $PWD/h2.eigen, chi in $PWD/h2.plot_chi.dat"
