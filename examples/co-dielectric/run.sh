#!/usr/bin/env bash
# CO in a box: the Gamma-only ground state, then vibragrad's dielectric tensor, polarizability and Born effective charges, and the vibrations at Gamma.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example co-dielectric}"
# GTH LDA carbon and oxygen, 50 Ry, a 16-bohr box, K_POINTS gamma (the representation vibragrad needs).
run tarvel co.scf.in
# The response to a field along x, y and z by conjugate gradients (trans = .false.).
run vibragrad co.vg.in
# The response to the displacements of the oxygen (the carbon's columns from the acoustic sum
# rule): the frequencies and the dynamical-matrix file co.dyn.
run vibragrad co.ph.in
