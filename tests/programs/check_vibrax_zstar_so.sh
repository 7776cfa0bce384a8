#!/usr/bin/env bash
# Born effective charges of vibrax at Gamma for ultrasoft spinor and spin-orbit runs, zincblende
# "SiC" (a = 8.24 bohr) of an ultrasoft Si species and the norm-conserving C_nc_pz.UPF, both
# routes (d Force / dE and d P / du) with their augmentation and overlap terms in spinor form;
# each case in a fresh directory; the charges are the printed tensors (five decimals; spinor
# runs write the dynamical matrix in XML, which holds no d P / du section).
#   spinor: Si_us_pz.UPF, 16/128 Ry, shifted 1x1x1: the collinear run, the same as spinors
#     (noncolin) and with spin-orbit (a species without spin-orbit data) give the same charges
#     by both routes (1e-4; 1e-5 found), and the routes agree in each run (1e-4).
#   scalar: the relativistic-us species of write_test_pseudo (equal j = 1/2 and 3/2 channels,
#     its overlap and augmentation dipoles couple the spinor components) in a spin-orbit run
#     gives the charges of a collinear run of the ultrasoft-l species it must act as (1e-4;
#     1e-5 found; without the dipole terms of the spinor form Z*(Si) moves by 5e-3).
#   split: the relativistic-us-split species (the j = 3/2 D 10% lower), 20/160 Ry, shifted
#     6x6x6, spin-orbit: isotropic, the routes agree (1e-3), the sum over atoms below 1e-2
#     (nothing corrects it).
#   layouts: the split species, 16/128 Ry, shifted 2x2x2, on one process and on -n 4 -nk 2:
#     the same d Force / dE charges in the XML file (1e-8) and the same printed charges.
# Usage: check_vibrax_zstar_so.sh CASE MPIEXEC TARVEL VIBRAX WRITE_TEST_PSEUDO PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 writer=$5 pseudo=$6
check_label=$case_name
make_work vibrax_zstar_so
cp "$pseudo"/Si_us_pz.UPF "$pseudo"/C_nc_pz.UPF "$work"/
cd "$work" || exit 1
"$writer" Si_relus.upf relativistic-us && "$writer" Si_usl.upf ultrasoft-l &&
  "$writer" Si_split.upf relativistic-us-split || fail "no species"
so="noncolin = .true., lspinorb = .true."

# charges NAME SPECIES "system additions" GRID ECUT ECUTRHO NP [POOLS]: the ground state and
# vibrax with the field stage and the phonons at Gamma (matrix file NAME.dyn or NAME.dyn.xml).
charges() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 8.24, nat = 2, ntyp = 2, ecutwfc = $5, ecutrho = $6
  $3
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5
/
ATOMIC_SPECIES
  Si 28.0855 $2
  C 12.011 C_nc_pz.UPF
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  C 0.25 0.25 0.25
K_POINTS automatic
  $4
IN
  "$mpiexec" -n "$7" "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "tarvel $1: status $?: $(tail -3 "$1.out")"
  ph "$1" "$1" "$1" "$7" "${8-}"
}
# ph NAME PREFIX OUTDIR NP [POOLS]: vibrax on the ground state PREFIX in ./OUTDIR.
ph() {
  printf 'charges\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1e-16,\n  epsil = .true., zue = .true.\n/\n0.0 0.0 0.0\n' \
    "'$2'" "'./$3'" "'$1.dyn'" > "$1.ph.in"
  "$mpiexec" -n "$4" "$vibrax" ${5:+-nk $5} -i "$1.ph.in" < /dev/null > "$1.ph.out" 2>&1 ||
    fail "vibrax $1: status $?: $(tail -3 "$1.ph.out")"
}
# printed FILE TITLE: the 18 numbers of the last printed block under TITLE (five decimals).
printed() {
  awk -v t="$2" 'index($0, t) {on = 1; n = 0; s = ""; next}
    on && /\(.*\)/ {gsub(/[()]/, ""); s = s " " $2 " " $3 " " $4; if (++n == 6) on = 0}
    END {print s}' "$1"
}
# xml_charges FILE: the 18 numbers of the ZSTAR element of an XML dynamical-matrix file.
xml_charges() {
  awk '/<ZSTAR>/ {on = 1; next} /<\/ZSTAR>/ {on = 0} on && !/</ {s = s " " $0} END {print s}' "$1" |
    tr -s ' '
}
# same A B TOL WHAT: two lists of 18 numbers equal element by element.
same() {
  paste <(echo "$1" | tr -s ' ' '\n' | grep .) <(echo "$2" | tr -s ' ' '\n' | grep .) |
    awk -v t="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1; n++}
      END {exit bad || n != 18}' || fail "$4: charges differ by more than $3: $1 / $2"
}
# isotropic Z: each atom's block diagonal with equal elements (1e-6).
isotropic() {
  echo "$1" | awk '{if (NF != 18) exit 1
    for (a = 0; a < 2; a++) for (k = 1; k <= 9; k++) {
      v = $(9 * a + k); d = (k == 1 || k == 5 || k == 9) ? v - $(9 * a + 1) : v
      if (d > 1e-6 || d < -1e-6) exit 1 }}' || fail "not isotropic: $1"
}
FE="Effective charges (d Force / dE) in cartesian axis"
PU="Effective charges (d P / du) in cartesian axis "
# The printed tensors of both routes (rows a field or polarization direction, columns a
# displacement direction).
eu() { printed "$1.ph.out" "$FE"; }
ue() { printed "$1.ph.out" "$PU"; }
# routes NAME TOL: the two routes of one run agree.
routes() { same "$(eu "$1")" "$(ue "$1")" "$2" "$1: d Force / dE against d P / du"; }
show() { echo "$1: Z*(Si) $(eu "$1" | awk '{print $1, "Z*(C)", $10}') (dF/dE), $(ue "$1" | awk '{print $1, $10}') (dP/du)"; }

case $case_name in
  spinor)
    charges col Si_us_pz.UPF "" "1 1 1 1 1 1" 16 128 2
    charges nc Si_us_pz.UPF "noncolin = .true." "1 1 1 1 1 1" 16 128 2
    charges so Si_us_pz.UPF "$so" "1 1 1 1 1 1" 16 128 2
    for r in col nc so; do
      routes $r 1e-4
      show $r
    done
    for r in nc so; do
      same "$(eu col)" "$(eu $r)" 1e-4 "d Force / dE, collinear against $r"
      same "$(ue col)" "$(ue $r)" 1e-4 "d P / du, collinear against $r"
    done
    ;;
  scalar)
    charges col Si_usl.upf "" "1 1 1 1 1 1" 16 128 2
    charges rel Si_relus.upf "$so" "1 1 1 1 1 1" 16 128 2
    grep -qF 'has_so="T"' Si_relus.upf || fail "the relativistic species has no spin-orbit data"
    for r in col rel; do
      routes $r 1e-4
      show $r
    done
    same "$(eu col)" "$(eu rel)" 1e-4 "d Force / dE, collinear against spin-orbit"
    same "$(ue col)" "$(ue rel)" 1e-4 "d P / du, collinear against spin-orbit"
    ;;
  split)
    charges sp Si_split.upf "$so" "6 6 6 1 1 1" 20 160 4 2
    isotropic "$(eu sp)"
    isotropic "$(ue sp)"
    routes sp 1e-3
    eu sp | awk '{s = $1 + $10; if (s < 0) s = -s; exit !(NF == 18 && $1 > 1.5 && s < 1e-2)}' ||
      fail "Z*(Si) not above 1.5 or the sum over atoms not below 1e-2: $(eu sp)"
    show sp
    ;;
  layouts)
    charges one Si_split.upf "$so" "2 2 2 1 1 1" 16 128 1
    cp -r one four
    ph four one four 4 2
    same "$(xml_charges one.dyn.xml)" "$(xml_charges four.dyn.xml)" 1e-8 \
      "d Force / dE in the XML file, one process against -n 4 -nk 2"
    same "$(eu one)" "$(xml_charges one.dyn.xml)" 1e-5 "printed against XML d Force / dE"
    same "$(ue one)" "$(ue four)" 1e-5 "d P / du, one process against -n 4 -nk 2"
    show one
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"
