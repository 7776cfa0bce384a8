#!/usr/bin/env bash
# The first-order energy shift of replacing one silicon atom's species (coreshift), with the crystal's total energies for that species changed by +-0.1 Ha in its local part (tarvel), a finite-difference check.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-coreshift}"
run tarvel si.scf.in
run coreshift si.shift.in
run tarvel six.scf.in
run tarvel siy.scf.in
echo "run-example: the shifts in $PWD/si.shift.out; the total energies in si.scf.out, six.scf.out, siy.scf.out"
