#!/usr/bin/env bash
# The electric-field stage of vibrax (epsil, zeu = .false.) at Gamma on zincblende AlAs, the polar
# crystal without inversion (point group Td), with the norm-conserving LDA fixtures
# Al_nc_pz.UPF and As_nc_pz.UPF (a = 10.6 bohr, 20 Ry), each case in a fresh directory:
#   polar: on the shifted 4x4x4 grid the tensor is diagonal with equal elements (off-diagonal
#     below 1e-8), between 8 and 12; one process, -n 2 (plane waves split) and -n 2 -nk 2 give
#     the same tensor (1e-8). On the unshifted 4x4x4 grid (invariant under Td, unlike the
#     shifted one) the ground state without symmetry (nosym: all 36 points, nothing
#     symmetrized) gives the tensor of the symmetric run (2e-5 on 15.92, tr2_ph = 1e-16; the two
#     differ by 3e-6 and the off-diagonal elements of the unsymmetrized tensor are below 1e-7).
#   finite (slow): on unshifted NK^3 grids the tensor (from above) and the finite-field
#     1 + 4 pi dP/dE of tarvel runs in fields +-5e-4 Ry a.u. along x (the discrete Berry phase,
#     from below) converge to one value: 9.850 against 8.520 on 8^3, 9.379 against 8.920 on
#     12^3, 9.333 against 9.090 on 16^3; the tensor is converged on 16^3 (9.328 on 20^3, 9.327
#     on 24^3), the finite-field values go as 1/NK^2 (9.177 on 20^3): extrapolated from 12^3
#     and 16^3 they give 9.308, 0.27% from the tensor on 16^3 (from 16^3 and 20^3 9.331, from
#     12^3, 16^3 and 20^3 in 1/NK^2 and 1/NK^4 9.343: what is left of the extrapolation
#     error on 12^3 and 16^3 is some 0.3%). The limit is 1%. (The fields are linear: 2.5e-4,
#     5e-4 and 1e-3 give 8.5190, 8.5198 and 8.5229 on 8^3.)
# Usage: check_vibrax_efield_alas.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5
check_label=$case_name
make_work vibrax_alas
cp "$pseudo"/Al_nc_pz.UPF "$pseudo"/As_nc_pz.UPF "$work"/
cd "$work" || exit 1
ALAT=10.6

# save NAME NK SHIFT NP "control additions" "system additions" "electrons additions": the
# ground state of AlAs in ./NAME on NP processes.
save() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'alas', outdir = './$1', pseudo_dir = '.', $5
/
&SYSTEM
  ibrav = 2, celldm(1) = $ALAT, nat = 2, ntyp = 2, ecutwfc = 20.0 $6
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5 $7
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
  As  74.92  As_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al  0.00  0.00  0.00
  As  0.25  0.25  0.25
K_POINTS automatic
  $2 $2 $2 $3 $3 $3
IN
  "$mpiexec" -n "$4" "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
# field NAME OUTDIR NP [POOLS]: the field stage alone at Gamma on the save in OUTDIR (more
# &inputph lines in the environment's PH).
field() {
  printf 'field of AlAs\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, epsil = .true., zeu = .false., trans = .false.%s\n/\n0.0 0.0 0.0\n' \
    "'alas'" "'./$2'" "'alas.dyn_$1'" "${PH-}" > "$1.in"
  "$mpiexec" -n "$3" "$vibrax" ${4:+-nk $4} -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "vibrax $1: status $?: $(tail -3 "$1.out")"
}
# The printed tensor (the last one of the output): nine numbers, row j = epsilon(1..3, j).
tensor() {
  awk '/Dielectric constant in cartesian axis/ {n = 0; t = ""; on = 1; next}
    on && /^ *\(/ {gsub(/[()]/, ""); t = t " " $1 " " $2 " " $3; if (++n == 3) on = 0}
    END {print t}' "$1"
}
# check_cubic TENSOR: off-diagonal below 1e-8, equal diagonal (1e-8), between 8 and 12.
check_cubic() {
  echo "$1" | awk '{for (i = 1; i <= 9; i++) e[i] = $i
    if (NF != 9) exit 1
    for (i = 1; i <= 9; i++) if (i != 1 && i != 5 && i != 9 && (e[i] > 1e-8 || e[i] < -1e-8)) exit 1
    d1 = e[1] - e[5]; d2 = e[1] - e[9]
    if (d1 > 1e-8 || d1 < -1e-8 || d2 > 1e-8 || d2 < -1e-8) exit 1
    exit !(e[1] > 8 && e[1] < 12)}' || fail "not a cubic dielectric tensor: $1"
}
# same A B TOL: two lists of nine numbers equal element by element.
same() {
  paste <(echo "$1" | tr -s ' ' '\n' | grep .) <(echo "$2" | tr -s ' ' '\n' | grep .) |
    awk -v t="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1; n++}
      END {exit bad || n != 9}' || fail "tensors differ by more than $3: $1 / $2"
}

case $case_name in
  polar)
    save sym 4 1 1 "wf_collect = .true." "" ""
    grep -qF "24 Sym. Ops." sym.out || fail "the ground state does not have the 24 operations of Td"
    field one sym 1
    eps=$(tensor one.out)
    check_cubic "$eps"
    cp -r sym sym2 && cp -r sym sym2k
    field two sym2 2
    field pools sym2k 2 2
    same "$eps" "$(tensor two.out)" 1e-8
    same "$eps" "$(tensor pools.out)" 1e-8
    # Without symmetry every k point of the grid is computed and nothing is symmetrized: the
    # tensor of Td comes out of the sum over the whole grid. The unshifted grid is invariant
    # under Td (the shifted fcc grid is not: its own sum has off-diagonal elements of 2).
    export PH=", tr2_ph = 1e-16"
    save usym 4 0 1 "wf_collect = .true." "" ""
    field ph_usym usym 1
    save nosym 4 0 2 "wf_collect = .true." ", nosym = .true." ""
    field ph_nosym nosym 2 2
    grep -qF "No symmetry found" nosym.out || fail "the run without symmetry found symmetry"
    same "$(tensor ph_usym.out)" "$(tensor ph_nosym.out)" 2e-5
    echo "epsilon $(echo "$eps" | awk '{print $1}'); unshifted $(tensor ph_usym.out | awk '{print $1}'), without symmetry $(tensor ph_nosym.out)"
    ;;
  finite)
    # Unshifted grids of NK^3 points: vibrax's tensor on 16^3 against the finite-field
    # susceptibility 1 + 4 pi (d(+E) - d(-E)) / (2 E omega) of the electronic Cartesian dipoles
    # of lelfield runs (ions fixed, so the clamped-ion epsilon), E = 5e-4 Ry a.u. along x, on
    # 12^3 and 16^3 strings, extrapolated in 1/NK^2.
    dipole() {
      awk '/Electronic Dipole on Cartesian/ {n = 0; on = 1; next}
        on && n < 3 {n++; if ($1 == 1) v = $2; if (n == 3) on = 0} END {print v}' "$1.out"
    }
    finite_eps() { # NK
      save "plus$1" "$1" 0 2 "lelfield = .true." "" ", efield_cart(1) = 5e-4"
      save "minus$1" "$1" 0 2 "lelfield = .true." "" ", efield_cart(1) = -5e-4"
      awk -v a="$(dipole "plus$1")" -v b="$(dipole "minus$1")" -v l=$ALAT 'BEGIN {if (a == "" || b == "") exit
        print 1 + 4 * 3.141592653589793 * (a - b) / (2 * 5e-4) / (l ^ 3 / 4)}'
    }
    f12=$(finite_eps 12) f16=$(finite_eps 16)
    ff=$(awk -v a="$f12" -v b="$f16" 'BEGIN {if (a != "" && b != "") print (256 * b - 144 * a) / 112}')
    save v16 16 0 2 "wf_collect = .true." "" ""
    field ph v16 2 2
    check_cubic "$(tensor ph.out)"
    eps=$(tensor ph.out | awk '{print $1}')
    awk -v e="$eps" -v f="$ff" 'BEGIN {d = (e - f) / f; if (d < 0) d = -d; exit !(e != "" && f != "" && d < 0.01)}' ||
      fail "vibrax epsilon $eps, finite fields $ff (12^3 $f12, 16^3 $f16)"
    echo "vibrax $eps, finite fields $ff (12^3 $f12, 16^3 $f16)"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"
