#!/usr/bin/env bash
# The all-electron carbon atom in the local-density approximation (atomforge, iswitch=1).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example atom-carbon}"
run atomforge c.ae.in 1
echo "run-example: the radial functions in $PWD/c.wfc"
