#!/usr/bin/env bash
# Single-mode runs of vibrax (modenum) on saved diamond silicon (GTH, LDA, 12 Ry, shifted 2x2x2
# grid, tight SCF so that the bands of the band calculation are those of the saved run), against
# the full run at the same q. The patterns of a single-mode run are the Cartesian unit
# displacements, so the printed row modenum is row modenum of the full run's Cartesian matrix
# (first block of its text file): every element to 1e-5 Ry/bohr^2 plus 1e-4 relative, the
# imaginary parts zero where the full matrix is real. At Gamma the band calculation of the mode's
# group (8 operations) keeps k and -k apart: the 8 grid points in 6 orbits.
# Usage: check_vibrax_mode.sh MPIEXEC TARVEL VIBRAX PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 python=$4 example=$5
make_work vibrax_mode
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

cat > si.scf.in <<IN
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
  ecutwfc = 12.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-14
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
"$mpiexec" -n 1 "$tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"

# runph NAME "q line" [namelist additions]: a run in its own copy of the saved directory.
runph() {
  rm -rf "out_$1" && cp -r out "out_$1"
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1.0d-16\n  %s\n/\n%s\n' \
    "'si'" "'./out_$1'" "'$1.dyn'" "${3-}" "$2" > "$1.in"
  "$mpiexec" -n 1 "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -3 "$1.out")"
}
# compare NAME FULL MODE: row MODE printed by the single-mode run against the full matrix.
compare() {
  [ -f "$2.dyn" ] || { fail "$1: the full run wrote no $2.dyn"; return; }
  grep -qx "     Dynamical matrix:" "$1.out" || fail "$1: no \"Dynamical matrix:\""
  grep -qx "     Diagonalizing the dynamical matrix" "$1.out" && fail "$1: a single mode was diagonalized"
  "$python" - "$1.out" "$2.dyn" "$3" > "$1.cmp" 2>&1 <<'PY' || fail "$1: row $3 is not that of the full run (below)"
import sys
import numpy as np
out, dynf, mode = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = open(dynf).read().split("\n")
k = next(i for i, l in enumerate(lines) if "Dynamical  Matrix" in l)
phi = np.zeros((6, 6), complex)
i = k + 4
for blk in range(4):
    na, nb = map(int, lines[i].split()); i += 1
    for a in range(3):
        v = list(map(float, lines[i].split())); i += 1
        for b in range(3):
            phi[3 * (na - 1) + a, 3 * (nb - 1) + b] = v[2 * b] + 1j * v[2 * b + 1]
text = open(out).read().split("\n")
h = text.index("     Dynamical matrix:")
row = {}
for l in text[h + 1:h + 7]:
    f = l.split()
    assert len(f) == 4 and int(f[0]) == mode, "not a row of mode %d: %r" % (mode, l)
    row[int(f[1])] = float(f[2]) + 1j * float(f[3])
assert sorted(row) == list(range(1, 7)), sorted(row)
bad = []
for j in range(1, 7):
    full, one = phi[mode - 1, j - 1], row[j]
    tol = 1e-5 + 1e-4 * abs(full)
    print("D(%d,%d) single %.6f %+.6fi full %.8f %+.8fi" % (mode, j, one.real, one.imag, full.real, full.imag))
    if abs(one.real - full.real) > tol:
        bad.append("D(%d,%d) real %.6f, full run %.8f" % (mode, j, one.real, full.real))
    if abs(one.imag - full.imag) > 1e-5:
        bad.append("D(%d,%d) imaginary %.6f, full run %.8f" % (mode, j, one.imag, full.imag))
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY
  cat "$1.cmp"
}

runph full_g "0.0 0.0 0.0"
runph full_x "1.0 0.0 0.0"
# Gamma: atom 2 along z (the lead's case) and atom 1 along x.
runph mode6_g "0.0 0.0 0.0" "modenum = 6"
compare mode6_g full_g 6
grep -q "number of k points=     6" mode6_g.out || fail "mode6_g: not the 6 k points of the mode's group"
runph mode1_g "0.0 0.0 0.0" "modenum = 1"
compare mode1_g full_g 1
# X: the mode's group keeps the operations with S q = q.
runph mode6_x "1.0 0.0 0.0" "modenum = 6"
compare mode6_x full_x 6

finish "PASS"
