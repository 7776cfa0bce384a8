#!/usr/bin/env bash
# vibrax with electron_phonon = 'yambo': the export file elph_dir/s.dbph_000001 read back by the
# record reader of elph_export_check.py (its own parser of the 4-byte record markers).
#   gamma: the two-atom P4mm aluminium cell of check_vibrax_elph.sh at q = 0 (ldisp on a 1x1x1
#     q grid, so the bands are tarvel's own): 3 + 5K records of the layout's lengths, K the
#     run's 12 k points; k points, alat, band energies against tarvel's data directory, w2 and
#     the mode vectors against the text dynamical-matrix file (mass-orthonormal), the
#     displacement and mode elements against the elements vibrax saved per representation
#     (elph_check.py's reader) and the patterns; the Cartesian elements of atom 2 along z, from
#     the displacement records and from the mode records, against d(e_n - E_F)/du of two tarvel
#     runs displaced by +-0.005 bohr (elph_check.py hf); the heading line; a rerun leaves the
#     exported q alone and no partial file is left behind; the two-step route (trans =
#     .false., -n 2 -nk 2) gives the same elements (1e-10) and the modes of the text file; a
#     file that cannot be made stops the run with its name.
#   gamma_layouts: the same run with -n 2, -n 2 -nk 2, -n 4, -n 4 -nk 2: every file holds all K
#     points (pools gathered) and passes the content checks, and equals the one-process file
#     (1e-10; degenerate modes compared through the projectors of their groups).
#   x: fcc aluminium (a = 7.5 bohr, shifted 4x4x4) at X through a one-point qplot list: 3 + 4K
#     records, K = 20, the band energies at k and k+q those of vibrax's band run (its k, k+q
#     list), the elements against the saved ones; -n 2 -nk 2, -n 4 -nk 2 and -n 4 give the same
#     K, k points, w2 and energies (1e-8) and the same sums over degenerate groups of the
#     products of elements (their own band runs: phases and degenerate bases differ; 1e-5).
# Usage: check_vibrax_elph_export.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5 python=$6
check_label=$case_name
oracle=$(cd "$(dirname "$0")" && pwd)/elph_export_check.py
make_work vibrax_elph_export
cp "$pseudo"/Al_nc_pz.UPF "$work"/
cd "$work" || exit 1
export_file=elph_dir/s.dbph_000001

a=5.3033 ca=1.41421 h=0.005
# p4mm NAME Z2: the P4mm cell in ./NAME with atom 2 at (1/2, 1/2, Z2) in crystal coordinates.
p4mm() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 6, celldm(1) = $a, celldm(3) = $ca, nat = 2, ntyp = 1, ecutwfc = 12.0, nbnd = 10,
  occupations = 'smearing', smearing = 'mp', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-13, diago_full_acc = .true.
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS crystal
  Al 0.0 0.0 0.0
  Al 0.5 0.5 $2
K_POINTS automatic
  4 4 3 0 0 0
IN
  "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
fcc() {
  cat > fcc.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'fcc', outdir = './fcc', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.5, nat = 1, ntyp = 1, ecutwfc = 12.0,
  occupations = 'smearing', smearing = 'mp', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al 0.0 0.0 0.0
K_POINTS automatic
  4 4 4 1 1 1
IN
  "$tarvel" -i fcc.in < /dev/null > fcc.out 2>&1 || fail "tarvel fcc: status $?: $(tail -3 fcc.out)"
}
# export DIR SAVE NP POOLS: a copy of the ground state SAVE in DIR and vibrax exporting there
# (q = 0 through a 1x1x1 q grid; with Q set, that point through a qplot list); output DIR/y.out.
# With EXPECT_STOP set the run must fail.
export_run() {
  local q_input="ldisp = .true., nq1 = 1, nq2 = 1, nq3 = 1"
  [ -n "${Q-}" ] && q_input="qplot = .true."
  mkdir -p "$1" && cp -r "$2" Al_nc_pz.UPF "$1"/ && rm -rf "$1/$2/_ph0"
  printf "phonon\n&inputph\n  prefix = '%s', outdir = './%s', fildyn = 'y.dyn', tr2_ph = 1e-18,\n  electron_phonon = 'yambo', fildvscf = 'dv', %s\n/\n%s" \
    "$2" "$2" "$q_input" "${Q:+1
$Q 1
}" > "$1/y.in"
  (cd "$1" && "$mpiexec" -n "$3" "$vibrax" -nk "$4" -i y.in < /dev/null > y.out 2>&1)
  local status=$?
  if [ -n "${EXPECT_STOP-}" ]; then
    [ $status -ne 0 ] || fail "vibrax $1: status 0 where a stop was expected"
  else
    [ $status -eq 0 ] || fail "vibrax $1: status $status: $(grep -A1 Error "$1/y.out" | head -2)"
  fi
}
# content DIR SAVE BANDS: the export of DIR against its saved elements and bands.
content() {
  "$python" "$oracle" check "$1/$export_file" "$1/$2/_ph0/$2.phsave" "$1/$3" "$1/y.dyn1" ||
    fail "$1: the export against the run's data"
}

case $case_name in
gamma)
  p4mm c0 0.45
  dz=$(awk -v h=$h -v c="$(awk -v a=$a -v r=$ca 'BEGIN {print a * r}')" 'BEGIN {printf "%.12f", h / c}')
  p4mm zp "$(awk -v d="$dz" 'BEGIN {printf "%.12f", 0.45 + d}')"
  p4mm zm "$(awk -v d="$dz" 'BEGIN {printf "%.12f", 0.45 - d}')"
  export_run one c0 1 1
  content one c0 c0/c0.save
  grep -qF "electron-phonon interaction (to be used in YAMBO)  ..." one/y.out ||
    fail "no heading line"
  [ -e one/$export_file.part ] && fail "a partial file was left behind"
  (cd one && "$python" "$oracle" hf $export_file ../c0 $h 2 3 ../zp ../zm) ||
    fail "the exported elements against tarvel"
  # The two-step route (trans = .false.: the response potentials of that run, the modes read
  # back from its text dynamical-matrix file), on two pools: the same elements (1e-10), the
  # modes at the file's print precision.
  mkdir ts && cp -r one/c0 Al_nc_pz.UPF one/y.dyn1 ts/ && rm -rf ts/c0/_ph0/c0.phsave
  sed 's/fildvscf = .dv.,/& trans = .false.,/' one/y.in > ts/y.in
  (cd ts && "$mpiexec" -n 2 "$vibrax" -nk 2 -i y.in < /dev/null > y.out 2>&1) ||
    fail "two-step run: status $?: $(grep -A1 Error ts/y.out | head -2)"
  grep -qF "Reading dynamics matrix from file" ts/y.out || fail "the two-step run read no modes"
  "$python" "$oracle" same ts/$export_file one/$export_file 1e-6 elements=1e-10 ||
    fail "the two-step export differs"
  # A file that cannot be made stops the run naming it (here a directory in its way).
  mkdir -p blocked/$export_file.part
  EXPECT_STOP=1 export_run blocked c0 2 1
  grep -qF "opening file $export_file.part" blocked/y.out ||
    fail "an unwritable export was not refused: $(grep -A1 Error blocked/y.out | head -2)"
  [ -e blocked/$export_file ] && fail "an export file appeared after the refusal"
  # A rerun finds the exported q and leaves it alone.
  cp one/$export_file first.dbph
  (cd one && "$mpiexec" -n 1 "$vibrax" -i y.in < /dev/null > again.out 2>&1) ||
    fail "rerun: status $?"
  grep -qF "Calculation of q" one/again.out && fail "the rerun computed the exported q again"
  cmp -s first.dbph one/$export_file || fail "the rerun changed the export"
  ;;
gamma_layouts)
  p4mm c0 0.45
  export_run one c0 1 1
  content one c0 c0/c0.save
  for layout in "2 1" "2 2" "4 1" "4 2"; do
    set -- $layout
    export_run "n$1_nk$2" c0 "$1" "$2"
    content "n$1_nk$2" c0 c0/c0.save
    "$python" "$oracle" same "n$1_nk$2/$export_file" one/$export_file 1e-10 ||
      fail "-n $1 -nk $2: the export differs from one process's"
  done
  ;;
x)
  fcc
  export Q="1.0 0.0 0.0"
  export_run one fcc 1 1
  content one fcc fcc/_ph0/fcc.save
  for layout in "2 2" "4 2" "4 1"; do
    set -- $layout
    export_run "n$1_nk$2" fcc "$1" "$2"
    content "n$1_nk$2" fcc fcc/_ph0/fcc.save
    "$python" "$oracle" same "n$1_nk$2/$export_file" one/$export_file 1e-8 bands=1e-5 ||
      fail "-n $1 -nk $2: the export differs from one process's"
  done
  ;;
*) fail "unknown case" ;;
esac
finish "PASS [$case_name]"
