#!/usr/bin/env bash
# The virtual atom halfway between silicon and aluminium (virtual), and silicon on a coarser mesh (interpolate).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example pseudo-mixing}"
# tool OUTPUT PROGRAM ARGS... [< answers]: a tool on one process, its report in OUTPUT.
tool() {
  local out=$1 program=$2 status=0
  shift 2
  "$MPIEXEC" -n 1 "$BIN/$program" "$@" > "$out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out"
    echo "run-example: $program $* stopped with status $status (see $PWD/$out)"
    exit "$status"
  fi
  echo "run-example: $program $* finished; output in $PWD/$out"
}
# Two Troullier-Martins norm-conserving atoms (local channel p), in unified format version 1.
run atomforge si.ncpp.in 1
run atomforge al.ncpp.in 1
tool potconve-si.out potconve Si.ncpp                # -> Si.ncpp.UPF
tool potconve-al.out potconve Al.ncpp                # -> Al.ncpp.UPF
tool virtual.out virtual < virtual.in                # x = 0.5 -> NewPseudo.UPF
mv NewPseudo.UPF SiAl.UPF
tool interpolate.out interpolate < interpolate.in    # dx = 0.02 -> NewPseudo.UPF
mv NewPseudo.UPF Si.remeshed.UPF
echo "run-example: the virtual atom in $PWD/SiAl.UPF, the re-meshed silicon in $PWD/Si.remeshed.UPF"
