#!/usr/bin/env bash
# potconvg and potconvh as programs: conversions of the atomforge silicon in both Vanderbilt
# forms, the prompt, the usage error, a functional code without a name, output names.
# Usage: check_potconv.sh POTCONVG POTCONVH WRITE_VANDERBILT_FIXTURE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
potconvg=$1 potconvh=$2 fixture=$3
make_work potconv_case
cd "$work" || exit 1

run() {  # run PROGRAM ARGS... with in.txt on standard input
  "$@" < in.txt > out.txt 2> err.txt
  status=$?
}
: > in.txt

"$fixture" formatted 7 2 0 Si.vdb || exit 1
"$fixture" unformatted 7 2 0 Si.uspp || exit 1

check_label="potconvg converts"
run "$potconvg" Si.vdb
[ "$status" -eq 0 ] || fail "exit status $status"
[ -f Si.vdb.UPF ] || fail "no Si.vdb.UPF"
# The name at its full width of 256 characters.
grep -qx "Output PP file in UPF format :  Si.vdb.UPF *" out.txt || fail "no output-name line"
[ "$(grep '^Output PP' out.txt | wc -c)" -eq $((32 + 256 + 1)) ] || fail "name not 256 wide"
has out.txt " I got this exfact"
has out.txt "*** PLEASE TEST BEFORE USING!!! ***"
has out.txt "review the content of the PP_INFO fields"
grep -q "Pseudopotential successfully read" out.txt && fail "read message of the other form"
ls Si.vdb.UPF.* > /dev/null 2>&1 && fail "a temporary file is left"

check_label="potconvh converts"
run "$potconvh" Si.uspp
[ "$status" -eq 0 ] || fail "exit status $status"
[ -f Si.uspp.UPF ] || fail "no Si.uspp.UPF"
[ "$(head -n 1 out.txt)" = "Pseudopotential successfully read" ] || fail "first line: $(head -n 1 out.txt)"
grep -qx "Output PP file in UPF format :  Si.uspp.UPF *" out.txt || fail "no output-name line"

check_label="both forms, one file"
cmp -s Si.vdb.UPF Si.uspp.UPF || fail "Si.vdb.UPF and Si.uspp.UPF differ"
grep -qx "<PP_HEADER>" Si.vdb.UPF || fail "no header"
[ "$(tail -n 1 Si.vdb.UPF)" = "</PP_RHOATOM>" ] || fail "file does not end with PP_RHOATOM"

check_label="prompt"
mkdir prompt && cp Si.vdb prompt/ && cd prompt || exit 1
printf '\nmissing.vdb\nSi.vdb\n' > in.txt
run "$potconvg"
[ "$status" -eq 0 ] || fail "exit status $status"
has out.txt "     Input file > "
has out.txt "missing.vdb: file not found"
[ -f Si.vdb.UPF ] || fail "no Si.vdb.UPF"
cd .. || exit 1

for prog in potconvg potconvh; do
  exe=$potconvg
  [ $prog = potconvh ] && exe=$potconvh
  check_label="$prog blank name"
  : > in.txt
  run "$exe"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  has out.txt "Error in routine $prog (1):"
  has out.txt "usage: $prog \"file-to-be-converted\""
  check_label="$prog two arguments"
  run "$exe" Si.vdb Si.uspp
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  has out.txt "too many arguments"
  has out.txt "usage: $prog \"file-to-be-converted\""
  check_label="$prog missing file"
  run "$exe" nothing.here
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  has out.txt "nothing.here"
  [ -f nothing.here.UPF ] && fail "an output for a missing input"
done

check_label="functional code 7"
"$fixture" formatted 7 2 7 Bad.vdb || exit 1
run "$potconvg" Bad.vdb
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -qx "convert: wrong xc in pseudopotential     7.000000" out.txt || fail "no wrong-xc line"
ls Bad.vdb.UPF* > /dev/null 2>&1 && fail "an output file was made"

check_label="directory part"
mkdir -p sub/dir && cp Si.uspp sub/dir/
run "$potconvh" sub/dir/Si.uspp
[ "$status" -eq 0 ] || fail "exit status $status"
[ -f sub/dir/Si.uspp.UPF ] || fail "no sub/dir/Si.uspp.UPF"
grep -qx "Output PP file in UPF format :  sub/dir/Si.uspp.UPF *" out.txt || fail "no name line"

check_label="a name that would need cutting"
# 256 characters: the name cut to 256 would be the input itself.
long=$(printf 'd%.0s' $(seq 200))/$(printf 'S%.0s' $(seq 55))
mkdir -p "$(dirname "$long")" && cp Si.vdb "$long"
run "$potconvg" "$long"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "longer than 256 characters"
cmp -s Si.vdb "$long" || fail "the input was changed"
[ "$(ls "$(dirname "$long")" | wc -l)" -eq 1 ] || fail "files beside the input"

check_label="a bad file"
printf '7 2 0 1 1 2000\nH  tiny                1.000000000    1.000000000    0.000000000\n1 1 -1.0\n' > bad.vdb
run "$potconvg" bad.vdb
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "Error in routine read_vdb (1):"
has out.txt "bad.vdb: number of mesh points 1 below 2"
[ -f bad.vdb.UPF ] && fail "an output for a bad input"

finish "potconv: all cases passed"
