#!/usr/bin/env bash
# The CASINO export switch in whole tarvel runs of silicon (GTH), each case in a fresh directory:
#   without -tarvel2casino the run ends normally and a malformed "tarvel2casino.dat" in the output
#   directory is never read, nothing is written for CASINO; with the switch a Gamma-point run
#   converges and then stops at the writer not built yet ("write_casino_wfn: not yet
#   available"), a malformed options file stops naming the file; two pools (-nk 2) and a
#   noncollinear run are refused before the first SCF iteration.
# Usage: check_casino.sh MPIEXEC TARVEL SI_GTH
set -uo pipefail
mpiexec=$1 tarvel=$2 si_gth=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel_casino.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$si_gth" Si.gth
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

make_input() { # NAME SYSTEM-LINES K_POINTS-CARD
  mkdir -p "out_$1"
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12
  $2
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si 28.0855 Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25
$3
IN
}
# run NAME NP SWITCH: the exit status
run() {
  "$mpiexec" -n "$2" "$tarvel" $3 -i "$1.in" > "$1.out" 2> "$1.err"
}
casino_files() { ls "out_$1" 2>/dev/null | grep -c -E 'pwfn|bwfn'; }

# Without the switch: a normal run; the malformed options file is not read.
make_input plain "" "K_POINTS gamma"
echo "&inputpp blip_convert = oops /" > out_plain/tarvel2casino.dat
run plain 1 "" || fail "plain: exit status $?: $(grep -m1 -A1 'Error in routine' plain.out)"
grep -q '^!' plain.out || fail "plain: no converged energy"
[ "$(casino_files plain)" -eq 0 ] || fail "plain: CASINO files written"

# With the switch: converged, then the writer not built yet.
make_input gamma "" "K_POINTS gamma"
run gamma 1 -tarvel2casino && fail "gamma: the run did not stop"
grep -q '^!' gamma.out || fail "gamma: no converged energy before the export"
grep -qF "write_casino_wfn: not yet available" gamma.out || fail "gamma: $(grep -m1 -A1 'Error in routine' gamma.out)"

# A malformed options file stops naming the file.
make_input bad "" "K_POINTS gamma"
echo "&inputpp blip_convert = oops /" > out_bad/tarvel2casino.dat
run bad 1 -tarvel2casino && fail "bad: the run did not stop"
grep -qF "tarvel2casino.dat" bad.out || fail "bad: the error does not name the file: $(grep -m1 -A1 'Error in routine' bad.out)"

# Refused before the first SCF iteration: two pools, spinors.
make_input pools "" "K_POINTS automatic
  2 2 2 0 0 0"
"$mpiexec" -n 2 "$tarvel" -tarvel2casino -nk 2 -i pools.in > pools.out 2> pools.err && fail "pools: the run did not stop"
grep -qF "pool/band/image parallelization not (yet) implemented" pools.out || fail "pools: $(grep -m1 -A1 'Error in routine' pools.out)"
grep -q "iteration #" pools.out && fail "pools: refused only after an SCF iteration"
make_input spinors "noncolin = .true." "K_POINTS automatic
  1 1 1 0 0 0"
run spinors 1 -tarvel2casino && fail "spinors: the run did not stop"
grep -qF "noncollinear/spinorbit magnetism not (yet) implemented" spinors.out || fail "spinors: $(grep -m1 -A1 'Error in routine' spinors.out)"
grep -q "iteration #" spinors.out && fail "spinors: refused only after an SCF iteration"

[ $failures -eq 0 ] && echo "check_casino: all cases passed"
exit $((failures > 0))
