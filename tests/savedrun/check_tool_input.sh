#!/usr/bin/env bash
# input_from_file, get_file and has_xml run as processes on real command lines, one table of
# cases, each judged by the exact output and the exit status.
# Usage: check_tool_input.sh PROBE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
probe=$1
make_work tool_input
cd "$work" || exit 1
printf 'from stdin\n' > stdin.txt
printf 'from f\n' > f
printf 'from dash-inp\n' > ./-inp
printf 'from named\n' > named.in
# case NAME PROBE EXPECTED_STATUS EXPECTED_OUTPUT -- ARGS...  (standard input: stdin.txt)
case_() {
  local name=$1 kind=$2 status=$3 expected=$4
  shift 5
  local out rc check_label=$name
  out=$(PROBE=$kind timeout 120 "$probe" "$@" < stdin.txt 2>/dev/null)
  rc=$?
  if [ "$rc" -ne "$status" ]; then
    fail "status $rc, expected $status"
  fi
  if [ "$status" -eq 0 ] && [ "$out" != "$expected" ]; then
    fail "output"; echo "$out"; echo "expected:"; echo "$expected"
  fi
  if [ "$status" -ne 0 ] && [ "$(printf '%s\n' "$out" | head -n 1)" != "$expected" ]; then
    fail "first line"; echo "$out"; echo "expected:"; echo "$expected"
  fi
}
nl=$'\n'
case_ no-arguments        input 0 "LINE:from stdin" --
case_ only-dash-i         input 0 "LINE:from stdin" -- -i
case_ option-last         input 0 "LINE:from stdin" -- x -i
case_ dash-i-file         input 0 "LINE:from f" -- -i f
case_ x-input-file        input 0 "LINE:from named" -- x -input named.in
case_ in-inp-f            input 0 "LINE:from dash-inp" -- -in -inp f
case_ inp-file            input 0 "LINE:from f" -- -inp f
case_ option-with-blank   input 0 "LINE:from f" -- "-i " f
case_ not-an-option       input 0 "LINE:from stdin" -- -inputs f
case_ first-option-wins   input 0 "LINE:from f" -- -i f -i named.in
case_ missing-file        input 0 " *** input file nosuch.in not found ***${nl}LINE:from stdin" -- -i nosuch.in
mkdir adir
case_ directory-file      input 0 " *** input file adir not found ***${nl}LINE:from stdin" -- -i adir
case_ get-one             get_file 0 "NAME:[some.file]" -- some.file
case_ get-two             get_file 0 "$probe: too many arguments    2${nl}NAME:[unchanged]" -- a b
printf '\n   \nnosuch\nf\n' > stdin.prompt
out=$(PROBE=get_file timeout 120 "$probe" < stdin.prompt)
expected="     Input file >      Input file >      Input file > nosuch: file not found
     Input file > NAME:[f]"
[ "$out" = "$expected" ] || { check_label=get-prompt fail ""; echo "$out"; }
out=$(PROBE=get_file timeout 120 "$probe" < /dev/null)
expected="     Input file > $probe: reading file name unchanged
NAME:[unchanged]"
[ "$out" = "$expected" ] || { check_label=get-end fail ""; echo "$out"; }
case_ has-xml             has_xml 0 "XML:T:[a    ]${nl}XML:T:[b    ]${nl}XML:F:[a.Xml]${nl}XML:F:[xml]${nl}XML:T:[    ]${nl}XML:F:[.x]${nl}XML:F:[dyn]${nl}XML:T:[dir/m.dyn    ]" \
  -- a.xml b.XML a.Xml xml .xml .x dyn dir/m.dyn.xml
finish PASS
