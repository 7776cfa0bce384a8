#!/usr/bin/env bash
# pathorn: the hop of the middle hydrogen of a linear H3 between its two outer atoms (climbing-image NEB).
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example h3-exchange}"
# Five images, the outer atoms held; the second end is the mirror image of the first.
run pathorn h3.path.in
cat h3.dat
# The first end point alone, for comparison with the path's first image.
run tarvel h3.end.in
echo "run-example: the profile in $PWD/h3.dat, the images in $PWD/h3.crd and $PWD/h3.xyz"
