#!/usr/bin/env bash
# The Raman step of vibrax on zincblende AlAs (Al_nc_pz.UPF, As_nc_pz.UPF, a = 10.6 bohr, 20 Ry,
# PZ LDA), the polar crystal without inversion, each case in a fresh directory:
#   displaced (slow): the Raman tensor R_xyz of atom 1 (Al) on the shifted 8x8x8 grid against
#     the finite difference d epsilon_xy / d u_z of two field runs on cells with Al displaced by
#     +-0.005 bohr along z (2%; -1.2265 against -1.2338 bohr^-1, 0.6%); the tensors of Al and As
#     are opposite to 5e-3 (nothing imposes it: 1.8e-3 is left on this grid).
#   elop (slow): the electro-optic tensor of vibrax (the clamped-ion, electronic one: d eps_ij /
#     d E_k in Rydberg a.u.) on the unshifted 16^3 grid has the one Td element (the six
#     permutations of xyz equal, the rest below 1e-6) and equals the second finite difference of
#     the polarization of three lelfield tarvel runs (ions fixed) in the fields -E, 0, +E,
#     E = e (1, 1, 0), e = 5e-4 Ry a.u. (5%). With P_i = chi_ij E_j + chi2_ijk E_j E_k,
#     d eps_ij / d E_k = 8 pi chi2_ijk, and the field makes P_z = 2 chi2_zxy e^2, so the tensor is
#     2 pi (d_z(+E) + d_z(-E) - 2 d_z(0)) / (e^2 Omega), d the electronic dipole per cell (the
#     zero-field run carries the offset of the Berry phase). The discrete Berry phase converges
#     slowly in NK: 32.22, 38.50, 42.04 on 8^3, 12^3, 16^3, extrapolated in 1/NK^2 and 1/NK^4
#     to 47.6 against vibrax's 48.86 on 16^3 (2.6%; vibrax gives 53.10, 49.29 on 8^3, 12^3).
#     With 20^3 as well (44.13; some 12 minutes a run) 12^3, 16^3, 20^3 extrapolate to 48.56 and
#     all four grids to 48.74 (0.25% from vibrax).
#     The same runs give the linear 1 + 4 pi (d_x(+E) - d_x(-E)) / (2 e Omega): 8.504, 8.916,
#     9.090, extrapolated alike to 9.337 against vibrax's 9.333, checked to 1%.
# Usage: check_vibrax_raman_alas.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5
check_label=$case_name
make_work vibrax_raman_alas
cp "$pseudo"/Al_nc_pz.UPF "$pseudo"/As_nc_pz.UPF "$work"/
cd "$work" || exit 1
ALAT=10.6

# save NAME NP "K_POINTS line" [AL_Z] ["control additions" ["electrons additions"]]: the ground
# state of AlAs in ./NAME (Al at z AL_Z alat).
save() {
  cat > "scf_$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'alas', outdir = './$1', pseudo_dir = '.' ${5-}
/
&SYSTEM
  ibrav = 2, celldm(1) = $ALAT, nat = 2, ntyp = 2, ecutwfc = 20.0
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5 ${6-}
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
  As  74.92  As_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al  0.00  0.00  ${4:-0.00}
  As  0.25  0.25  0.25
K_POINTS automatic
  $3
IN
  "$mpiexec" -n "$2" "$tarvel" -i "scf_$1.in" < /dev/null > "scf_$1.out" 2>&1 ||
    fail "tarvel $1: status $?: $(tail -3 "scf_$1.out")"
}
# ph NAME OUTDIR NP "switches": vibrax at Gamma, the field stage only.
ph() {
  printf 'raman of AlAs\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, fildrho = %s, trans = .false., zeu = .false.%s\n/\n0.0 0.0 0.0\n' \
    "'alas'" "'./$2'" "'alas.dyn_$1'" "'drho'" "$4" > "$1.in"
  "$mpiexec" -n "$3" "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "vibrax $1: status $?: $(tail -3 "$1.out")"
}
# block FILE HEADER LINES: the numbers of the LINES "( a b c )" lines after the last HEADER.
block() {
  awk -v h="$2" -v n="$3" 'index($0, h) {t = ""; k = 0; on = 1; next}
    on && /^ *\(/ {gsub(/[()]/, ""); t = t " " $1 " " $2 " " $3; if (++k == n) on = 0}
    END {print t}' "$1"
}
raman_au() { block "$1" "Raman tensor (au^-1) in cartesian axis" 18; }

case $case_name in
  displaced)
    # 0.005 bohr in units of alat.
    u=$(awk -v a=$ALAT 'BEGIN {printf "%.15f", 0.005 / a}')
    { save plus 1 "8 8 8 1 1 1" "$u" ", wf_collect = .true."
      ph plus plus 1 ", epsil = .true."; } &
    { save minus 1 "8 8 8 1 1 1" "-$u" ", wf_collect = .true."
      ph minus minus 1 ", epsil = .true."; } &
    { save zero 1 "8 8 8 1 1 1" "0.00" ", wf_collect = .true."
      ph zero zero 1 ", lraman = .true."; } &
    wait
    ep=$(block plus.out "Dielectric constant in cartesian axis" 1 | awk '{print $2}')
    em=$(block minus.out "Dielectric constant in cartesian axis" 1 | awk '{print $2}')
    # R(i = 2, j = 1, k = 3) of atom 1; atom 2 has the opposite tensor (translation).
    r=$(raman_au zero.out)
    rxyz=$(echo "$r" | awk '{print $20}')
    echo "$r" | awk '{if (NF != 54) exit 1; for (i = 1; i <= 27; i++) {d = $i + $(i + 27)
      if (d > 5e-3 || d < -5e-3) exit 1}}' ||
      fail "the Raman tensors of Al and As do not sum to zero: $r"
    awk -v p="$ep" -v m="$em" -v r="$rxyz" 'BEGIN {fd = (p - m) / 0.01; d = (r - fd) / fd
      if (d < 0) d = -d; exit !(p != "" && m != "" && r != "" && d < 0.02 && (fd > 0.5 || fd < -0.5))}' ||
      fail "Raman tensor $rxyz against finite difference ($ep - $em) / 0.01"
    echo "R_xyz(Al) $rxyz, finite difference ($ep - $em) / 0.01"
    ;;
  elop)
    e=5e-4
    # dipole NAME: the three Cartesian components of the last electronic dipole.
    dipole() {
      awk '/Electronic Dipole on Cartesian/ {n = 0; on = 1; next}
        on && n < 3 {n++; v[n] = $2; if (n == 3) on = 0} END {if (n == 3) print v[1], v[2], v[3]}' "scf_$1.out"
    }
    # fields NK: the three field runs on the unshifted NK^3 grid; prints the electro-optic
    # element and the linear epsilon they give.
    fields() {
      save "p$1" 2 "$1 $1 $1 0 0 0" 0.00 ", lelfield = .true." ", efield_cart(1) = $e, efield_cart(2) = $e" &
      save "m$1" 2 "$1 $1 $1 0 0 0" 0.00 ", lelfield = .true." ", efield_cart(1) = -$e, efield_cart(2) = -$e" &
      save "z$1" 2 "$1 $1 $1 0 0 0" 0.00 ", lelfield = .true." ", efield_cart(1) = 0.0" &
      wait
      echo "$(dipole "p$1") $(dipole "m$1") $(dipole "z$1")" | awk -v e=$e -v l=$ALAT '{
        if (NF != 9) exit; pi = 3.141592653589793; om = l ^ 3 / 4
        printf "%.10g %.10g\n", 2 * pi * ($3 + $6 - 2 * $9) / (e * e * om), 1 + 4 * pi * ($1 - $4) / (2 * e * om)}'
    }
    f8=$(fields 8) f12=$(fields 12) f16=$(fields 16)
    # a + b / NK^2 + c / NK^4 through the three grids, for column C.
    extrapolate() {
      echo "$f8 $f12 $f16" | awk -v c="$1" '{if (NF != 6) exit
        f1 = $c; f2 = $(c + 2); f3 = $(c + 4); x1 = 1 / 64; x2 = 1 / 144; x3 = 1 / 256
        # Lagrange interpolation in x = 1 / NK^2, at x = 0.
        w1 = x2 * x3 / ((x1 - x2) * (x1 - x3)); w2 = x1 * x3 / ((x2 - x1) * (x2 - x3))
        w3 = x1 * x2 / ((x3 - x1) * (x3 - x2)); print w1 * f1 + w2 * f2 + w3 * f3}'
    }
    eo_ff=$(extrapolate 1) eps_ff=$(extrapolate 2)
    save g16 2 "16 16 16 0 0 0" 0.00 ", wf_collect = .true."
    ph eo g16 2 ", elop = .true."
    t=$(block eo.out "Electro-optic tensor in cartesian axis" 9)
    eps=$(block eo.out "Dielectric constant in cartesian axis" 1 | awk '{print $1}')
    # Printed layout: block k, line j, values i; the permutations of xyz sit at 6 8 12 16 20 22.
    echo "$t" | awk '{if (NF != 27) exit 1; split("6 8 12 16 20 22", p, " ")
      for (i = 1; i <= 27; i++) {perm = 0; for (q in p) if (p[q] == i) perm = 1
        x = perm ? $i - $22 : $i; if (x < 0) x = -x; if (x > 1e-6) exit 1}
      exit !($22 > 1 || $22 < -1)}' || fail "not a Td electro-optic tensor: $t"
    eo=$(echo "$t" | awk '{print $22}')
    awk -v a="$eo" -v b="$eo_ff" 'BEGIN {d = (a - b) / b; if (d < 0) d = -d
      exit !(a != "" && b != "" && d < 0.05)}' ||
      fail "electro-optic element $eo, finite fields $eo_ff (8^3 12^3 16^3: $f8 / $f12 / $f16)"
    awk -v a="$eps" -v b="$eps_ff" 'BEGIN {d = (a - b) / b; if (d < 0) d = -d
      exit !(a != "" && b != "" && d < 0.01)}' ||
      fail "epsilon $eps, finite fields $eps_ff (8^3 12^3 16^3: $f8 / $f12 / $f16)"
    echo "electro-optic $eo, finite fields $eo_ff; epsilon $eps, finite fields $eps_ff (8^3 12^3 16^3: $f8 / $f12 / $f16)"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"
