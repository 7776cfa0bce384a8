#!/usr/bin/env bash
# Band symmetry classification of the band tool (lsym) on a saved band run of diamond silicon
# (GTH, LDA, 12 Ry, 8 bands, a 16^3 grid that keeps the 48 operations) along Gamma-X-U|K-Gamma-L (41 points):
#   bands-sym: the report and the .rap file on 2 processes: every classified point's degenerate
#     sets decompose into representations whose dimensions add up to the set size, with the .rap
#     labels matching; Gamma gives G_1, G_25', G_15, G_2' (the silicon levels); X, a zone-border
#     point of the non-symmorphic group, is not classified (-1 on every band); the .rap file is
#     the same with 1 and 4 processes and with 2 pools.
#   bands-sym-errors: spin_component 2 of an unpolarized run.
#   bands-sym-so: a spin-orbit run (a fully relativistic species with equal j channels): double
#     point groups at every classified point, every degenerate set even, the named dimensions
#     adding up to each set; Gamma gives G_6+, then G_7+ + G_8+ for the p level.
#   bands-sym-us: the same report checks with an ultrasoft species (the traces with S): Gamma
#     gives G_1, G_25', G_2', G_15.
# Usage: check_bandsym.sh CASE MPIEXEC TARVEL BIN_DIR EXAMPLE_DIR PYTHON [WRITE_TEST_PSEUDO]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 bin=$4 example=$5 python=$6 write_pseudo=${7:-}
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
check="$python $here/bandsym_check.py"
make_work bandsym
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

input() { # NAME CALCULATION [K_POINTS card and lines]
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2'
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
  ecutwfc = 12.0
  $ecutrho
  input_dft = 'PZ'
  nbnd = $nbnd
  nr1 = 16, nr2 = 16, nr3 = 16
  $extra
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  $pp
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
${3:-K_POINTS automatic
  4 4 4 1 1 1}
IN
}
run() {
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$tarvel" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err" ||
    fail "$name: tarvel ended with status $?: $(grep -m1 -A1 'Error in routine' "$name.out")"
}
tool() {
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$bin/bands" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  status=$?
}
ok() { [ "$status" -eq 0 ] || fail "$1 ended with status $status: $(grep -m1 -A1 'Error in routine' "$1.out")"; }
refused() {
  [ "$status" -eq 1 ] || fail "$1: status $status, expected 1"
  grep -A1 "Error in routine $2 ($4):" "$1.out" | grep -qF -- "$3" ||
    fail "$1: no error of $2 ($4) '$3': $(grep -m1 -A1 'Error in routine' "$1.out")"
}
path="K_POINTS tpiba_b
6
  0.0 0.0 0.0 10
  0.0 1.0 0.0 5
  0.25 1.0 0.25 1
  0.75 0.75 0.0 12
  0.0 0.0 0.0 12
  0.5 0.5 0.5 1"
namelist() { # NAME FILBAND [more]
  printf "&bands\n outdir = './out', prefix = 'si', filband = '%s', lsym = .true. %s\n/\n" "$2" "${3:-}" > "$1.in"
}

pp=Si.gth ecutrho="" nbnd=8 extra=""
if [ "$case_name" = bands-sym-so ]; then
  pp=Si.rel.upf nbnd=16 extra="noncolin = .true., lspinorb = .true."
  "$write_pseudo" Si.rel.upf relativistic || fail "the fully relativistic species was not written"
fi
if [ "$case_name" = bands-sym-us ]; then
  pp=Si.us.upf ecutrho="ecutrho = 48.0"
  "$write_pseudo" Si.us.upf ultrasoft || fail "the ultrasoft species was not written"
fi
input scf scf
run scf 2
input path bands "$path"
run path 2

case $case_name in
  bands-sym)
    namelist sym b2.out
    tool sym 2
    ok sym
    [ "$(head -1 b2.out.rap)" = " &plot_rap nbnd_rap=   8, nks_rap=  41 /" ] ||
      fail "b2.out.rap begins '$(head -1 b2.out.rap)'"
    has sym.out "     Band symmetry, O_h (m-3m)  point group:"
    has sym.out "     Band symmetry, C_4v (4mm)  point group:"
    has sym.out "     zone border point and non-symmorphic group "
    has sym.out "     symmetry decomposition not available"
    $check report sym.out b2.out.rap || fail "the report and the .rap file"
    $check gamma sym.out "G_1 " "G_25'" "G_15 " "G_2'" || fail "the levels at Gamma"
    # X = (0, 1, 0), the 11th point: not classified.
    [ "$(awk 'NR > 1 && $4 == "T" {n++} n == 2 {getline; print; exit}' b2.out.rap | tr -s ' ')" = \
      " -1 -1 -1 -1 -1 -1 -1 -1" ] || fail "X is labelled: $(sed -n 24,25p b2.out.rap)"
    for layout in "1" "4" "2 -nk 2"; do
      tag=$(echo "$layout" | tr -d ' -')
      namelist sym$tag b$tag.out
      tool sym$tag $layout
      ok sym$tag
      cmp -s b2.out.rap b$tag.out.rap || fail "-n $layout: another .rap file"
    done ;;
  bands-sym-us)
    namelist sym us.out
    tool sym 2
    ok sym
    $check report sym.out us.out.rap || fail "the report and the .rap file"
    $check gamma sym.out "G_1 " "G_25'" "G_2'" "G_15 " || fail "the levels at Gamma" ;;
  bands-sym-so)
    # Spin-orbit: double point groups; Gamma's p level (G_25' with spin) splits as G_7+ + G_8+.
    namelist sym so.out
    tool sym 2
    ok sym
    has sym.out "     Band symmetry, O_h (m-3m)  double point group:"
    has sym.out "     Band symmetry, C_4v (4mm)  double point group:"
    [ "$(head -1 so.out.rap)" = " &plot_rap nbnd_rap=  16, nks_rap=  41 /" ] ||
      fail "so.out.rap begins '$(head -1 so.out.rap)'"
    $check double sym.out so.out.rap || fail "the double-group report"
    $check gamma sym.out "G_6+" "G_7+ G_8+" "G_6- G_8-" || fail "the levels at Gamma" ;;
  bands-sym-errors)
    namelist spin2 b.out "spin_component = 2"
    tool spin2 2
    refused spin2 punch_bands "incorrect spin_component" 1 ;;
  *)
    fail "unknown case" ;;
esac
finish "PASS [$case_name]"
