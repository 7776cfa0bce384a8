#!/usr/bin/env bash
# psidspsi (the overlap derivative <psi_n| dS/du |psi_m>) of a saved tarvel run of ultrasoft
# silicon (Si_us_pz.UPF, 20/160 Ry, 2x2x2, one atom off its site) through psidspsi_probe against
# central differences of <psi_n| S |psi_m> with the projectors at displaced positions, on one
# process and on "-n 2" (plane waves split); a pattern that moves no atom gives 0.
# Usage: check_psidspsi.sh MPIEXEC TARVEL PROBE PSEUDO_DIR
set -uo pipefail
mpiexec=$1 tarvel=$2 probe=$3 pseudo=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/psidspsi.XXXXXX")
[ -n "${KEEP_WORK-}" ] || trap 'rm -rf "$work"' EXIT
cp "$pseudo"/Si_us_pz.UPF "$work"/
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 20.0, ecutrho = 160.0
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si_us_pz.UPF
ATOMIC_POSITIONS alat
  Si  0.01  0.00  -0.005
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || {
  echo "FAIL: tarvel ended with status $?"
  tail -5 scf.out
  exit 1
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }
for np in 1 2; do
  PROBE_OUTDIR=./out/ PROBE_PREFIX=si "$mpiexec" -n $np "$probe" < /dev/null > p$np.out 2>&1 ||
    { fail "probe -n $np: status $?"; tail -5 p$np.out; }
  grep '^PROBE' p$np.out | sed "s/^/-n $np /"
  dev=$(value p$np dev_pdsp) size=$(value p$np size_pdsp) still=$(value p$np size_still)
  # Central differences with delta = 1e-4 bohr: errors of order 1e-8 of the largest element.
  awk -v d="$dev" -v s="$size" -v z="$still" 'BEGIN {exit !(d != "" && s > 1e-3 && d < 1e-6 * s && z == 0)}' ||
    fail "-n $np: deviation $dev of $size, still pattern $still"
done
[ "$failures" -eq 0 ] || exit 1
echo PASS
