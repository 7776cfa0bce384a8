#!/usr/bin/env bash
# psidspsi (the overlap derivative <psi_n| dS/du |psi_m>) of saved tarvel runs of ultrasoft
# silicon (2x2x2, one atom off its site) through psidspsi_probe against central differences of
# <psi_n| S |psi_m> with the projectors at displaced positions, on one process and on "-n 2"
# (plane waves split); a pattern that moves no atom gives 0. Species and runs:
#   us: Si_us_pz.UPF, 20/160 Ry, collinear;
#   synthetic: the ultrasoft species of write_test_pseudo, 12/48 Ry, collinear;
#   spinor: Si_us_pz.UPF as spinors (noncolin, no spin-orbit);
#   so: the relativistic-us-split species of write_test_pseudo with spin-orbit (the overlap
#     couples the spinor components through qq_so; its largest element is 4e-4).
# Usage: check_psidspsi.sh MPIEXEC TARVEL PROBE PSEUDO_DIR WRITE_TEST_PSEUDO
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 probe=$3 pseudo=$4 writer=$5
make_work psidspsi
cp "$pseudo"/Si_us_pz.UPF "$work"/
cd "$work" || exit 1
"$writer" Si_syn.upf ultrasoft && "$writer" Si_split.upf relativistic-us-split || fail "no species"

# check NAME SPECIES ECUT ECUTRHO "system additions"
check() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = $3, ecutrho = $4
  $5
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  $2
ATOMIC_POSITIONS alat
  Si  0.01  0.00  -0.005
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
  "$mpiexec" -n 1 "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || {
    fail "$1: tarvel ended with status $?: $(tail -3 "$1.out")"
    return
  }
  for np in 1 2; do
    PROBE_OUTDIR=./out/ PROBE_PREFIX=$1 "$mpiexec" -n $np "$probe" < /dev/null > "$1.p$np" 2>&1 ||
      { fail "$1: probe -n $np: status $?"; tail -5 "$1.p$np"; }
    grep '^PROBE' "$1.p$np" | sed "s/^/$1 -n $np /"
    dev=$(value "$1.p$np" dev_pdsp) size=$(value "$1.p$np" size_pdsp) still=$(value "$1.p$np" size_still)
    # Central differences with delta = 1e-4 bohr: errors of order 1e-8 of the largest element.
    awk -v d="$dev" -v s="$size" -v z="$still" 'BEGIN {exit !(d != "" && s > 1e-4 && d < 1e-6 * s && z == 0)}' ||
      fail "$1 -n $np: deviation $dev of $size, still pattern $still"
  done
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1"; }
check us Si_us_pz.UPF 20.0 160.0 ""
check synthetic Si_syn.upf 12.0 48.0 ""
check spinor Si_us_pz.UPF 20.0 160.0 "noncolin = .true."
check so Si_split.upf 12.0 48.0 "noncolin = .true., lspinorb = .true."
finish PASS
