#!/usr/bin/env bash
# weightdraw on a band listing and a projection text file in orbitcast's layout
# (make_band_proj_files.py), the selected points against an awk recomputation: a lattice by
# index and one by vectors (ibrav 0, three more header lines), paths from Gamma and from
# elsewhere, overlapping ranges (counted twice), a one-wavefunction range, a threshold above
# every weight; the stops (status 1 and the message on standard error) and a blank output name.
# Usage: check_weightdraw.sh WEIGHTDRAW PYTHON
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
weightdraw=$1 python=$2
here=$(cd "$(dirname "$0")" && pwd)
make_work weightdraw

# expected THRESHOLD "F1 L1 F2 L2 ...": the points awk selects, bands outer, k points inner
expected() {
  awk -v thr="$1" -v ranges="$2" -f "$here/weightdraw_expected.awk" bands.txt proj.txt
}

run() { # THRESHOLD NWFC "RANGES" [OUTPUT]
  local ranges=$3 out=${4:-out.txt}
  { printf 'bands.txt\nproj.txt\n%s\n%s\n%s\n' "$out" "$1" "$2"
    set -- $ranges
    while [ $# -gt 0 ]; do printf '%s %s\n' "$1" "$2"; shift 2; done; } | "$weightdraw" > run.out 2> run.err
}

check() { # NAME THRESHOLD NWFC "RANGES"
  run "$2" "$3" "$4"
  local st=$?
  [ $st -eq 0 ] || fail "$1: status $st $(cat run.err)"
  expected "$2" "$4" > want.txt
  if ! cmp -s out.txt want.txt; then
    # Points on the threshold itself may fall either way at print precision: compare counts too.
    fail "$1: $(wc -l < out.txt) points, awk $(wc -l < want.txt): $(diff out.txt want.txt | head -4)"
  fi
}

for lattice in 2 0; do
  for gamma in 1 0; do
    name="ibrav$lattice-gamma$gamma"
    mkdir -p "$work/$name" && cd "$work/$name" || exit 1
    "$python" "$here/make_band_proj_files.py" . "$lattice" 11 6 8 "$gamma"
    check "$name two ranges" 0.9 2 "1 2 5 8"
    check "$name overlap" 1.2 2 "1 4 3 6"
    check "$name single" 0.3 1 "7 7"
    grep -q "Reading   11 bands at    6 k-points" run.out || fail "$name: reading line"
    run -1 1 "1 1"
    first=$(head -1 out.txt | awk '{ print $1 }')
    if [ "$gamma" = 1 ]; then [ "$first" = "0.0000" ] || fail "$name: kx(1) = $first, expected 0"
    else [ "$first" != "0.0000" ] || fail "$name: kx(1) = 0 off Gamma"; fi
  done
done
cd "$work/ibrav2-gamma1" || exit 1
# Overlapping ranges count twice: 1-4 with 3-6 equals 1-6 plus 3-4 once more.
run 1.2 2 "1 4 3 6"
cp out.txt overlap.txt
run 1.2 3 "1 6 3 3 4 4"
cmp -s out.txt overlap.txt || fail "overlap: 1-4 + 3-6 differs from 1-6 + 3 + 4"
run 1000 1 "1 8"
[ $? -eq 0 ] && [ ! -s out.txt ] || fail "high threshold: output not empty"

stop_case() { # NAME MESSAGE THRESHOLD NWFC "RANGES"
  rm -f out.txt
  run "$3" "$4" "$5"
  local st=$?
  [ $st -eq 1 ] || fail "$1: status $st"
  grep -qF -- "$2" run.err run.out || fail "$1: no '$2'"
}
stop_case "range beyond" "Problem with ...    2" 0.1 2 "1 2 3 9"
[ ! -s out.txt ] || fail "range beyond: points written"
stop_case "reversed range" "Problem with ...    1" 0.1 1 "4 3"
stop_case "no orbital" 'STOP ("no orbital given ...")' 0.1 0 ""
printf 'bands.txt\nproj.txt\n\n' | "$weightdraw" > run.out 2>&1
[ $? -eq 0 ] && grep -q "skipping ..." run.out || fail "blank output name"
# Counts that differ between the two files, a missing file, a bad header.
sed '1s/.*/12 6/' bands.txt > bands12.txt
{ printf 'bands12.txt\nproj.txt\nout.txt\n0.1\n1\n1 1\n'; } | "$weightdraw" > run.out 2> run.err
[ $? -eq 1 ] && grep -q "problem reading files\|bands at" run.err || fail "band count mismatch: $(cat run.err)"
sed '1s/.*/11 5/' bands.txt > bands5.txt
{ printf 'bands5.txt\nproj.txt\nout.txt\n0.1\n1\n1 1\n'; } | "$weightdraw" > run.out 2> run.err
[ $? -eq 1 ] && grep -q "the projection file holds 11 bands at 6 k-points, the band file 11 bands at 5 k-points" run.err ||
  fail "k-point count mismatch: $(cat run.err)"
# A projection file of no atomic wavefunctions: every range is a problem.
awk 'NF == 3 && $1 == 8 && $2 == 6 && $3 == 11 { printf "%8d%8d%8d\n", 0, 6, 11; getline; print; exit } { print }' \
  proj.txt > proj0.txt
{ printf 'bands.txt\nproj0.txt\nout.txt\n0.1\n1\n1 1\n'; } | "$weightdraw" > run.out 2> run.err
grep -qF "Problem with ...    1" run.out run.err || fail "no atomic wavefunctions: $(cat run.out run.err)"
printf '0 6\n' > zero.txt
printf 'zero.txt\n' | "$weightdraw" > run.out 2> run.err
[ $? -eq 1 ] && grep -qx "STOP Error reading file header" run.err || fail "zero bands: $(cat run.err)"
printf 'bands.txt\nnothere.txt\n' | "$weightdraw" > run.out 2> run.err
[ $? -eq 1 ] && grep -qx "STOP Error opening projection file " run.err || fail "missing projection file: $(cat run.err)"
finish "all checks passed"
