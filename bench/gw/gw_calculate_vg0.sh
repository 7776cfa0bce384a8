#!/usr/bin/env bash
# quasiprep's Coulomb kernel on 1 and 4 processes (bench_gw_calculate_vg0); each prints its
# seconds, its dgemm floor and the ratio. The "vgq" files it writes go to a scratch folder.
# Usage: bench/gw/gw_calculate_vg0.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
for np in 1 4; do
  echo "== $np process(es)"
  "$mpiexec" -n "$np" "$build/bench/bench_gw_calculate_vg0" | grep -E '^(calculate_vg0|floor|ratio)'
done
