#!/usr/bin/env bash
# Si8 in its simple-cubic cell with swirl (see docs/programs/swirl.md): random wavefunctions,
# damped electron dynamics at fixed ions until the fictitious kinetic energy and the energy change
# fall below their thresholds, then the final restart, the averages and the timer report.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example swirl-si8}"
run swirl si8.cp.in
