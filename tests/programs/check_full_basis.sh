#!/usr/bin/env bash
# tarvel with every band of the plane-wave basis: H2 in a 10-bohr cube (local GTH hydrogen,
# LDA) at 6 Ry, whose k = 0 sphere holds 251 plane waves (126 on the Gamma half sphere).
#   - CG at the general point k = 0 with nbnd = 251, on 1 and 2 processes: status 0 and the
#     same 251 band energies; the lowest equal those of a Davidson run with 20 bands (to the
#     SCF accuracy).
#   - At Gamma (the real forms) the largest band counts the plane waves allow, CG with 126 and
#     Davidson with 31 (a space of 4 x 31), on 1 and 2 processes: the lowest energies of the
#     complete basis.
#   - The trace of H: a CG band run at k = 0 and k = (0.01, 0, 0) 2pi/alat on the same potential;
#     both spheres hold the same 251 plane waves (sum of G = 0), so the sums of all band
#     energies differ by npw |k|^2 (Ry) to 1e-8.
#   - A Davidson space beyond the plane waves (Davidson with 251 bands at k = 0, CG with 127 at
#     Gamma) and nbnd = 252: status 1 and the error message.
# Usage: check_full_basis.sh MPIEXEC TARVEL PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 python=$3
make_work full_basis
cd "$work" || exit 1

cp "$test_data/H.gth" H.gth

# h2_input NAME CALCULATION NBND DIAGONALIZATION K-POINT-CARD
h2_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2', prefix = '$1', outdir = '$work/out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.0, nat = 2, ntyp = 1, ecutwfc = 6.0, input_dft = 'PZ', nbnd = $3
  nosym = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12, diagonalization = '$4', diago_full_acc = .true.
/
ATOMIC_SPECIES
  H  1.008  H.gth
ATOMIC_POSITIONS bohr
  H  0.0  0.0  0.0
  H  1.4  0.0  0.0
K_POINTS $5
IN
}
run() { # NAME NP: a tarvel run that must end with status 0
  "$mpiexec" -n "$2" "$tarvel" -i "$1.in" > "$1.out" 2> "$1.err" ||
    fail "tarvel $1 ended with status $?: $(grep -m1 -A1 'Error in routine' "$1.out" | tail -1)"
}
# energies NAME [K]: the band energies (Ha) of k point K (default 1) of the saved run NAME
energies() {
  sed -n '/<EIGENVALUES/,/<\/EIGENVALUES>/p' "out/$1.save/K0000${2:-1}/eigenval.xml" | grep -v '<'
}
# compare A B COUNT TOL: the first COUNT energies of files A and B agree within TOL
compare() {
  "$python" - "$@" <<'PY' || fail "energies of $1 and $2 differ"
import sys
a, b = (list(map(float, open(f).read().split())) for f in sys.argv[1:3])
n, tol = int(sys.argv[3]), float(sys.argv[4])
if len(a) < n or len(b) < n:
    sys.exit(f"{len(a)} and {len(b)} energies, {n} expected")
worst = max(abs(x - y) for x, y in zip(a[:n], b[:n]))
if worst > tol:
    sys.exit(f"largest difference {worst:.3e} > {tol}")
PY
}

auto="automatic
  1 1 1 0 0 0"
# The complete basis at k = 0 by CG, on 1 and 2 processes.
for np in 1 2; do
  h2_input cg_auto_np$np scf 251 cg "$auto"
  run cg_auto_np$np "$np"
  energies cg_auto_np$np > cg_auto_np$np.e
done
compare cg_auto_np1.e cg_auto_np2.e 251 2.0e-7

# The lowest bands of a regular Davidson run with 20 bands.
h2_input few scf 20 david "$auto"
run few 1
energies few > few.e
compare cg_auto_np1.e few.e 20 1.0e-6

# Gamma: as many bands as the half sphere allows each solver.
for diag in cg david; do
  nbnd=126
  [ "$diag" = david ] && nbnd=31 # diago_david_ndim 4
  for np in 1 2; do
    name=${diag}_gamma_np$np
    h2_input "$name" scf "$nbnd" "$diag" gamma
    run "$name" "$np"
    energies "$name" > "$name.e"
    compare cg_auto_np1.e "$name.e" "$nbnd" 1.0e-6
  done
done
grep -q "too many bands" ./*.out && fail "a run within the plane waves was refused"

# The trace of H: one band run at k = 0 and k = 0.01 x on the saved density of the CG run at
# k = 0.
h2_input cg_auto_np1 nscf 251 cg "tpiba
2
 0.0 0.0 0.0 1
 0.01 0.0 0.0 1"
cp cg_auto_np1.in shifted.in
run shifted 1
energies cg_auto_np1 1 > unshifted.e
energies cg_auto_np1 2 > shifted.e
"$python" - unshifted.e shifted.e <<'PY' || fail "trace of H at the shifted k point"
import math, sys
e0, e1 = (list(map(float, open(f).read().split())) for f in sys.argv[1:3])
if len(e0) != 251 or len(e1) != 251:
    sys.exit(f"{len(e0)} and {len(e1)} energies")
tpiba2 = (2 * math.pi / 10.0) ** 2
expected = 251 * 0.01 ** 2 * tpiba2 / 2  # Ha
got = sum(e1) - sum(e0)
if abs(got - expected) > 1e-8:
    sys.exit(f"trace changed by {got:.12f} Ha, {expected:.12f} expected")
PY
compare cg_auto_np1.e unshifted.e 251 1.0e-6

# Beyond the plane waves: refused.
refused() { # NAME NBND DIAGONALIZATION K-POINT-CARD
  h2_input "$1" scf "$2" "$3" "$4"
  "$mpiexec" -n 1 "$tarvel" -i "$1.in" > "$1.out" 2> "$1.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$1 ended with status $status"
  grep -q "too many bands, or too few plane waves" "$1.out" || fail "$1: no error message"
}
refused david_space 251 david "$auto"
refused cg_gamma_over 127 cg gamma
refused over_cg 252 cg "$auto"
refused over_david 252 david "$auto"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s); work directory contents:"
  ls "$work"
  exit 1
fi
echo "full basis: all checks passed"
