#!/usr/bin/env bash
# Four sp3 hybrids of a silicon atom built from the valence bands: tarvel scf (the full 3x3x3 grid, no symmetry), locorb (the hybrids, their occupations and Hamiltonian, bands from it) and locdraw (the first hybrid summed over the supercell of the grid, OpenDX files).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-hybrids}"
# locorb reads the wavefunctions the run left in its scratch files, one per process: the run is
# made on the single process locorb and locdraw run on.
run tarvel si.scf.in 1
run locorb si.locorb.in 1
run locdraw si.locdraw.in 1
echo "run-example: Hamiltonian in $PWD/hamilt, bands wannier_bands.dat (original_bands.dat), the first hybrid in wannier.plot.dx, the atoms in atoms.plot.dx"
