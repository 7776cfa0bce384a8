#!/usr/bin/env bash
# An ultrasoft silicon file made by atomforge runs in tarvel: diamond silicon (a = 10.20 bohr,
# Perdew-Zunger LDA, 4x4x4 shifted k points) converges at 16, 20 and 30 Ry, the energy falls as
# the basis grows, it changes by less than 2 mRy from 20 to 30 Ry while that of the
# norm-conserving fixture changes ten times more, and the binding energy per atom against the
# file's pseudo-atom energy is that of LDA silicon (0.40 to 0.48 Ry).
# Usage: check_atomforge_tarvel_us.sh MPIEXEC ATOMFORGE TARVEL US_INPUT NC_FILE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 atomforge=$2 tarvel=$3 input=$4 ncfile=$5
make_work atomforge_tarvel_us
cd "$work" || exit 1

cp "$input" si.in
cp "$ncfile" .
"$mpiexec" -n 2 "$atomforge" -i si.in > atomforge.out 2>&1 || { fail "atomforge: $(tail -5 atomforge.out)"; exit 1; }
[ -s Si_us_pz.UPF ] || { fail "no Si_us_pz.UPF"; exit 1; }
grep -q 'is_ultrasoft="T"' Si_us_pz.UPF || fail "Si_us_pz.UPF is not ultrasoft"
epseudo=$(sed -n 's/.*total_psenergy="\([^"]*\)".*/\1/p' Si_us_pz.UPF)

# Energy of the scf run with file $1 at cut-off $2 (Ry), or nothing.
energy() {
  local file=$1 ecut=$2 name=${1%.UPF}_$2
  cat > $name.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$name'
  outdir = './out'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = $ecut
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  $file
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
  "$mpiexec" -n 2 "$tarvel" -i $name.in > $name.out 2> $name.err
  local status=$?
  [ "$status" -eq 0 ] || { fail "tarvel $file at $ecut Ry: status $status $(tail -5 $name.out)" >&2; return; }
  grep -q "convergence has been achieved" $name.out || { fail "no convergence: $file at $ecut Ry" >&2; return; }
  awk '/^!/ { print $5 }' $name.out
}
u16=$(energy Si_us_pz.UPF 16)
u20=$(energy Si_us_pz.UPF 20)
u30=$(energy Si_us_pz.UPF 30)
n20=$(energy "$(basename "$ncfile")" 20)
n30=$(energy "$(basename "$ncfile")" 30)
if [ -z "$u16" ] || [ -z "$u20" ] || [ -z "$u30" ] || [ -z "$n20" ] || [ -z "$n30" ] || [ -z "$epseudo" ]; then
  fail "energies: '$u16' '$u20' '$u30' '$n20' '$n30' '$epseudo'"
  exit 1
fi
awk -v a="$u16" -v b="$u20" -v c="$u30" 'BEGIN { exit !(b < a && c < b) }' ||
  fail "energy does not fall with the cutoff: $u16 $u20 $u30"
awk -v a="$u20" -v b="$u30" 'BEGIN { exit !(a - b < 2e-3) }' ||
  fail "ultrasoft energy not converged at 20 Ry: $u20 $u30"
awk -v a="$u20" -v b="$u30" -v c="$n20" -v d="$n30" 'BEGIN { exit !(c - d > 10 * (a - b)) }' ||
  fail "the norm-conserving file converges as fast: $n20 $n30 against $u20 $u30"
awk -v e="$u30" -v p="$epseudo" 'BEGIN { b = e / 2 - p; exit !(b < -0.40 && b > -0.48) }' ||
  fail "binding energy per atom $(awk -v e="$u30" -v p="$epseudo" 'BEGIN { print e / 2 - p }') Ry"
finish
