#!/usr/bin/env bash
# Projections of the silicon states on atomic orbitals and their tools: tarvel scf (4x4x4 grid with Gamma), orbitcast (projections, projected DOS), orbtotal (sum of the atomic files), fragproj (the states on the valence states through the orbitals), weightdraw (s- and p-like band points), structview (XSF of the input).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-projections}"
run tarvel si.scf.in
run orbitcast si.pdos.in
# orbtotal: the projected DOS of every atomic orbital summed (messages on standard error).
"$MPIEXEC" -n 1 "$BIN/orbtotal" si.pdos_atm* > si.pdos_sum || { echo "run-example: orbtotal stopped"; exit 1; }
echo "run-example: orbtotal finished; sum in $PWD/si.pdos_sum"
# fragproj: here the "fragment" is the crystal itself, its four valence bands the fragment states.
run_stdin fragproj si.fragproj.in
# weightdraw reads the band listing of the tarvel report: a line "nbnd nks", then the k blocks.
nks=$(awk '/number of k points=/ {print $5; exit}' si.scf.out)
{ echo "8 $nks"
  awk '/End of self-consistent calculation/ {on = 1; next}
       on && /(highest occupied|the Fermi energy)/ {exit}
       on' si.scf.out; } > si.bandlist
run_stdin weightdraw si.weight-p.in
run_stdin weightdraw si.weight-s.in
# structview reads the lattice and the atoms (its own short &system group and ATOMIC_POSITIONS)
# and writes the XSF file on standard output.
"$MPIEXEC" -n 1 "$BIN/structview" < si.struct.in > si.xsf || { echo "run-example: structview stopped"; exit 1; }
echo "run-example: projected DOS in $PWD/si.pdos_tot, si.pdos_atm* and si.pdos_sum; fragment DOS si.mopdos*; weighted bands si.weight-*.dat; structure si.xsf"
