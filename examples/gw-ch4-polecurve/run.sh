#!/usr/bin/env bash
# Methane's self-energy refitted by polecurve (see docs/programs/polecurve.md): the tarvel ground state at the Gamma point, quasiprep, quasiel stages 1 to 7 as in gw-ch4 (three poles), then polecurve on quasiel's fit files, once with the run's own fit options and once with four poles.
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example gw-ch4-polecurve}"
run tarvel ch4.scf.in
run quasiprep ch4.prep.in
# mpi_run PROGRAM INPUT NAME: the report in NAME.out, the exit status in NAME.status. The other
# processes report on their error stream (NAME.err), kept apart so that it cannot cut a line of
# the report.
mpi_run() {
  local status=0
  "$MPIEXEC" -n "$NPROC" "$BIN/$1" < "$2" > "$3.out" 2> "$3.err" || status=$?
  cat "$3.out"
  echo "$status" > "$3.status"
  if [ "$status" -ne 0 ]; then
    cat "$3.err"
    echo "run-example: $1 < $2 stopped with status $status (see $PWD/$3.out)"
    exit "$status"
  fi
}
mpi_run quasiel ch4.quasiel.in ch4.quasiel
mpi_run polecurve ch4.quasiel.in ch4.same
mpi_run polecurve ch4.refit.in ch4.refit
echo "run-example: quasiel's table in $PWD/ch4.quasiel.out, polecurve's in ch4.same.out and ch4.refit.out"
