#!/usr/bin/env bash
# vibrax's electron-phonon coupling constants and linewidths on fcc aluminium (Al_nc_pz.UPF,
# a = 7.5 bohr, 12 Ry, Methfessel-Paxton 0.05 Ry, unshifted 4x4x4 grid) at q = X, each case in a
# fresh directory:
#   coarse: one tarvel run with la2F = .true. (the dense grid is the coarse one); vibrax with
#     electron_phonon = 'interpolated' writes elph_dir/elph.inp_lambda.1 and one
#     elph_dir/a2Fgrid.<50+sigma>.1 per broadening, 'simple' writes al.dyn.elph.1; the two give
#     the same Fermi energies and densities of states, the same lambda of every mode and
#     broadening (1e-4; el_ph_ngauss = 0 in both), every lambda and gamma is >= 0, and the
#     coupling-matrix files hold the 3 members of the star of X.
#   dense: a la2F run on the 8x8x8 grid, then the 4x4x4 ground state in the same directory:
#     the interpolated sums are written, all >= 0; a 6x6x6 band file (not a multiple of 4) and a
#     missing one are refused with their messages.
# Usage: check_vibrax_elphsum.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5
check_label=$case_name
make_work vibrax_elph
cp "$pseudo"/Al_nc_pz.UPF "$work"/
cd "$work" || exit 1

# scf DIR GRID LA2F: a tarvel ground state of prefix 'al' in ./DIR.
scf() {
  cat > "scf_$1_$2.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'al', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.5, nat = 1, ntyp = 1, ecutwfc = 12.0, occupations = 'smearing',
  smearing = 'mp', degauss = 0.05, la2F = $3
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al 0.0 0.0 0.0
K_POINTS automatic
  $2 $2 $2 0 0 0
IN
  "$tarvel" -i "scf_$1_$2.in" < /dev/null > "scf_$1_$2.out" 2>&1 ||
    fail "tarvel $1 $2: status $?: $(tail -3 "scf_$1_$2.out")"
}
# phonon NAME DIR MODE NP: vibrax at X on the save in ./DIR; status in $status.
phonon() {
  cat > "$1.in" <<IN
phonon
&inputph
  prefix = 'al', outdir = './$2', fildyn = 'al.dyn', tr2_ph = 1.0d-16, fildvscf = 'dv',
  electron_phonon = '$3', el_ph_sigma = 0.02, el_ph_nsigma = 5, el_ph_ngauss = 0
/
1.0 0.0 0.0
IN
  "$mpiexec" -n "$4" "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
}
# lambdas FILE: "lambda gamma" of every lambda line.
lambdas() { awk '/lambda\(/ {sub(/.*\)=/, ""); print $1, $3}' "$1"; }
nonnegative() {
  lambdas "$1" | awk '{if ($1 < 0 || $2 < 0) bad = 1; n++} END {exit bad || n == 0}' ||
    fail "$1: a negative lambda or gamma, or none"
}

case $case_name in
coarse)
  scf a 4 .true.
  cp -r a b
  phonon interp a interpolated 2
  [ "$status" -eq 0 ] || fail "vibrax interpolated: status $status: $(tail -3 interp.out)"
  phonon simple b simple 2
  [ "$status" -eq 0 ] || fail "vibrax simple: status $status: $(tail -3 simple.out)"
  [ -f elph_dir/elph.inp_lambda.1 ] || fail "no elph_dir/elph.inp_lambda.1"
  [ -f al.dyn.elph.1 ] || fail "no al.dyn.elph.1"
  for s in 51 52 53 54 55; do
    f=elph_dir/a2Fgrid.$s.1
    [ -f "$f" ] || { fail "no $f"; continue; }
    n=$(awk 'NR == 2 {print $1}' "$f")
    [ "$n" = 3 ] || fail "$f: $n matrices, not the 3 of the star of X"
    [ "$(grep -c "Dynamical  Matrix in cartesian axes" "$f")" = 3 ] || fail "$f: blocks"
  done
  [ ! -e elph_dir/a2Fgrid.56.1 ] || fail "a coupling-matrix file beyond el_ph_nsigma"
  nonnegative elph_dir/elph.inp_lambda.1
  nonnegative al.dyn.elph.1
  [ "$(grep DOS elph_dir/elph.inp_lambda.1)" = "$(grep DOS al.dyn.elph.1)" ] ||
    fail "the Fermi energies or densities of states differ"
  both=$(paste <(lambdas elph_dir/elph.inp_lambda.1) <(lambdas al.dyn.elph.1))
  echo "$both" | awk '{d = $1 - $3; if (d < 0) d = -d; if (d > 1.0e-4) bad = 1; n++}
    END {exit bad || n != 15}' ||
    fail "interpolated and simple lambdas differ: $(echo "$both" | tr '\n' ';')"
  echo "lambda gamma (interpolated) lambda gamma (simple): $(echo "$both" | tr '\n' ';')"
  ;;
dense)
  scf a 8 .true.
  scf a 4 .false.
  cp -r a b
  phonon interp a interpolated 2
  [ "$status" -eq 0 ] || fail "vibrax interpolated: status $status: $(tail -3 interp.out)"
  nonnegative elph_dir/elph.inp_lambda.1
  [ "$(ls elph_dir/a2Fgrid.5?.1 2> /dev/null | wc -l)" = 5 ] || fail "coupling-matrix files"
  echo "lambda gamma: $(lambdas elph_dir/elph.inp_lambda.1 | tr '\n' ';')"
  # A dense grid that is not a multiple of the coarse one.
  scf c 6 .true.
  scf c 4 .false.
  phonon bad c interpolated 1
  [ "$status" -ne 0 ] && grep -q "is not a multiple of the coarse grid" bad.out ||
    fail "a 6x6x6 band file over a 4x4x4 grid was not refused: $(tail -3 bad.out)"
  # No band file at all.
  rm -f b/al.a2Fsave*
  phonon missing b interpolated 1
  [ "$status" -ne 0 ] && grep -q "al.a2Fsave not found" missing.out ||
    fail "a missing al.a2Fsave was not refused: $(tail -3 missing.out)"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
finish "PASS [$case_name]"
