#!/usr/bin/env bash
# locilink's library mode on the shipped Wannier example (examples/si-wannier: the four valence
# bands of silicon on the full 4x4x4 grid, four sp3 trial orbitals on the atom at the origin):
# tarvel scf and nscf, then locilink with wan_mode = 'library' and write_unk on two processes.
# Wannier90's library sets up the neighbours and trial orbitals from si.win and the inputs
# locilink prepares, and runs on the overlaps, projections and energies kept in memory:
#   the report lines of the set-up ("Number of atoms is (  2)", "MP grid is   4 x  4 x  4", the
#   four Wannier functions, the guiding functions and neighbours), " Ylm expansion", the AMN and
#   MMN progress, status 0; no .amn, .mmn or .eig file, the 64 UNK files written;
#   the library's si.wout: the four final centres at the bond centres of the atom at the origin
#   (a/8 (+-1, +-1, +-1), an even number of minus signs, 0.001 Angstrom) with equal spreads, and
#   (with wannier90.x) the final centres and spreads of the standalone route on the same run
#   (wannier90.x -pp, locilink standalone, wannier90.x) within their printed digits.
# Usage: check_library.sh MPIEXEC BIN_DIR EXAMPLE_DIR [WANNIER90]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
mpiexec=$1 bin=$2 example=$3 w90=${4:-}
make_work wannier_library
cd "$work" || exit 1
cp "$example"/Si.gth "$example"/si.scf.in "$example"/si.nscf.in "$example"/si.win . ||
  die "the example's inputs are missing"
launch 2 "$bin/tarvel" -i si.scf.in > si.scf.out 2>&1 || die "tarvel scf ended with status $?"
launch 2 "$bin/tarvel" -i si.nscf.in > si.nscf.out 2>&1 || die "tarvel nscf ended with status $?"

mkdir -p lib && cp si.win lib/
cat > lib/lib.in <<IN
&inputpp
  prefix = 'si', outdir = '../out', seedname = 'si', wan_mode = 'library', write_unk = .true.
/
IN
(cd lib && launch 2 "$bin/locilink" -i lib.in > lib.out 2>&1) || fail "library mode: status $?"
# Free-format lines start with a blank before the text (whose own blank follows it).
for l in "  Setting up..." "  - Number of atoms is (  2)" "  MP grid is   4 x  4 x  4" \
  "  - Number of wannier functions is (  4)" "  - All guiding functions are given " \
  "  - All neighbours are found " "  Ylm expansion" "  AMN: iknum =       64" "  AMN calculated" \
  "  MMN calculated"; do
  has_line lib/lib.out "$l"
done
lacks lib/lib.out "Error in routine"
for f in si.amn si.mmn si.eig; do [ ! -e "lib/$f" ] || fail "library mode wrote $f"; done
[ "$(ls lib/UNK*.1 2> /dev/null | wc -l)" -eq 64 ] || fail "library mode with write_unk: not 64 UNK files"

# centres WOUT: the final centres and spreads, one "x y z spread" line per function
centres() {
  awk '/Final State/ {on = 1; next} on && /WF centre and spread/ {gsub(/[(),]/, " "); print $6, $7, $8, $9}
    on && /Sum of centres/ {exit}' "$1"
}
[ -s lib/si.wout ] || die "the library wrote no si.wout"
centres lib/si.wout > lib.centres
[ "$(wc -l < lib.centres)" -eq 4 ] || fail "si.wout of the library: not four final centres"
bc=$(awk 'BEGIN {print 10.20 / 8 * 0.52917720859}')
worst=$(awk -v b="$bc" '{neg = 0; for (i = 1; i <= 3; i++) {v = $i < 0 ? -$i : $i; d = v - b; if (d < 0) d = -d; if (d > w) w = d; if ($i < 0) neg++}
  if (neg % 2) bad = 1} END {print bad ? 99 : w + 0}' lib.centres)
awk -v w="$worst" 'BEGIN {exit !(w <= 0.001)}' || fail "library: a centre $worst Angstrom from its bond centre"
awk 'NR == 1 {lo = hi = $4} {if ($4 < lo) lo = $4; if ($4 > hi) hi = $4} END {exit !(hi - lo <= 1e-4)}' \
  lib.centres || fail "library: the four spreads differ"

if [ -n "$w90" ]; then
  mkdir -p std && cp si.win std/
  cat > std/std.in <<IN
&inputpp
  prefix = 'si', outdir = '../out', seedname = 'si'
/
IN
  (cd std && "$w90" -pp si > pp.out 2>&1 && launch 2 "$bin/locilink" -i std.in > std.out 2>&1 &&
    "$w90" si > w90.out 2>&1) || fail "the standalone route ended with status $?"
  centres std/si.wout > std.centres
  # Printed with 5 decimals (centres) and 8 (spreads): the same inputs give the same numbers.
  paste lib.centres std.centres | awk '{for (i = 1; i <= 4; i++) {d = $i - $(i + 4); if (d < 0) d = -d;
      if (d > (i < 4 ? 2e-5 : 2e-7)) bad = 1}} END {exit bad || NR != 4}' ||
    fail "library and standalone routes give other centres or spreads: $(paste lib.centres std.centres)"
else
  echo "NOTE: wannier90.x not found, the standalone route was not compared"
fi
finish "check_library: all checks passed"
