#!/usr/bin/env bash
# Silicon through BerkeleyGW's files and back: tarvel scf (12 Ry, 4x4x4 grid, 8 bands), exportria writes WFN and RHO, importria reads them back into out/si.save, and tarvel restarted from the imported wavefunctions and density converges at once.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-bgw-import}"
run tarvel si.scf.in
run exportria si.bgw.in
run importria si.import.in
run tarvel si.restart.in
echo "run-example: out/si.save rewritten from out/WFN and out/RHO"
