#!/usr/bin/env bash
# vibrax with a fully relativistic ultrasoft species in a spin-orbit run: diamond silicon of the
# relativistic-us species of write_test_pseudo (j = 1/2 and 3/2 p channels with the same
# projector, D and augmentation), 12 Ry, 48 Ry density cutoff, 16^3 grid, the unshifted 4x4x4
# k grid, tr2_ph = 1e-16.
#   gamma: the force constants of atom 1 along x, C(1x,1x) and C(2x,1x) of the XML matrix file,
#     equal -dF/d(delta) of two nosym spin-orbit tarvel runs with atom 1 moved by +-0.005 bohr
#     to 0.5%; the three acoustic |omega| are below 5 cm-1; the matrix is Hermitian to 1e-10.
#   split: the same with the relativistic-us-split species (the D of the j = 3/2 channel 10%
#     lower: the top valence states at Gamma split by 0.64 eV), where the spin-orbit forms of the
#     terms differ from the scalar ones.
#   mixed: the split species on site 1 and the scalar-relativistic ultrasoft-l species on site 2
#     (no inversion; a species without spin-orbit data in a spin-orbit run), the same checks.
#   layouts: the split species on one process and on -n 4 -nk 2 gives the same frequencies at
#     Gamma (1e-6 cm-1) and at X (1e-4 cm-1, bands at k+q converged to their own threshold).
#   scalar: with equal j channels the species must act as the scalar-relativistic ultrasoft-l
#     species: the spin-orbit frequencies at Gamma and at X equal those of a collinear run of
#     that species to 1e-3 cm-1 (optical; tr2_ph = 1e-19).
# Usage: check_vibrax_us_so.sh CASE MPIEXEC TARVEL VIBRAX WRITE_TEST_PSEUDO PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 writer=$5 python=${6:-python3}
check_label=$case_name
make_work vibrax_us_so
cd "$work" || exit 1
"$writer" Si_relus.upf relativistic-us && "$writer" Si_usl.upf ultrasoft-l &&
  "$writer" Si_split.upf relativistic-us-split || fail "no species"
so="noncolin = .true., lspinorb = .true."

# save PREFIX X1 SPECIES "system additions": the ground state with atom 1 at (X1, 0, 0) bohr.
save() {
  cat > "$1.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out'
  pseudo_dir = '.'
  tprnfor = .true.
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = ${NTYP:-1}
  ecutwfc = 12.0
  ecutrho = 48.0
  nr1 = 16, nr2 = 16, nr3 = 16
  $4
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Si  28.0855  $3${SPECIES2-}
ATOMIC_POSITIONS bohr
  Si  $2  0.00  0.00
  ${SECOND:-Si}  2.55  2.55  2.55
K_POINTS automatic
  4 4 4 0 0 0
IN
  "$mpiexec" -n 1 "$tarvel" -i "$1.scf.in" < /dev/null > "$1.scf.out" 2>&1 ||
    fail "tarvel $1 ended with status $?: $(tail -3 "$1.scf.out")"
}
# phonon NAME PREFIX "q" TR2 [processes [switches]]: vibrax on the saved run PREFIX; status in
# $status.
phonon() {
  printf 'phonons\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  tr2_ph = %s\n/\n%s\n' \
    "'$2'" "'./out'" "'$1.dyn'" "$4" "$3" > "$1.in"
  # shellcheck disable=SC2086
  "$mpiexec" -n "${5:-1}" "$vibrax" ${6:-} -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "vibrax $1: status $status: $(tail -3 "$1.out")"
}
freqs() { sed -n 's/^     freq (    [1-6]) = .*\] = *\([-0-9.]*\) \[cm-1\]$/\1/p' "$1.out"; }
# force N COMPONENT FILE: the force on atom N of a tarvel output.
force() { awk -v n="$1" -v c="$2" '$1 == "atom" && $2 == n && $5 == "force" {print $(6 + c)}' "$3"; }
# xml_matrix FILE: the 6 x 6 matrix of the XML file, one "row col re im" line per element.
xml_matrix() {
  awk '/<PHI\.[12]\.[12] / {split($1, t, "."); a = t[2]; b = t[3]; k = 0; on = 1; next}
    /<\/PHI/ {on = 0} on {gsub(",", " "); i = k % 3; j = int(k / 3); k++;
      print 3 * (a - 1) + i + 1, 3 * (b - 1) + j + 1, $1, $2}' "$1"
}

case $case_name in
  gamma | split | mixed)
    sp=Si_relus.upf
    [ "$case_name" = gamma ] || sp=Si_split.upf
    if [ "$case_name" = mixed ]; then
      NTYP=2 SECOND=Sn SPECIES2=$'\n  Sn  28.0855  Si_usl.upf'
      export NTYP SECOND SPECIES2
    fi
    save so 0.00 $sp "$so"
    phonon g so "0.0 0.0 0.0" 1.0d-16
    [ -f g.dyn.xml ] || fail "no XML matrix file"
    xml_matrix g.dyn.xml > m.txt
    [ "$(wc -l < m.txt)" -eq 36 ] || fail "the matrix file does not hold 36 elements"
    save plus 0.005 $sp "$so, nosym = .true."
    save minus -0.005 $sp "$so, nosym = .true."
    for a in 1 2; do
      want=$(awk -v p="$(force $a 1 plus.scf.out)" -v m="$(force $a 1 minus.scf.out)" \
        'BEGIN {printf "%.10f", -(p - m) / 0.01}')
      got=$(awk -v r=$((3 * a - 2)) '$1 == r && $2 == 1 {print $3}' m.txt)
      echo "C(${a}x,1x): vibrax $got, frozen phonon $want"
      awk -v w="$want" -v g="$got" 'BEGIN {d = (g - w) / w; if (d < 0) d = -d; exit !(w != 0 && d < 5e-3)}' ||
        fail "C(${a}x,1x) = $got, frozen phonon $want"
    done
    freqs g | head -3 | awk '{a = $1 < 0 ? -$1 : $1; if (a >= 5) bad = 1} END {exit bad || NR != 3}' ||
      fail "acoustic frequencies $(freqs g | head -3 | tr '\n' ' ') not below 5 cm-1"
    awk '{re[$1, $2] = $3; im[$1, $2] = $4}
      END {for (a = 1; a <= 6; a++) for (b = 1; b <= 6; b++) {
        d = re[a, b] - re[b, a]; e = im[a, b] + im[b, a]; if (d * d + e * e > 1e-20) bad = 1}
        exit bad}' m.txt || fail "the matrix is not Hermitian"
    ;;
  layouts)
    save so 0.00 Si_split.upf "$so"
    for q in g x; do
      xq="0.0 0.0 0.0" tol=1e-6
      [ $q = x ] && xq="1.0 0.0 0.0" tol=1e-4
      phonon "$q" so "$xq" 1.0d-16
      phonon "${q}4" so "$xq" 1.0d-16 4 "-nk 2"
      freqs "$q" > one.txt
      freqs "${q}4" > four.txt
      paste one.txt four.txt | awk -v t=$tol '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1}
        END {exit bad || NR != 6}' || fail "at $q the layouts differ: $(paste one.txt four.txt | tr '\n' ';')"
      echo "$q: $(paste one.txt four.txt | tr '\n' ';')"
    done
    ;;
  scalar)
    save so 0.00 Si_relus.upf "$so"
    save c 0.00 Si_usl.upf ""
    for q in g x; do
      xq="0.0 0.0 0.0"
      [ $q = x ] && xq="1.0 0.0 0.0"
      phonon "so_$q" so "$xq" 1.0d-19
      phonon "c_$q" c "$xq" 1.0d-19
      freqs "so_$q" > sf.txt
      freqs "c_$q" > cf.txt
      # Optical modes at Gamma, all six at X.
      from=1
      [ $q = g ] && from=4
      paste cf.txt sf.txt | tail -n +$from | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-3) bad = 1}
        END {exit bad || NR == 0}' || fail "at $q the frequencies differ: $(paste cf.txt sf.txt | tr '\n' ';')"
      echo "$q: $(paste cf.txt sf.txt | tr '\n' ';')"
    done
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"
