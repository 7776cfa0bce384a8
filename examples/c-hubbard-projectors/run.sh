#!/usr/bin/env bash
# Hubbard projectors of diamond carbon from its bands: tarvel scf with U on the 2p shell (a vanishing U), maxorb (the six bands rotated into orthonormal projectors of 2p character), tarvel again reading them (U_projection_type = 'file').
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example c-hubbard-projectors}"
run tarvel c.scf.in
# maxorb writes one projector file per process (out/c.hub1, out/c.hub2): the run that reads them
# uses the same prefix, scratch directory and process layout.
run maxorb c.maxorb.in
run tarvel c.file.in
echo "run-example: projectors in $PWD/out/c.hub*, overlaps in c.pp*; the run on them in c.file.out"
