#!/usr/bin/env bash
# The valence density of silicon in its 4-atom cell along [001]: tarvel scf, gleaner (plot file and cube file), average (planar and macroscopic averages along z), layermean (planar average and layer charges of every state).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-density}"
run tarvel si.scf.in
run gleaner si.pp_rho.in
run_stdin average si.avg.in
run layermean si.layer.in
echo "run-example: density in $PWD/si.rho (plot file) and si.rho.cube; averages in si.avg.out; states by layer in si.layers"
