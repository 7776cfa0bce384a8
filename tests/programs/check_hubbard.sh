#!/usr/bin/env bash
# Whole tarvel runs with DFT+U on bcc iron (the ultrasoft iron of tests/data/pseudo, its 3d
# shell), each case in a fresh directory:
#   u-zero: the simplified form ("atomic", "ortho-atomic") and the full form (collinear and
#     noncollinear) converge, and with U -> 0 (1e-9 eV) give the energy of the run without the
#     correction to 1e-8 Ry;
#   du: the simplified form with U alone: the central difference of the total energy in U
#     equals the printed Hubbard energy divided by U (Hellmann-Feynman, 1e-5 relative);
#   pools: two pools (-nk 2) give the energy and occupations of one process to 1e-8;
#   pseudo: the PAW iron with the "pseudo" projection (occupations from the projectors and the
#     partial-wave overlaps, the potential in deeq): U -> 0 gives the plain PAW run (1e-8 Ry),
#     and the derivative in U is the Hubbard energy over U (1e-5 relative);
#   noncollinear: a non-magnetic noncollinear full-form run (occupations from new_ns_nc, with
#     the spin rotations of the 48 operations of the cubic group) gives the energy (1e-8 Ry),
#     Hubbard energy (1e-6 Ry: one term, linear in the density error) and shell trace of the
#     unpolarized collinear run (new_ns);
#   magnetic: the full form with U and J on the ferromagnet (3x3x3 k points, cut-offs 20 and
#     160 Ry): with symmetry on 1 and 2 processes, without symmetry, and noncollinear with the
#     magnetization along z, x and [110] (no spin-orbit coupling, so the axis cannot matter) the
#     energy is the same to 1e-6 Ry. U = 5 eV, J = 1 eV and these cut-offs have a single
#     self-consistent solution; with smaller U, or larger cut-offs along [110], the cycle can
#     settle in one of several, by the mixing, the symmetry and the process count.
# Usage: check_hubbard.sh CASE MPIEXEC TARVEL PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 pseudo=$4
check_label=$case_name
make_work tarvel_hubbard
cd "$work" || exit 1
cp "$pseudo"/Fe_us_nlcc_pz.UPF "$pseudo"/Fe_paw_pz.UPF . || die "no pseudopotential"

# make_input NAME: the environment gives SYSTEM (more &SYSTEM lines), SPIN (the spin lines).
make_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 3, celldm(1) = 5.42, nat = 1, ntyp = 1, ecutwfc = ${ECUT:-25.0}, ecutrho = ${ECUTRHO:-200.0}
  occupations = 'smearing', smearing = 'mv', degauss = 0.02
  ${SPIN:-nspin = 2, starting_magnetization(1) = 0.5}
  ${SYSTEM:-}
/
&ELECTRONS
  conv_thr = ${CONV:-1.0d-12}, mixing_beta = ${BETA:-0.3}
/
ATOMIC_SPECIES
  Fe 55.845 ${DATASET:-Fe_us_nlcc_pz.UPF}
ATOMIC_POSITIONS crystal
  Fe 0.0 0.0 0.0
K_POINTS automatic
  ${KGRID:-4 4 4 0 0 0}
IN
}
run() {
  local name=$1
  shift
  make_input "$name"
  "$mpiexec" -n "${NP:-1}" "$tarvel" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  grep -q 'convergence has been achieved' "$name.out" || fail "$name: no convergence"
}
hubbard() { awk '/Hubbard energy/ {e = $(NF - 1)} END {print e}' "$1.out"; }
trace() { awk '/Tr\[ns\(na\)\]/ {t = $NF} END {print t}' "$1.out"; }
relnear() { awk -v x="$1" -v y="$2" -v t="$3" 'BEGIN {d = x - y; if (d < 0) d = -d; s = y < 0 ? -y : y; exit !(x != "" && y != "" && d <= t * s)}'; }

case "$case_name" in
  u-zero)
    # Energies of separate SCF runs: one unit of the printed 8th decimal plus the SCF error
    # (conv_thr 1e-12 Ry) and E_Hub of U = 1e-9 eV (~1e-10 Ry): 1.1e-8 Ry.
    SYSTEM="" run plain
    e0=$(energy plain)
    for kind in atomic ortho-atomic; do
      SYSTEM="lda_plus_u = .true., Hubbard_U(1) = 1.0d-9, U_projection_type = '$kind'" run "k0_$kind"
      near "$(energy "k0_$kind")" "$e0" 1.1e-8 || fail "$kind: $(energy "k0_$kind") against $e0"
      grep -q 'Hubbard energy' "k0_$kind.out" || fail "$kind: no Hubbard energy printed"
    done
    SYSTEM="lda_plus_u = .true., lda_plus_u_kind = 1, Hubbard_U(1) = 1.0d-9" run k1
    near "$(energy k1)" "$e0" 1.1e-8 || fail "full form: $(energy k1) against $e0"
    # Noncollinear with the magnetization along z: the collinear energy.
    SPIN="noncolin = .true., starting_magnetization(1) = 0.5, angle1(1) = 0.0" SYSTEM="" run nc_plain
    SPIN="noncolin = .true., starting_magnetization(1) = 0.5, angle1(1) = 0.0" \
      SYSTEM="lda_plus_u = .true., lda_plus_u_kind = 1, Hubbard_U(1) = 1.0d-9" run nc_k1
    near "$(energy nc_k1)" "$(energy nc_plain)" 1.1e-8 ||
      fail "noncollinear full form: $(energy nc_k1) against $(energy nc_plain)"
    ;;
  du)
    for u in 1.99 2.00 2.01; do
      SYSTEM="lda_plus_u = .true., Hubbard_U(1) = $u" run "u_$u"
    done
    d=$(awk -v a="$(energy u_2.01)" -v b="$(energy u_1.99)" 'BEGIN {printf "%.12f", (a - b) / 0.02}')
    h=$(awk -v e="$(hubbard u_2.00)" 'BEGIN {printf "%.12f", e / 2.0}')
    relnear "$d" "$h" 1e-5 || fail "dE/dU = $d Ry/eV, E_Hub/U = $h"
    ;;
  pseudo)
    export DATASET=Fe_paw_pz.UPF BETA=0.1
    SYSTEM="" run plain
    SYSTEM="lda_plus_u = .true., Hubbard_U(1) = 1.0d-9, U_projection_type = 'pseudo'" run zero
    grep -q 'Beta functions used for LDA+U Projector' zero.out || fail "no projector line"
    # One printed unit plus the SCF error, as in u-zero.
    near "$(energy zero)" "$(energy plain)" 1.1e-8 || fail "U -> 0: $(energy zero) against $(energy plain)"
    for u in 0.49 0.50 0.51; do
      SYSTEM="lda_plus_u = .true., Hubbard_U(1) = $u, U_projection_type = 'pseudo'" run "u_$u"
    done
    d=$(awk -v a="$(energy u_0.51)" -v b="$(energy u_0.49)" 'BEGIN {printf "%.12f", (a - b) / 0.02}')
    h=$(awk -v e="$(hubbard u_0.50)" 'BEGIN {printf "%.12f", e / 0.5}')
    relnear "$d" "$h" 1e-5 || fail "dE/dU = $d Ry/eV, E_Hub/U = $h"
    ;;
  pools)
    SYSTEM="lda_plus_u = .true., Hubbard_U(1) = 2.0" run one
    NP=2 SYSTEM="lda_plus_u = .true., Hubbard_U(1) = 2.0" run two -nk 2
    near "$(energy two)" "$(energy one)" 1e-8 || fail "-nk 2: $(energy two) against $(energy one)"
    near "$(trace two)" "$(trace one)" 1e-5 || fail "-nk 2: trace $(trace two) against $(trace one)"
    ;;
  noncollinear)
    SPIN="nspin = 1" SYSTEM="lda_plus_u = .true., lda_plus_u_kind = 1, Hubbard_U(1) = 3.0, Hubbard_J(1,1) = 0.8" \
      KGRID="3 3 3 0 0 0" run col
    SPIN="noncolin = .true." SYSTEM="lda_plus_u = .true., lda_plus_u_kind = 1, Hubbard_U(1) = 3.0, Hubbard_J(1,1) = 0.8" \
      KGRID="3 3 3 0 0 0" run nc
    # The total energy: one printed unit plus the SCF error (conv_thr 1e-12 Ry).
    near "$(energy nc)" "$(energy col)" 1.1e-8 || fail "energy $(energy nc) against $(energy col)"
    # A single energy term converges only linearly with the density: 1e-6.
    near "$(hubbard nc)" "$(hubbard col)" 1e-6 || fail "Hubbard energy $(hubbard nc) against $(hubbard col)"
    near "$(trace nc)" "$(trace col)" 1e-5 || fail "trace $(trace nc) against $(trace col)"
    ;;
  magnetic)
    # conv_thr 1e-9 Ry: the noncollinear cycles creep below it.
    export KGRID="3 3 3 0 0 0" CONV=1.0d-9 ECUT=20.0 ECUTRHO=160.0
    hub="lda_plus_u = .true., lda_plus_u_kind = 1, Hubbard_U(1) = 5.0, Hubbard_J(1,1) = 1.0"
    SYSTEM="$hub" run col
    NP=2 SYSTEM="$hub" run col_np2
    SYSTEM="$hub, nosym = .true., noinv = .true." run col_nosym
    nc="noncolin = .true., starting_magnetization(1) = 0.5, angle1(1)"
    SPIN="$nc = 0.0" SYSTEM="$hub" run nc_z
    SPIN="$nc = 90.0, angle2(1) = 0.0" SYSTEM="$hub" run nc_x
    NP=2 SPIN="$nc = 90.0, angle2(1) = 0.0" SYSTEM="$hub" run nc_x_np2
    SPIN="$nc = 90.0, angle2(1) = 0.0" SYSTEM="$hub, nosym = .true." run nc_x_nosym
    SPIN="$nc = 90.0, angle2(1) = 45.0" SYSTEM="$hub" run nc_110
    NP=2 SPIN="$nc = 90.0, angle2(1) = 45.0" SYSTEM="$hub" run nc_110_np2
    for name in col_np2 col_nosym nc_z nc_x nc_x_np2 nc_x_nosym nc_110 nc_110_np2; do
      near "$(energy "$name")" "$(energy col)" 1e-6 || fail "$name: $(energy "$name") against $(energy col)"
      # One energy term, linear in the density error of conv_thr 1e-9: 2e-5.
      near "$(hubbard "$name")" "$(hubbard col)" 2e-5 ||
        fail "$name: Hubbard energy $(hubbard "$name") against $(hubbard col)"
    done
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"
