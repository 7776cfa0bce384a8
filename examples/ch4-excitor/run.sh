#!/usr/bin/env bash
# Methane for the Bethe-Salpeter program (see docs/programs/excitor.md): the tarvel ground state
# at the Gamma point (10-bohr cube, 15 Ry, 8 bands), quasiprep from scratch (the localized
# orbitals, the Coulomb kernel "vgq" of each process and a polarizability basis of the plane
# waves up to 2 Ry; lanczos_restart = 2 starts the Lanczos bases at the self-energy ones and
# skips stages 3 to 5, whose wings of the dielectric matrix would need the head program),
# quasiprep again for the Bethe-Salpeter files (restart_quasiel = 7, l_bse), and
# excitor on them: it loads the run, prints its summary and the Kohn-Sham energies, builds the
# valence and conduction states and takes the default route with the kernel D + 2X - V (l_tdhf:
# this example makes no screened interaction): the four lowest excitons by conjugate gradients (a
# threefold level and the next),
# their strengths along x, y, z, the absorption files and the density of excitonic states.
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example ch4-excitor}"
run tarvel ch4.scf.in
run quasiprep ch4.prep.in
run quasiprep ch4.bse-files.in
status=0
"$MPIEXEC" -n "$NPROC" "$BIN/excitor" -i ch4.excitor.in < /dev/null > ch4.excitor.out \
  2> ch4.excitor.err || status=$?
# The other processes report the stop on their error stream: kept apart, it cannot cut a line
# of the report.
cat ch4.excitor.out ch4.excitor.err
echo "$status" > excitor.status
if [ "$status" -eq 0 ] && grep -q "BSE COMPLETED" ch4.excitor.out; then
  echo "run-example: excitor -i ch4.excitor.in found its excitons and wrote the absorption files"
  exit 0
fi
echo "run-example: excitor -i ch4.excitor.in ended with status $status (see $PWD/ch4.excitor.out)"
[ "$status" -ne 0 ] || status=1
exit "$status"
