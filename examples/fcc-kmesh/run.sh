#!/usr/bin/env bash
# meshgen: the irreducible points of the 4x4x4 mesh of the fcc lattice, unshifted and shifted.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example fcc-kmesh}"
# The answers: the Bravais lattice (2, fcc), the output file, the mesh, the shifts, "write all k".
run_stdin meshgen fcc.mesh.in
cat fcc.k444
run_stdin meshgen fcc.mesh-shifted.in
cat fcc.k444s
echo "run-example: the k-point lists in $PWD/fcc.k444 and $PWD/fcc.k444s, the lattice and folding in $PWD/info"
