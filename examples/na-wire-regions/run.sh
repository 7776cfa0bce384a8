#!/usr/bin/env bash
# The region data file of a one-atom Na wire: tarvel saves the ground state, ballistra cuts it into
# slabs, computes the slab potentials and the nonlocal orbitals and writes na_wire.l.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example na-wire-regions}"
run tarvel na.scf.in
run ballistra na.cond.in
echo "run-example: region data file $PWD/na_wire.l"
