#!/usr/bin/env bash
# The Sternheimer solver on saved tarvel runs of diamond silicon (GTH, LDA, 4 Ry, 4x4x4 grid)
# at q = X, through sternheimer_probe on one process, each case in a fresh directory:
#   insulator: 8 bands; the dense spectrum at k reproduces the saved bands within 1e-8 Ry, and
#     the solution for dV = exp(iq.r) V_loc equals the sum over all empty bands at k+q within
#     1e-8, with alpha_pv as set up and tripled.
#   metal: one extra electron (tot_charge = -1), Gaussian smearing of 0.05 Ry, 10 bands: the
#     same against the smeared sum over states.
# Usage: check_sternheimer.sh CASE MPIEXEC TARVEL PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 probe=$4 example=$5
check_label=$case_name
make_work sternheimer
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

case $case_name in
  insulator) system_extra="nbnd = 8" ;;
  metal) system_extra="nbnd = 10, tot_charge = -1.0, occupations = 'smearing', smearing = 'gaussian', degauss = 0.05" ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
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
  ecutwfc = 4.0
  input_dft = 'PZ'
  $system_extra
/
&ELECTRONS
  conv_thr = 1.0d-16
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 0 0 0
IN
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2> scf.err || {
  fail "tarvel ended with status $?"
  cat scf.err
  finish
}
PROBE_OUTDIR=./out/ PROBE_PREFIX=si PROBE_XQ="1.0 0.0 0.0" \
  "$mpiexec" -n 1 "$probe" < /dev/null > probe.out 2> probe.err
status=$?
[ "$status" -eq 0 ] || { fail "probe ended with status $status"; cat probe.out probe.err; exit 1; }
grep '^PROBE' probe.out
value() { awk -v k="$1" '$1 == "PROBE" && $2 == k {print $3}' probe.out; }
below "dense spectrum at k - saved bands (Ry)" "$(value et_dev)" 1e-8
below "solution - sum over states" "$(value dev_1)" 1e-8
below "solution - sum over states, alpha_pv x 3" "$(value dev_3)" 1e-8
above "converged" "$(value conv_1)" 0.5
above "converged, alpha_pv x 3" "$(value conv_3)" 0.5
above "norm of the solution" "$(value dpsi_norm)" 1e-3
above "plane waves at k+q" "$(value npw_kq)" "$(value nbnd_occ_kq)"
case $case_name in
  insulator)
    below "occupied bands at k" "$(value nbnd_occ_k)" 4
    above "occupied bands at k" "$(value nbnd_occ_k)" 3 ;;
  metal)  # the smearing window reaches the conduction bands
    above "bands in the window at k" "$(value nbnd_occ_k)" 4 ;;
esac
finish "PASS [$case_name]"
