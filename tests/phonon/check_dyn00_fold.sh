#!/usr/bin/env bash
# dyn00 (the fixed ultrasoft part of the dynamical matrix: projector orthogonality terms and the
# orthogonality density change against the local potential) at q = X of two-atom ultrasoft
# silicon against dyn00 at q = 0 of the 8-atom cubic cell, which folds X to Gamma: the cubic
# matrix of atom 1 (or 5) against the four atoms of each sublattice, summed with the phases
# exp(i X.R), equals the two-atom matrix. The k points of the cubic run (one general point)
# unfold to four points of the two-atom run, closed under k -> k + X; no symmetry in either
# run, so the raw sums of the set-up are compared. Also: dyn00 is Hermitian.
# Usage: check_dyn00_fold.sh MPIEXEC TARVEL PROBE PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 probe=$3 pseudo=$4 python=$5
make_work dyn00_fold
cp "$pseudo"/Si_us_pz.UPF "$work"/
cd "$work" || exit 1

# save PREFIX IBRAV NAT GRID "positions" "k points": a nosym ultrasoft ground state.
save() {
  cat > "$1.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = $2
  celldm(1) = 10.20
  nat = $3
  ntyp = 1
  ecutwfc = 12.0
  ecutrho = 48.0
  nr1 = $4, nr2 = $4, nr3 = $4
  nosym = .true.
  noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si_us_pz.UPF
ATOMIC_POSITIONS bohr
$5
K_POINTS tpiba
$6
IN
  "$mpiexec" -n 1 "$tarvel" -i "$1.scf.in" < /dev/null > "$1.scf.out" 2>&1 ||
    fail "tarvel $1 ended with status $?: $(tail -3 "$1.scf.out")"
}
save prim 2 2 16 "  Si  0.00  0.00  0.00
  Si  2.55  2.55  2.55" "4
  0.1 0.2 0.3 1.0
  1.1 0.2 0.3 1.0
  0.1 1.2 0.3 1.0
  0.1 0.2 1.3 1.0"
save cub 1 8 32 "  Si  0.00  0.00  0.00
  Si  0.00  5.10  5.10
  Si  5.10  0.00  5.10
  Si  5.10  5.10  0.00
  Si  2.55  2.55  2.55
  Si  2.55  7.65  7.65
  Si  7.65  2.55  7.65
  Si  7.65  7.65  2.55" "1
  0.1 0.2 0.3 1.0"
# probe NAME PREFIX "q": dyn00 of the first q point, lines "DYN00 i j re im" in NAME.out.
probe() {
  printf 'dyn00\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n/\n%s\n' \
    "'$2'" "'./out'" "'$1.dyn'" "$3" > "$1.in"
  "$mpiexec" -n 1 "$probe" -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "probe $1 ended with status $?: $(tail -3 "$1.out")"
}
probe x prim "1.0 0.0 0.0"
probe g cub "0.0 0.0 0.0"
"$python" - x.out g.out > fold.out 2>&1 <<'PY' || fail "fold: $(cat fold.out)"
import sys
import numpy as np
def load(path, n):
    m = np.full((n, n), np.nan, complex)
    for line in open(path):
        f = line.split()
        if f and f[0] == "DYN00":
            m[int(f[1]) - 1, int(f[2]) - 1] = float(f[3]) + 1j * float(f[4])
    assert not np.isnan(m).any(), path + ": incomplete matrix"
    return m
p, c = load(sys.argv[1], 6), load(sys.argv[2], 24)
# exp(i X.R) of the four cubic sites (0,0,0), (0,1/2,1/2), (1/2,0,1/2), (1/2,1/2,0) alat.
phase = [1, 1, -1, -1]
x = np.zeros((6, 6), complex)
for a in range(2):
    for b in range(2):
        for j in range(4):
            x[3 * a:3 * a + 3, 3 * b:3 * b + 3] += phase[j] * c[12 * a:12 * a + 3, 3 * (4 * b + j):3 * (4 * b + j) + 3]
scale = abs(p).max()
print("size %.6e" % scale)
print("fold %.6e" % (abs(p - x).max() / scale))
print("herm %.6e" % max(abs(p - p.conj().T).max(), abs(c - c.conj().T).max()))
PY
cat fold.out
value() { awk -v k="$1" '$1 == k {print $2}' fold.out; }
awk -v s="$(value size)" 'BEGIN {exit !(s != "" && s > 1e-3)}' || fail "dyn00 is empty: $(value size)"
awk -v r="$(value fold)" 'BEGIN {exit !(r != "" && r < 1e-4)}' ||
  fail "dyn00 at X differs from the folded cubic matrix: $(value fold)"
awk -v r="$(value herm)" 'BEGIN {exit !(r != "" && r < 1e-12)}' || fail "dyn00 is not Hermitian: $(value herm)"
finish "PASS"
