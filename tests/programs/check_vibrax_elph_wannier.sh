#!/usr/bin/env bash
# vibrax in the Wannier electron-phonon mode (electron_phonon = 'Wannier') on the two-atom P4mm
# aluminium cell of check_vibrax_elph.sh (Al_nc_pz.UPF, 12 Ry, 4x4x3 unshifted, 10 bands). The
# response potentials come from a run with dvscf_star%open in the Cartesian basis; the
# real-space band file "wfc_r" is written from the bands of a saved run (wfc_dump_probe and
# elph_wannier_check.py wfc_r), as the real-space tool will.
#   gamma: at q = 0 the elements of "c0_elph.mat.q_1" equal those of the two-step run with
#     dvscf_star%basis = 'cartesian' on the same potentials (1e-8) and, rotated to the patterns
#     u, those of the self-consistent run (1e-8); the record count and lengths of the file, u the
#     identity; the same file (elements to 1e-10, the rest exact) with -n 2, -n 3 and -n 4; a
#     one-band window (elph_nbnd_min = elph_nbnd_max = 5); the input default (elph_nbnd_max = 0)
#     writes the empty window 1..0.
#   refold: at q = X = (1/2, 0, 0) on the full grid (48 points, 12 of whose k+q lie a
#     reciprocal-lattice vector outside the list): for every pair of degenerate groups the sums
#     of |g|^2 of each Cartesian displacement equal those of the two-step Cartesian run with its
#     own bands at k+q (1e-4 of the largest |g|^2: both band sets carry the non-self-consistent
#     threshold); the star of X (2 members, -X in it) and the small group first; the same file on
#     -n 2, -n 3 and -n 4 (the elements to 1e-9, the band energies, which each run's own band
#     calculation gives, to 1e-8).
#   gamma_us, refold_us: the same with the ultrasoft silicon fixture in this cell (16/64 Ry).
#   refuse: clear stops for non-empty band windows outside 1..nbnd, a dynamical-matrix file without the
#     q of the run, a missing "wfc_r", more than one pool, a PAW and a noncollinear ground state.
# Usage: check_vibrax_elph_wannier.sh CASE MPIEXEC TARVEL VIBRAX DUMP_PROBE PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 dump=$5 pseudo=$6 python=$7
check_label=$case_name
check=$(cd "$(dirname "$0")" && pwd)/elph_wannier_check.py
make_work vibrax_elph_wannier
cp "$pseudo"/Al_nc_pz.UPF "$pseudo"/Si_paw_pz.UPF "$pseudo"/Si_us_pz.UPF "$work"/
cd "$work" || exit 1

# scf NAME "more &SYSTEM settings" SPECIES: the ground state in ./NAME.
scf() {
  local species=${3:-Al  26.98  Al_nc_pz.UPF}
  local label=${species%% *}
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 6, celldm(1) = 5.3033, celldm(3) = 1.41421, nat = 2, ntyp = 1, nbnd = 10,
  occupations = 'smearing', smearing = 'mp', degauss = 0.05, ${2:-ecutwfc = 12.0}
/
&ELECTRONS
  conv_thr = 1.0d-13, diago_full_acc = .true.
/
ATOMIC_SPECIES
  $species
ATOMIC_POSITIONS crystal
  $label 0.0 0.0 0.0
  $label 0.5 0.5 0.45
K_POINTS automatic
  4 4 3 0 0 0
IN
  "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
# vib NAME NP POOLS DIR Q "settings": vibrax in DIR with input NAME.in (output NAME.out).
vib() {
  printf "phonon\n&inputph\n  tr2_ph = 1e-18, %s\n/\n%s\n" "$6" "$5" > "$4/$1.in"
  (cd "$4" && "$mpiexec" -n "$2" "$vibrax" -nk "$3" -i "$1.in" < /dev/null > "$1.out" 2>&1)
}
ok() { [ "$1" -eq 0 ] || fail "$2: status $1: $(grep -A1 'Error' "$3" | head -2)"; }
# copy DIR PREFIX: a work directory with the save of PREFIX and its response files, no restart.
copy() {
  mkdir -p "$1" && cp -r "$2" ./*.UPF ./*.dyn "$1"/ 2> /dev/null
  rm -rf "$1/$2/_ph0/$2.phsave"
  [ -d rotv ] && ln -sfn ../rotv "$1/rotv"
  return 0
}
star="dvscf_star%open = .true., dvscf_star%basis = 'cartesian', dvscf_star%dir = './rotv/'"
wannier="electron_phonon = 'Wannier', dvscf_star%dir = './rotv/'"
all="elph_nbnd_max = 10"
# setup Q FILE: the self-consistent run with the rotated Cartesian potentials (fildyn a.dyn),
# and the two-step run b/ on the rotated file FILE of Q in the Cartesian basis.
setup() {
  vib a 2 1 . "$1" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', electron_phonon = 'simple', fildvscf = 'dv', $star"
  ok $? "the self-consistent run" a.out
  copy b c0
  rm -f b/c0/_ph0/c0.dv*
  cp "rotv/$2" b/c0/_ph0/c0.dv1 || fail "no rotated file $2: $(ls rotv)"
  vib b 1 1 b "$1" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', trans = .false., electron_phonon = 'simple', fildvscf = 'dv', dvscf_star%basis = 'cartesian'"
  ok $? "the two-step Cartesian run" b/b.out
}
# wfc_r OUTDIR [POINTS]: the real-space bands of the save in OUTDIR (prefix c0) into rotv/.
wfc_r() {
  WFC_OUTDIR=$1 WFC_PREFIX=c0 WFC_FILE=bands.dump "$dump" > dump.out 2>&1 || fail "dump: $?"
  "$python" "$check" wfc_r bands.dump rotv/c0.wfc_r1 ${2-} || fail "writing wfc_r"
}
# layouts Q TOL ETOL: the Wannier run of w/ on other process counts (one pool: the mode refuses
# more); the elements to TOL, the band energies to ETOL.
layouts() {
  local q=$1 tol=$2 etol=$3 np nk
  for lay in "2 1" "3 1" "4 1"; do
    read -r np nk <<< "$lay"
    copy "p$np$nk" c0
    rm -rf "p$np$nk/c0/_ph0"
    vib w "$np" "$nk" "p$np$nk" "$q" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', $all, $wannier"
    ok $? "-n $np -nk $nk" "p$np$nk/w.out"
    "$python" "$check" same "p$np$nk/c0_elph.mat.q_1" w/c0_elph.mat.q_1 "$tol" "$etol" ||
      fail "-n $np -nk $nk differs"
  done
}

case $case_name in
gamma | gamma_us)
  if [ "$case_name" = gamma_us ]; then
    scf c0 "ecutwfc = 16.0, ecutrho = 64.0" "Si 28.086 Si_us_pz.UPF"
  else
    scf c0
  fi
  setup "0.0 0.0 0.0" c0.dvscf.0_0_01
  wfc_r ./c0/
  copy w c0
  vib w 1 1 w "0.0 0.0 0.0" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', $all, $wannier"
  ok $? "the Wannier run" w/w.out
  grep -qF "Reading dvscf in cartesian coordinates !" w/w.out || fail "no opening line"
  [ -f w/c0_elph.mat.q_1 ] || fail "no file c0_elph.mat.q_1: $(ls w)"
  "$python" "$check" cart w/c0_elph.mat.q_1 b/c0/_ph0/c0.phsave 1e-8 || fail "against the two-step run"
  "$python" "$check" pattern w/c0_elph.mat.q_1 c0/_ph0/c0.phsave 1e-8 || fail "against the patterns"
  "$python" "$check" layout w/c0_elph.mat.q_1 12 10 2 1 1 10 8 1 1 || fail "record layout"
  layouts "0.0 0.0 0.0" 1e-10 1e-14
  copy one c0
  vib w 1 1 one "0.0 0.0 0.0" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', elph_nbnd_min = 5, elph_nbnd_max = 5, $wannier"
  ok $? "the one-band window" one/w.out
  "$python" "$check" layout one/c0_elph.mat.q_1 12 10 2 1 5 5 8 1 1 || fail "one-band layout"
  "$python" "$check" cart one/c0_elph.mat.q_1 b/c0/_ph0/c0.phsave 1e-8 || fail "one-band elements"
  # The input default elph_nbnd_max = 0 is the window 1..0: empty records.
  copy none c0
  vib w 1 1 none "0.0 0.0 0.0" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', $wannier"
  ok $? "the empty window" none/w.out
  "$python" "$check" layout none/c0_elph.mat.q_1 12 10 2 1 1 0 8 1 1 || fail "empty-window layout"
  ;;
refold | refold_us)
  if [ "$case_name" = refold_us ]; then
    scf c0 "ecutwfc = 16.0, ecutrho = 64.0" "Si 28.086 Si_us_pz.UPF"
  else
    scf c0
  fi
  setup "0.5 0.0 0.0" c0.dvscf.1o2_0_01
  # The bands of the full grid at k and k+q from the band calculation of the Wannier mode; the
  # file holds those at k (the odd points).
  copy w c0
  rm -rf w/c0/_ph0
  vib o 1 1 w "0.5 0.0 0.0" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', only_wfc = .true., $wannier"
  ok $? "the band run" w/o.out
  wfc_r ./w/c0/_ph0/ "$(seq -s, 1 2 95)"
  vib w 1 1 w "0.5 0.0 0.0" "prefix = 'c0', outdir = './c0', fildyn = 'a.dyn', $all, $wannier"
  ok $? "the Wannier run" w/w.out
  # Both band sets carry the threshold of a band calculation: 1e-5 (norm-conserving) and 9e-5
  # (ultrasoft) of the largest |g|^2 are seen; a wrong refolding phase gives more than 1.
  tol=1e-4
  [ "$case_name" = refold_us ] && tol=5e-4
  "$python" "$check" sums w/c0_elph.mat.q_1 b/c0/_ph0/c0.phsave $tol || fail "group sums at X"
  "$python" "$check" layout w/c0_elph.mat.q_1 48 10 2 1 1 10 8 2 1 || fail "record layout"
  layouts "0.5 0.0 0.0" 1e-9 1e-8
  ;;
refuse)
  scf c0
  setup "0.0 0.0 0.0" c0.dvscf.0_0_01
  wfc_r ./c0/
  # refused NAME "settings" "message" [Q] [NP POOLS]
  refused() {
    copy "$1" c0
    vib w "${5:-1}" "${6:-1}" "$1" "${4:-0.0 0.0 0.0}" "prefix = 'c0', outdir = './c0', $2"
    grep -qF "$3" "$1/w.out" || fail "$1: not stopped with '$3': $(grep -A1 Error "$1/w.out" | head -2)"
    [ -f "$1/c0_elph.mat.q_1" ] && fail "$1: a file was written"
  }
  refused max "fildyn = 'a.dyn', elph_nbnd_max = 11, $wannier" "is not 1 <= min <= max <= nbnd = 10"
  refused min "fildyn = 'a.dyn', elph_nbnd_min = 0, $wannier" "elph_nbnd_min = 0"
  awk '/q = \(/ {sub(/q = \(    0.000000000/, "q = (    0.250000000")} {print}' a.dyn > other.dyn
  refused noq "fildyn = 'other.dyn', $wannier" \
    "the dynamical-matrix file other.dyn has no block of q = (   0.000000000   0.000000000   0.000000000 )"
  mkdir norot && cp rotv/c0.dvscf* norot/
  refused nowfc "fildyn = 'a.dyn', electron_phonon = 'Wannier', dvscf_star%dir = './norot/'" \
    "file c0.wfc_r not found in Rotated_DVSCF"
  refused pools "fildyn = 'a.dyn', $wannier" "el-ph with wannier : pools not implemented" \
    "0.0 0.0 0.0" 2 2
  rm -rf c0
  scf c0 "ecutwfc = 16.0, ecutrho = 64.0" "Si 28.086 Si_paw_pz.UPF"
  refused paw "fildyn = 'a.dyn', $wannier" "el-ph with wannier is not available for PAW"
  rm -rf c0
  scf c0 "ecutwfc = 12.0, noncolin = .true." "Al  26.98  Al_nc_pz.UPF"
  refused nc "fildyn = 'a.dyn', $wannier" "el-ph with wannier is not available for noncollinear runs"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

finish "vibrax Wannier electron-phonon [$case_name]: all checks passed"
