#!/usr/bin/env bash
# The bare perturbation on the bands (dvqpsi_us, dvqpsi_us_only) and the local and non-local
# response terms of the dynamical matrix (drhodvloc, drhodvnl) at q = 0 of a saved tarvel run of
# diamond silicon (GTH, LDA, 16 Ry, 2x2x2 grid, one atom moved off its site) through
# response_terms_probe, against central differences of the Hamiltonian and of the local forces,
# on one process, on "-n 4 -nk 2" and on "-n 2 -nb 2"; the same save made noncollinear (no
# magnetization) on one process and on "-n 4 -nk 2" (a fresh directory).
# Usage: check_response_terms.sh MPIEXEC TARVEL PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 probe=$3 example=$4
make_work response_terms
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
si_scf_input scf.in 16.0 "2 2 2 0 0 0" "0.01  0.00  -0.005"
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2> scf.err || {
  fail "tarvel ended with status $?"
  cat scf.err
  finish
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }
run() { # NAME PREFIX NP [ARGS]
  local name=$1 prefix=$2 np=$3
  shift 3
  PROBE_OUTDIR=./out/ PROBE_PREFIX=$prefix "$mpiexec" -n "$np" "$probe" "$@" < /dev/null \
    > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 0 ] || { fail "$name: probe ended with status $status"; cat "$name.out" "$name.err"; }
  grep '^PROBE' "$name.out" | sed "s/^/$name /"
  # Central differences with delta = 1e-4 bohr: errors of order 1e-8 of the largest element.
  for term in dvq nl loc dvnl; do
    local size
    size=$(value "$name" "size_$term")
    above "$name: $term is not empty" "$size" 1e-3
    below "$name: $term against differences" "$(value "$name" "dev_$term")" \
      "$(awk -v s="$size" 'BEGIN {print 1e-6 * s}')"
  done
}
sed -e "s/prefix = 'si'/prefix = 'sinc'/" -e "s/input_dft = 'PZ'/input_dft = 'PZ', noncolin = .true./" \
  scf.in > nc.in
"$mpiexec" -n 1 "$tarvel" -i nc.in < /dev/null > nc.out 2> nc.err || {
  fail "noncollinear tarvel ended with status $?"
  cat nc.err
  finish
}
run serial si 1
run pools si 4 -nk 2
run bands si 2 -nb 2
run nc_serial sinc 1
run nc_pools sinc 4 -nk 2
finish "PASS"
