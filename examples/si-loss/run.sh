#!/usr/bin/env bash
# The loss function of silicon at q = (0.1, 0, 0) 2 pi/a: tarvel for the ground state (8x8x8 mesh), lossmere for the Lanczos chain (its own bands at k and k+q first), echoplot for -Im 1/eps and the f-sum rule.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-loss}"
run tarvel si.scf.in
run lossmere si.lossmere.in
run echoplot si.echoplot.in 1
echo "run-example: the loss function in $PWD/si.plot_eps.dat"
