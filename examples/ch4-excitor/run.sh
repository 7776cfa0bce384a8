#!/usr/bin/env bash
# Methane for the Bethe-Salpeter program (see docs/programs/excitor.md): the tarvel ground state
# at the Gamma point (10-bohr cube, 15 Ry, 8 bands), quasiprep from scratch (the localized
# orbitals, the Coulomb kernel "vgq" of each process and a polarizability basis of the plane
# waves up to 2 Ry; lanczos_restart = 4 skips the Lanczos bases, and the run then stops, status
# 1, in stage 3 for want of the head program's wings, which this example does not make),
# quasiprep again for the Bethe-Salpeter files (restart_quasiel = 7, l_bse), and
# excitor on them: it loads the run, prints its summary and the Kohn-Sham energies, builds the
# valence and conduction states and takes the default route with the kernel D + 2X - V (l_tdhf:
# this example makes no screened interaction): the two lowest excitons by conjugate gradients,
# their strengths along x, y, z, the absorption files and the density of excitonic states.
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example ch4-excitor}"
run tarvel ch4.scf.in
status=0
"$MPIEXEC" -n "$NPROC" "$BIN/quasiprep" -i ch4.prep.in < /dev/null > ch4.prep.out 2> ch4.prep.err ||
  status=$?
echo "run-example: quasiprep -i ch4.prep.in ended with status $status (see $PWD/ch4.prep.out)"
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
