#!/usr/bin/env bash
# quasiprep's Coulomb matrix of the polarizability basis (bench_gw_wannier_uterms) on the
# fixture's cell and on the 64-atom silicon cell, each on 1 and 4 processes; each run prints its
# seconds, its dgemm floor and the ratio. The scratch files go to a temporary folder.
# Usage: bench/gw/gw_wannier_uterms.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
for cell in ch4 si64; do
  for np in 1 4; do
    echo "== $cell, $np process(es)"
    "$mpiexec" -n "$np" "$build/bench/bench_gw_wannier_uterms" "$cell"
  done
done
