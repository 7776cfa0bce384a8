#!/usr/bin/env bash
# Si8 in its simple-cubic cell with swirl (see docs/programs/swirl.md): random wavefunctions,
# damped electron dynamics at fixed ions until the fictitious kinetic energy and the energy change
# fall below their thresholds, then the final restart, the averages and the timer report; then
# tarvel at the Gamma point on the same cell, whose total energy (Ry) is twice swirl's (Ha).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example swirl-si8}"
run swirl si8.cp.in
run tarvel si8.pw.in
awk '/total energy = .* Hartree a.u./ {e = $4} END {printf "swirl: twice the total energy %.8f Ry\n", 2 * e}' si8.cp.out
awk '/^!/ {e = $5} END {printf "tarvel at Gamma: total energy %.8f Ry\n", e}' si8.pw.out
