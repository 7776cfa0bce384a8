#!/usr/bin/env bash
# realfold after vibrax on diamond silicon (GTH, LDA, 12 Ry, 16^3 grid, shifted 4x4x4 k points)
# on a 2x2x2 q grid, once with text and once with XML dynamical-matrix files. The grid run
# (ldisp) starts from its second point: at Gamma it would compute the effective charges, which
# vibrax cannot yet do; Gamma comes from a run of its own, written as file 1 of the list.
# - both realfold runs report the complete grid of 8 points and the imaginary-part check;
# - the text and XML force-constant files hold the same C(R) to the print precision of the text
#   dynamical matrices;
# - C(R) transformed back (a plain sum over the 8 cells) gives every matrix of the text files;
# - the translational sum of C(R) over cells and atoms is small against the on-site terms.
# Usage: check_realfold.sh MPIEXEC TARVEL VIBRAX REALFOLD PYTHON EXAMPLE_DIR
set -uo pipefail
mpiexec=$1 tarvel=$2 vibrax=$3 realfold=$4 python=$5 example=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/realfold.XXXXXX")
[ -n "${KEEP_WORK-}" ] || trap 'rm -rf "$work"' EXIT
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > si.scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
  wf_collect = .true.
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
  nr1 = 16, nr2 = 16, nr3 = 16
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
  4 4 4 1 1 1
IN
"$mpiexec" -n 1 "$tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"
cp -r out out_xml
for kind in text xml; do
  if [ $kind = text ]; then dir=out fildyn=si.dyn; else dir=out_xml fildyn=si.dyn.xml; fi
  # The grid from its second point (L, X); Gamma in a run of its own without the field stage.
  printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './%s', fildyn = '%s', tr2_ph = 1.0d-16,\n  ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2, start_q = 2\n/\n" \
    "$dir" "$fildyn" > ph_$kind.in
  g1=${fildyn%.xml}
  printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './%s', fildyn = '%s', tr2_ph = 1.0d-16\n/\n0.0 0.0 0.0\n" \
    "$dir" "${g1}1${fildyn#$g1}" > ph_g_$kind.in
  for run in ph_$kind ph_g_$kind; do
    "$mpiexec" -n 2 "$vibrax" -i $run.in < /dev/null > $run.out 2>&1 || fail "vibrax ($run) ended with status $?: $(tail -4 $run.out)"
    grep -qF "JOB DONE." $run.out || fail "vibrax ($run): no JOB DONE."
  done
  printf "&input\n  fildyn = '%s', flfrc = 'si.fc'\n/\n" "$fildyn" > rf_$kind.in
  # vibrax names the list file si.dyn0 in both modes; in XML mode realfold takes it when
  # si.dyn0.xml is absent.
  "$mpiexec" -n 2 "$realfold" -i rf_$kind.in < /dev/null > rf_$kind.out 2>&1 || fail "realfold ($kind) ended with status $?: $(tail -5 rf_$kind.out)"
  grep -qxF "      q-space grid ok, #points =    8" rf_$kind.out || fail "realfold ($kind): no complete grid"
  grep -qF "reading grid info from file si.dyn0" rf_$kind.out || fail "realfold ($kind): grid not from si.dyn0"
  grep -qxF "      fft-check success (sum of imaginary terms < 10^-12)" rf_$kind.out || fail "realfold ($kind): imaginary parts"
done
[ -f si.fc ] && [ -f si.fc.xml ] || fail "force-constant files missing"
# Without a list file realfold takes the grid and the file names from its input, to the same file.
mv si.dyn0 si.dyn0.kept
printf "&input\n  fildyn = 'si.dyn.xml', flfrc = 'si.fc.in'\n/\n2 2 2\n3\nsi.dyn1\nsi.dyn2\nsi.dyn3\n" > rf_in.in
"$mpiexec" -n 2 "$realfold" -i rf_in.in < /dev/null > rf_in.out 2>&1 || fail "realfold (input) ended with status $?: $(tail -5 rf_in.out)"
grep -qxF "  reading grid info from input" rf_in.out || fail "realfold (input): grid not from input"
cmp -s si.fc.xml si.fc.in.xml || fail "realfold (input): a different force-constant file"

"$python" - <<'PY' || fail "force-constant checks"
import re, sys, glob
import numpy as np

bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1

def text_fc(path):
    lines = open(path).read().splitlines()
    ntyp, nat, ibrav = (int(x) for x in lines[0].split()[:3])
    k = 1 + (3 if ibrav == 0 else 0) + ntyp + nat
    has_zeu = lines[k].strip().upper().startswith("T")
    k += 1 + (3 + 4 * nat if has_zeu else 0)
    nr = [int(x) for x in lines[k].split()]
    k += 1
    c = np.zeros((nr[0], nr[1], nr[2], 3, 3, nat, nat))
    for _ in range(9 * nat * nat):
        i, j, a, b = (int(x) for x in lines[k].split())
        k += 1
        for _ in range(nr[0] * nr[1] * nr[2]):
            m1, m2, m3, v = lines[k].split()
            k += 1
            c[int(m1) - 1, int(m2) - 1, int(m3) - 1, i - 1, j - 1, a - 1, b - 1] = float(v)
    return nr, nat, c

def xml_fc(path, nr, nat):
    text = open(path).read()
    c = np.zeros((nr[0], nr[1], nr[2], 3, 3, nat, nat))
    for a, b, m1, m2, m3, body in re.findall(
            r"<s_s1_m1_m2_m3\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)>\s*<IFC[^>]*>(.*?)</IFC>", text, re.S):
        w = np.array([float(x) for x in body.split()]).reshape((3, 3), order="F")
        c[int(m1) - 1, int(m2) - 1, int(m3) - 1, :, :, int(a) - 1, int(b) - 1] = w
    return c

nr, nat, ct = text_fc("si.fc")
cx = xml_fc("si.fc.xml", nr, nat)
check("text and XML grids", nr == [2, 2, 2] and nat == 2, f"{nr}, nat {nat}")
d = np.abs(ct - cx).max()
check("text and XML C(R)", d < 2e-8, f"max difference {d:.2e} (largest |C| {np.abs(ct).max():.3e})")

# Lattice of the saved run (fcc, alat units) and the matrices of the text files.
at = np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]])  # rows = a1, a2, a3
worst, nq = 0.0, 0
for f in sorted(glob.glob("si.dyn[1-9]*")):
    lines = open(f).read().splitlines()
    for k, line in enumerate(lines):
        if "Dynamical  Matrix in cartesian axes" not in line:
            continue
        q = np.array([float(x) for x in re.findall(r"[-\d.]+", lines[k + 2])[:3]])
        phi = np.zeros((3, 3, nat, nat), complex)
        p = k + 4
        for a in range(nat):
            for b in range(nat):
                p += 1
                for i in range(3):
                    v = [float(x) for x in lines[p].split()]
                    p += 1
                    for j in range(3):
                        phi[i, j, a, b] = complex(v[2 * j], v[2 * j + 1])
        back = np.zeros_like(phi)
        for m1 in range(2):
            for m2 in range(2):
                for m3 in range(2):
                    r = m1 * at[0] + m2 * at[1] + m3 * at[2]
                    back += ct[m1, m2, m3] * np.exp(-2j * np.pi * q.dot(r))
        worst = max(worst, np.abs(back - phi).max())
        nq += 1
check("inverse transform at every q", nq == 8 and worst < 2e-8, f"{nq} q points, max difference {worst:.2e}")

viol = np.abs(ct.sum(axis=(0, 1, 2, 6))).max()
onsite = np.abs(ct[0, 0, 0]).max()
check("translational sum", viol < 1e-3 * onsite, f"{viol:.2e} (on-site {onsite:.3e})")
sys.exit(1 if bad else 0)
PY

[ "$failures" -eq 0 ] && echo "realfold after vibrax: all checks passed"
exit "$failures"
