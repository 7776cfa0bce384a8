#!/usr/bin/env bash
# The Lanczos chains of excitor (build/bench/bench_gw_bse_lanczos, 100 steps per direction)
# against 300 applications of the excitonic Hamiltonian, on F1 (the CH4 of
# tests/data/gw/ch4 with its prepared files and the W of f3, the whole kernel) on each process
# count of NPS: one process uses the prepared files, others remake them with quasiprep and
# quasiel on as many processes.
# Usage: bench/gw/gw_bse_lanczos.sh [build folder] [NPS]   (MPIEXEC, default mpiexec.mpich; NPS
# default "1 4")
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
nps=${2:-1 4}
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
data=$src/tests/data/gw/ch4
dir=$(mktemp -d "${TMPDIR:-/tmp}/bench_bse_lanczos.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$data/make_save.sh" "$mpiexec" "$build/bin/tarvel" "$dir/save" > save.out 2>&1
for np in $nps; do
  mkdir "np$np" && cd "np$np"
  cp -r ../save/ch4.save .
  if [ "$np" -eq 1 ]; then
    cp "$data"/prep/ch4.* "$data"/f3/ch4-polaw.00000 "$data"/f3/ch4-polawd.00000 .
  else
    cp "$data/prep/prep.in" "$data/f3/quasiel.in" .
    "$mpiexec" -n "$np" "$build/bin/quasiprep" -i prep.in > prep.out 2>&1
    "$mpiexec" -n "$np" "$build/bin/quasiel" < quasiel.in > quasiel.out 2>&1
  fi
  printf '%s\n' "&inputbse" "  prefix = 'ch4', outdir = './', num_nbndv(1) = 4, numw_prod = 60," \
    "  dual_bse = 4.0, l_truncated_coulomb = .true., truncation_radius = 4.9," \
    "  l_lanczos = .true., nit_lcz = 100" / > bench.in
  "$mpiexec" -n "$np" "$build/bench/bench_gw_bse_lanczos" -i bench.in > bench.out 2> bench.err
  grep "^BENCH" bench.out
  cd ..
done
