#!/usr/bin/env bash
# Whole-program stress checks of tarvel on silicon (GTH pseudopotential, ibrav = 0, atoms at
# crystal coordinates off their ideal sites):
#   strain-CASE: the printed stress entry against the strain derivative of the total energy,
#     sigma_ij = -[E(+e) - E(-e)]/(2 e omega), e = 0.002, within 0.1 kbar; the "converged"
#     cases also check that the stress moves by less than 0.05 kbar with 10 Ry more cut-off.
#   cubic: diamond silicon: off-diagonal entries 0.00, P equal to each diagonal entry, the same
#     tensor on 1 process and on 4 processes with 2 pools to 1e-8, and P crossing zero at the
#     minimum of E(V) from separate runs.
# Usage: check_stress.sh CASE MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
check_label=$case_name
make_work tarvel_stress
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
ry_kbar=147105.05401859523

# input NAME ECUT DFT NSPIN I J EPS [CELLDM] [POSITIONS]: the strained cell a_v + eps e_i (a_v)_j.
input() {
  local name=$1 ecut=$2 dft=$3 nspin=$4 i=$5 j=$6 eps=$7 celldm=${8:-10.20} pos=${9:-"0.27 0.24 0.25"}
  local spin=""
  [ "$nspin" = 2 ] && spin="  nspin = 2
  starting_magnetization(1) = 0.3
  occupations = 'smearing'
  degauss = 0.02"
  {
    cat <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$name'
  outdir = './out_$name'
  disk_io = 'none'
  pseudo_dir = '.'
  tstress = .true.
  verbosity = 'high'
/
&SYSTEM
  ibrav = 0
  celldm(1) = $celldm
  nat = 2
  ntyp = 1
  ecutwfc = $ecut
  input_dft = '$dft'
$spin
/
&ELECTRONS
  conv_thr = 1.0d-12
  mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
CELL_PARAMETERS alat
IN
    awk -v i="$i" -v j="$j" -v e="$eps" 'BEGIN {
      split("-0.5 0 0.5 0 0.5 0.5 -0.5 0.5 0", a, " ");
      for (v = 0; v < 3; ++v) {
        for (c = 1; c <= 3; ++c) x[c] = a[3 * v + c];
        if (i > 0) x[i] += e * a[3 * v + j];
        printf "  %.12f %.12f %.12f\n", x[1], x[2], x[3];
      }
    }'
    cat <<IN
ATOMIC_POSITIONS crystal
  Si  0.00  0.00  0.00
  Si  $pos
K_POINTS automatic
  3 3 3 0 0 0
IN
  } > "$name.in"
}
run1() { "$tarvel" -i "$1.in" > "$1.out" 2> "$1.err" || fail "$1 ended with status $?"; }
runmpi() { "$mpiexec" -n 4 "$tarvel" -nk 2 -i "$1.in" > "$1.out" 2> "$1.err" || fail "$1 (4 processes) ended with status $?"; }
volume() { grep 'unit-cell volume' "$1.out" | tail -n 1 | awk '{print $4}'; }
# Entry (i, j) of the printed total in Ry/bohr^3; the pressure.
entry() { grep -A3 'total   stress' "$1.out" | tail -n 3 | awk -v r="$2" -v c="$3" 'NR == r {print $c}'; }
pressure() { grep 'total   stress' "$1.out" | tail -n 1 | sed 's/.*P=//'; }

# strain ECUT DFT NSPIN I J: the analytic entry against the energy difference, in kbar.
strain() {
  local ecut=$1 dft=$2 nspin=$3 i=$4 j=$5 e=0.002 tag=${2}_${3}_${4}${5}_$1
  input "c_$tag" "$ecut" "$dft" "$nspin" 0 0 0
  input "p_$tag" "$ecut" "$dft" "$nspin" "$i" "$j" "$e"
  input "m_$tag" "$ecut" "$dft" "$nspin" "$i" "$j" "-$e"
  run1 "c_$tag"; run1 "p_$tag"; run1 "m_$tag"
  local an fd
  an=$(awk -v s="$(entry "c_$tag" "$i" "$j")" -v k=$ry_kbar 'BEGIN {print s * k}')
  fd=$(awk -v p="$(energy "p_$tag")" -v m="$(energy "m_$tag")" -v o="$(volume "c_$tag")" -v e=$e -v k=$ry_kbar \
    'BEGIN {print -(p - m) / (2 * e * o) * k}')
  echo "$dft nspin $nspin ($i,$j) ecutwfc $ecut: stress $an kbar, energy difference $fd kbar"
  agree "$dft nspin $nspin ($i,$j) against the energy difference (kbar)" "$an" "$fd" 0.1
  last_stress=$an
}

case $case_name in
  strain-lda-xy)  # the fast case
    strain 70 PZ 1 2 1 ;;
  strain-lda-xx)
    strain 70 PZ 1 1 1; s70=$last_stress; strain 80 PZ 1 1 1
    agree "LDA xx at 70 and 80 Ry (kbar)" "$s70" "$last_stress" 0.05 ;;
  strain-gga)
    strain 70 PBE 1 1 1; s70=$last_stress; strain 80 PBE 1 1 1
    agree "PBE xx at 70 and 80 Ry (kbar)" "$s70" "$last_stress" 0.05
    strain 70 PBE 1 2 1 ;;
  strain-lsda)
    strain 70 PBE 2 1 1; strain 70 PBE 2 2 1; strain 70 PZ 2 3 2 ;;
  cubic)
    input si1 40 PZ 1 0 0 0 10.20 "0.25 0.25 0.25"
    cp si1.in si4.in; sed -i "s/'si1'/'si4'/; s/out_si1/out_si4/" si4.in
    run1 si1; runmpi si4
    p=$(pressure si1)
    # P is printed to 0.01 kbar, the entry to 1e-8 Ry/bohr^3 (0.0015 kbar): half a unit of each.
    for d in 1 2 3; do
      agree "P and entry ($d,$d) (kbar)" "$p" "$(awk -v s="$(entry si1 $d $d)" -v k=$ry_kbar 'BEGIN {printf "%.6f", s * k}')" 0.006
    done
    for r in 1 2 3; do
      row=$(grep -A3 'total   stress' si1.out | tail -n 3 | sed -n "${r}p" | awk '{print $4, $5, $6}')
      for c in 1 2 3; do
        [ "$c" = "$r" ] && continue
        v=$(echo "$row" | awk -v c="$c" '{print $c}')
        [ "$v" = "0.00" ] || [ "$v" = "-0.00" ] || fail "off-diagonal ($r,$c) printed as $v"
      done
      for c in 1 2 3; do agree "entry ($r,$c) on 1 and on 4 processes" "$(entry si1 $r $c)" "$(entry si4 $r $c)" 1.1e-8; done
    done
    # E(V) from separate runs: its minimum by a parabola through three lattice constants, where P
    # (interpolated linearly in the volume) must cross zero.
    for a in 10.00 10.15 10.30; do
      input "v$a" 40 PZ 1 0 0 0 "$a" "0.25 0.25 0.25"; run1 "v$a"
    done
    awk -v e1="$(energy v10.00)" -v e2="$(energy v10.15)" -v e3="$(energy v10.30)" \
        -v v1="$(volume v10.00)" -v v2="$(volume v10.15)" -v v3="$(volume v10.30)" \
        -v p1="$(pressure v10.00)" -v p2="$(pressure v10.15)" -v p3="$(pressure v10.30)" 'BEGIN {
      # Parabola E(V) through the three points; its minimum.
      d1 = (e2 - e1) / (v2 - v1); d2 = (e3 - e2) / (v3 - v2); c = (d2 - d1) / (v3 - v1);
      b = d1 - c * (v1 + v2); vmin = -b / (2 * c);
      # P(V) through the three points, quadratic, at vmin.
      l1 = (vmin - v2) * (vmin - v3) / ((v1 - v2) * (v1 - v3));
      l2 = (vmin - v1) * (vmin - v3) / ((v2 - v1) * (v2 - v3));
      l3 = (vmin - v1) * (vmin - v2) / ((v3 - v1) * (v3 - v2));
      p = p1 * l1 + p2 * l2 + p3 * l3;
      printf "E(V) minimum at %.3f bohr^3, P there %.3f kbar (P at the three: %s %s %s)\n", vmin, p, p1, p2, p3;
      exit !(vmin > v1 && vmin < v3 && p < 1.0 && p > -1.0)
    }' || fail "the pressure does not vanish at the minimum of E(V)" ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"
