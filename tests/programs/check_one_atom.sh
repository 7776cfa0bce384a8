#!/usr/bin/env bash
# One-atom occupations on an isolated Si atom in a 20-bohr box (the analytic norm-conserving
# silicon of write_test_pseudo with the pseudo-orbitals of the same atom solved by
# solve_atom_orbitals.py), occupations given state by state for the 3s and the three 3p
# orbitals, each case in a fresh directory; the saved bands are projected by orbitcast:
#   gamma, k0: spherical occupations 2, 2/3, 2/3, 2/3 (Gamma-only real bands; complex bands at
#     k = 0 with six bands): the 3p shell is one degenerate group (levels within 1e-4 Ry), band
#     i projects >= 0.99 on atomic orbital i, and sum over bands of f |<phi_i|psi>|^2 equals
#     the prescribed occupation of orbital i to 1e-4 (relative to the orbital's weight in the
#     bands, 1 - 1e-4 in this box).
#   aspherical: occupations 2, 1, 1/2, 1/2 (the 3p levels split): band i is still orbital i
#     and orbital i holds its own occupation (1e-4), not one of another p orbital.
#   few-bands: nbnd 3 below the 4 atomic wavefunctions: both numbers printed, status 1,
#     "increase nbnd".
# Usage: check_one_atom.sh CASE MPIEXEC TARVEL ORBITCAST WRITE_TEST_SPECIES PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 orbitcast=$4 writer=$5 python=$6
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
make_work one_atom
cd "$work" || exit 1
"$writer" Si.upf || die "no species file"
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 $python "$here/solve_atom_orbitals.py" Si.upf \
  Si_atom.upf > solve.out || die "solving the atom"

# atom NAME NBND KPOINT-LINES OCCUPATION-LINE
atom() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1, celldm(1) = 20.0, nat = 1, ntyp = 1, ecutwfc = 25.0, nbnd = $2,
  occupations = 'from_input', one_atom_occupations = .true.
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Si  28.0855  Si_atom.upf
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
$3
OCCUPATIONS
$4
IN
}
scf() { # NAME NP
  "$mpiexec" -n "$2" "$tarvel" -i "$1.in" > "$1.out" 2>&1 || fail "tarvel $1 ended with status $?"
}
project() { # NAME NP
  printf "&orbitcast prefix='%s' outdir='./out' /\n" "$1" > "$1.oc"
  "$mpiexec" -n "$2" "$orbitcast" -i "$1.oc" > "$1.report" 2>&1 ||
    fail "orbitcast $1 ended with status $?"
}
# aligned NAME OCCUPATIONS...: the per-state checks on the projections of the saved bands.
aligned() {
  local name=$1
  shift
  local r
  r=$($python - "out/$name.save/atomic_proj.xml" "$@" <<'PY'
import re
import sys
import xml.etree.ElementTree as ET

import numpy as np

def values(el):
    nums = [float(x) for x in re.split(r"[,\s]+", el.text.strip()) if x]
    if el.get("type") == "complex":
        return np.array(nums[0::2]) + 1j * np.array(nums[1::2])
    return np.array(nums)

root = ET.parse(sys.argv[1]).getroot()
f = np.array([float(x) for x in sys.argv[2:]])
nw = int(values(root.find("HEADER").find("NUMBER_OF_ATOMIC_WFC"))[0])
k = root.find("PROJECTIONS").find("K-POINT.1")
w = np.array([np.abs(values(k.find("ATMWFC.%d" % (i + 1)))) ** 2 for i in range(nw)])
eig = values(root.find("EIGENVALUES").find("K-POINT.1").find("EIG"))  # Ry
out = []
if nw != 4:
    out.append("%d atomic wavefunctions, expected 4" % nw)
degenerate = np.allclose(f[1:4], f[1])
if degenerate and np.ptp(eig[1:4]) > 1e-4:
    out.append("the 3p levels spread over %.2e Ry" % np.ptp(eig[1:4]))
for i in range(4):
    if w[i, i] < 0.99:
        out.append("band %d projects %.4f on orbital %d" % (i + 1, w[i, i], i + 1))
    # The orbital's weight in the bands falls short of 1 by what the plane-wave bands of the
    # box and the radial orbitals of the solved atom differ (about 1e-4); the occupation is
    # measured against that weight.
    weight = float(w[i].sum())
    if weight < 0.999:
        out.append("orbital %d has weight %.6f in the bands" % (i + 1, weight))
    occ = float(np.dot(w[i, : len(f)], f))
    if abs(occ - f[i] * weight) > 1e-4:
        out.append("orbital %d holds %.6f of %.6f electrons, prescribed %.6f"
                   % (i + 1, occ, weight, f[i]))
print("; ".join(out))
sys.exit(1 if out else 0)
PY
  ) || fail "$r"
}

third=0.666666666666667
case $case_name in
  gamma)
    atom free 4 "K_POINTS gamma" "2.0 $third $third $third"
    scf free 2
    project free 2
    aligned free 2.0 $third $third $third
    ;;
  k0)
    atom k0 6 "K_POINTS tpiba
1
0.0 0.0 0.0 1.0" "2.0 $third $third $third 0.0 0.0"
    scf k0 2
    project k0 2
    aligned k0 2.0 $third $third $third 0.0 0.0
    ;;
  aspherical)
    atom asph 4 "K_POINTS gamma" "2.0 1.0 0.5 0.5"
    scf asph 2
    project asph 2
    aligned asph 2.0 1.0 0.5 0.5
    ;;
  few-bands)
    atom few 3 "K_POINTS gamma" "2.0 1.0 1.0"
    "$mpiexec" -n 1 "$tarvel" -i few.in > few.out 2>&1
    status=$?
    [ $status -eq 1 ] || fail "status $status, expected 1"
    grep -qF "     natomwfc=    4 nbnd=    3" few.out || fail "the counts are not printed"
    grep -qF "increase nbnd" few.out || fail "no message 'increase nbnd'"
    ;;
  *)
    echo "unknown case $case_name"
    exit 1
    ;;
esac
finish "PASS [$case_name]"
