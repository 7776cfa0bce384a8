#!/usr/bin/env bash
# orbtotal on projected-DOS files in orbitcast's layout (make_pdos_files.py), the sums against
# awk recomputations: one spin, two spins, k-resolved (summed block by block), a list file with
# blank lines, a single file; the usage text, and the errors (status 1 and the message).
# Usage: check_orbtotal.sh ORBTOTAL PYTHON
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
orbtotal=$1 python=$2
here=$(cd "$(dirname "$0")" && pwd)
make_work orbtotal

# compare GOT EXPECTED: numbers equal to print precision (three digits: relative 5.1e-3, or 1e-3)
compare() {
  paste -d' ' "$1" "$2" | awk '{ n = NF / 2; for (i = 1; i <= n; i++) { a = $i; b = $(i + n);
      d = a - b; if (d < 0) d = -d; s = (b < 0 ? -b : b); if (d > 1e-3 && d > 5.1e-3 * s) bad++ } }
      END { exit bad > 0 }'
}

# expected_sum NSPIN KRES FILES...: awk sums of the whole-wavefunction columns, file by file
expected_sum() {
  local nspin=$1 kres=$2
  shift 2
  awk -v nspin="$nspin" -v kres="$kres" '
    FNR == 1 { next }
    NF == 0 { next }
    { c = kres ? 2 : 1; key = kres ? $1 " " $2 : $1; if (!(key in e)) { order[++n] = key }
      e[key] = 1; for (s = 1; s <= nspin; s++) sum[key, s] += $(c + s) }
    END { for (i = 1; i <= n; i++) { k = order[i]; split(k, p, " ");
            line = kres ? p[1] " " p[2] : p[1];
            for (s = 1; s <= nspin; s++) line = line " " sum[k, s]; print line } }' "$@"
}

run_case() { # NAME NSPIN KRES NK
  local name=$1 nspin=$2 kres=$3 nk=$4
  mkdir -p "$work/$name" && cd "$work/$name" || return
  "$python" "$here/make_pdos_files.py" . "$nspin" "$kres" "$nk" 41 6
  "$orbtotal" si.pdos_atm* > sum.out 2> sum.err
  [ $? -eq 0 ] || fail "$name: status $? $(cat sum.err)"
  grep -v '^#' sum.out | awk 'NF > 0' > got.txt
  expected_sum "$nspin" "$kres" si.pdos_atm* > want.txt
  [ "$(wc -l < got.txt)" -eq "$(wc -l < want.txt)" ] || fail "$name: $(wc -l < got.txt) lines, expected $(wc -l < want.txt)"
  compare got.txt want.txt || fail "$name: the sums differ from awk's"
  grep -q "Reading dimensions from file: si.pdos_atm#1(Si)_wfc#1(s)" sum.err || fail "$name: no dimensions message"
  grep -q "Reading the following     6 files: " sum.err || fail "$name: no file count"
  [ "$(grep -c '  Reading file: ' sum.err)" -eq 6 ] || fail "$name: reading-file messages"
  if [ "$kres" = 1 ]; then
    grep -q "Summing K-resolved DOS files" sum.err || fail "$name: no k-resolved message"
    [ "$(grep -c '^$' sum.out)" -eq $((nk - 1)) ] || fail "$name: $(grep -c '^$' sum.out) empty lines between blocks"
    awk 'NF > 0 && !/^#/ && length($0) != 24 + 11 * ('"$nspin"' - 1) { bad++ } END { exit bad > 0 }' sum.out ||
      fail "$name: data lines are not (i5,' ',f7.3,e11.3) wide"
  else
    awk 'NF > 0 && !/^#/ && length($0) != 18 + 11 * ('"$nspin"' - 1) { bad++ } END { exit bad > 0 }' sum.out ||
      fail "$name: data lines are not (f7.3,e11.3) wide"
  fi
  local h
  h=$(head -1 sum.out)
  case "$name" in
    spin1) [ "$h" = "# E (eV) pdos(E) " ] || fail "spin1 header '$h'" ;;
    spin2) [ "$h" = "# E (eV) pdosup(E)  pdosdw(E) " ] || fail "spin2 header '$h'" ;;
    kres1) [ "$h" = "# ik   E (eV)  pdos(E) " ] || fail "kres1 header '$h'" ;;
    kres2) [ "$h" = "# ik   E (eV)  pdosup(E)  pdosdw(E) " ] || fail "kres2 header '$h'" ;;
  esac
}
run_case spin1 1 0 1
run_case spin2 2 0 1
run_case kres1 1 1 3
run_case kres2 2 1 3

cd "$work/spin1" || exit 1
# A list file with blank lines; a single file repeats its column.
printf 'si.pdos_atm#1(Si)_wfc#1(s)\n\n\nsi.pdos_atm#1(Si)_wfc#2(p)\n\n' > list
"$orbtotal" -f list > list.out 2> /dev/null || fail "list file: status $?"
"$orbtotal" 'si.pdos_atm#1(Si)_wfc#1(s)' 'si.pdos_atm#1(Si)_wfc#2(p)' > two.out 2> /dev/null
cmp -s list.out two.out || fail "list file: not the sum of its two files"
"$orbtotal" 'si.pdos_atm#1(Si)_wfc#1(s)' > one.out 2> /dev/null
tail -n +2 'si.pdos_atm#1(Si)_wfc#1(s)' | awk '{ print $1, $2 }' > want1.txt
tail -n +2 one.out > got1.txt
compare got1.txt want1.txt || fail "one file: the output is not its first column"

# Usage and errors.
"$orbtotal" -h > /dev/null 2> usage.txt; st=$?
[ $st -eq 0 ] || fail "-h: status $st"
grep -qx "USAGE: orbtotal \[-h\] \[-f <filein>\] \[<file1> ... <fileN>\]" usage.txt || fail "-h: no usage line"
grep -qx "     -f <filein>  : takes the list of pdos files from <filein> " usage.txt || fail "-h: no -f line"
expect_error() { # MESSAGE CODE ARGS...
  local msg=$1 code=$2
  shift 2
  "$orbtotal" "$@" > /dev/null 2> err.txt; local st=$?
  [ $st -eq 1 ] || fail "orbtotal $*: status $st"
  grep -qF -- "$msg" err.txt || fail "orbtotal $*: no '$msg' in $(cat err.txt)"
  [ -z "$code" ] || grep -qE "from orbtotal : error # +$code\$" err.txt || fail "orbtotal $*: code not $code"
}
expect_error "No file to sum" ""
expect_error "provide filein name" 2 -f
expect_error "file nolist does not exist" 3 -f nolist
: > emptylist
expect_error "no file to sum in emptylist" 4 -f emptylist
expect_error "wrong fmf in the first line of si.pdos_tot" 1 si.pdos_tot
expect_error "file missing does not exist" 3 missing
expect_error "file missing does not exist" 2 'si.pdos_atm#1(Si)_wfc#1(s)' missing
head -20 'si.pdos_atm#1(Si)_wfc#2(p)' > short
expect_error "reading first line in short" 20 'si.pdos_atm#1(Si)_wfc#1(s)' short
# A k-resolved file that ends after its first block: the separator read meets the end of the
# file, and the code is that read's status (-1).
cd "$work/kres1" || exit 1
head -42 'si.pdos_atm#1(Si)_wfc#1(s)' > shortk
expect_error "reading first line in shortk" -1 'si.pdos_atm#1(Si)_wfc#1(s)' shortk
finish "all checks passed"
