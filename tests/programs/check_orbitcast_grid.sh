#!/usr/bin/env bash
# orbitcast on the diagonalization grid and in boxes, on saved tarvel runs of the analytic
# silicon of write_test_pseudo (3s and 3p pseudo-orbitals), each case in a fresh directory:
#   grid: diamond Si at 2x2x2 k points (complex overlaps): -n 4 -nd 4 and -n 6 -nd 4 (two
#     processes outside the grid) print "Calling pprojwave .... " and the problem sizes and
#     write the atomic_proj.xml of the serial projwave on one process (projections and
#     eigenvalues, 1e-8; lwrite_overlaps gives OVERLAPS in the serial file only), its text and
#     PDOS files and its "psi = " and Lowdin-charge lines.
#   grid-odd: Si and H (5 orbitals: blocks of 3 and 2 on the 2 x 2 grid), spin-polarized, at
#     Gamma (real arithmetic): the same comparisons, also with two pools of a 2 x 2 grid each
#     (-n 8 -nk 2 -nd 4); a hydrogen atom (one orbital) on a 2 x 2 grid stops in the cyclic
#     redistribution ("nb less than the number of proc"); two boxes
#     splitting the cell give up and down columns summing to the totals.
#   boxes: the default box is the whole cell (volume 100 %, charge = nelec, every band weight
#     1) and its .box#1.xsf read by ASE is the closed indicator; ten boxes tiling the cell
#     along the third direction, the first wrapping across the face (irmin -1, irmax 2): each
#     volume and charge against the saved density summed over the box's points in numpy,
#     weights summing to 1 per band, the .ldos_boxes columns summing to the total, file names
#     .box#1.xsf to .box#10.xsf; the same on 2 processes.
#   boxes-us: the ultrasoft silicon prints the augmentation notice and still runs.
#   boxes-errors: n_proj_boxes 0 and 1000: "n_proj_boxes not correct", status 1, the CRASH record;
#     emin above every band: .ldos_boxes holds its header only.
# Usage: check_orbitcast_grid.sh CASE MPIEXEC TARVEL ORBITCAST WRITE_TEST_SPECIES PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 orbitcast=$4 writer=$5 python=$6
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
oracle="$python $here/orbitcast_grid_oracle.py"
make_work orbitcast_grid
cd "$work" || exit 1
"$writer" Si.upf || die "no species file"

# crystal NAME [SYSTEM lines] [KGRID]
crystal() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, nbnd = 8
  ${2:-}
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  ${SPECIES:-Si.upf}
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  ${3:-2 2 2 1 1 1}
IN
}
scf() { # NAME NP
  "$mpiexec" -n "$2" "$tarvel" -i "$1.in" > "$1.out" 2>&1 || fail "tarvel $1 ended with status $?"
}
# project NAME NP NAMELIST-BODY [options]: orbitcast must end with status 0
project() {
  local name=$1 np=$2 body=$3
  shift 3
  printf "&orbitcast %s /\n" "$body" > "$name.oc"
  "$mpiexec" -n "$np" "$orbitcast" "$@" -i "$name.oc" > "$name.report" 2>&1
  local status=$?
  [ $status -eq 0 ] || fail "orbitcast $name ended with status $status: $(grep -A1 'Error in' "$name.report" | tail -1)"
}
check() { local r; r=$($oracle "$@") || fail "$*: $r"; }
refused() { # NAME NP NAMELIST-BODY MESSAGE [options]
  local name=$1 np=$2 body=$3 message=$4
  shift 4
  rm -f CRASH
  printf "&orbitcast %s /\n" "$body" > "$name.oc"
  "$mpiexec" -n "$np" "$orbitcast" "$@" -i "$name.oc" > "$name.report" 2>&1
  local status=$?
  [ $status -eq 1 ] || fail "$name: status $status, expected 1"
  has "$name.report" "$message"
  [ -f CRASH ] && grep -qF -- "$message" CRASH || fail "$name: no CRASH record"
}
# against_serial PREFIX FILES...: the serial projection, then the grid layouts, file by file
against_serial() {
  local prefix=$1 body="prefix='$1' outdir='./out' filproj='$1.proj' lwrite_overlaps=.true."
  project serial 1 "$body"
  has serial.report "     Calling projwave .... "
  mkdir -p one && cp "$prefix".pdos* "$prefix".proj* one/ &&
    cp out/"$prefix".save/atomic_proj.xml one/ || fail "serial files missing"
  local layouts=("4 -nd 4" "6 -nd 4" ${EXTRA_LAYOUT:+"$EXTRA_LAYOUT"})
  for layout in "${layouts[@]}"; do
    set -- $layout
    local np=$1
    shift
    rm -f "$prefix".pdos* "$prefix".proj* out/"$prefix".save/atomic_proj.xml
    project grid "$np" "$body" "$@"
    has grid.report "     Calling pprojwave .... "
    has_match grid.report "^  Problem Sizes $"
    has_match grid.report "^  natomwfc =  *[0-9][0-9]*$"
    has_match grid.report "^  nkb      =  *[0-9][0-9]*$"
    has grid.report "     e = "
    grep -E -q '(total charge|spin up|spin down|polarization) = .*, $' grid.report &&
      fail "-n $layout: a Lowdin line ends with \", \""
    check xml one/atomic_proj.xml out/"$prefix".save/atomic_proj.xml 1e-8
    check report serial.report grid.report
    for f in one/"$prefix".*; do
      [ -s "$(basename "$f")" ] || { fail "-n $layout: no $(basename "$f")"; continue; }
      check text "$f" "$(basename "$f")"
    done
  done
}

case $case_name in
  grid)
    crystal si
    scf si 1
    against_serial si
    ;;
  grid-odd)
    "$writer" H.upf hydrogen || fail "no hydrogen species file"
    cat > sih.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'sih', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 12.0, nat = 2, ntyp = 2, ecutwfc = 12.0, nbnd = 6, nspin = 2,
  starting_magnetization(1) = 0.3, occupations = 'smearing', degauss = 0.02
/
&ELECTRONS
  conv_thr = 1.0d-9, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Si  28.0855  Si.upf
  H   1.008    H.upf
ATOMIC_POSITIONS bohr
  Si  0.00  0.00  0.00
  H   1.70  1.90  2.10
K_POINTS gamma
IN
    scf sih 1
    EXTRA_LAYOUT="8 -nk 2 -nd 4" against_serial sih
    has grid.report "gamma-point specific algorithms are used"
    has grid.report " natomwfc =            5"
    # Boxes of a spin-polarized run: up and down columns; two boxes splitting the cell
    # (the first 12 of 24 points along direction 1 in the first).
    project sbox 2 "prefix='sih' outdir='./out' tdosinboxes=.true. n_proj_boxes=2 irmax(1,1)=12 irmin(1,2)=13 filproj='sbox.w' filpdos='sbox'"
    nr1=$(awk '/FFT dimensions/ { gsub(/[(),]/, " "); print $(NF - 2); exit }' sih.out)
    has sbox.ldos_boxes "tot_up(E)  tot_dw(E)"
    check boxes sbox.report out/sih.save sbox.w sbox.ldos_boxes 1,1,1,12,$nr1,$nr1 13,1,1,$nr1,$nr1,$nr1
    # One orbital cannot be dealt over a 2 x 2 grid: the cyclic redistribution stops.
    sed -e "s/prefix = 'sih'/prefix = 'h'/" -e "s/nat = 2, ntyp = 2/nat = 1, ntyp = 1/" \
      -e "/^  Si  /d" -e "s/H   1.70  1.90  2.10/H   0.0 0.0 0.0/" sih.in > h.in
    scf h 1
    printf "&orbitcast prefix='h' outdir='./out' /\n" > toobig.oc
    "$mpiexec" -n 4 "$orbitcast" -nd 4 -i toobig.oc > toobig.report 2>&1
    status=$?
    [ $status -eq 1 ] || fail "toobig: status $status, expected 1"
    has toobig.report "nb less than the number of proc"
    ;;
  boxes)
    crystal si
    scf si 1
    nelec=$(awk '/number of electrons/ { print $NF }' si.out)
    project one 1 "prefix='si' outdir='./out' tdosinboxes=.true. plotboxes=.true. filproj='one.w' filpdos='one'"
    has one.report "     Calling projwave_boxes .... "
    has one.report "     Box #  1 : vol 100.000000 % = "
    awk -v q="$nelec" '/Box #  1/ { c = $(NF - 1) + 0; found = 1;
        if (c - q > 1e-6 || q - c > 1e-6) bad = 1 } END { exit !found || bad }' one.report ||
      fail "single box: charge differs from nelec $nelec"
    check boxes one.report out/si.save one.w one.ldos_boxes 1,1,1,15,15,15
    check xsf "one.box#1.xsf" 1,1,1,15,15,15 15,15,15
    ls *.pdos* > /dev/null 2>&1 && fail "boxes wrote atomic PDOS files"
    # Ten boxes tiling the cell along the third direction (15 points), the first wrapping.
    lo=(-1 3 4 5 7 9 10 11 12 13) hi=(2 3 4 6 8 9 10 11 12 -2)
    body="prefix='si' outdir='./out' tdosinboxes=.true. plotboxes=.true. n_proj_boxes=10 filproj='ten.w' filpdos='ten'"
    box_list=()
    for b in $(seq 1 10); do
      body="$body irmin(3,$b)=${lo[b - 1]} irmax(1,$b)=15 irmax(2,$b)=15 irmax(3,$b)=${hi[b - 1]}"
      first=${lo[b - 1]} last=${hi[b - 1]}
      [ "$first" -lt 1 ] && first=$((first + 15))
      [ "$last" -lt 1 ] && last=$((last + 15))
      box_list+=("1,1,$first,15,15,$last")
    done
    for np in 1 2; do
      rm -f ten.*
      project ten "$np" "$body"
      check boxes ten.report out/si.save ten.w ten.ldos_boxes "${box_list[@]}"
      for b in $(seq 1 10); do [ -s "ten.box#$b.xsf" ] || fail "no ten.box#$b.xsf"; done
      check xsf "ten.box#1.xsf" "${box_list[0]}" 15,15,15
      check xsf "ten.box#10.xsf" "${box_list[9]}" 15,15,15
      has ten.report "     Box # 10 : vol   6.666667 % = "
    done
    ;;
  boxes-us)
    "$writer" Si_us.upf ultrasoft || fail "no ultrasoft species file"
    SPECIES=Si_us.upf crystal us "ecutrho = 80.0" "1 1 1 0 0 0"
    sed -i "s/ecutwfc = 12.0/ecutwfc = 20.0/" us.in
    scf us 1
    project us 1 "prefix='us' outdir='./out' tdosinboxes=.true."
    has us.report "Augmentation contributions are currently not included to the DOS in boxes"
    has us.report "     Box #  1 : vol 100.000000 % = "
    [ -s us.ldos_boxes ] || fail "no us.ldos_boxes"
    ;;
  boxes-errors)
    crystal si "" "1 1 1 0 0 0"
    scf si 1
    refused none 1 "prefix='si' outdir='./out' tdosinboxes=.true. n_proj_boxes=0" \
      "n_proj_boxes not correct"
    refused many 2 "prefix='si' outdir='./out' tdosinboxes=.true. n_proj_boxes=1000" \
      "n_proj_boxes not correct"
    # emin above every band: an empty energy grid, the file holds its header only.
    project high 1 "prefix='si' outdir='./out' tdosinboxes=.true. emin=1000.0 filpdos='high'"
    [ "$(wc -l < high.ldos_boxes)" = 1 ] || fail "empty grid: $(wc -l < high.ldos_boxes) lines in high.ldos_boxes"
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"
