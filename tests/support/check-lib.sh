# Shell helpers of the whole-run test scripts (tests/**/check_*.sh). A script sources it by a path
# from its own location, e.g. in tests/programs:
#   . "$(dirname "$0")/../support/check-lib.sh"
# A failed check is counted and the script goes on, so that one run reports every failure; the
# script ends with `finish`, whose exit status is 1 when anything failed.
#
# Numbers are compared by awk, which reads the longest leading number of a field. A value
# that is empty, does not start with a number, or is NaN or infinite never passes a comparison.

failures=0
# The tag of the failure messages, "FAIL [tag]: ...", usually the case a script runs.
check_label=${check_label-}
# The MPI launcher of the test; scripts set it from their command line.
mpiexec=${mpiexec-}
# The shared inputs of the tests (tests/data): species files, saved runs, input fixtures.
test_data=$(cd "$(dirname "${BASH_SOURCE[0]}")/../data" && pwd)

# fail MESSAGE...: one failed check.
fail() {
  echo "FAIL${check_label:+ [$check_label]}: $*"
  failures=$((failures + 1))
}

# die MESSAGE...: a failed check after which the script cannot go on: it ends with status 1.
die() {
  fail "$@"
  finish
}

# finish [MESSAGE]: the end of a script: MESSAGE when nothing failed, the count of failed checks
# and status 1 when anything did.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed check(s)${check_label:+ [$check_label]}"
    exit 1
  fi
  [ -z "${1-}" ] || echo "$1"
  exit 0
}

# make_work NAME: a fresh directory ${TMPDIR:-/tmp}/NAME.XXXXXX in $work, removed when the script
# ends (kept, and named, when KEEP_WORK is set).
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  if [ -n "${KEEP_WORK-}" ]; then
    echo "work: $work"
  else
    trap 'rm -rf "$work"' EXIT
  fi
}

# launch NP PROGRAM [ARGS...]: PROGRAM on NP processes under the launcher $mpiexec.
launch() {
  local np=$1
  shift
  "$mpiexec" -n "$np" "$@"
}

# first_error REPORT: the first framed error of a program's report (routine line and message).
first_error() { grep -m1 -A1 'Error in routine' "$1"; }

# run_ok NAME NP PROGRAM [ARGS...]: PROGRAM -i NAME.in [ARGS...] on NP processes, its report in
# NAME.out and its standard error in NAME.err; a failure unless it ends with status 0. The status
# is returned.
run_ok() {
  local name=$1 np=$2 status
  shift 2
  local program=$1
  shift
  launch "$np" "$program" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status: $(first_error "$name.out")"
  return "$status"
}

# energy NAME: the last total energy ("!" line) of NAME.out, in Ry.
energy() { awk '/^!/ {e = $5} END {print e}' "$1.out"; }

# The awk functions behind the comparisons: num(s) is true for a number (see above), bad(d) for a
# NaN or infinite result.
_check_awk='function num(s) { return s ~ /^[ \t]*[-+]?([0-9]|\.[0-9])/ && tolower(s) !~ /nan|inf/ }
function bad(d) { return (d "") ~ /nan|inf/ }
function abs(d) { return d < 0 ? -d : d }'

# near A B TOL: true when |A - B| <= TOL (no message).
near() {
  awk -v a="$1" -v b="$2" -v t="$3" "$_check_awk"'
    BEGIN {d = abs(a - b); exit !(num(a) && num(b) && !bad(d) && d <= t)}'
}

# near_rel A B RTOL WHAT: |A - B| <= RTOL |B|, or a failure.
near_rel() {
  [ -n "$1" ] && [ -n "$2" ] || { fail "$4: missing value ('$1' against '$2')"; return 1; }
  awk -v a="$1" -v b="$2" -v t="$3" "$_check_awk"'
    BEGIN {d = abs(a - b); exit !(num(a) && num(b) && !bad(d) && d <= t * abs(b))}' && return 0
  fail "$4: $1 against $2 (relative $3)"
  return 1
}

# between V LOW HIGH: true when LOW <= V <= HIGH (no message).
between() {
  awk -v v="$1" -v a="$2" -v b="$3" "$_check_awk"'BEGIN {exit !(num(v) && v >= a && v <= b)}'
}

# agree WHAT A B TOL: |A - B| <= TOL, or a failure.
agree() {
  near "$2" "$3" "$4" && return 0
  fail "$1: $2 and $3 differ by more than $4"
  return 1
}

# close A B TOL WHAT: |A - B| <= TOL, or a failure; close_strictly: |A - B| < TOL.
close() {
  near "$1" "$2" "$3" && return 0
  fail "$4: $1 against $2 (tolerance $3)"
  return 1
}
close_strictly() {
  awk -v a="$1" -v b="$2" -v t="$3" "$_check_awk"'
    BEGIN {d = abs(a - b); exit !(num(a) && num(b) && !bad(d) && d < t)}' && return 0
  fail "$4: $1 against $2 (tolerance $3)"
  return 1
}

# below WHAT V LIMIT: V <= LIMIT, or a failure; abs_below: |V| <= LIMIT.
below() {
  awk -v v="$2" -v t="$3" "$_check_awk"'BEGIN {exit !(num(v) && v + 0 <= t + 0)}' && return 0
  fail "$1: $2 is not below $3"
  return 1
}
abs_below() {
  awk -v v="$2" -v t="$3" "$_check_awk"'BEGIN {exit !(num(v) && abs(v) <= t + 0)}' && return 0
  fail "$1: $2 is not below $3"
  return 1
}

# above WHAT V LIMIT: V > LIMIT, or a failure.
above() {
  awk -v v="$2" -v t="$3" "$_check_awk"'BEGIN {exit !(num(v) && v + 0 > t + 0)}' && return 0
  fail "$1: $2 is not above $3"
  return 1
}

# has FILE TEXT: a line of FILE contains TEXT; has_line FILE LINE: LINE is a whole line of FILE;
# has_match FILE REGEX: a line of FILE matches the basic regular expression; lacks FILE TEXT: no
# line contains TEXT. Each is a failure otherwise.
has() {
  grep -qF -- "$2" "$1" && return 0
  fail "$1 lacks: $2"
  return 1
}
has_line() {
  grep -qxF -- "$2" "$1" && return 0
  fail "$1: no line \"$2\""
  return 1
}
has_match() {
  grep -q -- "$2" "$1" && return 0
  fail "$1: no line with \"$2\""
  return 1
}
lacks() {
  ! grep -qF -- "$2" "$1" && return 0
  fail "$1: unexpected \"$2\""
  return 1
}

# present FILE...: each file exists; absent FILE...: none does.
present() { local f; for f in "$@"; do [ -e "$f" ] || fail "missing file $f"; done; }
absent() { local f; for f in "$@"; do [ ! -e "$f" ] || fail "file still there: $f"; done; }

# si_scf_input FILE ECUTWFC KPOINTS [FIRST_ATOM [SYSTEM_LINE]]: the SCF input of diamond silicon that
# many tests start from (Si.gth, LDA, a = 10.20 bohr, prefix si, outdir ./out, conv_thr 1e-12):
# ECUTWFC in Ry, KPOINTS the line of the automatic grid, FIRST_ATOM the position of the first
# atom in alat ("0.00  0.00  0.00" by default), SYSTEM_LINE one more line of &SYSTEM.
si_scf_input() {
  {
    cat <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = $2
  input_dft = 'PZ'
IN
    [ -z "${5-}" ] || echo "  $5"
    cat <<IN
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  ${4:-0.00  0.00  0.00}
  Si  0.25  0.25  0.25
K_POINTS automatic
  $3
IN
  } > "$1"
}
