#!/usr/bin/env bash
# The planning of the phonon program vibrax on a saved tarvel run of diamond silicon (GTH, LDA,
# 12 Ry), each case in a fresh directory:
#   plan: a 2x2x2 grid planned only (start_irr = last_irr = 0): exit 0 without the closing banner,
#     the q list (Gamma first), the restart files (well-formed XML) and the list file; a 4x4x4
#     grid has 8 points; a grid that breaks the symmetry stops; an empty range of
#     representations stops with exit 0; the full run passes the planning and the per-q
#     initialization of Gamma and stops at its field response, not built yet.
#   recover: a planned run resumed with the same switches finds its plan; with another switch
#     it stops with "wrong zue" (read_control_ph).
#   images: two images share the (q, representation) pairs of the 2x2x2 plan exactly once; more
#     images than representations stop.
# Usage: check_vibrax_plan.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5
check_label=$case_name
make_work vibrax_plan
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

save() {
  cat > scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
  "$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || fail "tarvel ended with status $?"
}
# phin NAME "namelist lines" ["lines after the namelist"]
phin() {
  {
    echo "phonons of silicon"
    echo "&inputph"
    echo "  prefix = 'si', outdir = './out', fildyn = 'si.dyn'"
    echo "  $2"
    echo "/"
    [ -n "${3-}" ] && printf '%b\n' "$3"
  } > "$1.ph.in"
}
# runph NAME NP [options]: status in $status, CRASH kept as NAME.crash
runph() {
  local name=$1 np=$2
  shift 2
  rm -f CRASH
  # shellcheck disable=SC2086
  "$mpiexec" -n "$np" "$vibrax" "$@" -i "$name.ph.in" < /dev/null > "$name.out" 2> "$name.err"
  status=$?
  if [ -f CRASH ]; then mv CRASH "$name.crash"; else : > "$name.crash"; fi
}
status_is() { [ "$status" -eq "$2" ] || fail "$1: status $status, expected $2"; }
stops_with() {  # NAME ROUTINE MESSAGE
  status_is "$1" 1
  grep -qF -- "from $2 : error #" "$1.crash" || fail "$1: CRASH does not name $2"
  grep -qxF -- "     $3" "$1.crash" || fail "$1: no message \"$3\" in CRASH"
}
grid() { echo "ldisp = .true., nq1 = $1, nq2 = $2, nq3 = $3"; }
phsave=out/_ph0/si.phsave

unset SORVANE_FILDRHO_DIR SORVANE_FILDVSCF_DIR SORVANE_TMPDIR
save
case $case_name in
  plan)
    phin plan "$(grid 2 2 2), start_irr = 0, last_irr = 0"
    runph plan 1
    status_is plan 0
    has_line plan.out "     Dynamical matrices for ( 2, 2, 2)  uniform grid of q-points"
    has_line plan.out "     (   3q-points):"
    grep -A2 -xF "     (   3q-points):" plan.out | tail -n 1 |
      grep -qx "       1   0.000000000   0.000000000   0.000000000" || fail "plan: Gamma is not first"
    lacks plan.out "JOB DONE."
    for f in control_ph.xml status_run.xml patterns.1.xml patterns.2.xml patterns.3.xml; do
      [ -f "$phsave/$f" ] || { fail "plan: no $phsave/$f"; continue; }
      if command -v xmllint > /dev/null; then
        xmllint --noout "$phsave/$f" || fail "plan: $f is not well-formed"
      fi
    done
    [ -f "$phsave/patterns.4.xml" ] && fail "plan: a fourth patterns file"
    ls "$phsave" | grep -q '\.tmp$' && fail "plan: temporary files left in $phsave"
    [ "$(sed -n 1p si.dyn0)" = "   2   2   2" ] || fail "si.dyn0 line 1: $(sed -n 1p si.dyn0)"
    [ "$(sed -n 2p si.dyn0)" = "   3" ] || fail "si.dyn0 line 2: $(sed -n 2p si.dyn0)"
    [ "$(wc -l < si.dyn0)" -eq 5 ] || fail "si.dyn0 has $(wc -l < si.dyn0) lines, not 5"
    [ "$(sed -n 3p si.dyn0 | awk '{print ($1 == 0 && $2 == 0 && $3 == 0)}')" = 1 ] ||
      fail "si.dyn0: the first q is not Gamma"
    # The status names the planning stage.
    grep -A1 "<STOPPED_IN" "$phsave/status_run.xml" | grep -q "init_rep.." ||
      fail "status_run.xml does not name init_rep.."
    phin grid4 "$(grid 4 4 4), start_irr = 0, last_irr = 0"
    runph grid4 1
    status_is grid4 0
    has_line grid4.out "     (   8q-points):"
    phin breaks "$(grid 2 2 3), start_irr = 0, last_irr = 0"
    runph breaks 1
    stops_with breaks q_points "q-mesh breaks symmetry"
    has_line breaks.out "     This q-mesh breaks symmetry!"
    phin nothing "$(grid 2 2 2), start_irr = 5, last_irr = 5"
    runph nothing 1
    status_is nothing 0
    has_line nothing.out "     The code stops because there is nothing to do"
    has_line nothing.out "   JOB DONE."
    # The whole run: past the planning, the initialization and the field response of Gamma,
    # with the effective charges, to the end.
    phin full "$(grid 2 2 2)"
    runph full 1
    status_is full 0
    has_line full.out "          Effective charges (d Force / dE) in cartesian axis"
    has_line full.out "   JOB DONE."
    has_line full.out "     (   3q-points):"
    has_line full.out "     Calculation of q =    0.0000000   0.0000000   0.0000000" ;;
  recover)
    phin plan "$(grid 2 2 2), start_irr = 0, last_irr = 0"
    runph plan 1
    status_is plan 0
    phin same "$(grid 2 2 2), recover = .true."
    runph same 1
    lacks same.out "Run is not recoverable"
    has_line same.out "        3 /   3 q-points for this run, from  1 to  3:"
    status_is same 0
    has_line same.out "          Effective charges (d Force / dE) in cartesian axis"
    has_line same.out "   JOB DONE."
    phin other "$(grid 2 2 2), start_irr = 0, last_irr = 0, recover = .true., zue = .true."
    runph other 1
    status_is other 1
    first_error other.out | grep -q "read_control_ph" || fail "other: not stopped by read_control_ph"
    has_line other.out "     wrong zue"
    lacks other.out "Run is not recoverable" ;;
  images)
    phin img "$(grid 2 2 2)"
    runph img 2 -nimage 2
    status_is img 0
    has_line img.out "          Effective charges (d Force / dE) in cartesian axis"
    has_line img.out "   JOB DONE."
    # Image 0 reports on standard output, image 1 in out.1_0.
    [ -f out.1_0 ] || fail "images: no report of image 1"
    grep -q "I am image number     0 " img.out || fail "images: image 0 does not report"
    grep -q "I am image number     1 " out.1_0 || fail "images: image 1 does not report"
    # The pairs of both lists, and every pair of the plan (entry 0 and 1..NUMBER_IRR_REP).
    pairs() {
      awk '/I calculate:/ {on = 1; next}
           on && /q point number/ {gsub(",", ""); q = $4; getline; for (i = 1; i <= NF; ++i) print q, $i; next}
           on && !/q point number/ {on = 0}' "$1"
    }
    { pairs img.out; pairs out.1_0; } | sort > got.txt
    for iq in 1 2 3; do
      nirr=$(grep -A1 "<NUMBER_IRR_REP" "$phsave/patterns.$iq.xml" | tail -n 1 | tr -d ' ')
      for ((irr = 0; irr <= nirr; ++irr)); do echo "$iq $irr"; done
    done | sort > want.txt
    [ -s want.txt ] || fail "images: no patterns files"
    diff want.txt got.txt > /dev/null ||
      fail "images: the pairs differ from the plan: $(diff want.txt got.txt | tr '\n' ' ')"
    [ "$(uniq -d got.txt | wc -l)" -eq 0 ] || fail "images: a pair computed twice"
    # Gamma alone has two representations: three images are one too many.
    phin g3 "start_irr = 1" "0 0 0"
    runph g3 3 -nimage 3
    stops_with g3 image_q_irr "some images have no rapp" ;;
  *)
    fail "unknown case" ;;
esac
finish "PASS [$case_name]"
