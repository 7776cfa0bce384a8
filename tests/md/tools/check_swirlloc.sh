#!/usr/bin/env bash
# swirlloc run whole (the binary), judged against independent truths:
#   numpy   overlap files made by numpy (write_swirlloc_overlaps.py: states of known centres mixed
#           by a random orthogonal matrix): both methods end with spreads below 1e-6 square
#           angstrom and the known centres; two spins keep the off-diagonal blocks of fort.39 at
#           0; a restart from the converged fort.39 stops at once; a failed diagonalisation
#           of the damped dynamics stops plainly; it, a short fort.39 or a missing parameter
#           record end with a non-zero status and leave fort.39 as it was.
#   h2o     the fort.38 that swirl dumps (Wannier mode 2) for the ground state of H2O (12-bohr
#           box, states not localised), against a localisation by swirl itself (Wannier mode 3,
#           Jacobi rotations) of the same states: both methods of swirlloc give its centres and
#           spreads (1e-6).
# Usage: check_swirlloc.sh CASE SWIRLLOC [MPIEXEC SWIRL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 swirlloc=$2 mpiexec=${3-} swirl=${4-}
here=$(cd "$(dirname "$0")" && pwd)
check_label="swirlloc $case_name"
make_work "swirlloc_$case_name"
cd "$work" || exit 1
py=/usr/bin/python3

# loc NAME MODE "MASS FRICTION" READ [TOLERANCE]: swirlloc with the method MODE (1 search, 0
# dynamics), the fictitious mass and the friction (time step 1), read_rotation (T or F) and the
# tolerance (1e-14); its report in NAME.out; the status is returned.
loc() {
  printf '%s 0.05 0.1 3000 3\n%s 1.0 %s F 3000 %s\n%s\n' "$2" "${3% *}" "${3#* }" "${5:-1.0d-14}" "$4" > "$1.in"
  "$swirlloc" < "$1.in" > "$1.out" 2> "$1.err"
}
loc_ok() { loc "$@" || fail "$1: status $?: $(first_error "$1.out")"; }

# compare WHAT CENTRES SPREADS: the centres (angstrom) and spreads of fort.26 / fort.24 against
# the reference files, state by state after matching the centres modulo the cubic cell L.
compare() {
  $py - "$@" <<'PY'
import sys
import numpy as np
what, cref, sref, cell = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
ctol, stol = float(sys.argv[5]), float(sys.argv[6])
c = np.loadtxt("fort.26", ndmin=2)
lines = open("fort.24").read().split("\n")
last = max(i for i, l in enumerate(lines) if "spread" in l)
s = np.array([float(l) for l in lines[last + 1:] if l.strip()])
cr, sr = np.loadtxt(cref, ndmin=2), np.loadtxt(sref, ndmin=1)
ok = len(c) == len(cr) == len(s) == len(sr)
worst_c = worst_s = 0.0
for i, r in enumerate(cr):
    d = c - r
    d -= cell * np.round(d / cell)
    k = int(np.argmin(np.abs(d).max(axis=1)))
    worst_c = max(worst_c, np.abs(d[k]).max())
    worst_s = max(worst_s, abs(s[k] - sr[i]))
print("%s: centres within %.2e angstrom, spreads within %.2e square angstrom" % (what, worst_c, worst_s))
sys.exit(0 if ok and worst_c < ctol and worst_s < stol else 1)
PY
}

case $case_name in
  numpy)
    $py "$here/write_swirlloc_overlaps.py" 4 1 0 17 || die "fort.38 not written"
    cell=$(awk 'BEGIN {printf "%.12f", 10 * 0.52917720859}')
    awk -v a="$cell" '{printf "%.12f %.12f %.12f\n", a * $1, a * $2, a * $3}' centres.txt > centres.ref
    printf '0\n0\n0\n0\n' > spreads.ref
    for mode in 0 1; do
      loc_ok method$mode $mode "20.0 2.0" F
      compare "method $mode" centres.ref spreads.ref "$cell" 1e-6 1e-6 || fail "method $mode: not localised"
    done
    # fort.39 is orthogonal (rows outer).
    $py -c "
import numpy as np, sys
u = np.loadtxt('fort.39').reshape(4, 4)
sys.exit(0 if np.abs(u @ u.T - np.eye(4)).max() < 1e-12 else 1)" || fail "fort.39 not orthogonal"
    # A restart from the converged rotation: the first step moves nothing, the second meets the
    # tolerance (the sum of the step before starts at 0), and the rotation stays.
    cp fort.39 converged.39
    loc_ok restart 0 "20.0 2.0" T 1.0d-10
    has restart.out "MLWF Generated at Step           2"
    paste converged.39 fort.39 | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d} END {exit m > 1e-6}' ||
      fail "restart: the rotation moved"
    # Two spins: the rotation stays block-diagonal.
    $py "$here/write_swirlloc_overlaps.py" 5 2 2 23 || die "fort.38 not written"
    loc_ok spins 0 "20.0 2.0" F
    $py -c "
import numpy as np, sys
u = np.loadtxt('fort.39').reshape(5, 5)
sys.exit(0 if (u[:2, 2:] == 0).all() and (u[2:, :2] == 0).all() else 1)" || fail "spin blocks mixed"
    has fort.24 " spin up:"
    has fort.24 " spin down:"
    # A generator that is no number (mass 1e-300, time step 1e10): the damped dynamics ends
    # with "failed to diagonalize W!" and stops plainly (no error frame, no CRASH file) with a
    # non-zero status, fort.39 kept.
    cp fort.39 spins.39
    printf '0 0.05 0.1 3000 3\n1.0d-300 1.0d10 0.1 F 3000 1.0d-14\nF\n' > nodiag.in
    "$swirlloc" < nodiag.in > nodiag.out 2> nodiag.err && fail "failed diagonalisation: status 0"
    [ "$(tail -n 1 nodiag.out)" = " failed to diagonalize W!" ] ||
      fail "failed diagonalisation: last line '$(tail -n 1 nodiag.out)'"
    [ "$(grep -c "failed to diagonalize" nodiag.out nodiag.err | awk -F: '{n += $2} END {print n}')" -eq 1 ] ||
      fail "failed diagonalisation: the message more than once"
    absent CRASH
    cmp -s fort.39 spins.39 || fail "fort.39 rewritten after a failed diagonalisation"
    # A short fort.39 and a missing parameter record: a read error, a non-zero status, fort.39 kept.
    head -n 24 fort.39 > short.39 && cp short.39 fort.39
    loc short 0 "20.0 2.0" T && fail "short fort.39: status 0"
    has short.out "fort.39"
    cmp -s fort.39 short.39 || fail "short fort.39 was rewritten"
    printf '0 0.05 0.1 3000 3\n' | "$swirlloc" > records.out 2>&1 && fail "missing records: status 0"
    has records.out "record 2"
    cmp -s fort.39 short.39 || fail "fort.39 rewritten after a read error"
    ;;
  h2o)
    [ -x "$swirl" ] || die "swirl needed"
    for f in H_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
    # h2o_input FILE CALCULATION MODE EDYN NSTEP WANNIER
    h2o_input() {
      cat > "$1" <<IN
&control
  title = 'h2o', calculation = '$2', restart_mode = '$3', prefix = 'h2o', pseudo_dir = './',
  outdir = './out/', nstep = $5, iprint = 1, isave = 10000, dt = 6.0,
  ekin_conv_thr = 1.0d-10, etot_conv_thr = 1.0d-10
/
&system
  ibrav = 1, celldm(1) = 12.0, nat = 3, ntyp = 2, ecutwfc = 25.0
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = '$4', electron_damping = 0.15,
  startingwfc = 'random', ampre = 0.0
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.0, ion_radius(2) = 1.0
/
$6
ATOMIC_SPECIES
 O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf
ATOMIC_POSITIONS bohr
 O 6.00 6.00 5.70
 H 7.43 6.00 6.81
 H 4.57 6.00 6.81
IN
    }
    # The ground state without Wannier functions, then the two modes at fixed states, each in
    # its own copy of the restart.
    h2o_input gs.in cp from_scratch damp 600 ""
    launch 2 "$swirl" -i gs.in < /dev/null > gs.out 2> gs.err || die "swirl ground state: status $?"
    has gs.out "MAIN: convergence achieved for system relaxation"
    for m in 2 3; do
      mkdir -p mode$m && cp -r out mode$m/ && cp ./*.upf mode$m/
      h2o_input mode$m/mode$m.in cp-wf restart verlet 2 \
        "&wannier
  calwf = $m, wfsd = 3, nit = 60, tolw = 1.0d-13
/"
      (cd mode$m && launch 2 "$swirl" -i mode$m.in < /dev/null > mode$m.out 2> mode$m.err) ||
        fail "swirl Wannier mode $m: status $?"
    done
    present mode2/fort.38
    # swirl's centres (bohr, the last block of ".wfc") and spreads (bohr, the last block of
    # fort.24 that the Jacobi rotations write, squared into square angstrom).
    awk '/spin=/ {n = 0; next} NF == 3 {l[++n] = $0} END {for (i = 1; i <= n; i++) print l[i]}' \
      mode3/out/h2o.wfc | awk '{printf "%.10f %.10f %.10f\n", $1 * 0.52917720859, $2 * 0.52917720859, $3 * 0.52917720859}' > centres.ref
    awk '/Spreads before optimization/ {on = 0; next} /Spreads after optimization/ {on = 1; n = 0; next} on && /Spread of the/ {l[++n] = $NF} END {for (i = 1; i <= n; i++) printf "%.12f\n", (l[i] * 0.52917720859) ^ 2}' \
      mode3/fort.24 > spreads.ref
    [ "$(wc -l < centres.ref)" -eq 4 ] && [ "$(wc -l < spreads.ref)" -eq 4 ] ||
      die "swirl printed no 4 centres and spreads"
    cp mode2/fort.38 .
    cell=$(awk 'BEGIN {printf "%.12f", 12 * 0.52917720859}')
    # The printed decimals (6 for a centre, 7 for a spread) round by 5e-7 and 5e-8; the damped
    # dynamics moves with momentum (friction below twice the step). fort.38 of mode 2 holds the
    # previous-step states of the restart, mode 3 localises the current ones: their centres
    # differ by about 1e-6 angstrom, hence 5e-6 for the centres.
    for mode in 0 1; do
      loc_ok h2o$mode $mode "5.0 0.25" F
      compare "method $mode" centres.ref spreads.ref "$cell" 5e-6 1e-6 || fail "method $mode: not swirl's"
    done
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "swirlloc $case_name: all checks passed"
