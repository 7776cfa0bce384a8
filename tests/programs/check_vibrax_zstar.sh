#!/usr/bin/env bash
# Born effective charges of vibrax at Gamma, each case in a fresh directory:
#   alas: zincblende AlAs (Al_nc_pz.UPF, As_nc_pz.UPF, a = 10.6 bohr, 20 Ry, shifted 6x6x6
#     grid) with the field stage and the phonons: both tensors printed ("d Force / dE" and
#     "d P / du"), both sections in the text dynamical-matrix file; each charge isotropic
#     (off-diagonal below 1e-6, equal diagonal to 1e-6), Z*(Al) = -Z*(As): the sum over the
#     atoms below 1e-2 (nothing corrects it; it is 0.06 on the 4x4x4 grid, a k-sampling effect
#     of the field response); the two routes agree element by element to 1e-3 (U-E transposed).
#     An XML dynamical matrix: no U-E section there, the charges still printed, and the E-U
#     charges in the XML file equal those of the text run.
#   layouts: the same charges on one process and on -n 4 -nk 2 (12-digit file values, 1e-8).
#   restart: a field-only run, then a rerun with recover prints "Restart after Electric Field
#     calculation" and the stored charges without a field iteration.
#   nlcc: zincblende SiC with a partial core charge on Si (Si_nc_nlcc_pz.UPF, C_nc_pz.UPF,
#     a = 8.24 bohr, 30 Ry, 4x4x4): the core term enters both routes alike, and they agree to
#     1e-3 (1e-5 found), isotropic, Z*(Si) near 2.8, the sum over atoms below 0.05 (0.02 found).
#   ultrasoft: SiC with the ultrasoft Si_us_pz.UPF (30/240 Ry, 6x6x6), both routes with their
#     augmentation and overlap terms: isotropic, the sum over atoms below 1e-2 (-0.004 found;
#     0.21 for dP/du without its overlap terms, -0.04 on 4x4x4), the routes agree to 1e-3
#     (1e-5 found); one process and -n 4 -nk 2 agree to 1e-8.
#   finite (slow): AlAs on the unshifted NK^3 grid (NK from the environment, 16 by default):
#     Z*(Al) of vibrax equals dF/dE of the forces of two finite-field tarvel runs (lelfield,
#     E = +-5e-4 Ry a.u. along x) to 2%, F = sqrt(2) Z E in Rydberg units (the electron charge
#     sqrt(2)); 2.128 against 2.153 on 8^3, 2.1444 against 2.1456 on 16^3 (0.05%).
#   berry (slow): AlAs on the unshifted NK^3 grid: Z*(Al) of vibrax (d P / du) equals
#     Omega dP/du of the Berry-phase polarization (tarvel lberry, strings of NK + 1 points along
#     b3) of two cells with Al moved by +-0.005 bohr along a3 to 2%; the difference of the two
#     P reduced by the polarization quantum; 2.1284 against 2.1529 on 8^3, 2.1444 against
#     2.1456 on 16^3 (0.06%).
#   ultrasoft_nlcc: the same with a partial core charge on the ultrasoft Si
#     (Si_us_nlcc_pz.UPF): the core term of dF/dE (the xc potential of the field response
#     against the core-charge change of each pattern) keeps the two routes together (1e-3;
#     1e-5 found), the sum over atoms below 1e-2.
#   nlcc_pbe, ultrasoft_nlcc_pbe: the nlcc and ultrasoft_nlcc cells under PBE: the gradient-
#     corrected response of the core-charge change enters dF/dE (the bare perturbation of the
#     norm-conserving run, the core term of the ultrasoft one) as it enters dP/du through the
#     phonon response, and the routes agree to 1e-3 (1e-5 found; 1.6e-2 apart for Z*(Si) with
#     the local kernel alone in the norm-conserving bare perturbation).
#   silicon: the charges of the two equivalent atoms are equal (1e-8) and small (below 0.05).
#   molecule: water in an orthorhombic box on the single k point at Gamma (O_nc_pz.UPF,
#     H_nc_pz.UPF, 30 Ry, 4 operations), dP/du by the Gamma tricks: without asr every atom has
#     the charge of the run with nogg = .true. (3e-5, the printed digits); with asr only H2 is
#     computed, H3 (its mirror image, Z3(i, j) = m_i m_j Z2(i, j), m = (1, -1, 1), with xy and yx
#     beyond 0.05) and O (minus the sum of the hydrogens) follow: the hydrogens as in the nogg
#     run, the three charges summing to zero, O off its computed charge by the nogg run's residual.
# Usage: check_vibrax_zstar.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR SI_EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5 example=$6
check_label=$case_name
make_work vibrax_zstar
cp "$pseudo"/Al_nc_pz.UPF "$pseudo"/As_nc_pz.UPF "$pseudo"/Si_nc_nlcc_pz.UPF "$pseudo"/C_nc_pz.UPF \
  "$pseudo"/Si_us_pz.UPF "$pseudo"/Si_us_nlcc_pz.UPF "$pseudo"/O_nc_pz.UPF "$pseudo"/H_nc_pz.UPF \
  "$example"/Si.gth "$work"/
cd "$work" || exit 1

# save NAME NP [silicon|sic]: the ground state in ./NAME (AlAs by default).
save() {
  grid=${GRID:-6 6 6 1 1 1}
  if [ "${3-}" = sic ]; then
    sys="celldm(1) = 8.24, nat = 2, ntyp = 2, ecutwfc = 30.0"
    species="Si 28.0855 Si_nc_nlcc_pz.UPF
C 12.011 C_nc_pz.UPF" a1=Si a2=C grid="4 4 4 1 1 1"
  elif [ "${3-}" = ussic ]; then
    sys="celldm(1) = 8.24, nat = 2, ntyp = 2, ecutwfc = 30.0, ecutrho = 240.0"
    species="Si 28.0855 ${USSI:-Si_us_pz.UPF}
C 12.011 C_nc_pz.UPF" a1=Si a2=C
  elif [ "${3-}" = silicon ]; then
    sys="celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ', nr1 = 16, nr2 = 16, nr3 = 16"
    species="Si 28.0855 Si.gth" a1=Si a2=Si
  else
    sys="celldm(1) = 10.6, nat = 2, ntyp = 2, ecutwfc = 20.0"
    species="Al 26.98 Al_nc_pz.UPF
As 74.92 As_nc_pz.UPF" a1=Al a2=As
  fi
  [ -n "${FUNCTIONAL-}" ] && sys="$sys, input_dft = '$FUNCTIONAL'"
  cat > "$1.in" <<IN
&CONTROL
  calculation = '${CALC:-scf}', prefix = 'c', outdir = './${OUTDIR:-$1}', pseudo_dir = '.', wf_collect = .true. ${CONTROL-}
/
&SYSTEM
  ibrav = 2, $sys
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5 ${ELECTRONS-}
/
ATOMIC_SPECIES
$species
ATOMIC_POSITIONS alat
  $a1  ${POS1:-0.00  0.00  0.00}
  $a2  0.25  0.25  0.25
K_POINTS automatic
  $grid
IN
  "$mpiexec" -n "$2" "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
# ph NAME OUTDIR FILDYN "switches" NP [POOLS]: vibrax at Gamma.
ph() {
  printf 'charges\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1e-16, %s\n/\n0.0 0.0 0.0\n' \
    "'c'" "'./$2'" "'$3'" "$4" > "$1.in"
  "$mpiexec" -n "$5" "$vibrax" ${6:+-nk $6} -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "vibrax $1: status $?: $(tail -3 "$1.out")"
}
# section FILE TITLE: the 18 numbers of a charge section of a text dynamical-matrix file.
section() {
  awk -v t="$2" 'index($0, t) {on = 1; n = 0; next}
    on && /atom #/ {next}
    on && NF == 3 {s = s " " $1 " " $2 " " $3; if (++n == 6) on = 0}
    END {print s}' "$1"
}
# printed FILE TITLE: the 18 numbers of the last printed block under TITLE.
printed() {
  awk -v t="$2" 'index($0, t) {on = 1; n = 0; s = ""; next}
    on && /\(.*\)/ {gsub(/[()]/, ""); s = s " " $2 " " $3 " " $4; if (++n == 6) on = 0}
    END {print s}' "$1"
}
# transpose: the 3x3 block of each atom transposed.
transpose() {
  echo "$1" | awk '{for (a = 0; a < 2; a++) for (j = 1; j <= 3; j++) for (i = 1; i <= 3; i++)
    printf " %s", $(9 * a + 3 * (i - 1) + j); print ""}'
}
# same A B TOL: two lists of 18 numbers equal element by element.
same() {
  paste <(echo "$1" | tr -s ' ' '\n' | grep .) <(echo "$2" | tr -s ' ' '\n' | grep .) |
    awk -v t="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1; n++}
      END {exit bad || n != 18}' || fail "charges differ by more than $3: $1 / $2"
}
# isotropic Z: each atom's block diagonal with equal elements (1e-6).
isotropic() {
  echo "$1" | awk '{if (NF != 18) exit 1
    for (a = 0; a < 2; a++) for (k = 1; k <= 9; k++) {
      v = $(9 * a + k); d = (k == 1 || k == 5 || k == 9) ? v - $(9 * a + 1) : v
      if (d > 1e-6 || d < -1e-6) exit 1 }}' || fail "not isotropic: $1"
}
EU="Effective Charges E-U: Z_{alpha}{s,beta}"
UE="Effective Charges U-E: Z_{s,alpha}{beta}"
FE="Effective charges (d Force / dE) in cartesian axis"
PU="Effective charges (d P / du) in cartesian axis "

case $case_name in
  alas)
    save g 2
    ph all g alas.dyn "epsil = .true., zue = .true." 2
    grep -qF "$FE" all.out || fail "no line \"$FE\""
    grep -qF "$PU" all.out || fail "no line \"$PU\""
    eu=$(section alas.dyn "$EU") ue=$(section alas.dyn "$UE")
    isotropic "$eu"
    isotropic "$ue"
    echo "$eu" | awk '{s = $1 + $10; if (s < 0) s = -s; exit !(NF == 18 && $1 > 1.5 && $1 < 3 && s < 1e-2)}' ||
      fail "Z*(Al) + Z*(As) not below 1e-2 (or Z*(Al) not near 2): $eu"
    same "$eu" "$(transpose "$ue")" 1e-3
    same "$eu" "$(printed all.out "$FE")" 1e-5
    same "$(transpose "$ue")" "$(printed all.out "$PU")" 1e-5
    ph xml g alas.xml "epsil = .true., zue = .true." 2
    grep -q "U-E" alas.xml && fail "the XML file has a U-E section"
    same "$(printed xml.out "$PU")" "$(printed all.out "$PU")" 1e-5
    same "$(printed xml.out "$FE")" "$(printed all.out "$FE")" 1e-5
    grep -q "ZSTAR\|EFFECTIVE_CHARGES\|ZEU" alas.xml || fail "no charges in the XML file"
    echo "Z*(Al) $(echo "$eu" | awk '{print $1, "Z*(As)", $10, "sum", $1 + $10}'), U-E $(echo "$ue" | awk '{print $1, $10}')"
    ;;
  layouts)
    save g 2
    cp -r g g4
    ph one g one.dyn "epsil = .true., zue = .true." 1
    ph four g4 four.dyn "epsil = .true., zue = .true." 4 2
    same "$(section one.dyn "$EU")" "$(section four.dyn "$EU")" 1e-8
    same "$(section one.dyn "$UE")" "$(section four.dyn "$UE")" 1e-8
    ;;
  restart)
    save g 2
    ph first g first.dyn "epsil = .true., trans = .false." 2
    ph again g again.dyn "epsil = .true., trans = .false., recover = .true." 2
    grep -qxF "     Restart after Electric Field calculation" again.out ||
      fail "no \"Restart after Electric Field calculation\""
    grep -q "iter # " again.out && fail "the rerun iterated"
    same "$(printed first.out "$FE")" "$(printed again.out "$FE")" 1e-12
    ;;
  nlcc)
    save g 2 sic
    grep -qF "core_correction=\"T\"" Si_nc_nlcc_pz.UPF || fail "the Si fixture has no core charge"
    ph sic g sic.dyn "epsil = .true., zue = .true." 2 2
    eu=$(section sic.dyn "$EU") ue=$(section sic.dyn "$UE")
    isotropic "$eu"
    isotropic "$ue"
    same "$eu" "$(transpose "$ue")" 1e-3
    echo "$eu" | awk '{s = $1 + $10; if (s < 0) s = -s; exit !(NF == 18 && $1 > 2.5 && $1 < 3.1 && s < 0.05)}' ||
      fail "Z*(Si) not near 2.8 or the sum over atoms not below 0.05: $eu"
    echo "Z*(Si) $(echo "$eu" | awk '{print $1, "Z*(C)", $10}'), U-E $(echo "$ue" | awk '{print $1, $10}')"
    ;;
  ultrasoft)
    save g 2 ussic
    cp -r g g1
    ph us g us.dyn "epsil = .true., zue = .true." 4 2
    ue=$(section us.dyn "$UE") eu=$(section us.dyn "$EU")
    isotropic "$ue"
    isotropic "$eu"
    same "$eu" "$(transpose "$ue")" 1e-3
    ph us1 g1 us1.dyn "epsil = .true., zue = .true." 1
    same "$eu" "$(section us1.dyn "$EU")" 1e-8
    same "$ue" "$(section us1.dyn "$UE")" 1e-8
    echo "$ue" | awk '{s = $1 + $10; if (s < 0) s = -s; exit !(NF == 18 && $1 > 2.4 && $1 < 3 && s < 1e-2)}' ||
      fail "Z*(Si) not near 2.7 or the sum over atoms not below 1e-2: $ue"
    echo "ultrasoft Z*(Si) $(echo "$ue" | awk '{print $1, "Z*(C)", $10}')"
    ;;
  finite)
    nk=${NK:-16}
    export GRID="$nk $nk $nk 0 0 0"
    CONTROL=", lelfield = .true., tprnfor = .true." ELECTRONS=", efield_cart(1) = 5e-4" save plus 2
    CONTROL=", lelfield = .true., tprnfor = .true." ELECTRONS=", efield_cart(1) = -5e-4" save minus 2
    save g 2
    ph z g z.dyn "epsil = .true., trans = .false." 2 2
    force() { awk '/Forces acting on atoms/ {on = 1; next} on && /atom +1 type/ {print $7; exit}' "$1"; }
    zal=$(printed z.out "$FE" | awk '{print $1}')
    zff=$(awk -v a="$(force plus.out)" -v b="$(force minus.out)" 'BEGIN {if (a != "" && b != "") print (a - b) / (2 * 5e-4) / sqrt(2)}')
    awk -v z="$zal" -v f="$zff" 'BEGIN {d = (z - f) / f; if (d < 0) d = -d; exit !(z != "" && f != "" && d < 0.02)}' ||
      fail "Z*(Al) $zal, finite fields $zff"
    echo "NK $nk: Z*(Al) $zal, finite fields $zff"
    ;;
  berry)
    # Al moved by +-0.005 bohr along the third lattice vector a3 = (-1, 1, 0) alat / 2, the
    # direction of the polarization the strings along b3 give: then Omega dP = Z* du directly
    # in the printed (e/Omega).bohr units (a3 . b3 = 1). Each displaced cell: an SCF, then a
    # band run on strings of NK + 1 points along b3 spanning the same NK^3 grid.
    nk=${NK:-16}
    export GRID="$nk $nk $nk 0 0 0"
    du=0.005
    for s in plus minus; do
      d=$du
      [ $s = minus ] && d=-$du
      export POS1=$(awk -v d="$d" 'BEGIN {c = d / 10.6 / sqrt(2); printf "%.12f %.12f 0.0", -c, c}')
      save $s 2
      CALC=nscf OUTDIR=$s CONTROL=", lberry = .true., gdir = 3, nppstr = $((nk + 1))" save ${s}_bp 2
      unset POS1
    done
    save g 2
    ph z g z.dyn "epsil = .true., zue = .true." 2 2
    # P (e/Omega).bohr and its modulus from the band run.
    pol() { awk '/\(e\/Omega\)\.bohr/ {print $3, $5}' "$1"; }
    zal=$(printed z.out "$PU" | awk '{print $1}')
    zbp=$(echo "$(pol plus_bp.out) $(pol minus_bp.out)" | awk -v du="$du" 'NF == 4 {
      d = $1 - $3; m = $2; while (d > m / 2) d -= m; while (d <= -m / 2) d += m
      printf "%.6f\n", d / (2 * du)}')
    awk -v z="$zal" -v f="$zbp" 'BEGIN {d = (z - f) / f; if (d < 0) d = -d; exit !(z != "" && f != "" && d < 0.02)}' ||
      fail "Z*(Al) $zal, Berry phase $zbp"
    echo "NK $nk: Z*(Al) (d P / du) $zal, Berry phase Omega dP/du $zbp"
    ;;
  ultrasoft_nlcc)
    grep -qF "core_correction=\"T\"" Si_us_nlcc_pz.UPF || fail "the Si fixture has no core charge"
    USSI=Si_us_nlcc_pz.UPF save g 2 ussic
    ph us g us.dyn "epsil = .true., zue = .true." 2 2
    ue=$(section us.dyn "$UE") eu=$(section us.dyn "$EU")
    isotropic "$eu"
    same "$eu" "$(transpose "$ue")" 1e-3
    echo "$eu" | awk '{s = $1 + $10; if (s < 0) s = -s; exit !(NF == 18 && $1 > 2.4 && $1 < 3 && s < 1e-2)}' ||
      fail "Z*(Si) not near 2.7 or the sum over atoms not below 1e-2: $eu"
    echo "ultrasoft with core Z*(Si) $(echo "$eu" | awk '{print $1, "Z*(C)", $10}')"
    ;;
  nlcc_pbe | ultrasoft_nlcc_pbe)
    if [ "$case_name" = nlcc_pbe ]; then
      FUNCTIONAL=PBE save g 2 sic
    else
      USSI=Si_us_nlcc_pz.UPF FUNCTIONAL=PBE save g 2 ussic
    fi
    grep -q "Exchange-correlation *= PBE" g.out || fail "the ground state is not PBE"
    ph us g us.dyn "epsil = .true., zue = .true." 2
    ue=$(section us.dyn "$UE") eu=$(section us.dyn "$EU")
    isotropic "$eu"
    same "$eu" "$(transpose "$ue")" 1e-3
    echo "$case_name Z*(Si) $(echo "$eu" | awk '{print $1, "Z*(C)", $10}') dP/du $(echo "$ue" | awk '{print $1}')"
    ;;
  silicon)
    save g 1 silicon
    ph si g si.dyn "epsil = .true., zue = .true." 1
    for t in "$EU" "$UE"; do
      z=$(section si.dyn "$t")
      echo "$z" | awk '{if (NF != 18) exit 1; for (k = 1; k <= 9; k++) {
        d = $k - $(k + 9); v = $k; if (d < 0) d = -d; if (v < 0) v = -v
        if (d > 1e-8 || v > 0.05) exit 1}}' || fail "$t: not small and equal on both atoms: $z"
      echo "silicon $t: $(echo "$z" | awk '{print $1, $10}')"
    done
    ;;
  molecule)
    # A water molecule (C2v: H2 and H3 exchanged by y -> -y) in an orthorhombic box, the
    # single k point at Gamma: the Gamma tricks compute H2 alone (with asr; O and H2 without),
    # the rest comes from symmetry and the sum rule.
    cat > w.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'c', outdir = './w', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 8, celldm(1) = 9.0, celldm(2) = 1.1, celldm(3) = 1.2, nat = 3, ntyp = 2,
  ecutwfc = 30.0
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5
/
ATOMIC_SPECIES
O 15.999 O_nc_pz.UPF
H 1.008 H_nc_pz.UPF
ATOMIC_POSITIONS bohr
  O  0.000  0.000  0.000
  H  1.108  1.432  0.000
  H  1.108 -1.432  0.000
K_POINTS tpiba
  1
  0.0 0.0 0.0 1.0
IN
    "$mpiexec" -n 2 "$tarvel" -i w.in < /dev/null > w.out 2>&1 ||
      fail "tarvel w: status $?: $(tail -3 w.out)"
    has_line w.out "      4 Sym. Ops. (no inversion) found"
    ph gg w gg.dyn "zue = .true., asr = .true." 2
    ph gn w gn.dyn "zue = .true." 2
    ph k w k.dyn "zue = .true., nogg = .true." 2
    for r in gg gn; do has_line $r.out "     k=gamma and q=gamma tricks are used"; done
    lacks k.out "k=gamma and q=gamma tricks are used"
    for m in 1 2 3; do
      has_line gg.out "     Representation     $m      1 modes - Calculated using asr"
    done
    for m in 7 8 9; do
      has_line gg.out "     Representation     $m      1 modes - Calculated using symmetry"
    done
    lacks gn.out "Calculated using asr"
    # z FILE: the 27 printed numbers (atom, then polarization row, then displacement).
    z() {
      awk -v t="$PU" 'index($0, t) {on = 1; n = 0; s = ""; next}
        on && /\(.*\)/ {gsub(/[()]/, ""); s = s " " $2 " " $3 " " $4; if (++n == 9) on = 0}
        END {print s}' "$1"
    }
    gg=$(z gg.out) gn=$(z gn.out) k=$(z k.out)
    echo "O: gg $(echo "$gg" | cut -d' ' -f2-10)"
    echo "O: k  $(echo "$k" | cut -d' ' -f2-10)"
    # cmp A B TOL [FIRST]: the numbers of atoms FIRST.. (1 by default) agree to TOL.
    cmp27() {
      paste <(echo "$1" | tr -s ' ' '\n' | grep .) <(echo "$2" | tr -s ' ' '\n' | grep .) |
        awk -v t="$3" -v f="${4:-1}" '{n++; d = $1 - $2; if (d < 0) d = -d
          if (n > 9 * (f - 1) && d > t) bad = 1} END {exit bad || n != 27}'
    }
    # Without the sum rule every atom has the charge of the run without the tricks.
    cmp27 "$gn" "$k" 3e-5 || fail "gn against k: $gn / $k"
    # With it the hydrogens keep theirs and O takes minus their sum: the charges add up to
    # zero, and O differs from its computed charge by the residual of the run without tricks.
    cmp27 "$gg" "$k" 3e-5 2 || fail "gg against k on the hydrogens: $gg / $k"
    echo "$gg" | awk '{if (NF != 27) exit 1; for (e = 1; e <= 9; e++) {s = $e + $(e + 9) + $(e + 18)
      if (s > 4e-5 || s < -4e-5) exit 1}}' || fail "gg: the charges do not sum to zero: $gg"
    paste <(echo "$gg" | tr -s ' ' '\n' | grep .) <(echo "$k" | tr -s ' ' '\n' | grep .) |
      awk '{n++; g[n] = $1; k[n] = $2}
        END {if (n != 27) exit 1; for (e = 1; e <= 9; e++) {r = k[e] + k[e + 9] + k[e + 18]; d = g[e] - (k[e] - r)
          if (d < 0) d = -d; if (d > 6e-5) exit 1; if (r < 0) r = -r; if (r > m) m = r}
          printf "residual of the sum rule without tricks: %.5f\n", m}' ||
      fail "gg: O is not minus the sum of the hydrogens of k"
    # The two hydrogens are mirror images: Z3(i, j) = m_i m_j Z2(i, j), m = (1, -1, 1), with
    # the xy and yx components far from zero.
    echo "$gg" | awk '{if (NF != 27) exit 1; for (i = 1; i <= 3; i++) for (j = 1; j <= 3; j++) {
        e = 3 * (i - 1) + j; s = (i == 2) != (j == 2) ? -1 : 1; d = $(18 + e) - s * $(9 + e)
        if (d > 3e-5 || d < -3e-5) exit 1}
        if ($11 < 0.05 && $11 > -0.05) exit 1; if ($13 < 0.05 && $13 > -0.05) exit 1}' ||
      fail "gg: the hydrogens are not mirror images: $gg"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"
