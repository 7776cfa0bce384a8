#!/usr/bin/env bash
# Methane for the GW programs: the tarvel ground state at k = Gamma without the Gamma-point tricks (10-bohr cube, 15 Ry, 8 bands), vibrax's eps_inf without local fields, then head: the head and the wings of the dielectric matrix on 11 imaginary frequencies up to 200 Ry.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example head-ch4}"
run tarvel ch4.scf.in
run vibrax ch4.field.in
run head ch4.head.in
echo "run-example: the head in $PWD/_ph0/ch4.head, the wings in $PWD/_ph0/ch4.e_head"
