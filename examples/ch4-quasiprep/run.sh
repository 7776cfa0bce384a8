#!/usr/bin/env bash
# Methane for the GW programs: the tarvel ground state at the Gamma point (10-bohr cube, 15 Ry, 8 bands), then quasiprep loading it, checking its plane waves and band energies, and running its driver from the last restart stage (restart_quasiel = 7: past every stage, so that it shows the loading and its checks alone; gw-ch4 runs the whole preparation).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example ch4-quasiprep}"
run tarvel ch4.scf.in
run quasiprep ch4.quasiprep.in 1
echo "run-example: quasiprep report in $PWD/ch4.quasiprep.out"
