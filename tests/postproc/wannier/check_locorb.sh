#!/usr/bin/env bash
# locorb (and locdraw after it) on a saved tarvel run of diamond Si (norm-conserving LDA
# silicon with 3s and 3p atomic states, 16 Ry, the full 3x3x3 mesh without symmetry), four sp3
# hybrids of atom 1 from bands 1-4:
#   default: the "Wannier#" report with occupations 1 and the eigenvalue block; "hamilt" parsed
#     (weights, element encoding) with the eigenvalues of every H_k equal to et(1..4, k) of the
#     data directory (1e-8 Ry); wannier_bands.dat on original_bands.dat at every k point, the
#     y range and Fermi line of wannier_bands.plot, and gnuplot running the script (when found).
#   energy: the windows as energies (use_energy_int, eV), -10 eV to 6.9 eV holding bands 1-4 at
#     every k point: the same checks of "hamilt".
#   amulet: form 'amulet' writes hamilt.am and system.am (every block parsed, the same
#     eigenvalue check, nelec 4), form 'AMULET' writes hamilt.
#   errors: functions with different windows stop with "Hamiltonian is not hermitian" (code:
#     the k point); a window of two bands for four functions prints the orthogonalization
#     warning and the run goes on; nwan = 0 stops at the buffer of no words ("wrong record
#     length"); two processes are refused.
#   locdraw: wannier.plot.dx and atoms.plot.dx parsed (counts, origin, the deltas a1/(nz - 1),
#     a2/(ny - 1), a3/(nx - 1), item numbers, trailers, the points beyond nc (n - 1) along an
#     axis 0), also with the default supercell (3x3x3); locdraw_probe hands plane waves
#     exp(i G_k.r) through the hook: S against sum_k w_k exp(i k.r) u_k at every point (1e-10,
#     r at n - 1 steps per cell, u_k at the cell's grid point), and the file's values the same;
#     plot_wan_num 0 and 5, plot_wan_spin 2 refused; nc = 0 along an axis writes an empty field;
#     neither locorb nor locdraw removes the "satwfc" file of the run.
#   symmetry: a run reduced by symmetry: locorb prints the irreducible-zone warning and goes on,
#     locdraw stops before writing anything.
# Usage: check_locorb.sh MPIEXEC BIN_DIR PYTHON SOURCE_DIR LOCDRAW_PROBE [GNUPLOT]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
mpiexec=$1 bin=$2 python=$3 src=$4 probe=$5 gnuplot=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
check="$python $here/locorb_check.py"
make_work locorb
cd "$work" || exit 1
cp "$src/tests/data/pseudo/Si_nc_pz.UPF" .
run_check() { local r; r=$($check "$@") || fail "$1: $r"; }

# scf NAME K-MESH SYMMETRY-LINE
scf() {
  cat > $1.in <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 16.0, nbnd = 8,
  $3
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
  $2 0 0 0
IN
  "$mpiexec" -n 1 "$bin/tarvel" -i $1.in > $1.out 2>&1 || die "tarvel $1 ended with status $?"
}
scf si "3 3 3" "nosym = .true., noinv = .true."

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
  local name=$1 body=$2 np=${NP:-1} prefix=${PREFIX:-si}
  shift 2
  mkdir -p "$name"
  { printf "&inputpp\n  outdir = '../out', prefix = '%s', %s\n/\n" "$prefix" "$body"; card "$@"; } \
    > "$name/$name.in"
  (cd "$name" && "$mpiexec" -n "$np" "$bin/locorb" -i "$name.in" > "$name.out" 2>&1)
}

# default
locorb default "nwan = 4, plot_bands = .true." 1 4 || fail "locorb default: status $?"
# The buffers stay as the run leaves them: S times the atomic functions too.
[ -s out/si.satwfc1 ] || fail "locorb removed out/si.satwfc1"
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

# energy windows
locorb energy "nwan = 4, use_energy_int = .true." -10.0 6.9 || fail "locorb energy: status $?"
(
  cd energy || exit 1
  has energy.out "Bands for generation: from-0.735 to 0.507"
  run_check report energy.out 4
  run_check hamilt hamilt ../out/si.save 4
  exit $failures
) || failures=$((failures + 1))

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
# nwan = 0: no ingredient numbers an atomic state, so the count check of wannier_check stops it.
locorb none "nwan = 0" 1 4
[ $? -eq 1 ] || fail "nwan = 0 went through"
has none/none.out "wrong # of atomic wfcs?"
NP=2 locorb two "nwan = 4" 1 4
[ $? -eq 1 ] || fail "two processes accepted"
has two/two.out "locorb runs on a single process"

# draw DIR NAME BODY [PREFIX]: locdraw in DIR
draw() {
  printf "&inputpp\n  outdir = '../out', prefix = '%s', nwan = 4, %s\n/\n" "${4:-si}" "$3" \
    > "$1/$2.in"
  (cd "$1" && "$mpiexec" -n 1 "$bin/locdraw" -i "$2.in" > "$2.out" 2>&1)
}
# The runs above rewrote the functions in out/si.wwf1: the four sp3 functions again.
locorb default "nwan = 4, plot_bands = .true." 1 4 || fail "locorb default again: status $?"
draw default draw "plot_wan_num = 2, nc = 2, 1, 3, n0 = -1, 0, -2" || fail "locdraw: status $?"
[ -s out/si.satwfc1 ] || fail "locdraw removed out/si.satwfc1"
(
  cd default || exit 1
  has draw.out "Calling plot_wannier for wannier  2"
  has draw.out "Calling plot_atoms"
  run_check dx wannier.plot.dx atoms.plot.dx ../out/si.save 2,1,3 -1,0,-2 4
  exit $failures
) || failures=$((failures + 1))
mkdir -p whole
draw whole whole "plot_wan_num = 3" || fail "locdraw whole: status $?"
(
  cd whole || exit 1
  run_check dx wannier.plot.dx atoms.plot.dx ../out/si.save 3,3,3 -1,-1,-1 4
  exit $failures
) || failures=$((failures + 1))
"$probe" si > probe.out 2>&1 || fail "locdraw_probe: $(tail -1 probe.out)"
run_check dx wannier.plot.dx default/atoms.plot.dx out/si.save 2,1,3 -1,0,-2 4 \
  --planewaves planewaves.txt
for body in "plot_wan_num = 0" "plot_wan_num = 5" "plot_wan_num = 1, plot_wan_spin = 2"; do
  mkdir -p bad
  draw bad bad "$body"
  [ $? -eq 1 ] || fail "$body accepted"
done
has bad/bad.out "plot_wan_spin = 2 outside 1..1"
draw bad bad0 "plot_wan_num = 0"
has bad/bad0.out "plot_wan_num = 0 outside 1..4"
mkdir -p empty
draw empty empty "plot_wan_num = 1, nc = 2, 0, 1" || fail "locdraw with nc(2) = 0: status $?"
grep -q "object 3 class array type float rank 0 items         0" empty/wannier.plot.dx ||
  fail "nc(2) = 0: the field is not empty"

# symmetry
scf sy "2 2 2" ""
PREFIX=sy locorb sym "nwan = 4" 1 4 || fail "locorb with symmetry: status $?"
has sym/sym.out "WARNING: k-points set is in the irreducible brillouin zone."
has sym/sym.out " Wannier energies and occupations are wrong!"
draw sym symdraw "plot_wan_num = 1" sy
[ $? -eq 1 ] || fail "locdraw on a reduced k set: not refused"
has sym/symdraw.out "k-points set is in the irreducible brillouin zone - not implemented"
[ -e sym/wannier.plot.dx ] && fail "locdraw wrote wannier.plot.dx on a reduced k set"

finish PASS
