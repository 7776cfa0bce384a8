#!/usr/bin/env bash
# quasiprep's self-energy Lanczos basis per state (bench_gw_self_basis) on the fixture's cell and
# on the 64-atom silicon cell, each on 1 and 4 processes; each run prints its seconds, its floor
# (FFT pairs of the products and one dsyev per state) and the ratio. The scratch files go to a
# temporary folder.
# Usage: bench/gw/gw_self_basis.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
for cell in ch4 si64; do
  for np in 1 4; do
    echo "== $cell, $np process(es)"
    OPENBLAS_NUM_THREADS=1 "$mpiexec" -n "$np" "$build/bench/bench_gw_self_basis" "$cell"
  done
done
