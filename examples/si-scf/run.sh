#!/usr/bin/env bash
# The main job: the self-consistent ground state of diamond silicon (see the README).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-scf}"
run tarvel si.scf.in
