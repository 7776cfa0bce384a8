#!/usr/bin/env bash
# K-edge spectrum of a model band: absorbix recomputes the cross section from a save file of constant Lanczos chains (make_save.awk), closed by the terminator.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example xanes-semicircle}"
awk -f make_save.awk
run absorbix plot.in
echo "run-example: cross section in $PWD/xanes.dat"
