#!/usr/bin/env bash
# Silicon at five lattice constants (tarvel), then eosfit: the fit of E(a) by the form "Birch 2nd order".
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-eos}"
# The answers of si.eosfit.in: lattice constants in bohr, an fcc cell (V = a^3/4), the
# form "Birch 2nd order", the input file of "a E" lines and the output table.
: > si.eos.dat
for a in 9.90 10.05 10.20 10.35 10.50; do
  sed "s/celldm(1) = 10.20/celldm(1) = $a/; s/prefix = 'si'/prefix = 'si_$a'/" si.scf.in > "si.$a.in"
  run tarvel "si.$a.in"
  awk -v a="$a" '/^!/ {e = $5} END {print a, e}' "si.$a.out" >> si.eos.dat
done
run_stdin eosfit si.eosfit.in
cat si.eos.table
echo "run-example: the fit in $PWD/si.eos.table and $PWD/si.eos.table.xml"
