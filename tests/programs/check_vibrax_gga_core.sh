#!/usr/bin/env bash
# Phonons of diamond silicon under PBE with a partial core charge (Si_nc_nlcc_pz.UPF, a = 10.20
# bohr, 16 Ry, the unshifted 4x4x4 grid, which is the same with and without symmetry): the
# column of atom 1 moved along x of vibrax's matrix equals -(F(+) - F(-)) / 2 delta of two nosym
# tarvel runs (delta = 0.01 bohr), the printed force terms added without removing the net force.
# The core term of the matrix then carries the gradient-corrected response of the core-charge
# change; without it the (1x, 1x) element is 0.359 instead of 0.309 at Gamma.
#   gamma: the two-atom cell, to 1e-4 Ry/bohr^2 (1.3e-5 found).
#   xpoint: q = (0, 0, 1) 2pi/a against the four-atom cell A1 = 2 a1, A2 = a2 - a1, A3 = a3, whose
#     FFT grid (2N, N, N) is exactly the two-atom cell's N^3 grid and whose k points are the
#     4x4x4 grid folded into its zone; the copies of atom 1 at 0 and a1 move by +delta and -delta
#     (exp(i X.a1) = -1). At ecutrho = 400 Ry (N = 48) to 2.5e-4 Ry/bohr^2 (7e-5 found): what is
#     left is the cut-off of the hard core charge, which the two cells truncate at q + G and at G
#     (8e-4 at 64 Ry, 1.9e-4 at 256 Ry; the same runs without core charge agree to 3e-5).
# Usage: check_vibrax_gga_core.sh CASE MPIEXEC TARVEL VIBRAX PYTHON PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 python=$5 pseudo=$6
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
make_work vibrax_gga_core
cp "$pseudo"/Si_nc_nlcc_pz.UPF "$work"/
cd "$work" || exit 1

# scf PREFIX NAT NP "system additions" "cell card" "positions" "k-point card"
scf() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.'
  tprnfor = .true., verbosity = 'high'
/
&SYSTEM
  celldm(1) = 10.20, nat = $2, ntyp = 1, ecutwfc = 16.0, input_dft = 'PBE'
  $4
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si_nc_nlcc_pz.UPF
$5
ATOMIC_POSITIONS bohr
$6
$7
IN
  "$mpiexec" -n "$3" "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "tarvel $1 ended with status $?: $(tail -3 "$1.out")"
}
# phonon "q" FILDYN
phonon() {
  printf 'phonons\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1.0d-16\n/\n%s\n' \
    "'si'" "'./out'" "'$2'" "$1" > ph.in
  "$mpiexec" -n 2 "$vibrax" -i ph.in < /dev/null > ph.out 2>&1 ||
    fail "vibrax ended with status $?: $(tail -3 ph.out)"
  grep -q "Exchange-correlation *= PBE" si.out || fail "the ground state is not PBE"
}
# compare FILDYN NAT TOL PLUS MINUS: the column of atom 1 along x against the forces.
compare() {
  "$python" - "$@" <<'PY' || fail "the matrix does not match the finite differences"
import sys
sys.path.insert(0, sys.argv[6])
import numpy as np
import vibrax_phys_oracle as o
path, nat, tol, plus, minus = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
raw = lambda t: sum(t[k] for k in t)
fd = -(raw(o.force_terms(plus, nat)) - raw(o.force_terms(minus, nat))) / 0.02
_, blocks = o.dynfile(path)
col = blocks[0][1][:, 0]
ref = np.concatenate([fd[0], fd[1]])
dev = np.abs(col - ref).max()
print("dfpt", " ".join("%.6f" % x for x in col.real))
print("fd  ", " ".join("%.6f" % x for x in ref))
print("largest deviation %.2e Ry/bohr^2 (tolerance %.1e)" % (dev, tol))
sys.exit(0 if dev <= tol and np.abs(col.imag).max() <= tol else 1)
PY
}
fcc=$'CELL_PARAMETERS alat\n  -0.5 0.0 0.5\n   0.0 0.5 0.5\n  -0.5 0.5 0.0'
grid=$'K_POINTS automatic\n  4 4 4 0 0 0'

case $case_name in
  gamma)
    scf si 2 2 "ibrav = 0" "$fcc" $'  Si 0.00 0.00 0.00\n  Si 2.55 2.55 2.55' "$grid"
    for s in p m; do
      x=0.01
      [ $s = m ] && x=-0.01
      scf "s$s" 2 2 "ibrav = 0, nosym = .true." "$fcc" "  Si $x 0.00 0.00"$'\n  Si 2.55 2.55 2.55' "$grid"
    done
    phonon "0.0 0.0 0.0" si.dynG
    compare si.dynG 2 1e-4 sp.out sm.out "$here"
    ;;
  xpoint)
    dense="ecutrho = 400.0, nr1 = 48, nr2 = 48, nr3 = 48"
    scf si 2 2 "ibrav = 0, $dense" "$fcc" $'  Si 0.00 0.00 0.00\n  Si 2.55 2.55 2.55' "$grid"
    # The 4x4x4 grid folded into the zone of the four-atom cell (32 points, tpiba).
    "$python" - > kfold.txt <<'PY'
import itertools
import numpy as np
a = np.array([[-.5, 0, .5], [0, .5, .5], [-.5, .5, 0]])
cell = np.array([2 * a[0], a[1] - a[0], a[2]])
b, bc = np.linalg.inv(a).T, np.linalg.inv(cell).T
pts = set()
for n in itertools.product(range(4), repeat=3):
    c = cell @ (sum(n[i] * b[i] for i in range(3)) / 4)
    pts.add(tuple(np.round(c - np.floor(c + 1e-9), 8)))
print("K_POINTS tpiba")
print(len(pts))
for c in sorted(pts):
    print("  %.10f %.10f %.10f 1.0" % tuple(np.array(c) @ bc))
PY
    super=$'CELL_PARAMETERS alat\n  -1.0 0.0 1.0\n   0.5 0.5 0.0\n  -0.5 0.5 0.0'
    for s in p m; do
      x=0.01 y=-5.11
      [ $s = m ] && x=-0.01 y=-5.09
      scf "s$s" 4 3 "ibrav = 0, nosym = .true., noinv = .true., ecutrho = 400.0, nr1 = 96, nr2 = 48, nr3 = 48" \
        "$super" "  Si $x 0.00 0.00"$'\n  Si 2.55 2.55 2.55\n'"  Si $y 0.00 5.10"$'\n  Si -2.55 2.55 7.65' \
        "$(cat kfold.txt)"
    done
    phonon "0.0 0.0 1.0" si.dynX
    compare si.dynX 4 2.5e-4 sp.out sm.out "$here"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"
