#!/usr/bin/env bash
# Hubbard stress of whole tarvel runs (simplified DFT+U, "atomic" projection) on two ultrasoft
# iron atoms in a simple-cubic cell, the second atom off the body centre, each case in a fresh
# directory. The printed stress equals -dE/de / Omega of two SCF runs strained by e = +-0.002
# (0.5 kbar), with the Hubbard term large enough to be seen:
#   xx: spin-polarized, U = 5 eV, diagonal strain (Hubbard term above 100 kbar);
#   xy: the same with a shear strain (both off-diagonal elements), the atom moved off the
#     mirror planes so that the shear stress is not zero by symmetry;
#   nc: an O2 molecule (norm-conserving, DFT+U on the O p shell, S = 1), diagonal strain;
#   nspin1: unpolarized, U = 2 eV, diagonal strain;
#   gamma: the Gamma-only run prints the Hubbard stress of the complex run at Gamma (0.01 kbar);
#   pools: two pools (-nk 2) print the Hubbard stress of one process (0.01 kbar);
#   stops: "ortho-atomic" and the full form stop with their stress messages (forces off).
# Usage: check_hubbard_stress.sh CASE MPIEXEC TARVEL PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 pseudo=$4
check_label=$case_name
make_work tarvel_hubstress
cd "$work" || exit 1
cp "$pseudo"/Fe_us_nlcc_pz.UPF "$pseudo"/O_nc_pz.UPF . || die "no pseudopotential"

# make_input NAME EXX EXY: cell vectors (1 + EXX, EXY, 0), (EXY, 1, 0), (0, 0, 1) in alat; the
# environment gives SPIN, HUB, BETA, POS and KPTS.
make_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', pseudo_dir = '.'
  tstress = .true., verbosity = 'high'
/
&SYSTEM
  ibrav = 0, celldm(1) = ${CELLDM:-5.42}, nat = 2, ntyp = 1, ${ECUTS:-ecutwfc = 20.0, ecutrho = 160.0}
  occupations = 'smearing', smearing = 'mv', degauss = ${DEGAUSS:-0.05}
  ${SPIN-nspin = 2, starting_magnetization(1) = 0.5}
  ${HUB-lda_plus_u = .true., Hubbard_U(1) = 5.0, U_projection_type = 'atomic'}
/
&ELECTRONS
  conv_thr = 1.0d-11, mixing_beta = ${BETA:-0.3}
/
ATOMIC_SPECIES
  ${SPECIES:-Fe 55.845 Fe_us_nlcc_pz.UPF}
CELL_PARAMETERS alat
  $(awk -v e="$2" 'BEGIN {print 1 + e}') $3 0.0
  $3 1.0 0.0
  0.0 0.0 1.0
ATOMIC_POSITIONS crystal
  ${ELEM:-Fe} 0.0 0.0 0.0
  ${ELEM:-Fe} ${POS:-0.55 0.5 0.5}
K_POINTS ${KPTS-automatic
  2 2 2 0 0 0}
IN
}
run() {
  local name=$1
  shift
  make_input "$name" "$@"
  "$mpiexec" -n "${NP:-1}" "$tarvel" -i "$name.in" ${ARGS:-} > "$name.out" 2> "$name.err"
  grep -q 'convergence has been achieved' "$name.out" || fail "$name: no convergence"
}
# Element (i, j) in kbar of the total stress, or of the Hubbard term.
total() { awk -v i="$2" -v j="$3" '/total   stress/ {r = NR} r && NR == r + i {print $(3 + j); exit}' "$1.out"; }
hub() {
  awk -v i="$2" -v j="$3" '/hubbard stress/ {r = NR} r && NR == r + i - 1 {print (i == 1 ? $(3 + j) : $j); exit}' "$1.out"
}
big() { awk -v x="$1" -v t="$2" 'BEGIN {if (x < 0) x = -x; exit !(x != "" && x > t)}'; }

# strain I J: -dE/de / Omega in kbar (shear: the two elements share the strain, hence 1/2).
strain() {
  local i=$1 j=$2 fd
  if [[ $i == "$j" ]]; then
    run c 0 0.0
    run p 0.002 0.0
    run m -0.002 0.0
  else
    run c 0 0.0
    run p 0 0.002
    run m 0 -0.002
  fi
  fd=$(awk -v a="$(energy p)" -v b="$(energy m)" -v sh=$([[ $i == "$j" ]] && echo 1 || echo 2) \
    'BEGIN {om = '"${CELLDM:-5.42}"' ^ 3; printf "%.4f", -(a - b) / (0.004 * sh * om) * 147105.08}')
  near "$(total c "$i" "$j")" "$fd" 0.5 || fail "stress($i,$j) $(total c "$i" "$j") against $fd kbar"
}

case "$case_name" in
  xx)
    strain 1 1
    big "$(hub c 1 1)" 100 || fail "Hubbard term $(hub c 1 1) too small to be tested"
    ;;
  xy)
    POS="0.55 0.53 0.5" strain 1 2
    big "$(hub c 1 2)" 0.1 || fail "Hubbard shear $(hub c 1 2) too small to be tested"
    ;;
  nc)
    SPECIES="O 16.0 O_nc_pz.UPF" ELEM=O POS="0.328571 0.042857 0.028571" CELLDM=7.0 \
      ECUTS="ecutwfc = 30.0" DEGAUSS=0.1 KPTS="automatic
  1 1 1 0 0 0" strain 1 1
    big "$(hub c 1 1)" 10 || fail "Hubbard term $(hub c 1 1) too small to be tested"
    ;;
  nspin1)
    SPIN="nspin = 1" HUB="lda_plus_u = .true., Hubbard_U(1) = 2.0, U_projection_type = 'atomic'" \
      BETA=0.2 strain 1 1
    big "$(hub c 1 1)" 10 || fail "Hubbard term $(hub c 1 1) too small to be tested"
    ;;
  gamma)
    KPTS="gamma" run g 0 0.0
    KPTS="automatic
  1 1 1 0 0 0" run k 0 0.0
    for ij in "1 1" "2 2" "3 3"; do
      near "$(hub g $ij)" "$(hub k $ij)" 0.01 || fail "Gamma-only Hubbard ($ij) $(hub g $ij) against $(hub k $ij)"
    done
    big "$(hub k 1 1)" 10 || fail "Hubbard term $(hub k 1 1) too small to be tested"
    ;;
  pools)
    run one 0 0.0
    NP=2 ARGS="-nk 2" run two 0 0.0
    for ij in "1 1" "2 2" "1 2"; do
      near "$(hub two $ij)" "$(hub one $ij)" 0.01 || fail "-nk 2: Hubbard ($ij) $(hub two $ij) against $(hub one $ij)"
    done
    ;;
  stops)
    for h in "U_projection_type = 'ortho-atomic'" "lda_plus_u_kind = 1"; do
      HUB="lda_plus_u = .true., Hubbard_U(1) = 5.0, $h" run s 0 0.0
      if [[ $h == *ortho* ]]; then
        msg="stress for this U_projection_type not implemented"
      else
        msg="stress in full LDA+U scheme is not yet implemented"
      fi
      grep -q "$msg" s.out s.err || fail "$h: no \"$msg\""
      grep -q "total   stress" s.out && fail "$h: stress printed"
    done
    ;;
  *) fail "unknown case" ;;
esac
finish
