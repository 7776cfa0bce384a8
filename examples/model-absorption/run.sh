#!/usr/bin/env bash
# Absorption spectrum of a model with one transition per direction: echoplot on Lanczos coefficient files made by make_chains.awk.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example model-absorption}"
awk -f make_chains.awk
run echoplot model.echoplot.in
echo "run-example: susceptibility and absorption in $PWD/model.plot_chi.dat"
