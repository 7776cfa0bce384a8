#!/usr/bin/env bash
# Wannier functions of the silicon valence bands: tarvel scf, tarvel nscf on the full 4x4x4 grid, wannier90.x -pp, locilink (.mmn, .amn, .eig), wannier90.x (the bond-centred functions).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-wannier}"
command -v wannier90.x > /dev/null || { echo "run-example: si-wannier needs wannier90.x (apt-get install wannier90)"; exit 1; }
run tarvel si.scf.in
run tarvel si.nscf.in
wannier90.x -pp si                  # si.nnkp: the k points, their neighbours and the trial orbitals
run locilink si.locilink.in
wannier90.x si                      # si.wout: the centres and spreads of the Wannier functions
grep -A5 "Final State" si.wout
echo "run-example: Wannier90 files si.mmn, si.amn, si.eig and the report si.wout in $PWD"
