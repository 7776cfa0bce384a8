#!/usr/bin/env bash
# Spin expectation values (lsigma) and momentum matrix elements (lp) of the band tool on saved
# tarvel runs, each case in a fresh directory; the files are checked by bands_spin_check.py
# against the plane-wave coefficients of the saved run (wfc_dump_probe):
#   sigma: a hydrogen atom in a cube, noncollinear and magnetized along z (atom on the cell axis,
#     at Gamma) and along x (off the axis, a general k point): the four spin files against the
#     coefficients; every saved spinor band normalized and orthogonal; the lowest bands +-1/2
#     along the magnetization and 0 across; on the axis the 1s bands carry no L_z; 2 processes and
#     -nk 1 with 1 process give the same files; lsigma in a collinear run is refused.
#   momentum: H2 with a local-only species at two k points: p_avg.dat against
#     tpiba^2 |<c|(k+G)|v>|^2; the same file with 1 process, 2 processes and -nk 2; silicon with
#     projectors differs from the kinetic term; nbnd equal to the occupied count prints "No empty
#     band at point " and writes only the point and direction lines; spin_component 2 of a
#     collinear spin-polarized run starts at the first point of the spin-down half.
# Usage: check_bands_spin.sh CASE MPIEXEC TARVEL BIN_DIR EXAMPLE_DIR PYTHON DUMP_PROBE PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 bin=$4 example=$5 python=$6 probe=$7 pseudo=$8
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
check="$python $here/bands_spin_check.py"
make_work bandsspin
cd "$work" || exit 1
run() { # NAME NP [options]: tarvel must end with status 0
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$tarvel" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err" ||
    fail "$name: tarvel ended with status $?: $(grep -m1 -A1 'Error in routine' "$name.out")"
}
tool() { # NAME NP [options]: bands with the namelist NAME.in; the status in $status
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$bin/bands" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  status=$?
}
ok() { [ "$status" -eq 0 ] || fail "$1 ended with status $status: $(grep -m1 -A1 'Error in routine' "$1.out")"; }
dump() { WFC_OUTDIR=./$1/ WFC_PREFIX=$2 WFC_FILE=$3 "$probe" > /dev/null 2>&1 || fail "dump of $1/$2"; }
verify() { local out; out=$($check "$@") || fail "$out"; }

# hydrogen NAME ANGLE1 POSITION KPOINT [extra &SYSTEM lines]
hydrogen() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.0, nat = 1, ntyp = 1, ecutwfc = 20.0, input_dft = 'PZ', nosym = .true.
  occupations = 'smearing', degauss = 0.005, nbnd = 6
  ${5:-noncolin = .true., starting_magnetization(1) = 1.0, angle1(1) = $2, angle2(1) = 0.0}
/
&ELECTRONS
  conv_thr = 1.0d-9
/
ATOMIC_SPECIES
  H 1.008 H_nc_pz.UPF
ATOMIC_POSITIONS bohr
  H $3
K_POINTS tpiba
1
 $4 1.0
IN
}

case $case_name in
  sigma)
    cp "$pseudo"/H_nc_pz.UPF .
    hydrogen hz 0 "5.0 5.0 5.0" "0.0 0.0 0.0"
    hydrogen hx 90 "3.3 6.2 4.1" "0.1 0.2 0.3"
    for h in hz hx; do
      run $h 2
      dump out $h $h.dump
      printf "&bands\n outdir = './out', prefix = '%s', filband = '%s.b', no_overlap = .true.,\n lsigma(1) = .true., lsigma(2) = .true., lsigma(3) = .true., lsigma(4) = .true.\n/\n" $h $h > b$h.in
      tool b$h 2
      ok b$h
      for c in 1 2 3 4; do [ -f $h.b.$c ] || fail "no spin file $h.b.$c"; done
      verify lz $h.dump $h.b $([ $h = hz ] && echo --bands 2)
    done
    verify sigma hz.dump hz.b --axis z --bands 4
    verify sigma hx.dump hx.b --axis x --bands 4
    mkdir -p one && sed "s/filband = 'hx.b'/filband = 'one\/hx.b'/" bhx.in > bone.in
    tool bone 1
    ok bone
    for c in 1 2 3 4; do cmp -s hx.b.$c one/hx.b.$c || fail "spin file $c differs with 1 process"; done
    # A collinear run has no spin expectation values.
    hydrogen hc 0 "5.0 5.0 5.0" "0.0 0.0 0.0" "nspin = 2, starting_magnetization(1) = 1.0"
    run hc 1
    printf "&bands\n outdir = './out', prefix = 'hc', lsigma(3) = .true.\n/\n" > bhc.in
    tool bhc 1
    [ "$status" -eq 1 ] && grep -A1 "Error in routine punch_band (3):" bhc.out |
      grep -qF "lsigma requires noncollinear run" || fail "lsigma in a collinear run: status $status" ;;
  momentum)
    cat > H.gth <<'GTH'
H Goedecker-Teter-Hutter LDA pseudopotential (1996 parameters), local part only
1.0 1.0 961231                 zatom, zion, date
10 1 -1 0 2001 0.0             format, pspxc, lmax, lloc, mmax, r2well
0.2 2 -4.0663326 0.6778322     rloc, nloc, c1, c2
0                              number of non-local channels
GTH
    h2() { # NAME NBND [extra &SYSTEM lines]
      cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 8.0, nat = 2, ntyp = 1, ecutwfc = 25.0, input_dft = 'PZ', nbnd = $2
  nosym = .true., ${3:-}
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  H 0.0 0.0 0.0
  H 0.8 0.9 0.7
K_POINTS tpiba
2
 0.1 0.2 0.3 1.0
 0.3 -0.1 0.2 1.0
IN
    }
    h2 h2 5
    run h2 2
    dump out h2 h2.dump
    for layout in "1" "2" "2 -nk 2"; do
      tag=${layout// /}
      printf "&bands\n outdir = './out', prefix = 'h2', filband = 'b%s.out', no_overlap = .true., lp = .true., filp = 'p%s.dat'\n/\n" "$tag" "$tag" > p$tag.in
      # shellcheck disable=SC2086
      tool p$tag $layout
      ok p$tag
    done
    verify pavg h2.dump p2.dat
    cmp -s p1.dat p2.dat || fail "p_avg.dat differs with 2 processes"
    cmp -s p2.dat p2-nk2.dat || fail "p_avg.dat differs with two pools"
    # Every band occupied: notices, no rows.
    h2 full 1
    run full 1
    printf "&bands\n outdir = './out', prefix = 'full', lp = .true., filp = 'full.dat'\n/\n" > pfull.in
    tool pfull 1
    ok pfull
    [ "$(grep -c 'No empty band at point ' pfull.out)" -eq 2 ] || fail "no notice for the two points"
    [ "$(wc -l < full.dat)" -eq 9 ] || fail "full.dat: $(wc -l < full.dat) lines, expected 9"
    # firstk above lastk: the file is opened and closed without content.
    printf "&bands\n outdir = './out', prefix = 'full', lp = .true., filp = 'none.dat', firstk = 2, lastk = 1\n/\n" > pnone.in
    tool pnone 1
    ok pnone
    [ -f none.dat ] && [ ! -s none.dat ] || fail "none.dat: missing or not empty"
    # Collinear spin: component 2 starts at the spin-down half (the same two points).
    h2 spin 5 "nspin = 2, starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.05"
    run spin 1
    printf "&bands\n outdir = './out', prefix = 'spin', lp = .true., filp = 'dn.dat', spin_component = 2\n/\n" > pdn.in
    tool pdn 1
    ok pdn
    head -1 dn.dat | grep -qF " &p_mat nbnd=   5, nks=   2 /" || fail "dn.dat header: $(head -1 dn.dat)"
    sed -n 2p dn.dat | grep -qF "  0.100000  0.200000  0.300000" || fail "dn.dat first point: $(sed -n 2p dn.dat)"
    # Projectors: silicon's elements differ from the kinetic term.
    cp "$example"/Si.gth .
    cat > si.in <<'IN'
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ', nbnd = 8
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si 28.0855 Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
    run si 2
    dump out si si.dump
    printf "&bands\n outdir = './out', prefix = 'si', no_overlap = .true., lp = .true., filp = 'si.dat'\n/\n" > psi.in
    tool psi 2
    ok psi
    verify pavg si.dump si.dat --differ ;;
  *)
    echo "unknown case $case_name"
    exit 2 ;;
esac
finish "PASS [$case_name]"
