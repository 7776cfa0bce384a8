#!/usr/bin/env bash
# The bare third-derivative terms of cubrix on a saved tarvel run of diamond silicon (GTH, LDA,
# 16 Ry, 2x2x2 grid, one atom moved off its site) through d3_bare_probe, in a fresh directory:
# d3vrho against central differences of the local and non-local dynamical matrix with the bands
# and the density held fixed (1e-6 Ry/bohr^3), blocks of one atom only, symmetric in its three
# indices; d0rhod2v and dqrhod2v, with the density and the occupied bands as the responses,
# against the local plus twice the non-local dynamical matrix (1e-10); one process and
# "-n 4 -nk 2" give the same tensor to 1e-12.
# Usage: check_d3_bare.sh MPIEXEC TARVEL PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 probe=$3 example=$4
make_work d3_bare
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
si_scf_input scf.in 16.0 "2 2 2 0 0 0" "0.01  0.00  -0.005"
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2> scf.err || {
  fail "tarvel ended with status $?"
  cat scf.err
  finish
}
run() { # NAME TENSOR NP [ARGS]
  local name=$1 tensor=$2 np=$3
  shift 3
  PROBE_OUTDIR=./out/ PROBE_PREFIX=si PROBE_TENSOR=$tensor \
    "$mpiexec" -n "$np" "$probe" "$@" < /dev/null > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 0 ] || { fail "$name: probe ended with status $status"; cat "$name.out" "$name.err"; }
  grep '^PROBE' "$name.out" | sed "s/^/$name /"
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }
checks() { # NAME
  below "$1: d3vrho - differences of dynmat_us" "$(value "$1" dev_vrho)" 1e-6
  above "$1: d3vrho is not empty" "$(value "$1" size_vrho)" 1e-2
  below "$1: d3vrho outside the blocks of one atom" "$(value "$1" offblock_vrho)" 0
  below "$1: d3vrho symmetric" "$(value "$1" perm_vrho)" 1e-10
  below "$1: d3dyn_aux1 is the term" "$(value "$1" aux1_dev)" 0
  below "$1: d0rhod2v - local + 2 non-local dynamical matrix" "$(value "$1" dev_d0)" 1e-10
  below "$1: dqrhod2v - local + 2 non-local dynamical matrix" "$(value "$1" dev_dq)" 1e-10
  above "$1: the second-derivative matrix is not empty" "$(value "$1" size_d2v)" 1e-2
}
run one t1.txt 1
checks one
run pools t4.txt 4 -nk 2
checks pools
awk 'NR == FNR {a[FNR] = $0; next} {split(a[FNR], x, " "); d = x[1] - $1; if (d < 0) d = -d;
     if (d > m) m = d; d = x[2] - $2; if (d < 0) d = -d; if (d > m) m = d}
     END {print m + 0; exit !(FNR > 0 && m <= 1e-12)}' t1.txt t4.txt ||
  fail "the tensors of one process and of 4 processes in 2 pools differ"
finish PASS
