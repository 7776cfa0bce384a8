#!/usr/bin/env bash
# spanrel: the interatomic distances of the diamond-silicon input before a calculation.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-distances}"
run spanrel si.distances.in 1
cat spanrel.out
