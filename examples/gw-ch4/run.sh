#!/usr/bin/env bash
# Methane through the three GW programs (see docs/programs/quasiel.md): the tarvel ground state at the Gamma point (10-bohr cube, 15 Ry, 8 bands), quasiprep preparing 4 occupied and 2 empty states (localized orbitals, a polarizability basis of the plane waves up to 2 Ry, the Lanczos chains, the interaction truncated at 4.9 bohr), and quasiel stages 1 to 7: the exchange self-energy, the polarizability, W, Sigma_c on imaginary time and frequency, its three-pole fit and the quasi-particle energies, with settings converged to about 0.02 eV (docs/programs/quasiel.md, "Converging a GW run").
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example gw-ch4}"
run tarvel ch4.scf.in
run quasiprep ch4.prep.in
status=0
"$MPIEXEC" -n "$NPROC" "$BIN/quasiel" < ch4.quasiel.in > ch4.quasiel.out 2> ch4.quasiel.err ||
  status=$?
# The other processes report on their error stream: kept apart, it cannot cut a line of the
# report.
cat ch4.quasiel.out
echo "$status" > quasiel.status
if [ "$status" -ne 0 ]; then
  cat ch4.quasiel.err
  echo "run-example: quasiel < ch4.quasiel.in stopped with status $status (see $PWD/ch4.quasiel.out)"
  exit "$status"
fi
echo "run-example: quasiel < ch4.quasiel.in finished; the quasi-particle energies are in $PWD/ch4.quasiel.out and ch4-bands.dat"
