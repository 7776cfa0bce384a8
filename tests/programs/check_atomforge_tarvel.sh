#!/usr/bin/env bash
# A silicon pseudopotential made by atomforge runs in tarvel: diamond silicon (a = 10.20 bohr,
# Perdew-Zunger LDA, 4x4x4 shifted k points) converges at 30 and 60 Ry, the energy falls as the
# basis grows (the plane-wave energy is variational), and the binding energy per atom against
# the file's own pseudo-atom energy (total_psenergy, spin-unpolarized atom) is that of LDA
# silicon, about 6 eV (0.40 to 0.48 Ry).
# Usage: check_atomforge_tarvel.sh MPIEXEC ATOMFORGE TARVEL INPUT
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 atomforge=$2 tarvel=$3 input=$4
make_work atomforge_tarvel
cd "$work" || exit 1

cp "$input" si.in
"$mpiexec" -n 2 "$atomforge" -i si.in > atomforge.out 2>&1 || { fail "atomforge: $(tail -5 atomforge.out)"; exit 1; }
[ -s Si_nc_pz.UPF ] || { fail "no Si_nc_pz.UPF"; exit 1; }
epseudo=$(sed -n 's/.*total_psenergy="\([^"]*\)".*/\1/p' Si_nc_pz.UPF)

for ecut in 30 60; do
  cat > scf$ecut.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si$ecut'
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
  Si  28.0855  Si_nc_pz.UPF
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
  "$mpiexec" -n 2 "$tarvel" -i scf$ecut.in > scf$ecut.out 2> scf$ecut.err
  status=$?
  [ "$status" -eq 0 ] || fail "tarvel at $ecut Ry: status $status $(tail -5 scf$ecut.out)"
  grep -q "convergence has been achieved" scf$ecut.out || fail "no convergence at $ecut Ry"
done
e30=$(awk '/^!/ { print $5 }' scf30.out)
e60=$(awk '/^!/ { print $5 }' scf60.out)
[ -n "$e30" ] && [ -n "$e60" ] && [ -n "$epseudo" ] || fail "energies: '$e30' '$e60' '$epseudo'"
awk -v a="$e30" -v b="$e60" 'BEGIN { exit !(b < a) }' || fail "energy does not fall with the cutoff: $e30 $e60"
awk -v e="$e60" -v p="$epseudo" 'BEGIN { b = e / 2 - p; exit !(b < -0.40 && b > -0.48) }' ||
  fail "binding energy per atom $(awk -v e="$e60" -v p="$epseudo" 'BEGIN { print e / 2 - p }') Ry"
finish
