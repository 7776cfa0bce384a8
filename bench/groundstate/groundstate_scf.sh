#!/usr/bin/env bash
# Runs the SCF benchmark on both silicon cells on 1 and 4 processes and prints the figures of
# each run (the full outputs, with the timer reports, go to bench_groundstate_scf_<atoms>_<np>.out
# in the current folder). Usage: bench/groundstate/groundstate_scf.sh [build folder]
set -euo pipefail
build=${1:-build}
bench=$build/bench/bench_groundstate_scf
for atoms in 8 64; do
  for np in 1 4; do
    out=bench_groundstate_scf_${atoms}_${np}.out
    "${MPIEXEC:-mpiexec.mpich}" -n "$np" "$bench" "$atoms" > "$out" 2>&1
    grep -A2 'SCF benchmark' "$out"
  done
done
