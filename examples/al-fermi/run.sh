#!/usr/bin/env bash
# The Fermi surface of aluminium: tarvel scf, an nscf run on a 16x16x16 grid, surfacer (a BXSF file for XCrySDen).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example al-fermi}"
run tarvel al.scf.in
run tarvel al.nscf.in
run surfacer al.fs.in
echo "run-example: Fermi surface in $PWD/al_fs.bxsf (xcrysden --bxsf al_fs.bxsf)"
