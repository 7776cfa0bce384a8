#!/usr/bin/env bash
# locorb (and locdraw after it) on a saved tarvel run of diamond Si (norm-conserving LDA
# silicon with 3s and 3p atomic states, 16 Ry, the full 3x3x3 mesh without symmetry), four sp3
# hybrids of atom 1 from bands 1-4:
#   default: the "Wannier#" report with occupations 1 and the eigenvalue block; "hamilt" parsed
#     (weights, element encoding) with the eigenvalues of every H_k equal to et(1..4, k) of the
#     data directory (1e-8 Ry); wannier_bands.dat on original_bands.dat at every k point, the
#     y range and Fermi line of wannier_bands.plot, and gnuplot running the script (when found).
#   amulet: form 'amulet' writes hamilt.am and system.am (every block parsed, the same
#     eigenvalue check, nelec 4), form 'AMULET' writes hamilt.
#   errors: functions with different windows stop with "Hamiltonian is not hermitian" (code:
#     the k point); a window of two bands for four functions prints the orthogonalization
#     warning and the run goes on; nwan = 0 and two processes are refused.
#   locdraw: wannier.plot.dx and atoms.plot.dx parsed (counts, origin, deltas, item numbers,
#     every value); plot_wan_num outside 1..nwan refused.
# Usage: check_locorb.sh MPIEXEC BIN_DIR PYTHON SOURCE_DIR [GNUPLOT]
set -uo pipefail
mpiexec=$1 bin=$2 python=$3 src=$4 gnuplot=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
check="$python $here/locorb_check.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/locorb.XXXXXX")
[ -n "${KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$src/tests/data/pseudo/Si_nc_pz.UPF" .
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
run_check() { local r; r=$($check "$@") || fail "$1: $r"; }

cat > si.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 16.0, nbnd = 8,
  nosym = .true., noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si_nc_pz.UPF
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  3 3 3 0 0 0
IN
"$mpiexec" -n 1 "$bin/tarvel" -i si.in > si.out 2>&1 || { echo "FAIL: tarvel ended with status $?"; exit 1; }

# card FROM TO [FROM4 TO4]: four sp3 hybrids on atom 1, the last one with its own window
card() {
  local signs=("1 1 1" "1 -1 -1" "-1 1 -1" "-1 -1 1") i
  echo "WANNIER_AC"
  for i in 1 2 3 4; do
    local from=$1 to=$2
    [ $i -eq 4 ] && from=${3:-$1} to=${4:-$2}
    read -r a b c <<< "${signs[$((i - 1))]}"
    printf "Wan# %d %s %s 4\natom 1\ns 1 0.5\np 1 %s\np 2 %s\np 3 %s\n" $i "$from" "$to" \
      "$(awk -v v=$a 'BEGIN{print 0.5*v}')" "$(awk -v v=$b 'BEGIN{print 0.5*v}')" \
      "$(awk -v v=$c 'BEGIN{print 0.5*v}')"
  done
}
# locorb NAME NAMELIST-BODY CARD-ARGS...: writes NAME.in, runs it in directory NAME, status
locorb() {
  local name=$1 body=$2 np=${NP:-1}
  shift 2
  mkdir -p "$name"
  { printf "&inputpp\n  outdir = '../out', prefix = 'si', %s\n/\n" "$body"; card "$@"; } \
    > "$name/$name.in"
  (cd "$name" && "$mpiexec" -n "$np" "$bin/locorb" -i "$name.in" > "$name.out" 2>&1)
}

# default
locorb default "nwan = 4, plot_bands = .true." 1 4 || fail "locorb default: status $?"
(
  cd default || exit 1
  run_check report default.out 4
  run_check hamilt hamilt ../out/si.save 4
  run_check bands ../out/si.save 4
  if [ -n "$gnuplot" ]; then
    "$gnuplot" wannier_bands.plot > gnuplot.out 2>&1 || fail "gnuplot: $(cat gnuplot.out)"
    [ -s wannier_bands.eps ] || fail "gnuplot wrote no wannier_bands.eps"
  fi
  exit $failures
) || failures=$((failures + 1))
[ -n "$gnuplot" ] || echo "NOTE: gnuplot not found, the plot script was not run"

# amulet
locorb amulet "nwan = 4, form = 'amulet'" 1 4 || fail "locorb amulet: status $?"
(
  cd amulet || exit 1
  run_check amulet hamilt.am system.am ../out/si.save 4 4.0
  run_check report amulet.out 4
  [ -e hamilt ] && fail "form amulet wrote hamilt"
  has amulet.out "Hamiltonian is in the AMULET format,   27 k-points"
  exit $failures
) || failures=$((failures + 1))
locorb upper "nwan = 4, form = 'AMULET'" 1 4 || fail "locorb upper: status $?"
[ -f upper/hamilt ] && [ ! -e upper/hamilt.am ] || fail "form AMULET did not write hamilt alone"

# errors
locorb windows "nwan = 4" 1 4 1 8
status=$?
[ $status -eq 1 ] || fail "different windows: status $status, expected 1"
has windows/windows.out "Hamiltonian is not hermitian"
has windows/windows.out "Wrong elements"
locorb narrow "nwan = 4" 1 2 || fail "narrow window: status $?"
has narrow/narrow.out "Wannier orthogonalization failed on k-point   1 with status 1"
locorb none "nwan = 0" 1 4
[ $? -eq 1 ] || fail "nwan = 0 accepted"
has none/none.out "nwan must lie in 1..50"
NP=2 locorb two "nwan = 4" 1 4
[ $? -eq 1 ] || fail "two processes accepted"
has two/two.out "locorb runs on a single process"

if [ -x "$bin/locdraw" ]; then
  # draw NAME BODY: locdraw in the directory of the default run
  draw() {
    printf "&inputpp\n  outdir = '../out', prefix = 'si', nwan = 4, %s\n/\n" "$2" > "default/$1.in"
    (cd default && "$mpiexec" -n 1 "$bin/locdraw" -i "$1.in" > "$1.out" 2>&1)
  }
  draw draw "plot_wan_num = 2, nc = 2, 1, 3, n0 = -1, 0, -2" || fail "locdraw: status $?"
  (
    cd default || exit 1
    has draw.out "Calling plot_wannier for wannier  2"
    has draw.out "Calling plot_atoms"
    run_check dx wannier.plot.dx atoms.plot.dx ../out/si.save 2,1,3 -1,0,-2
    exit $failures
  ) || failures=$((failures + 1))
  for n in 0 5; do
    draw "bad$n" "plot_wan_num = $n"
    [ $? -eq 1 ] || fail "plot_wan_num = $n accepted"
    has "default/bad$n.out" "plot_wan_num = $n outside 1..4"
  done
fi

[ $failures -eq 0 ] && echo PASS
exit $((failures > 0))
