#!/usr/bin/env bash
# Hubbard forces of whole tarvel runs (simplified DFT+U, "atomic" projection, U = 5 eV) on two
# ultrasoft iron atoms in a simple-cubic cell, the second atom moved off the body centre along
# x, each case in a fresh directory:
#   fd: spin-polarized, 2x2x2 k points: the printed x force on the moved atom equals
#     -dE/dx of two SCF runs at x +- 0.01 bohr (2e-4 Ry/bohr) and the Hubbard term is large
#     (above 1e-3 Ry/bohr), so that the check sees it;
#   fd-nc: the same for an O2 molecule (norm-conserving, DFT+U on the O p shell, S = 1; a wide
#     smearing, 0.1 Ry, keeps the partly filled pi* shell on one SCF solution), the
#     second atom off the axis;
#   fd-nspin1: the same unpolarized with U = 2 eV (occupations halved, force doubled);
#   gamma: the Gamma-only run prints the forces of the complex run at the Gamma point (total
#     1e-5, the SCF paths differ; Hubbard term 1e-6);
#   bands: two band groups (-nb 2, unpolarized, U = 2 eV) give the energy and forces of one
#     process: the overlap of the atomic orbitals is applied by the groups to their own bands
#     (total 1e-5, Hubbard term 1e-6);
#   pools: two pools (-nk 2) print the forces of one process (total 1e-5, Hubbard term 1e-6);
#   stops: "ortho-atomic" and the full form stop with their messages.
# Usage: check_hubbard_forces.sh CASE MPIEXEC TARVEL PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 pseudo=$4
check_label=$case_name
make_work tarvel_hubforce
cd "$work" || exit 1
cp "$pseudo"/Fe_us_nlcc_pz.UPF "$pseudo"/O_nc_pz.UPF . || die "no pseudopotential"

# make_input NAME X: the environment gives SPIN, HUB (the Hubbard lines) and KPTS.
make_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', pseudo_dir = '.'
  tprnfor = .true., verbosity = 'high'
/
&SYSTEM
  ibrav = 1, celldm(1) = ${CELLDM:-5.42}, nat = 2, ntyp = 1, ${ECUTS:-ecutwfc = 20.0, ecutrho = 160.0}
  occupations = 'smearing', smearing = 'mv', degauss = ${DEGAUSS:-0.05}
  ${SPIN-nspin = 2, starting_magnetization(1) = 0.5}
  ${HUB-lda_plus_u = .true., Hubbard_U(1) = 5.0, U_projection_type = 'atomic'}
/
&ELECTRONS
  conv_thr = 1.0d-11, mixing_beta = ${BETA:-0.3}
/
ATOMIC_SPECIES
  ${SPECIES:-Fe 55.845 Fe_us_nlcc_pz.UPF}
ATOMIC_POSITIONS bohr
  ${ELEM:-Fe} 0.0 0.0 0.0
  ${ELEM:-Fe} $2 ${YZ:-2.71 2.71}
K_POINTS ${KPTS-automatic
  2 2 2 0 0 0}
IN
}
run() {
  local name=$1 x=$2
  shift 2
  make_input "$name" "$x"
  "$mpiexec" -n "${NP:-1}" "$tarvel" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  grep -q 'convergence has been achieved' "$name.out" || fail "$name: no convergence"
}
# x force on atom 2: total (first block) or of the Hubbard term.
fx() { awk '/atom    2 type/ {print $7; exit}' "$1.out"; }
fhub() { awk '/Hubbard contrib/ {h = 1} h && /atom    2 type/ {print $7; exit}' "$1.out"; }
big() { awk -v x="$1" -v t="$2" 'BEGIN {if (x < 0) x = -x; exit !(x != "" && x > t)}'; }

# finite_difference [X]: the moved atom at X (3.0 bohr).
finite_difference() {
  local x=${1:-3.0}
  run c "$x"
  run m "$(awk -v x="$x" 'BEGIN {print x - 0.01}')"
  run p "$(awk -v x="$x" 'BEGIN {print x + 0.01}')"
  local fd
  fd=$(awk -v a="$(energy p)" -v b="$(energy m)" 'BEGIN {printf "%.8f", -(a - b) / 0.02}')
  near "$(fx c)" "$fd" 2e-4 || fail "force $(fx c) against -dE/dx $fd"
  big "$(fhub c)" 1e-3 || fail "Hubbard term $(fhub c) too small to be tested"
}

case "$case_name" in
  fd) finite_difference ;;
  fd-nc)
    SPECIES="O 16.0 O_nc_pz.UPF" ELEM=O YZ="0.3 0.2" CELLDM=7.0 ECUTS="ecutwfc = 30.0" \
      DEGAUSS=0.1 KPTS="automatic
  1 1 1 0 0 0" finite_difference 2.3
    ;;
  fd-nspin1)
    SPIN="nspin = 1" HUB="lda_plus_u = .true., Hubbard_U(1) = 2.0, U_projection_type = 'atomic'" \
      BETA=0.2 finite_difference
    ;;
  gamma)
    KPTS="gamma" run g 3.0
    KPTS="automatic
  1 1 1 0 0 0" run k 3.0
    near "$(fx g)" "$(fx k)" 1e-5 || fail "Gamma-only $(fx g) against complex $(fx k)"
    near "$(fhub g)" "$(fhub k)" 1e-6 || fail "Gamma-only Hubbard $(fhub g) against $(fhub k)"
    big "$(fhub k)" 1e-4 || fail "Hubbard term $(fhub k) too small to be tested"
    ;;
  bands)
    export SPIN="nspin = 1" HUB="lda_plus_u = .true., Hubbard_U(1) = 2.0, U_projection_type = 'atomic'" BETA=0.2
    run one 3.0
    NP=2 run two 3.0 -nb 2
    near "$(energy two)" "$(energy one)" 1e-7 || fail "-nb 2: energy $(energy two) against $(energy one)"
    near "$(fx two)" "$(fx one)" 1e-5 || fail "-nb 2: $(fx two) against $(fx one)"
    near "$(fhub two)" "$(fhub one)" 1e-6 || fail "-nb 2: Hubbard $(fhub two) against $(fhub one)"
    ;;
  pools)
    run one 3.0
    NP=2 run two 3.0 -nk 2
    near "$(fx two)" "$(fx one)" 1e-5 || fail "-nk 2: $(fx two) against $(fx one)"
    near "$(fhub two)" "$(fhub one)" 1e-6 || fail "-nk 2: Hubbard $(fhub two) against $(fhub one)"
    ;;
  stops)
    for hub in "U_projection_type = 'ortho-atomic'" "lda_plus_u_kind = 1"; do
      HUB="lda_plus_u = .true., Hubbard_U(1) = 5.0, $hub" run s 3.0
      if [[ $hub == *ortho* ]]; then
        msg="forces for this U_projection_type not implemented"
      else
        msg="forces in full LDA+U scheme are not yet implemented"
      fi
      grep -q "$msg" s.out s.err || fail "$hub: no \"$msg\""
      grep -q "Forces acting" s.out && fail "$hub: forces printed"
    done
    ;;
  *) fail "unknown case" ;;
esac
finish
