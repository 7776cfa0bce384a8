#!/usr/bin/env bash
# Wannier functions of H2O from stored overlaps (see docs/programs/swirlloc.md). fort.38 holds
# the overlap matrices of the four occupied states of H2O in a 12-bohr box along the three axes,
# as swirl dumps them in Wannier mode 2 (calwf = 2) from its converged ground state (GTH oxygen
# and hydrogen, 25 Ry; the states not localised). swirlloc localises them by damped dynamics of
# the rotation: the spreads in fort.24 (square angstrom), the centres in fort.26 (angstrom), the
# average spread in fort.51, the rotation in fort.39.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example swirlloc-h2o}"
run_stdin swirlloc h2o.loc.in
cat fort.24 fort.26
echo "run-example: spreads fort.24, centres fort.26, average spread fort.51, rotation fort.39 in $PWD"
