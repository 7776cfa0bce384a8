#!/usr/bin/env bash
# routeblend: a converged five-image path of the linear H3 hop re-meshed onto nine images, and the
# path search continued from it.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example h3-remesh}"
# Five images, climbing image (the h3-exchange path).
run pathorn h3.path.in
cp h3.path h3_5.path
# Nine images equally spaced in path length between the old first and last images: the restart
# file h3.path is rewritten.
run_stdin routeblend h3.remesh.in
cp h3.path h3_9.path
# The search continued on nine images from the re-meshed file (restart_mode = 'restart').
run pathorn h3.restart.in
echo "run-example: the re-meshed path in $PWD/h3_9.path, the nine-image profile in $PWD/h3.dat"
