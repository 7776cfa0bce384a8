#!/usr/bin/env bash
# Carbon K edge of diamond: tarvel scf (the absorbing atom a species of its own), then absorbix with the reconstruction data of the pseudopotential and a hydrogen-like 1s core orbital (core.awk), for the polarizations x and (1,1,1).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example diamond-xanes}"
awk -f core.awk C_nc_pz.UPF
run tarvel c.scf.in
run absorbix xanes_x.in
mv xanes.dat xanes_x.dat
run absorbix xanes_111.in
mv xanes.dat xanes_111.dat
echo "run-example: cross sections in $PWD/xanes_x.dat and $PWD/xanes_111.dat"
