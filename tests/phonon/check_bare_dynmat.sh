#!/usr/bin/env bash
# The bare dynamical matrix at q = 0 of a saved tarvel run of diamond silicon (GTH, LDA, 16 Ry,
# 2x2x2 grid, one atom moved off its site) through bare_dynmat_probe, in a fresh directory:
# dynmat_us and the whole bare part against central differences of the ground-state forces with
# the bands and the density held fixed (1e-6 Ry/bohr^2), Hermitian; the older driver dynmat0
# the same to the last bit, for every mode and for a single-mode run; saved as representation 0
# ("dynmat.1.0.xml"), read back by a second run that does not recompute it; one process and
# "-n 4 -nk 2" give the same matrix to 1e-12.
# Usage: check_bare_dynmat.sh MPIEXEC TARVEL PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 probe=$3 example=$4
make_work bare_dynmat
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
cat > scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 16.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-14
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.01  0.00  -0.005
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2> scf.err || {
  fail "tarvel ended with status $?"
  cat scf.err
  finish
}
run() { # NAME MODE PHDIR MATRIX NP [ARGS]
  local name=$1 mode=$2 phdir=$3 matrix=$4 np=$5
  shift 5
  PROBE_OUTDIR=./out/ PROBE_PREFIX=si PROBE_MODE=$mode PROBE_PHDIR=$phdir PROBE_MATRIX=$matrix \
    "$mpiexec" -n "$np" "$probe" "$@" < /dev/null > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 0 ] || { fail "$name: probe ended with status $status"; cat "$name.out" "$name.err"; }
  grep '^PROBE' "$name.out" | sed "s/^/$name /"
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }

mkdir -p ph1 ph4
run first first ./ph1/ m1.txt 1
below "dynmat_us - differences of force_lc + force_us" "$(value first dev_us)" 1e-6
above "dynmat_us is not empty" "$(value first size_us)" 1e-2
below "bare part - differences of the forces with force_ew" "$(value first dev_bare)" 1e-6
above "bare part is not empty" "$(value first size_bare)" 1e-2
below "bare part Hermitian" "$(value first herm)" 1e-12
below "older dynmat0 - dynmat0_new" "$(value first older_dev)" 0
below "older dynmat0 - dynmat0_new, one mode" "$(value first older_single_dev)" 0
above "single-mode bare part is not empty" "$(value first single_size)" 1e-2
below "dyn_rec is the bare part" "$(value first rec_dev)" 0
above "representation 0 done" "$(value first done0)" 0.5
above "saved" "$(value first saved)" 0.5
[ -f ph1/si.phsave/dynmat.1.0.xml ] || fail "ph1/si.phsave/dynmat.1.0.xml is missing"

run again again ./ph1/ m1.txt 1
below "read back" "$(value again read_status)" 0
above "representation 0 found done" "$(value again done0)" 0.5
below "dynmat0_new recomputed or rewrote" "$(value again touched)" 0
below "saved matrix - first run's" "$(value again rec_dev)" 1e-15

run pools first ./ph4/ m4.txt 4 -nk 2
below "dynmat_us - differences, 4 processes in 2 pools" "$(value pools dev_us)" 1e-6
awk 'NR == FNR {a[FNR] = $0; next} {split(a[FNR], x, " "); d = x[1] - $1; if (d < 0) d = -d;
     if (d > m) m = d; d = x[2] - $2; if (d < 0) d = -d; if (d > m) m = d}
     END {print m + 0; exit !(FNR > 0 && m <= 1e-12)}' m1.txt m4.txt ||
  fail "the bare matrix of one process and of 4 processes in 2 pools differ"
finish PASS
