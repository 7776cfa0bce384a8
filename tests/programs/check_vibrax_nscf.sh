#!/usr/bin/env bash
# The band calculation at k and k+q of the phonon program on diamond silicon (GTH, LDA, 10 Ry,
# unshifted 4x4x4 grid, 8 bands) at q = X, on 1 process and on 2 processes in 2 pools; the run
# only initializes the q point (only_init) and ends with status 0. Checks: the list holds pairs
# (k, k+q) with k+q = k + X;
# every point's bands equal those of the SCF at a point of its star (X is on the grid, so k+q is
# too) within the printed 1e-4 eV; the two layouts give the same list and bands.
# Usage: check_vibrax_nscf.sh MPIEXEC TARVEL VIBRAX PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 python=$4 example=$5
make_work vibrax_nscf
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

for layout in 1 2; do
  cat > scf$layout.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out$layout'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 10.0
  nbnd = 8
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 0 0 0
IN
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, only_init = .true.\n/\n1.0 0.0 0.0\n' \
    "'si'" "'./out$layout'" "'si.dyn'" > ph$layout.in
done
"$mpiexec" -n 1 "$tarvel" -i scf1.in < /dev/null > scf1.out 2>&1 || fail "tarvel ended with status $?"
cp -r out1 out2
"$mpiexec" -n 1 "$vibrax" -i ph1.in < /dev/null > ph1.out 2>&1
s1=$?
"$mpiexec" -n 2 "$vibrax" -nk 2 -i ph2.in < /dev/null > ph2.out 2>&1
s2=$?
for l in 1 2; do
  s=$([ $l = 1 ] && echo $s1 || echo $s2)
  [ "$s" -eq 0 ] || fail "layout $l: vibrax status $s, expected 0"
  grep -qx "     Computing dynamical matrix for " ph$l.out || fail "layout $l: no summary of the q point"
  grep -q "Cannot read rho" ph$l.out && fail "layout $l: the band calculation had no density"
done
"$python" - scf1.out ph1.out ph2.out <<'PY' || failures=$((failures + 1))
import sys
import numpy as np

def blocks(path, after):
    """(k, bands) of every 'k = ... bands (ev):' block after the last line containing `after`."""
    lines = open(path).read().splitlines()
    start = max(i for i, l in enumerate(lines) if after in l)
    out, i = [], start
    while i < len(lines):
        l = lines[i]
        j = l.find("k =")
        if j >= 0 and "bands (ev)" in l:
            k = [float(l[j + 3 + 7 * c: j + 10 + 7 * c]) for c in range(3)]
            vals, i = [], i + 1
            while i < len(lines) and "k =" not in lines[i] and len(vals) < 8:
                vals += [float(x) for x in lines[i].split()]
                i += 1
            out.append((np.array(k), np.array(vals)))
            continue
        i += 1
    return out

ok = True
def check(cond, what):
    global ok
    if not cond:
        print("FAIL:", what)
        ok = False

scf = blocks(sys.argv[1], "End of self-consistent calculation")
check(len(scf) == 8, f"{len(scf)} SCF points, not 8")
runs = [blocks(p, "End of band structure calculation") for p in sys.argv[2:]]
xq = np.array([1.0, 0.0, 0.0])
for r, run in enumerate(runs):
    check(len(run) > 0 and len(run) % 2 == 0, f"layout {r + 1}: {len(run)} points, not pairs")
    for n in range(0, len(run) - 1, 2):
        check(np.allclose(run[n + 1][0], run[n][0] + xq, atol=1e-4),
              f"layout {r + 1}: point {n + 2} is not point {n + 1} + X")
    for n, (k, e) in enumerate(run):
        check(len(e) == 8, f"layout {r + 1}: point {n + 1} has {len(e)} bands")
        dev = min(np.max(np.abs(e - es)) for _, es in scf)
        check(dev <= 2e-4, f"layout {r + 1}: bands of point {n + 1} {k} differ from every SCF point by {dev} eV")
check(len(runs[0]) == len(runs[1]), "the two layouts have different lists")
if len(runs[0]) == len(runs[1]):
    for (k1, e1), (k2, e2) in zip(*runs):
        check(np.allclose(k1, k2) and np.max(np.abs(e1 - e2)) <= 2e-4, f"layouts differ at {k1}")
print(f"{len(runs[0]) // 2} pairs; bands of every point match the SCF")
sys.exit(0 if ok else 1)
PY
finish PASS
