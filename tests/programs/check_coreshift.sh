#!/usr/bin/env bash
# coreshift on a tarvel run of diamond silicon with two species that differ only in their
# valence charge (GTH Si, zion 4, and the same file with zion 5; smearing, 2 k points):
#   self: excite(s) = s: the header, the per-atom lines and the six sections, all zero.
#   ionic: excite(1) = 2: atom 1's ionic term equals dz times the central difference of the
#     Ewald energy of the point ions by atom 1's charge (an independent Ewald sum, 1e-6 Ry);
#     atom 2 (species not replaced) has zero in every line; the eV column is the Ry column times
#     13.605691930242388; no core correction, so no "BEWARE" line.
#   errors: excite(1) = 3 (" wrong excite value ", code 1), excite(3) = 1 (" cannot exicte
#     nt>ntyp ", code 3), a bad namelist ("postforces").
#     The local term equals the overlap of the saved density (written as a plot file by
#     density_plot_probe, transformed by numpy) with the change of the analytic GTH local
#     potential, -2 dz erf(r / (sqrt(2) r_loc)) / r Ry (1e-5 Ry).
# Usage: check_coreshift.sh CASE MPIEXEC TARVEL CORESHIFT EXAMPLE_DIR PYTHON [DENSITY_PROBE]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 coreshift=$4 example=$5 python=$6 probe=${7:-}
check_label=$case_name
make_work coreshift
cd "$work" || exit 1

cp "$example"/Si.gth Si4.gth
sed '2s/^14.0 4.0 /14.0 5.0 /' Si4.gth > Si5.gth
grep -q "^14.0 5.0 " Si5.gth || { fail "could not write Si5.gth"; exit 1; }
cat > si.in <<'IN'
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out/', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 2, ecutwfc = 12.0, nbnd = 10
  input_dft = 'PZ', occupations = 'smearing', smearing = 'gaussian', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-9, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Si1 28.0855 Si4.gth
  Si2 28.0855 Si5.gth
ATOMIC_POSITIONS alat
  Si1 0.00 0.00 0.00
  Si2 0.25 0.25 0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
"$mpiexec" -n 2 "$tarvel" -i si.in > si.scf.out 2>&1 \
  || { fail "tarvel failed: $(grep -m1 -A1 'Error in routine' si.scf.out)"; exit 1; }

shift_run() { # NAME NP EXCITE_LINE
  printf "&inputpp\n  outdir = './out/', prefix = 'si', %s\n/\n" "$3" > "$1.in"
  "$mpiexec" -n "$2" "$coreshift" -i "$1.in" > "$1.out" 2>&1
}
# values NAME SECTION_TITLE: the Ry values of that section ("" = the totals), one per atom.
values() {
  awk -v t="$2" '
    /CORE LEVEL SHIFT ON ATOMS:/ { sec = "" ; on = 1; next }
    /contribution to shift/ { sub(/^ +/, ""); sec = $0; next }
    on && /^     atom / && sec == t { print substr($0, 32, 13) }' "$1.out"
}
lines_ok() { # NAME: every table line has the layout, and eV = Ry * 13.605691930242388
  "$python" - "$1.out" <<'PY'
import re, sys
bad = 0
n = 0
for l in open(sys.argv[1]):
    l = l.rstrip("\n")
    if not l.startswith("     atom "):
        continue
    n += 1
    m = re.fullmatch(r"     atom (.{3}) type (.{2})   shift =(.{13}) Ry, =(.{13}) eV", l)
    if not m:
        print("bad line:", repr(l)); bad += 1; continue
    ry, ev = float(m.group(3)), float(m.group(4))
    if abs(ry * 13.605691930242388 - ev) > 1e-5 + 1e-6 * abs(ev):
        print("eV column is not Ry times 13.6057:", l); bad += 1
if n != 2 * 7:
    print("table lines:", n); bad += 1
sys.exit(1 if bad else 0)
PY
}

case $case_name in
self)
  shift_run self 2 "excite(1) = 1, excite(2) = 2" || fail "coreshift failed: $(grep -m1 -A1 'Error in routine' self.out)"
  grep -q "Program CORESHIFT" self.out || fail "no start banner"
  grep -q "^     INITIAL STATE CONTRIBUTION TO$" self.out || fail "no first header line"
  grep -q "^     CORE LEVEL SHIFT ON ATOMS:$" self.out || fail "no second header line"
  for t in "The FERMI ENERGY contribution to shift" "The NON LOCAL contribution to shift" \
      "The LOCAL contribution to shift" "The IONIC contribution to shift" \
      "The CC contribution to shift" "The Hubbard contribution to shift"; do
    grep -q "^     $t$" self.out || fail "no section '$t'"
  done
  lines_ok self || fail "table layout"
  if grep "^     atom " self.out | awk '{ if ($6 + 0 != 0 || $9 + 0 != 0) bad = 1 } END { exit !bad }'; then
    fail "excite(s) = s gave a nonzero line: $(grep '^     atom ' self.out | head -3)"
  fi
  ;;
ionic)
  shift_run ionic 2 "excite(1) = 2" || fail "coreshift failed: $(grep -m1 -A1 'Error in routine' ionic.out)"
  lines_ok ionic || fail "table layout"
  grep -q "BEWARE" ionic.out && fail "a BEWARE line without core corrections"
  ion1=$(values ionic "The IONIC contribution to shift" | sed -n 1p)
  [ -n "$ion1" ] || { fail "no ionic section"; exit 1; }
  for t in "" "The FERMI ENERGY contribution to shift" "The NON LOCAL contribution to shift" \
      "The LOCAL contribution to shift" "The IONIC contribution to shift" \
      "The CC contribution to shift" "The Hubbard contribution to shift"; do
    a2=$(values ionic "$t" | sed -n 2p)
    "$python" -c "import sys; sys.exit(0 if float('$a2') == 0.0 else 1)" \
      || fail "atom 2 (not replaced) has $a2 in section '${t:-totals}'"
  done
  # Fermi term: dz times the Fermi energy of the run.
  ef=$(sed -n 's/.*the Fermi energy is *\([-0-9.]*\) ev.*/\1/p' si.scf.out | tail -1)
  fe1=$(values ionic "The FERMI ENERGY contribution to shift" | sed -n 1p)
  "$python" -c "import sys; sys.exit(0 if abs($fe1 - $ef / 13.605691930242388) < 2e-5 else 1)" \
    || fail "Fermi term $fe1 Ry, the run's Fermi energy $ef eV"
  "$python" - "$ion1" <<'PY' || fail "ionic term"
import sys
import numpy as np
from scipy.special import erfc

alat = 10.20
a = np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]]) * alat  # rows, bohr
tau = np.array([[0.0, 0.0, 0.0], [0.25, 0.25, 0.25]]) * alat
omega = abs(np.linalg.det(a))
b = 2 * np.pi * np.linalg.inv(a).T  # rows

def ewald(z, eta=0.6, n=8):
    """Point charges z in a uniform neutralizing background, Ry (e^2 = 2)."""
    q = z.sum()
    e = 0.0
    rng = range(-n, n + 1)
    for i in rng:
        for j in rng:
            for k in rng:
                G = i * b[0] + j * b[1] + k * b[2]
                g2 = G @ G
                if g2 > 0:
                    s = np.sum(z * np.exp(-1j * tau @ G))
                    e += 2 * np.pi / omega * abs(s) ** 2 * np.exp(-g2 / (4 * eta)) / g2
                R = i * a[0] + j * a[1] + k * a[2]
                for p in range(2):
                    for r in range(2):
                        d = np.linalg.norm(tau[p] - tau[r] + R)
                        if d > 1e-10:
                            e += 0.5 * z[p] * z[r] * erfc(np.sqrt(eta) * d) / d
    e -= np.sqrt(eta / np.pi) * np.sum(z ** 2) + np.pi * q * q / (2 * omega * eta)
    return 2 * e

z = np.array([4.0, 5.0])
h = 1e-3
d = ewald(z + [h, 0]) - ewald(z - [h, 0])
expected = 1.0 * d / (2 * h)  # dz = zv(2) - zv(1) = 1
check = ewald(z, eta=0.9)
if abs(check - ewald(z)) > 1e-7:
    print("the reference Ewald sum is not converged:", check, ewald(z)); sys.exit(1)
got = float(sys.argv[1])
print("ionic term %.6f Ry, Ewald derivative %.6f Ry" % (got, expected))
sys.exit(0 if abs(got - expected) < 1e-6 else 1)
PY
  # The local term against the analytic change of the local potential.
  if [ -n "$probe" ]; then
    DENSITY_OUTDIR=./out/ DENSITY_PREFIX=si DENSITY_FILE=rho.pp "$mpiexec" -n 1 "$probe" \
      > probe.out 2>&1 || fail "the density was not written"
    lc1=$(values ionic "The LOCAL contribution to shift" | sed -n 1p)
    "$python" - "$lc1" <<'PY' || fail "local term"
import sys
import numpy as np

lines = open("rho.pp").read().split("\n")
nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp = (int(v) for v in lines[1].split())
alat = float(lines[2].split()[1])
i = 4 + ntyp + nat
data = np.array(" ".join(lines[i:]).split(), float)
rho = data.reshape((nr3, nr2x, nr1x))[:, :nr2, :nr1].transpose(2, 1, 0)  # (i, j, k)
a = np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]]) * alat  # rows, bohr
omega = abs(np.linalg.det(a))
b = 2 * np.pi * np.linalg.inv(a).T
rg = np.fft.fftn(rho) / rho.size  # rho(G) with rho(r) = sum_G rho(G) exp(iG.r)
m = [np.fft.fftfreq(n, 1.0 / n) for n in (nr1, nr2, nr3)]
M1, M2, M3 = np.meshgrid(*m, indexing="ij")
G = M1[..., None] * b[0] + M2[..., None] * b[1] + M3[..., None] * b[2]
g2 = np.sum(G * G, axis=-1)
rloc, dz = 0.44, 1.0
with np.errstate(divide="ignore", invalid="ignore"):
    dv = -2 * dz * 4 * np.pi / (omega * g2) * np.exp(-g2 * rloc ** 2 / 2)
dv[0, 0, 0] = 4 * np.pi * dz * rloc ** 2 / omega  # the non-Coulomb limit at G = 0
# The density cut-off sphere of the run: the G vectors it has (|G|^2 below 4 ecutwfc).
ecut = float(lines[3].split()[2])
keep = g2 <= 4 * ecut * 1.0000001
val = omega * np.sum((rg * dv)[keep]).real  # atom 1 at the origin
got = float(sys.argv[1])
print("local term %.6f Ry, density times the analytic potential change %.6f Ry" % (got, val))
sys.exit(0 if abs(got - val) < 1e-5 else 1)
PY
  fi
  # Two pools give the same table.
  printf "&inputpp\n  outdir = './out/', prefix = 'si', excite(1) = 2\n/\n" > pools.in
  "$mpiexec" -n 2 "$coreshift" -nk 2 -i pools.in > pools.out 2>&1 || fail "coreshift on 2 pools failed"
  diff <(grep "^     atom " ionic.out) <(grep "^     atom " pools.out) > /dev/null \
    || fail "2 pools give another table"
  ;;
errors)
  shift_run e1 1 "excite(1) = 3" && fail "excite(1) = 3 accepted"
  grep -q "Error in routine do_coreshift (1):" e1.out && grep -q "^      wrong excite value$" e1.out \
    || fail "excite(1) = 3: no ' wrong excite value ' of do_coreshift, code 1"
  shift_run e3 1 "excite(3) = 1" && fail "excite(3) = 1 accepted"
  grep -q "Error in routine do_coreshift (3):" e3.out && grep -q "^      cannot exicte nt>ntyp$" e3.out \
    || fail "excite(3) = 1: no ' cannot exicte nt>ntyp ' of do_coreshift, code 3"
  shift_run e11 1 "excite(11) = 1" && fail "excite(11) accepted"
  grep -q "Error in routine postforces" e11.out && grep -q "reading inputpp namelist" e11.out \
    || fail "excite(11): no 'reading inputpp namelist' of postforces"
  ;;
*) fail "unknown case" ;;
esac
finish
