#!/usr/bin/env bash
# vibrax on metals at q = 0: the Fermi-energy shift of aluminium (the norm-conserving LDA fixture
# Al_nc_pz.UPF, Methfessel-Paxton smearing of 0.05 Ry, 12 Ry), each case in a fresh directory:
#   gamma: fcc aluminium (a = 7.5 bohr, shifted 4x4x4) at Gamma: every printed Fermi shift is
#     below 1e-8 Ry (zero by symmetry) and the three acoustic |omega| below 5 cm-1.
#   p4mm: the two-atom tetragonal cell (a = 7.5/sqrt(2), c = 7.5 bohr, atoms at (0,0,0) and
#     (1/2,1/2,0.45), shifted 4x4x3), whose z displacements are totally symmetric: the last
#     printed shift of the representations of the z displacements equals, in size, dE_F/du of
#     two tarvel runs with atom 2 displaced by +-0.01 bohr along z (2%; the two are opposite,
#     the rigid shift leaves E_F fixed); the Gamma force constants (zz and xx of the pairs (2,2)
#     and (1,2)) equal -dF/du of tarvel runs displaced along z and x (0.5%); -n 4 -nk 2 gives
#     the frequencies of one process (1e-6 cm-1).
#   x: fcc aluminium at X = (1,0,0) 2pi/a against the frozen phonon of the 4-atom cubic cell
#     (the shifted 4x4x4 grid of the primitive cell, averaged over the cubic group, folds into
#     the shifted 4x4x4 grid of the cubic cell): with atom 1 displaced by +-0.01 bohr along x
#     (longitudinal) and y (transverse), omega^2 = sum_j exp(i X.R_j) C(j, 1) / M; the three
#     frequencies agree to 1%.
#   gap: silicon with a tiny smearing (0.0005 Ry), the Fermi level in the gap: with
#     Methfessel-Paxton the states at the Fermi energy are tiny but not zero, and vibrax gives the
#     optical frequency of the insulator (1e-4 relative); with Fermi-Dirac there are none, and
#     vibrax stops with the error of no states at the Fermi energy instead of dividing by zero.
# Usage: check_vibrax_metal.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5
check_label=$case_name
make_work vibrax_metal
cp "$pseudo"/Al_nc_pz.UPF "$pseudo"/Si_nc_pz.UPF "$work"/
cd "$work" || exit 1

# scf NAME "system" "positions" "k points": a tarvel ground state of aluminium in ./NAME.
scf() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', tprnfor = .true.,
  wf_collect = .true.
/
&SYSTEM
  $2, ntyp = 1, ecutwfc = 12.0, occupations = 'smearing', smearing = 'mp', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
$3
K_POINTS automatic
  $4
IN
  "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
# phonon NAME SAVE NP [POOLS]: vibrax at Gamma on the save of prefix SAVE.
phonon() {
  printf 'phonon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1e-18\n/\n0.0 0.0 0.0\n' \
    "'$2'" "'./$2'" "'$1.dyn'" > "$1.in"
  "$mpiexec" -n "$3" "$vibrax" ${4:+-nk $4} -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "vibrax $1: status $?: $(tail -3 "$1.out")"
}
# The Fermi energy (Ry) of the save NAME, from its data file (Hartree).
fermi() {
  awk '/<FERMI_ENERGY/ {getline; printf "%.15e\n", 2 * $1}' "$1/$1.save/data-file.xml"
}
# force NAME ATOM COMPONENT: the force (Ry/bohr) printed by tarvel.
force() { awk -v a="$2" -v c="$3" '$1 == "atom" && $2 == a && /force =/ {print $(6 + c); exit}' "$1.out"; }
# dyn FILE I J A B: the real part of the force constant C(A of atom I, B of atom J) at Gamma.
dyn() {
  awk -v i="$2" -v j="$3" -v a="$4" -v b="$5" '
    /Dynamical  Matrix/ {on = 1} on && NF == 2 && $1 == i && $2 == j {for (r = 1; r <= a; r++) getline
      print $(2 * b - 1); exit}' "$1"
}
freqs() { awk '/freq \(/ && /\[THz\]/ {sub(/.*=/, ""); sub(/\[cm-1\].*/, ""); printf "%s ", $1}' "$1"; }

case $case_name in
gamma)
  scf fcc "ibrav = 2, celldm(1) = 7.5, nat = 1" "ATOMIC_POSITIONS alat
  Al 0.0 0.0 0.0" "4 4 4 1 1 1"
  phonon g fcc 1
  n=$(grep -c "Fermi energy shift (Ry) =" g.out)
  [ "$n" -gt 0 ] || fail "no Fermi shift printed"
  awk '/Fermi energy shift \(Ry\) =/ {for (k = NF - 1; k <= NF; k++) {v = $k < 0 ? -$k : $k
    if (v >= 1e-8) bad = 1}} END {exit bad}' g.out || fail "a Fermi shift of 1e-8 Ry or more"
  w=$(freqs g.out)
  echo "fcc Gamma: $n shift lines, omega = $w"
  echo "$w" | awk '{if (NF != 3) exit 1; for (k = 1; k <= 3; k++) {v = $k < 0 ? -$k : $k
    if (v >= 5) exit 1}}' || fail "acoustic frequencies not below 5 cm-1: $w"
  ;;
p4mm)
  a=5.3033 ca=1.41421 h=0.01
  c=$(awk -v a=$a -v r=$ca 'BEGIN {printf "%.10f", a * r}')
  cell="ibrav = 6, celldm(1) = $a, celldm(3) = $ca, nat = 2"
  pos() { printf 'ATOMIC_POSITIONS crystal\n  Al 0.0 0.0 0.0\n  Al %.12f 0.5 %.12f' "$1" "$2"; }
  kp="4 4 3 1 1 1"
  scf c0 "$cell" "$(pos 0.5 0.45)" "$kp"
  dz=$(awk -v h=$h -v c=$c 'BEGIN {print h / c}') dx=$(awk -v h=$h -v a=$a 'BEGIN {print h / a}')
  scf zp "$cell" "$(pos 0.5 "$(awk -v d=$dz 'BEGIN {printf "%.12f", 0.45 + d}')")" "$kp"
  scf zm "$cell" "$(pos 0.5 "$(awk -v d=$dz 'BEGIN {printf "%.12f", 0.45 - d}')")" "$kp"
  scf xp "$cell" "$(pos "$(awk -v d=$dx 'BEGIN {printf "%.12f", 0.5 + d}')" 0.45)" "$kp"
  scf xm "$cell" "$(pos "$(awk -v d=$dx 'BEGIN {printf "%.12f", 0.5 - d}')" 0.45)" "$kp"
  phonon one c0 1
  phonon four c0 4 2
  # The last shift printed for each one-pattern representation (the two z displacements).
  shifts=$(awk '/Representation #/ {r = $3} /Pert. #  1: Fermi energy shift/ {s[r] = $(NF - 1)}
    END {for (k = 1; k <= 2; k++) printf "%s ", s[k]}' one.out)
  def=$(awk -v p="$(fermi zp)" -v m="$(fermi zm)" -v h=$h 'BEGIN {printf "%.8e", (p - m) / (2 * h)}')
  echo "Fermi shifts $shifts; dE_F/du(2z) = $def"
  s1=$(echo "$shifts" | awk '{print $1}') s2=$(echo "$shifts" | awk '{print $2}')
  abs() { awk -v x="$1" 'BEGIN {print x < 0 ? -x : x}'; }
  near_rel "$(abs "$s1")" "$(abs "$def")" 0.02 "Fermi shift of representation 1"
  near_rel "$(abs "$s2")" "$(abs "$def")" 0.02 "Fermi shift of representation 2"
  near_rel "$s1" "$(awk -v x="$s2" 'BEGIN {print -x}')" 0.02 "the two z shifts opposite"
  # Force constants: C(a of I, b of 2) = -dF(I, a) / du(2, b).
  fc() { awk -v p="$(force "$1" "$3" "$4")" -v m="$(force "$2" "$3" "$4")" -v h=$h \
    'BEGIN {printf "%.8e", -(p - m) / (2 * h)}'; }
  for t in "zp zm 2 3 3" "zp zm 1 3 3" "xp xm 2 1 1" "xp xm 1 1 1"; do
    set -- $t
    f=$(fc "$1" "$2" "$3" "$4") d=$(dyn one.dyn "$3" 2 "$4" "$5")
    echo "C($3,2)[$4$5]: vibrax $d, frozen $f"
    near_rel "$d" "$f" 0.005 "force constant C($3,2)[$4$5]"
  done
  w1=$(freqs one.out) w4=$(freqs four.out)
  echo "$w1" | awk '{exit !(NF == 6)}' || fail "six frequencies expected: $w1"
  paste <(echo "$w1" | tr ' ' '\n') <(echo "$w4" | tr ' ' '\n') |
    awk 'NF == 2 {d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6) bad = 1} NF == 1 {bad = 1}
      END {exit bad}' || fail "-n 4 -nk 2 frequencies $w4 differ from one process $w1"
  ;;
x)
  scf fcc "ibrav = 2, celldm(1) = 7.5, nat = 1" "ATOMIC_POSITIONS alat
  Al 0.0 0.0 0.0" "4 4 4 1 1 1"
  printf 'phonon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1e-16\n/\n1.0 0.0 0.0\n' \
    "'fcc'" "'./fcc'" "'x.dyn'" > x.in
  "$mpiexec" -n 1 "$vibrax" -i x.in < /dev/null > x.out 2>&1 || fail "vibrax x: status $?"
  h=0.01 d=$(awk 'BEGIN {printf "%.12f", 0.01 / 7.5}')
  cubic() {
    scf "$1" "ibrav = 1, celldm(1) = 7.5, nat = 4" "ATOMIC_POSITIONS crystal
  Al $2 $3 0.0
  Al 0.5 0.5 0.0
  Al 0.5 0.0 0.5
  Al 0.0 0.5 0.5" "4 4 4 1 1 1"
  }
  cubic xp "$d" 0.0
  cubic xm "-$d" 0.0
  cubic yp 0.0 "$d"
  cubic ym 0.0 "-$d"
  # omega (cm-1) from the displacements along component C: the phases of X at the four atoms
  # are +1, -1, -1, +1; M the mass in Ry units (amu 911.444 m_e), 1 Ry = 109737.316 cm-1.
  frozen() {
    local s=0 j
    for j in 1 2 3 4; do
      s=$(awk -v s="$s" -v j=$j -v p="$(force "$1" $j "$3")" -v m="$(force "$2" $j "$3")" -v h=$h \
        'BEGIN {ph = (j == 1 || j == 4) ? 1 : -1; printf "%.10e", s - ph * (p - m) / (2 * h)}')
    done
    awk -v s="$s" 'BEGIN {printf "%.6f", sqrt(s / (26.98 * 911.444243)) * 109737.3157}'
  }
  wl=$(frozen xp xm 1) wt=$(frozen yp ym 2)
  w=$(freqs x.out)
  echo "X: vibrax $w; frozen transverse $wt, longitudinal $wl"
  set -- $w
  [ $# -eq 3 ] || fail "three frequencies expected: $w"
  near_rel "${1-}" "$wt" 0.01 "transverse frequency 1"
  near_rel "${2-}" "$wt" 0.01 "transverse frequency 2"
  near_rel "${3-}" "$wl" 0.01 "longitudinal frequency"
  ;;
gap)
  # gap_scf NAME OCCUPATIONS NBND: silicon saved in ./NAME.
  gap_scf() {
    cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './$1', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.2, nat = 2, ntyp = 1, ecutwfc = 12.0, nbnd = $3,
  $2
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.086  Si_nc_pz.UPF
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
    "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?"
    printf 'phonon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n/\n0.0 0.0 0.0\n' \
      "'si'" "'./$1'" "'$1.dyn'" > "$1.ph.in"
  }
  # Methfessel-Paxton: the states at the Fermi energy are not zero, only tiny; the shift of each
  # pattern is huge, its density is not, and the optical frequency is that of the insulator.
  gap_scf mp "occupations = 'smearing', smearing = 'mp', degauss = 0.0005" 8
  gap_scf ins "" 4
  for n in mp ins; do
    "$mpiexec" -n 1 "$vibrax" -i $n.ph.in < /dev/null > $n.ph.out 2>&1 || fail "vibrax $n: status $?"
  done
  grep -q "Fermi energy shift" mp.ph.out || fail "mp: no Fermi-energy shift"
  grep -qi "nan" mp.ph.out && fail "mp: NaN in the output"
  set -- $(freqs mp.ph.out)
  w_mp=${6-}
  set -- $(freqs ins.ph.out)
  echo "gap: optical frequency with smearing ${w_mp}, insulator ${6-}"
  near_rel "$w_mp" "${6-}" 1e-4 "optical frequency with a tiny smearing against the insulator"
  # Fermi-Dirac: no state at all at the Fermi energy; vibrax stops instead of dividing by zero.
  gap_scf fd "occupations = 'smearing', smearing = 'fd', degauss = 0.0005" 8
  if "$mpiexec" -n 1 "$vibrax" -i fd.ph.in < /dev/null > g.out 2>&1; then
    fail "vibrax succeeded with no states at the Fermi energy"
  fi
  grep -q "Error in routine ef_shift" g.out && grep -q "no states at the Fermi energy" g.out ||
    fail "not the error of no states at the Fermi energy: $(grep -A1 Error g.out | head -2)"
  grep -qi "nan" g.out && fail "NaN in the output"
  ;;
*) fail "unknown case" ;;
esac
finish "PASS [$case_name]"
