#!/usr/bin/env bash
# symfold, the star-of-q program, each case in a fresh directory.
#   star: silicon (GTH, LDA, 12 Ry, 16^3 grid, unshifted 4x4x4 k points) saved without symmetry
#     and vibrax over the whole 2x2x2 grid: every q is a file of its own. symfold on the file of
#     X writes X.rot with the 3 matrices of the star of X (the crystal's 24 operations on the
#     6x6x6 test grid, "in addition sym. q -> -q+G:"), the eigenvalues of the three agree to
#     1e-6 and equal, to 1e-5 Ry/bohr^2 (what the unsymmetrized run differs by), those of the
#     matrices that phondisp writes (fldyn) at the same three q from realfold's force constants;
#     the text file ends with "File generated with symfold.x from 'NAME'" and the run ends with
#     status 0, the frequencies printed and no closing banner ("JOB DONE."). The rotated file as input (3 matrices): only the first one is
#     rotated, to the same 3 matrices (2e-8, the printed digits). q = 0 (the Gamma file with its dielectric tensor
#     and charges E-U): one matrix, the tensors not written. An XML file at
#     q = (1/4, 1/4, 1/4) (a run with the crystal's 48 operations, shifted k points, 8 blocks):
#     x.xml written to x.rot.xml, the star of 4 under the 24 operations, without -q, gives 8
#     blocks (NUMBER_OF_Q 8: every star member and its negative), all with the eigenvalues of
#     the input's first block to 1e-6, and no "File generated" text.
#   synthetic: files of dyn_synth.py. The zone-centre file with epsilon, Z* and the Raman tensor
#     on a crystal without symmetry: the matrix comes back unchanged, without the tensors; the
#     zincblende file at q = (1/4, 1/4, 1/4): 8 matrices, the star of 4 and the 4 negatives, with
#     the eigenvalues of the symmetrized matrix, Hermitian, the negatives the conjugates; the
#     same file on two processes.
#   errors: no argument (the syntax message), a blank argument (" bad fildyn"), a missing file
#     ("file NAME missing!"), an output in a missing directory ("opening output file"): status 1.
# Usage: check_symfold.sh CASE MPIEXEC TARVEL VIBRAX REALFOLD PHONDISP SYMFOLD PYTHON EXAMPLE_DIR SRC_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 realfold=$5 phondisp=$6 symfold=$7 python=$8
check_label=$case_name
example=$9 src=${10}
make_work symfold
cd "$work" || exit 1
# sym NAME ARGS...: symfold on one process, output in NAME.out, status in $status.
sym() {
  local name=$1
  shift
  "$mpiexec" -n "${np:-1}" "$symfold" "$@" < /dev/null > "$name.out" 2>&1
  status=$?
}
ok_run() {
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -3 "$1.out")"
  grep -qF "freq (" "$1.out" || fail "$1: no frequencies"
  if grep -qF "JOB DONE." "$1.out"; then fail "$1: the closing banner"; fi
}
# Python helpers: text and XML dynamical-matrix files.
cat > dynfiles.py <<'PY'
import re
import xml.etree.ElementTree as ET
import numpy as np

def text_matrices(path, nat=None):
    """[(q, 3nat x 3nat matrix)] of every matrix block of a text file, and the tail lines."""
    lines = open(path).read().splitlines()
    nat = nat or int(lines[2].split()[1])
    out = []
    k = 0
    while k < len(lines):
        if lines[k].startswith("     Dynamical  Matrix in cartesian axes"):
            q = [float(x) for x in lines[k + 2][10:].split()[:3]]
            k += 4
            m = np.zeros((3 * nat, 3 * nat), dtype=complex)
            for _ in range(nat * nat):
                na, nb = (int(x) for x in lines[k].split())
                for i in range(3):
                    v = [float(x) for x in lines[k + 1 + i].split()]
                    for j in range(3):
                        m[3 * (na - 1) + i, 3 * (nb - 1) + j] = v[2 * j] + 1j * v[2 * j + 1]
                k += 4
            out.append((np.array(q), m))
        else:
            k += 1
    return out

def xml_matrices(path):
    root = ET.parse(path).getroot()
    geo = root.find("GEOMETRY_INFO")
    nat = int(geo.find("NUMBER_OF_ATOMS").text)
    nq = int(geo.find("NUMBER_OF_Q").text)
    out = []
    for iq in range(1, nq + 1):
        b = root.find(f"DYNAMICAL_MAT_.{iq}")
        if b is None:
            break
        q = np.array([float(x) for x in b.find("Q_POINT").text.split()])
        m = np.zeros((3 * nat, 3 * nat), dtype=complex)
        for na in range(1, nat + 1):
            for nb in range(1, nat + 1):
                v = [complex(*(float(y) for y in l.split(","))) for l in
                     b.find(f"PHI.{na}.{nb}").text.split("\n") if l.strip()]
                blk = np.array(v).reshape(3, 3).T  # column-major
                m[3 * (na - 1):3 * na, 3 * (nb - 1):3 * nb] = blk
        out.append((q, m))
    return nq, out

def eig(m):
    return np.linalg.eigvalsh(0.5 * (m + m.conj().T))
PY

case $case_name in
  star)
    cp "$example"/Si.gth .
    cat > si.scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', wf_collect = .true., pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ',
  nr1 = 16, nr2 = 16, nr3 = 16, nosym = .true.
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
    "$mpiexec" -n 1 "$tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"
    # The XML run on a save with the crystal's symmetry (shifted grid).
    sed -e "s/'si'/'sis'/; s/nosym = .true./nosym = .false./; s/4 4 4 0 0 0/4 4 4 1 1 1/" si.scf.in > sis.scf.in
    "$mpiexec" -n 1 "$tarvel" -i sis.scf.in < /dev/null > sis.scf.out 2>&1 || fail "tarvel (sis) ended with status $?"
    printf "phonons\n&inputph\n  prefix = 'si', outdir = './out', fildyn = 'si.dyn', tr2_ph = 1.0d-16,\n  ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2\n/\n" > ph.in
    "$mpiexec" -n 2 "$vibrax" -i ph.in < /dev/null > ph.out 2>&1 || fail "vibrax ended with status $?: $(tail -3 ph.out)"
    printf "phonons\n&inputph\n  prefix = 'sis', outdir = './out', fildyn = 'sil.dyn.xml', tr2_ph = 1.0d-16\n/\n0.25 0.25 0.25\n" > phl.in
    "$mpiexec" -n 2 "$vibrax" -i phl.in < /dev/null > phl.out 2>&1 || fail "vibrax (xml) ended with status $?: $(tail -3 phl.out)"
    printf "&input\n  fildyn = 'si.dyn', flfrc = 'si.fc'\n/\n" > rf.in
    "$mpiexec" -n 1 "$realfold" -i rf.in < /dev/null > rf.out 2>&1 || fail "realfold ended with status $?: $(tail -3 rf.out)"
    printf "&input\n  flfrc = 'si.fc', fldyn = 'pd.dyn', flfrq = 'pd.freq', asr = 'no'\n/\n3\n1.0 0.0 0.0\n0.0 1.0 0.0\n0.0 0.0 -1.0\n" > pd.in
    "$mpiexec" -n 1 "$phondisp" -i pd.in < /dev/null > pd.out 2>&1 || fail "phondisp ended with status $?: $(tail -3 pd.out)"
    # The files of X and Gamma among the eight.
    fx=$(grep -lE "^     q = \(  +1\.000000000  +0\.000000000  +0\.000000000 \)" si.dyn[1-8] | head -1)
    fg=$(grep -lE "^     q = \(  +0\.000000000  +0\.000000000  +0\.000000000 \)" si.dyn[1-8] | head -1)
    [ -n "$fx" ] && [ -n "$fg" ] || fail "no files of X and Gamma"
    cp "$fx" X
    sym x X
    ok_run x
    grep -qxF "     Symmetries of crystal:          24" x.out || fail "x: not 24 operations"
    grep -qxF "          in addition sym. q -> -q+G:" x.out || fail "x: no -q line"
    grep -qxF "     Number of q in the star =    3" x.out || fail "x: not a star of 3"
    [ "$(tail -2 X.rot | head -1)" = "File generated with symfold.x from 'X'" ] || fail "X.rot: last line $(tail -2 X.rot)"
    sym xx X.rot X.rot2
    ok_run xx
    sym g "$fg" G.rot
    ok_run g
    grep -qxF "     Number of q in the star =    1" g.out || fail "g: not a star of 1"
    sym l sil.dyn.xml
    ok_run l
    [ -f sil.dyn.rot.xml ] || fail "sil.dyn.xml: no sil.dyn.rot.xml"
    grep -qF "File generated" sil.dyn.rot.xml && fail "sil.dyn.rot.xml: text line in the XML file"
    grep -qxF "     Number of q in the star =    4" l.out || fail "l: not a star of 4"
    "$python" - "$fg" <<'PY' || fail "star checks"
import sys
import numpy as np
from dynfiles import text_matrices, xml_matrices, eig
bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1
rot = text_matrices("X.rot")
check("X.rot holds 3 matrices", len(rot) == 3, len(rot))
qs = [tuple(np.round(q, 6)) for q, _ in rot]
check("the star of X", sorted(qs) == sorted([(1, 0, 0), (0, 1, 0), (0, 0, -1)]), qs)
e = [eig(m) for _, m in rot]
d = max(np.abs(x - e[0]).max() for x in e)
check("eigenvalues of the star agree", d < 1e-6, d)
pd = {tuple(np.round(q, 6)): m for q, m in text_matrices("pd.dyn", 2)}
dp = max(np.abs(eig(m) - eig(pd[q])).max() for q, (_, m) in zip(qs, rot))
check("eigenvalues equal phondisp's at S q", dp < 1e-5, dp)
rot2 = text_matrices("X.rot2")
d2 = max(np.abs(a[1] - b[1]).max() for a, b in zip(rot, rot2)) if len(rot2) == 3 else 1
check("the rotated file rotated again: the same 3 matrices", d2 < 2e-8, d2)
g_in, g_out = open(sys.argv[1]).read(), open("G.rot").read()
gm = text_matrices("G.rot")
check("q = 0: one matrix", len(gm) == 1, len(gm))
for head in ["     Dielectric Tensor:", "     Effective Charges E-U: Z_{alpha}{s,beta}"]:
    check(f"q = 0: the input has '{head.strip()}'", head in g_in.splitlines(), head)
    check(f"q = 0: the output has no '{head.strip()}'", head not in g_out.splitlines(), head)
nq, lm = xml_matrices("sil.dyn.rot.xml")
check("XML header announces 8", nq == 8, nq)
check("XML: 8 blocks", len(lm) == 8, len(lm))
_, lin = xml_matrices("sil.dyn.xml")
e0 = eig(lin[0][1])
dl = max(np.abs(eig(m) - e0).max() for _, m in lm)
check("XML: eigenvalues of every block", dl < 1e-6, dl)
lq = [q for q, _ in lm]
dn = max(np.abs(lq[2 * i] + lq[2 * i + 1]).max() for i in range(4))
check("XML: every member followed by its negative", dn < 1e-12, dn)
sys.exit(bad)
PY
    ;;
  synthetic)
    "$python" "$src"/dyn_synth.py write . || fail "dyn_synth.py write"
    sym g synth.dynG
    ok_run g
    grep -qxF "     Symmetries of crystal:           1" g.out || fail "g: not 1 operation"
    sym q synth.dynQ q.rot
    ok_run q
    grep -qxF "     Symmetries of crystal:          24" q.out || fail "q: not 24 operations"
    grep -qxF "     Number of q in the star =    4" q.out || fail "q: not a star of 4"
    np=2 sym q2 synth.dynQ q2.rot
    ok_run q2
    cmp -s q.rot q2.rot || fail "q: two processes write another file"
    "$python" - "$src" <<'PY' || fail "synthetic checks"
import json, subprocess, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from dynfiles import text_matrices, eig
import dyn_synth
bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1
a, b = dyn_synth.read_text("synth.dynG"), dyn_synth.read_text("synth.dynG.rot")
for key in ["phi_re", "phi_im", "tau", "masses", "ityp"]:
    d = np.abs(np.array(a[key]) - np.array(b[key])).max()
    check(f"q = 0, no symmetry: {key} carried", d < 1e-9 * max(1, np.abs(np.array(a[key])).max()), d)
check("q = 0: the input has the tensors", a["has_eps"], a["has_eps"])
check("q = 0: the output has no tensors", not b["has_eps"], b["has_eps"])
m = text_matrices("q.rot")
check("q: 8 matrices", len(m) == 8, len(m))
e0 = eig(m[0][1])
d = max(np.abs(eig(x) - e0).max() for _, x in m)
check("q: the same eigenvalues", d < 1e-6, d)
dh = max(np.abs(x - x.conj().T).max() for _, x in m)
check("q: Hermitian", dh < 2e-8, dh)
dc = max(np.abs(m[2 * i + 1][1] - m[2 * i][1].conj()).max() for i in range(4))
dq = max(np.abs(m[2 * i + 1][0] + m[2 * i][0]).max() for i in range(4))
check("q: the negatives are the conjugates", dc < 1e-12 and dq < 1e-12, (dc, dq))
qs = sorted(tuple(np.round(q, 6)) for q, _ in m[0::2])
want = sorted([(0.25, 0.25, 0.25), (0.25, -0.25, -0.25), (-0.25, 0.25, -0.25), (-0.25, -0.25, 0.25)])
check("q: the star", qs == want, qs)
sys.exit(bad)
PY
    ;;
  errors)
    "$python" "$src"/dyn_synth.py write . || fail "dyn_synth.py write"
    # err NAME MESSAGE ARGS...: status 1 and the message in the output.
    err() {
      local name=$1 message=$2
      shift 2
      sym "$name" "$@"
      [ "$status" -eq 1 ] || fail "$name: status $status, not 1"
      grep -qF -- "$message" "$name.out" || fail "$name: no \"$message\": $(tail -5 "$name.out")"
    }
    err noarg 'Argument is missing! Syntax: "symfold dynfile [outfile]"'
    err blank ' bad fildyn' ''
    err missing 'file nothere missing!' nothere
    err output 'opening output file' synth.dynG no_dir/out
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
finish "check_symfold $case_name: all checks passed"
