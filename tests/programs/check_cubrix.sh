#!/usr/bin/env bash
# cubrix on saved diamond silicon (GTH, LDA, 12 Ry, shifted 2x2x2 k points) after vibrax at Gamma
# and at X with fildrho:
# - the input table: each case ends with status 1 and its message (a blank fildrho before the
#   ground state is read, a spin-polarized, an ultrasoft and a noncollinear save, two band groups;
#   a gradient-corrected and a tetrahedron save pass and stop at the patterns vibrax did not write,
#   a q0mode_todo entry above 3 nat = 6 among the first six, one above 300 after them, a scratch name that
#   "_ph0/" would make longer than 256 characters, patterns of another q for q and for Gamma, a
#   response density vibrax did not write, stopped at its first read);
#   errore prints a message after five blanks and without its trailing blanks;
# - at Gamma and at X the set-up reads the ground state (outdir, or its "_ph0/" directory for X)
#   and the patterns vibrax stored, prints the summary (representations of q and of q = 0,
#   symmetry counts, selected modes; the same on two pools) and the run ends with status 0 (the
#   tensor itself is checked by check_cubrix_silicon.sh); the two-pool files read on one pool
#   (one process, or two processes in one pool) stop at the first read past their records;
# - with iverbosity = 1 the operations, the k points in crystal axes and the patterns are listed;
# - the response densities of vibrax, rewritten in place in their symmetrized form, equal what
#   vibrax wrote (already symmetric) to 1e-10 of their largest value; its pattern files are left
#   as they were, and no other file is added beside them.
# Usage: check_cubrix.sh MPIEXEC TARVEL VIBRAX CUBRIX DATA_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 cubrix=$4 data=$5
make_work cubrix
cp "$data"/Si.gth "$data"/pseudo/Si_us_pz.UPF "$work"/
cd "$work" || exit 1

# scf OUTDIR PSEUDO ECUT EXTRA_SYSTEM
scf() {
  cat > scf_$1.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './$1', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = $3, input_dft = 'PZ'
  $4
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  $2
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
  "$mpiexec" -n 1 "$tarvel" -i scf_$1.in < /dev/null > scf_$1.out 2>&1 || fail "tarvel ($1) ended with status $?"
}
scf out Si.gth 12.0 ""
scf lsda Si.gth 12.0 "nspin = 2, starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.02"
scf us Si_us_pz.UPF 20.0 "ecutrho = 80.0"
scf nc Si.gth 12.0 "noncolin = .true."
scf gga Si.gth 12.0 "input_dft = 'PBE'"
scf tetra Si.gth 12.0 "occupations = 'tetrahedra'"

for q in G X; do
  if [ $q = G ]; then xq="0.0 0.0 0.0"; else xq="1.0 0.0 0.0"; fi
  printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './out', fildyn = 'si.dyn%s', fildrho = 'drho%s', tr2_ph = 1.0d-14\n/\n%s\n" \
    $q $q "$xq" > ph_$q.in
  "$mpiexec" -n 1 "$vibrax" -i ph_$q.in < /dev/null > ph_$q.out 2>&1 || fail "vibrax ($q) ended with status $?"
done
# The same on two pools: the bands stay on disk per process, so a run on two pools reads those of
# runs made on two pools.
sed "s#'./out'#'./pools'#" scf_out.in > scf_pools.in
"$mpiexec" -n 2 "$tarvel" -nk 2 -i scf_pools.in < /dev/null > scf_pools.out 2>&1 || fail "tarvel (pools) ended with status $?"
for q in G X; do
  sed "s#'./out'#'./pools'#" ph_$q.in > ph_pools_$q.in
  "$mpiexec" -n 2 "$vibrax" -nk 2 -i ph_pools_$q.in < /dev/null > ph_pools_$q.out 2>&1 || fail "vibrax (pools, $q) ended with status $?"
done
vibrax_files=$(ls out/_ph0/si.drho* 2>/dev/null)
[ "$(echo "$vibrax_files" | wc -w)" -eq 4 ] || fail "vibrax did not leave the densities and patterns of Gamma and X: $vibrax_files"
# The densities (si.drhoG1, si.drhoX1: the I/O process's files) are compared as numbers, the
# pattern files byte for byte.
mkdir -p orig && cp out/_ph0/si.drhoG1 out/_ph0/si.drhoX1 orig/
md5sum $(echo "$vibrax_files" | grep -vxE 'out/_ph0/si\.drho[GX]1') > vibrax.md5

# d3in NAME OUTDIR XQ NAMELIST_ENTRIES
d3in() {
  printf "third derivatives of silicon\n&inputph\n  prefix = 'si', outdir = '%s', fildyn = '%s.d3',\n  %s\n/\n%s\n" \
    "$2" "$1" "$4" "$3" > $1.in
}
# expect_stop NAME NP "MESSAGE" [CUBRIX_OPTIONS]
expect_stop() {
  "$mpiexec" -n "$2" "$cubrix" ${4-} -i $1.in < /dev/null > $1.out 2>&1
  local status=$?
  [ $status -eq 1 ] || fail "$1: status $status instead of 1"
  # A stop on a process other than the root is reported in CRASH only. The files are searched
  # directly: a grep that stops at the first match would end a pipe from cat early.
  grep -qsF -- "$3" $1.out CRASH ||
    fail "$1: no \"$3\" in the output: $(grep -A2 'Error in' $1.out)"
}

# expect_end NAME NP [CUBRIX_OPTIONS]: a complete run.
expect_end() {
  "$mpiexec" -n "$2" "$cubrix" ${3-} -i $1.in < /dev/null > $1.out 2>&1
  local status=$?
  [ $status -eq 0 ] || fail "$1: status $status instead of 0: $(grep -A2 'Error in' $1.out | head -3)"
}

long=$(printf './%0250d/' 0)
d3in blank_fildrho ./nowhere "0.0 0.0 0.0" "fild0rho = 'drhoG'"
expect_stop blank_fildrho 1 "      Wrong fildrho"
grep -qF "Reading data from directory" blank_fildrho.out && fail "blank_fildrho: the ground state was read first"
d3in lsda ./lsda "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
expect_stop lsda 1 "lsda not implemented"
d3in us ./us "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
expect_stop us 1 "US not implemented"
d3in nc ./nc "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
expect_stop nc 1 "cubrix is not working in the noncolinear case"
d3in gga ./gga "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
# A gradient-corrected or a tetrahedron save passes the input checks; vibrax did not run on it.
expect_stop gga 1 "error opening ./gga/_ph0/si.drhoG.pat"
d3in tetra ./tetra "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
expect_stop tetra 1 "error opening ./tetra/_ph0/si.drhoG.pat"
d3in bands ./out "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
expect_stop bands 2 "band parallelization not available" "-nb 2"
d3in q0mode ./out "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG', q0mode_todo = 3, 1, 0, 7"
expect_stop q0mode 1 "      wrong  q0mode_todo"
d3in q0mode_late ./out "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG', q0mode_todo = 1, 2, 3, 4, 5, 6, 301"
expect_stop q0mode_late 1 "      wrong  q0mode_todo"
d3in long_dir "$long" "1.0 0.0 0.0" "fildrho = 'drhoX', fild0rho = 'drhoG'"
expect_stop long_dir 1 "is longer than 256 characters"
d3in wrong_q ./out "1.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
expect_stop wrong_q 1 "Wrong drho for q"
d3in wrong_gamma ./out "1.0 0.0 0.0" "fildrho = 'drhoX', fild0rho = 'drhoX'"
expect_stop wrong_gamma 1 "Wrong drho for Gamma"
# A response density vibrax did not write (its patterns there) is opened all the same; its
# first read stops.
cp out/_ph0/si.drhoG.pat out/_ph0/si.drhoM.pat
d3in missing_drho ./out "0.0 0.0 0.0" "fildrho = 'drhoM', fild0rho = 'drhoM'"
expect_stop missing_drho 1 "error while reading from file"
rm -f out/_ph0/si.drhoM*

# The set-up at Gamma and at X, up to the first response step.
d3in gamma ./out "0.0 0.0 0.0" "fildrho = 'drhoG', fild0rho = 'drhoG'"
expect_end gamma 1
grep -qF "./out/si.save" gamma.out || fail "gamma: ground state not read from ./out"
grep -qF "Computing all the modes" gamma.out || fail "gamma: no mode line"
grep -A1 "Computing dynamical matrix for" gamma.out | grep -qE "^ {20}q = \( +0\.00000 +0\.00000 +0\.00000 \)$" ||
  fail "gamma: the q line is not indented by 20"
# The local second derivative of each q = 0 mode: per atom its index and three rows of the block.
blocks=$(awk '/^ +[12]$/ {n = 0; a = 1; next}
  a && NF == 6 && $0 ~ /^[ 0-9.-]+$/ {if (++n == 3) {c++; a = 0}; next} {a = 0} END {print c + 0}' gamma.out)
[ "$blocks" -ge 2 ] || fail "gamma: $blocks atom blocks of the local second derivative printed"
grep -qxF "     24 + 1 = 25 q=0 Sym.Ops. " gamma.out || fail "gamma: q = 0 symmetry line"
[ "$(grep -c "irreducible representations" gamma.out)" -eq 1 ] || fail "gamma: representations of q = 0 printed apart"
grep -qxF "     There are     2 irreducible representations" gamma.out || fail "gamma: representations"
grep -qF "Sym.Ops. (" gamma.out && fail "gamma: small-group line at q = 0"
grep -qxF "                    **   Complex  Version    **" gamma.out || fail "gamma: summary not complete"
d3in x ./out "1.0 0.0 0.0" "fildrho = 'drhoX', fild0rho = 'drhoG', q0mode_todo = 3, 1, iverbosity = 1"
expect_end x 1
grep -qF "./out/_ph0/si.save" x.out || fail "x: ground state not read from ./out/_ph0"
grep -qxF "      9 Sym.Ops. (with q -> -q+G )" x.out || fail "x: small group of X"
grep -qxF "     Atomic displacements (q=0 Repr):" x.out || fail "x: no q = 0 representations"
grep -qxF "     There are     4 irreducible representations" x.out || fail "x: representations of X"
[ "$(grep -c "Mode to be computed:" x.out)" -eq 2 ] || fail "x: selected modes"
grep -qxF "     Mode to be computed:     1" x.out || fail "x: mode 1 not selected"
grep -qxF "     number of k points=    6" x.out || fail "x: k and k+q points"
[ -f x.d3 ] || fail "x: the tensor file was not opened"
# Two pools keep the (k, k+q) pairs together and print the same summary.
sed "s#'./out'#'./pools'#" x.in > x_pools.in
expect_end x_pools 2 "-nk 2"
summary() { sed -n '/Computing dynamical matrix/,/Complex  Version/p' $1.out | grep -v -e '^ %%%' -e 'Error in' -e 'not yet available' -e 'stopping' -e '^$'; }
[ "$(summary x)" = "$(summary x_pools)" ] || fail "x: another summary on two pools"
# The bands of the two-pool runs do not fit a run on one pool: the first read beyond a file's
# records stops, naming the file.
cp x_pools.in x_one_pool.in
expect_stop x_one_pool 1 'error while reading from file "./pools/_ph0/si.wfc1"'
cp x_pools.in x_two_procs.in
expect_stop x_two_procs 2 'error while reading from file "./pools/_ph0/si.wfc'
# iverbosity 1: the operations (the one sending q to -q first, then those outside the small
# group), the k points in crystal axes and the patterns.
grep -qF "This transformation sends q -> -q+G" x.out || fail "x: no -q operation listed"
grep -qF "not belonging to the small group of q" x.out || fail "x: no operations outside the small group"
[ "$(grep -c "isym = " x.out)" -eq 25 ] || fail "x: $(grep -c "isym = " x.out) operations listed instead of 25"
grep -qF "cryst. coord." x.out || fail "x: no k points in crystal axes"
[ "$(grep -c "Phonon polarizations are as follows:" x.out)" -eq 6 ] || fail "x: patterns of the 2 + 4 representations"

md5sum -c --quiet vibrax.md5 || fail "the pattern files of vibrax changed"
for q in G X; do
  /usr/bin/python3 - orig/si.drho${q}1 out/_ph0/si.drho${q}1 <<'PY' || fail "the densities si.drho$q changed"
import sys
import numpy as np
a, b = (np.fromfile(f, dtype=np.complex128) for f in sys.argv[1:3])
sys.exit(0 if a.size == b.size and a.size > 0 and np.abs(a - b).max() <= 1e-10 * np.abs(a).max() else 1)
PY
done
[ "$(ls out/_ph0/si.drho*)" = "$vibrax_files" ] || fail "files beside those of vibrax: $(ls out/_ph0/si.drho*)"

finish "all cubrix checks passed"
