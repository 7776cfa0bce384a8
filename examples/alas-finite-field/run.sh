#!/usr/bin/env bash
# AlAs in finite electric fields: tarvel in fields +-E along x, y, z (Berry-phase strings of the 4x4x4 grid), stepfield for the dielectric tensor and the Born charges; displaced runs and vibrax to compare.
set -euo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example alas-finite-field}"
E=1.0d-3
# The ground state of the crystal (its symmetry is the one stepfield symmetrizes with).
run tarvel alas.scf.in
# field NAME FIELD_LINE AL_X: a field run (lelfield) of the same crystal, Al at (AL_X, 0, 0) alat.
field() {
  sed -e "s/prefix = 'alas'/prefix = '$1'/" \
    -e "s/^  calculation = 'scf'/  tprnfor = .true., lelfield = .true.,\n&/" \
    -e "s/^  conv_thr/  $2, conv_thr/" -e "s/^  Al  0.00 /  Al  $3 /" alas.scf.in > "$1.in"
  run tarvel "$1.in"
}
field zero "efield_cart(1) = 0.0" 0.00
for d in 1 2 3; do
  field "plus$d" "efield_cart($d) = $E" 0.00
  field "minus$d" "efield_cart($d) = -$E" 0.00
done
# Zero field, Al moved by +-0.005 alat along x: the dipole change is the Born charge again.
field alplus "efield_cart(1) = 0.0" 0.005
field alminus "efield_cart(1) = 0.0" -0.005
# The cards of stepfield from the reports: the cell dipole (electronic + ionic, Ry a.u.) and
# the forces (Ry/bohr) of the zero-field run, then +E along x, y, z and -E along x, y, z.
dipole() {
  awk '/Electronic Dipole on Cartesian/ {m = 1; n = 0; next} /Ionic Dipole on Cartesian/ {m = 2; n = 0; next}
    m && n < 3 {n++; v[m, $1] = $2; if (n == 3) m = 0}
    END {printf "%.12e %.12e %.12e\n", v[1, 1] + v[2, 1], v[1, 2] + v[2, 2], v[1, 3] + v[2, 3]}' "$1.out"
}
forces() {
  awk '/Forces acting on atoms/ {on = 1; next} on && /atom .* force =/ {print $(NF - 2), $(NF - 1), $NF; n++}
    on && n && !/force =/ {exit}' "$1.out"
}
runs="zero plus1 plus2 plus3 minus1 minus2 minus3"
{
  printf "&inputfd\n  prefix = 'alas', de_eps = %s, de_zeu = %s\n/\nDIELECTRIC_TENSOR\n" "$E" "$E"
  for r in $runs; do dipole "$r"; done
  echo "BORN_CHARGES"
  for r in $runs; do forces "$r"; done
} > alas.stepfield.in
run stepfield alas.stepfield.in
# The dielectric tensor of linear response on the same ground state.
run vibrax alas.ph.in
echo "run-example: the tensors in $PWD/alas.stepfield.out"
