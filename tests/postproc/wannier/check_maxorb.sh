#!/usr/bin/env bash
# maxorb on saved DFT+U runs of diamond carbon (the norm-conserving carbon of tests/data/pseudo,
# U on the 2p shell of both atoms: six Hubbard orbitals; 2x2x2 mesh, three k points), each case
# in a fresh directory. maxorb_oracle.py checks the .hub records against the coefficients of the
# saved bands (wfc_dump_probe). Cases:
#   span: six bands for six orbitals: the report, "ok" for every k point, the .hub records
#     orthonormal and a unitary rotation of the six bands (1e-10), the .pp matrices are the
#     overlaps <psi|W> (1e-12); tarvel with U_projection_type = 'file' prints "LDA+U Projector
#     read from file" and converges, with U -> 0 at the energy of the run that made the
#     projectors (1e-8 Ry) and with shells holding all 8 valence electrons (the occupied bands
#     lie in the span of the projectors); with U = 1 eV it converges too.
#   range: bands 2..7 of 8 with a wide energy window: the window lines, the records in the span
#     of bands 2..7 and orthogonal to bands 1 and 8.
#   pools: two pools (-nk 2): each process's file holds its pool's k points and passes the same
#     checks; the 'file' run on two pools converges with 8 electrons in the shells.
#   parallel: two processes sharing the plane waves: the 'file' run converges with 8 electrons
#     in the shells; a second maxorb replaces the files.
#   errors: the refusals of the input table and of a run without U: status 1 and the message;
#     too few bands for the Hubbard orbitals.
# Usage: check_maxorb.sh CASE MPIEXEC TARVEL MAXORB DUMP_PROBE PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 maxorb=$4 probe=$5 pseudo=$6 python=$7
check_label=$case_name
oracle="$python $(cd "$(dirname "$0")" && pwd)/maxorb_oracle.py"
make_work "maxorb_${case_name}"
cd "$work" || exit 1
cp "$pseudo/C_nc_pz.UPF" . || die "no pseudopotential"

# c_run NAME NBND HUBBARD-LINE [mpiexec options] [-- tarvel options]: a run with prefix c in ./out
c_run() {
  local name=$1 nbnd=$2 hubbard=$3 np=${NP:-1}
  shift 3
  cat > "$name.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'c', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 6.74, nat = 2, ntyp = 1, ecutwfc = 25.0, nbnd = $nbnd,
  $hubbard
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  C  12.011  C_nc_pz.UPF
ATOMIC_POSITIONS alat
  C  0.00  0.00  0.00
  C  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
  "$mpiexec" -n "$np" "$tarvel" "$@" -i "$name.in" > "$name.out" 2>&1 ||
    fail "tarvel $name ended with status $?"
  grep -q 'convergence has been achieved' "$name.out" || fail "$name: no convergence"
}
dump() {
  WFC_OUTDIR=./out/ WFC_PREFIX=c WFC_FILE=c.dump "$mpiexec" -n 1 "$probe" > probe.out 2>&1 ||
    fail "dump ended with status $?"
}
# orb NAME BODY [options]: maxorb must end with status 0
orb() {
  local name=$1 body=$2 np=${NP:-1}
  shift 2
  printf "&inputpp\n  outdir = './out', prefix = 'c'\n  %s\n/\n" "$body" > "$name.mi"
  "$mpiexec" -n "$np" "$maxorb" "$@" -i "$name.mi" > "$name.report" 2>&1
  local status=$?
  [ $status -eq 0 ] || fail "maxorb $name ended with status $status: $(grep -A1 'Error in' "$name.report" | tail -1)"
}
# refused NAME BODY MESSAGE (the error report drops the message's trailing blanks)
refused() {
  local name=$1 body=$2 message=$3
  printf "&inputpp\n  outdir = './out', prefix = 'c'\n  %s\n/\n" "$body" > "$name.mi"
  "$mpiexec" -n 1 "$maxorb" -i "$name.mi" > "$name.report" 2>&1
  local status=$?
  [ $status -eq 1 ] || fail "$name: status $status, expected 1"
  has "$name.report" "$message"
}
# summary LABEL VALUE: a line of the table of projection (5 blanks, label in 30, 5 blanks, i8)
summary() { printf '%5s%-30s%5s%8d' '' "$1" '' "$2"; }
# The shells' occupations summed over both atoms, at the end of the run.
shells() { awk '/Tr\[ns\(na\)\]/ {t[$2] = $NF} END {print t[1] + t[2]}' "$1.out"; }
# file_run NAME U [options]: the ground-state run reading the projectors of maxorb
file_run() {
  local name=$1 u=$2
  shift 2
  c_run "$name" 6 "lda_plus_u = .true., Hubbard_U(1) = $u, U_projection_type = 'file'" "$@"
  has "$name.out" "LDA+U Projector read from file"
}
tiny="lda_plus_u = .true., Hubbard_U(1) = 1.0d-9"

case $case_name in
  span)
    c_run base 6 "$tiny"
    dump
    orb span "writepp = .true."
    r=span.report
    has $r "     Calling projection to compute Wannier projectors ... "
    for row in "number of k-points:3" "number of atomic wfcs with U:6" \
      "total number of atomic wfcs:8" "number of Wannier functions:6" \
      "number of bands for projecting:6" "total number bands:6"; do
      has $r "$(summary "${row%:*}" "${row#*:}")"
    done
    for text in "     Orthogonality check" "       k-point       1 : ok" \
      "       k-point       2 : ok" "       k-point       3 : ok"; do
      has $r "$text"
    done
    grep -q "energy window" $r && fail "a window reported without sigma"
    [ -f out/c.hub1 ] || fail "no .hub file"
    [ -f c.pp0 ] && has c.pp0 "# nrot,nsym,nsym_ns,nsym_na" && has c.pp0 "#symm  1 : identity"
    r=$($oracle span c.dump 6 1 6 c out/c.hub1:3) || fail "$r"
    e0=$(energy base)
    file_run tiny 1.0d-9
    near "$(energy tiny)" "$e0" 1e-8 || fail "U -> 0: $(energy tiny) against $e0"
    near "$(shells tiny)" 8 2e-5 || fail "the shells hold $(shells tiny) electrons, not 8"
    file_run one 1.0
    ;;
  range)
    c_run base 8 "$tiny"
    dump
    orb range "first_band = 2, last_band = 7, sigma = 0.5, min_energy = -100.0, max_energy = 100.0, writepp = .true."
    r=range.report
    has $r "     projection limited to an energy window"
    has $r "$(printf '%5s%-37s%10.4f eV' '' 'smoothing simgma' 0.5)"
    has $r "$(printf '%5s%-37s%10.4f eV' '' 'minimum energy' -100)"
    has $r "$(printf '%5s%-37s%10.4f eV' '' 'maximum energy' 100)"
    has $r "$(summary "number of bands for projecting" 6)"
    has $r "       k-point       3 : ok"
    r=$($oracle span c.dump 6 2 7 c out/c.hub1:3) || fail "$r"
    ;;
  pools)
    NP=2 c_run base 6 "$tiny" -nk 2
    dump
    NP=2 orb pools "writepp = .true." -nk 2
    has pools.report "       k-point       3 : ok"
    # Pool 0 holds k points 1 and 2, pool 1 k point 3; the .pp files keep the run's numbers.
    for k in 1 2 3; do [ -f c.pp$k ] || fail "no c.pp$k"; done
    r=$($oracle span c.dump 6 1 6 c out/c.hub1:2,out/c.hub2:1) || fail "$r"
    NP=2 file_run tiny 1.0d-9 -nk 2
    near "$(shells tiny)" 8 2e-5 || fail "the shells hold $(shells tiny) electrons, not 8"
    ;;
  parallel)
    NP=2 c_run base 6 "$tiny"
    NP=2 orb first ""
    [ -f out/c.hub1 ] && [ -f out/c.hub2 ] || fail "not one .hub file per process"
    NP=2 orb second ""
    has second.report "     .hub files will be overwritten"
    has second.report "       k-point       3 : ok"
    NP=2 file_run tiny 1.0d-9
    near "$(shells tiny)" 8 2e-5 || fail "the shells hold $(shells tiny) electrons, not 8"
    ;;
  errors)
    c_run base 6 "$tiny"
    refused order "first_band = 4, last_band = 3" " first_band > last_band"
    refused beyond "last_band = 7" " last_band > nbnd"
    refused window "sigma = 0.1, min_energy = 5.0, max_energy = 1.0" " min_energy > max_energy"
    refused zero "first_band = 0, last_band = 6" " first_band < 1"
    refused negative "first_band = -3, last_band = 6" " first_band < 0"
    refused few "first_band = 2, last_band = 6" "too few bands"
    refused namelist "first_band = 'x'" "reading inputpp namelist"
    # A window off the bands with sigma <= 0 is not checked.
    orb nowindow "sigma = 0.0, min_energy = 5.0, max_energy = 1.0"
    rm -rf out
    c_run plain 6 ""
    refused nou "" "Hubbard U calculation required"
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"
