#!/usr/bin/env bash
# AlAs at Gamma: the phonons with the dielectric tensor and effective charges, the infrared analysis with LO-TO splitting, and the same splitting from force constants.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example alas-dielectric}"
run tarvel alas.scf.in
# The dynamical matrix at Gamma with epsilon and Z* (alas.dynG).
run vibrax alas.ph.in
# Frequencies, infrared intensities and the permittivity, with the LO-TO term along x.
run gammavib alas.gammavib.in 1
# The force constants of the 1x1x1 grid of this one matrix, and phondisp at Gamma approached
# along x (the LO-TO term) and at 0.1 (2 pi/a) along x.
run realfold alas.realfold.in 1
run phondisp alas.phondisp.in 1
