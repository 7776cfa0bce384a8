#!/usr/bin/env bash
# realfold after vibrax on diamond silicon (GTH, LDA, 12 Ry, 16^3 grid, shifted 4x4x4 k points)
# on a 2x2x2 q grid, once with text and once with XML dynamical-matrix files. One ldisp run over
# the whole grid per format: at Gamma it computes the dielectric tensor and the effective charges,
# so file 1 carries them and realfold subtracts the dipole part before the transform.
# - both realfold runs take the grid from si.dyn0, read the files of 1, 4 and 3 q points, report
#   the macroscopic fields of file 1 (text), the complete grid of 8 points and the imaginary-part
#   check;
# - the force-constant files carry the flag T, the dielectric tensor and the charges of si.dyn1;
#   text and XML files hold the same tensors and the same C(R) to the text print precision;
# - C(R) transformed back (a plain sum over the 8 cells) plus the dipole part (a reciprocal-space
#   Ewald sum computed here from the tensors of si.dyn1) gives every matrix of the text files,
#   to 1e-10, and without the dipole part it does not;
# - the translational sum of C(R) over cells and atoms is small against the on-site terms;
# - with the Gamma file second in the list (text) realfold stops with status 1 and its message;
# - readfc and the sum rules on the text file (fc_asr_probe): "simple" and "crystal" make that
#   sum vanish (1e-12) and the charges sum to zero, "simple" moves exactly the violation onto
#   the on-site terms and applied twice equals once, "crystal" changes C(R) by no more than it.
# - phondisp on the text file (asr 'no'): q = 0 alone (no direction, so no LO-TO term) gives
#   vibrax's own Gamma frequencies, and the path Gamma-X by labels gives vibrax's X frequencies,
#   to 1e-4 cm-1; at the Gamma of the path the LO-TO term of the file's Z* and epsilon (computed
#   here) is added to vibrax's Gamma matrix.
# - phondisp on the XML file along the same path: the frequencies of the text file to 1e-4
#   cm-1 (the last printed digit) and the ".rap" file: Gamma (LO-TO flag) keeps -1, the points of the line and X are
#   labelled (the group kept on the 6x6x6 grid is T_d); on a copy without the dielectric block
#   Gamma is analysed and its labels group the modes as vibrax's "Mode symmetry" lines do, both
#   triplets T_2 of T_d (vibrax: T_1u and T_2g of O_h).
# - phondisp's density of states on a 16x16x16 grid integrates to 3 nat to 1e-3 of it, and
#   harmfree's free energies from that file equal the harmonic sum over it to 1e-6.
# Usage: check_realfold.sh MPIEXEC TARVEL VIBRAX REALFOLD PYTHON EXAMPLE_DIR FC_ASR_PROBE [PHONDISP]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 realfold=$4 python=$5 example=$6 probe=$7 phondisp=${8-} harmfree=${9-}
make_work realfold
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

si_scf_input si.scf.in 12.0 "4 4 4 1 1 1" "" "nr1 = 16, nr2 = 16, nr3 = 16"
"$mpiexec" -n 1 "$tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"
cp -r out out_xml
for kind in text xml; do
  if [ $kind = text ]; then dir=out fildyn=si.dyn; else dir=out_xml fildyn=si.dyn.xml; fi
  # The whole grid in one run: Gamma with the field stage (dielectric tensor, charges), L, X.
  printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './%s', fildyn = '%s', tr2_ph = 1.0d-16,\n  ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2\n/\n" \
    "$dir" "$fildyn" > ph_$kind.in
  "$mpiexec" -n 2 "$vibrax" -i ph_$kind.in < /dev/null > ph_$kind.out 2>&1 || fail "vibrax ($kind) ended with status $?: $(tail -4 ph_$kind.out)"
  grep -qF "JOB DONE." ph_$kind.out || fail "vibrax ($kind): no JOB DONE."
  grep -qF "Dielectric constant in cartesian axis" ph_$kind.out || fail "vibrax ($kind): no dielectric tensor"
  grep -qF "Effective charges (d Force / dE) in cartesian axis" ph_$kind.out || fail "vibrax ($kind): no effective charges"
  printf "&input\n  fildyn = '%s', flfrc = 'si.fc'\n/\n" "$fildyn" > rf_$kind.in
  # vibrax names the list file si.dyn0 in both modes; in XML mode realfold reads si.dyn0.xml.
  [ $kind = xml ] && cp si.dyn0 si.dyn0.xml
  "$mpiexec" -n 2 "$realfold" -i rf_$kind.in < /dev/null > rf_$kind.out 2>&1 || fail "realfold ($kind) ended with status $?: $(tail -5 rf_$kind.out)"
  grep -qxF "      q-space grid ok, #points =    8" rf_$kind.out || fail "realfold ($kind): no complete grid"
  grep -qF "reading grid info from file si.dyn0" rf_$kind.out || fail "realfold ($kind): grid not from si.dyn0"
  grep -qxF "      fft-check success (sum of imaginary terms < 10^-12)" rf_$kind.out || fail "realfold ($kind): imaginary parts"
  # Files of the stars of Gamma, L and X, in that order.
  [ "$(grep -F " nqs= " rf_$kind.out | awk '{print $2}' | tr '\n' ' ')" = "1 4 3 " ] || fail "realfold ($kind): files of 1, 4, 3 q points expected: $(grep -F " nqs= " rf_$kind.out)"
  [ "$(grep -c "^ q= " rf_$kind.out)" -eq 8 ] || fail "realfold ($kind): not 8 q points"
done
# The text reader reports the dielectric data of file 1 (the tensor is diagonal, about 13.4).
grep -qx " macroscopic fields = T" rf_text.out || fail "realfold (text): no macroscopic fields"
[ -f si.fc ] && [ -f si.fc.xml ] || fail "force-constant files missing"
# Without a list file realfold takes the grid and the file names from its input, to the same file.
mv si.dyn0 si.dyn0.kept && rm si.dyn0.xml
printf "&input\n  fildyn = 'si.dyn.xml', flfrc = 'si.fc.in'\n/\n2 2 2\n3\nsi.dyn1\nsi.dyn2\nsi.dyn3\n" > rf_in.in
"$mpiexec" -n 2 "$realfold" -i rf_in.in < /dev/null > rf_in.out 2>&1 || fail "realfold (input) ended with status $?: $(tail -5 rf_in.out)"
grep -qxF "  reading grid info from input" rf_in.out || fail "realfold (input): grid not from input"
cmp -s si.fc.xml si.fc.in.xml || fail "realfold (input): a different force-constant file"
# The Gamma file with the dielectric data second in the list: refused, no file written.
printf "&input\n  fildyn = 'si.dyn', flfrc = 'si.fc.order'\n/\n2 2 2\n3\nsi.dyn2\nsi.dyn1\nsi.dyn3\n" > rf_order.in
"$mpiexec" -n 2 "$realfold" -i rf_order.in < /dev/null > rf_order.out 2>&1
status=$?
[ $status -eq 1 ] || fail "realfold (Gamma second): status $status, not 1"
grep -qF "file with dyn.mat. at q=0 should be first of the list" rf_order.out || fail "realfold (Gamma second): no message"
[ ! -e si.fc.order ] || fail "realfold (Gamma second): a force-constant file was written"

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
    k += 1
    eps, zeu = None, None
    if has_zeu:
        eps = np.array([[float(x) for x in lines[k + i].split()] for i in range(3)])
        k += 3
        zeu = np.zeros((3, 3, nat))
        for a in range(nat):
            for i in range(3):
                zeu[i, :, a] = [float(x) for x in lines[k + 1 + i].split()]
            k += 4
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
    return nr, nat, c, eps, zeu

def text_dielectric(path, nat):
    """The dielectric tensor and the charges E-U of a text dynamical-matrix file (Gamma)."""
    lines = open(path).read().splitlines()
    k = next(n for n, l in enumerate(lines) if "Dielectric Tensor:" in l) + 2
    eps = np.array([[float(x) for x in lines[k + i].split()] for i in range(3)])
    k = next(n for n, l in enumerate(lines) if "Effective Charges E-U" in l) + 2
    zeu = np.zeros((3, 3, nat))
    for a in range(nat):
        assert lines[k].split()[-1] == str(a + 1), lines[k]
        for i in range(3):
            zeu[i, :, a] = [float(x) for x in lines[k + 1 + i].split()]
        k += 4
    return eps, zeu

def xml_array(text, tag):
    body = re.search(rf"<{re.escape(tag)}[^>]*>(.*?)</{re.escape(tag)}>", text, re.S).group(1)
    return np.array([float(x) for x in body.split()]).reshape((3, 3), order="F")

def xml_dielectric(path, nat):
    text = open(path).read()
    if "<DIELECTRIC_PROPERTIES>" not in text:
        return None, None
    zeu = np.stack([xml_array(text, f"Z_AT_.{a + 1}") for a in range(nat)], axis=2)
    return xml_array(text, "EPSILON"), zeu

def xml_fc(path, nr, nat):
    text = open(path).read()
    c = np.zeros((nr[0], nr[1], nr[2], 3, 3, nat, nat))
    for a, b, m1, m2, m3, body in re.findall(
            r"<s_s1_m1_m2_m3\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)>\s*<IFC[^>]*>(.*?)</IFC>", text, re.S):
        w = np.array([float(x) for x in body.split()]).reshape((3, 3), order="F")
        c[int(m1) - 1, int(m2) - 1, int(m3) - 1, :, :, int(a) - 1, int(b) - 1] = w
    return c

nr, nat, ct, eps_fc, zeu_fc = text_fc("si.fc")
cx = xml_fc("si.fc.xml", nr, nat)
check("text and XML grids", nr == [2, 2, 2] and nat == 2, f"{nr}, nat {nat}")
d = np.abs(ct - cx).max()
check("text and XML C(R)", d < 2e-8, f"max difference {d:.2e} (largest |C| {np.abs(ct).max():.3e})")

# The dielectric data: computed at Gamma, carried by file 1 only, copied into both
# force-constant files (text to its 7 decimals).
eps, zeu = text_dielectric("si.dyn1", nat)
eps_x, zeu_x = xml_dielectric("si.dyn1.xml", nat)
eps_fx, zeu_fx = xml_dielectric("si.fc.xml", nat)
check("dielectric data", eps_fc is not None and eps_x is not None and eps_fx is not None
      and xml_dielectric("si.dyn2.xml", nat)[0] is None and "Dielectric" not in open("si.dyn2").read(),
      "in si.dyn1, si.dyn1.xml, si.fc and si.fc.xml only")
if eps_fc is None or eps_x is None or eps_fx is None:
    sys.exit(1)
check("dielectric tensor", abs(eps[0, 0] - 13.4) < 0.5 and np.abs(eps - eps[0, 0] * np.eye(3)).max() < 1e-10,
      f"eps = {eps[0, 0]:.9f} (isotropic)")
d = max(np.abs(eps_fc - eps).max() / 5e-8, np.abs(zeu_fc - zeu).max() / 5e-8,
        np.abs(eps_fx - eps_x).max() / 1e-14, np.abs(zeu_fx - zeu_x).max() / 1e-14,
        np.abs(eps_x - eps).max() / 5e-13, np.abs(zeu_x - zeu).max() / 5e-13)
check("tensors in the files", d <= 1.0, f"worst difference / its print precision {d:.2f}")

# Lattice of the saved run (fcc, alat units) and the matrices of the text files.
at = np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]])  # rows = a1, a2, a3
bg = np.linalg.inv(at).T  # rows = b1, b2, b3, units 2 pi / alat
alat = 10.20
omega = abs(np.linalg.det(at)) * alat**3
tau = np.array([[0.0, 0.0, 0.0], [0.25, 0.25, 0.25]])  # rows = atoms, alat units

# The dipole-dipole part that realfold removed: the reciprocal-space Ewald sum with a Gaussian
# of width 4 (2 pi / alat)^2 cut where its exponent reaches 14, and the G = 0-centred self term
# that keeps it free of a uniform translation. Charge along k: c_a(j) = sum_i k_i Z*(i, j, a).
m = np.arange(-6, 7)
gvec = np.stack(np.meshgrid(m, m, m, indexing="ij"), axis=-1).reshape(-1, 3) @ bg
def dipole(qv):
    out = np.zeros((3, 3, nat, nat), complex)
    fac = 2.0 * 4.0 * np.pi / omega
    for kv, self_term in ((gvec, True), (gvec + qv, False)):
        dk = np.einsum("gi,ij,gj->g", kv, eps, kv)
        keep = (dk > 0) & (dk / 4.0 < 14.0)
        kv, w = kv[keep], fac * np.exp(-dk[keep] / 4.0) / dk[keep]
        c = np.einsum("gi,ija->gaj", kv, zeu)
        x = 2.0 * np.pi * np.einsum("gi,abi->gab", kv, tau[:, None, :] - tau[None, :, :])
        if self_term:
            s = np.einsum("g,gbj,gab->gaj", w, c, np.cos(x))
            for a in range(nat):
                out[:, :, a, a] -= np.einsum("gi,gj->ij", c[:, a], s[:, a])
        else:
            out += np.einsum("g,gai,gbj,gab->ijab", w, c, c, np.exp(1j * x))
    return out
worst, bare, nq = 0.0, 0.0, 0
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
        dip = dipole(q)
        back = dip.copy()
        for m1 in range(2):
            for m2 in range(2):
                for m3 in range(2):
                    r = m1 * at[0] + m2 * at[1] + m3 * at[2]
                    back += ct[m1, m2, m3] * np.exp(-2j * np.pi * q.dot(r))
        worst = max(worst, np.abs(back - phi).max())
        bare = max(bare, np.abs(back - dip - phi).max())
        nq += 1
check("inverse transform at every q", nq == 8 and worst < 1e-10, f"{nq} q points, max difference {worst:.2e}")
check("dipole part needed", bare > 1e-7, f"without it the max difference is {bare:.2e}")

viol = np.abs(ct.sum(axis=(0, 1, 2, 6))).max()
onsite = np.abs(ct[0, 0, 0]).max()
check("translational sum", viol < 1e-3 * onsite, f"{viol:.2e} (on-site {onsite:.3e})")
sys.exit(1 if bad else 0)
PY

# The sum rules the dispersion program applies to the file it reads.
"$mpiexec" -n 1 "$probe" si.fc < /dev/null > asr.out 2>&1 || fail "fc_asr_probe ended with status $?: $(tail -3 asr.out)"
cat asr.out
"$python" - <<'PY' || fail "sum rules on the force-constant file"
import sys
v = {}
for line in open("asr.out"):
    w = line.split()
    if w and w[0] in ("file", "simple", "crystal", "twice"):
        v[w[0]] = w[1:]
bad = 0
def check(label, ok):
    global bad
    if not ok:
        print(f"FAIL: {label}")
        bad += 1
if set(v) != {"file", "simple", "crystal", "twice"}:
    print("FAIL: probe output incomplete")
    sys.exit(1)
f = v["file"]
check("readfc: grid, atoms, charges", f[:5] == ["2", "2", "2", "2", "1"])
before = float(f[5])
check("a violation to remove", before > 1e-6)
for rule in ("simple", "crystal"):
    s, change, zs = float(v[rule][1]), float(v[rule][3]), float(v[rule][5])
    check(f"{rule}: sum over cells and atoms {s:.2e}", s < 1e-12)
    check(f"{rule}: charges sum {zs:.2e}", zs < 1e-12)
    if rule == "simple":
        check(f"simple: change {change:.3e} = violation {before:.3e}", abs(change - before) <= 1e-6 * before)
    else:
        check(f"crystal: change {change:.3e} <= violation {before:.3e}", 0 < change <= before * (1 + 1e-9))
check(f"simple twice = once ({v['twice'][0]})", float(v["twice"][0]) < 1e-14)
sys.exit(1 if bad else 0)
PY

if [ -n "$phondisp" ]; then
  printf "&input\n  flfrc = 'si.fc', flfrq = 'si.g.freq', flvec = 'si.g.modes'\n/\n1\n0.0 0.0 0.0\n" > pd_g.in
  "$mpiexec" -n 2 "$phondisp" -i pd_g.in < /dev/null > pd_g.out 2>&1 || fail "phondisp (Gamma) ended with status $?: $(tail -5 pd_g.out)"
  printf "&input\n  flfrc = 'si.fc', q_in_band_form = .true.\n/\n2\n gG 4\n X 1\n" > pd_path.in
  "$mpiexec" -n 2 "$phondisp" -i pd_path.in < /dev/null > pd_path.out 2>&1 || fail "phondisp (path) ended with status $?: $(tail -5 pd_path.out)"
  for f in phondisp.freq phondisp.freq.gp phondisp.modes si.g.freq si.g.modes; do
    [ -s $f ] || fail "phondisp: no $f"
  done
  [ ! -e phondisp.dos ] || fail "phondisp: a density-of-states file was written"
  [ ! -e phondisp.freq.rap ] || fail "phondisp: a .rap file from text force constants"
  printf "&input\n  flfrc = 'si.fc.xml', q_in_band_form = .true., flfrq = 'si.x.freq', flvec = ''\n/\n2\n gG 4\n X 1\n" > pd_xml.in
  "$mpiexec" -n 2 "$phondisp" -i pd_xml.in < /dev/null > pd_xml.out 2>&1 || fail "phondisp (XML) ended with status $?: $(tail -5 pd_xml.out)"
  sed '/<DIELECTRIC_PROPERTIES>/,/<\/DIELECTRIC_PROPERTIES>/d' si.fc.xml > si.nz.xml
  printf "&input\n  flfrc = 'si.nz.xml', q_in_band_form = .true., flfrq = 'si.nz.freq', flvec = ''\n/\n2\n gG 1\n X 1\n" > pd_nz.in
  "$mpiexec" -n 2 "$phondisp" -i pd_nz.in < /dev/null > pd_nz.out 2>&1 || fail "phondisp (XML, no Z*) ended with status $?: $(tail -5 pd_nz.out)"
  "$python" - <<'PY' || fail "phondisp on XML force constants"
import re, sys
bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1

def freq_file(path):
    t = open(path).read().split("/", 1)[1].split()
    n = len(t) // 9
    return [[float(x) for x in t[9 * k:9 * k + 3]] for k in range(n)], \
           [[float(x) for x in t[9 * k + 3:9 * k + 9]] for k in range(n)]

def rap_file(path):
    lines = open(path).read().splitlines()
    head = lines[0]
    out = []
    for k in range(1, len(lines), 2):
        f = lines[k].split()
        out.append(([float(x) for x in f[:3]], f[3], [int(x) for x in lines[k + 1].split()]))
    return head, out

qt, wt = freq_file("phondisp.freq")
qx, wx = freq_file("si.x.freq")
d = max(abs(a - b) for u, v in zip(wt, wx) for a, b in zip(u, v)) if len(wx) == len(wt) == 5 else 1e9
# The frequency files print four decimals: one unit of the last may differ.
check("XML and text frequencies", d < 1.5e-4, f"{len(wx)} points, max difference {d:.2e} cm-1")
head, rap = rap_file("si.x.freq.rap")
check("rap header", head == " &plot_rap nbnd_rap=   6, nks_rap=   5 /", head)
check("rap points", len(rap) == 5 and all(max(abs(a - b) for a, b in zip(r[0], q)) < 1e-6 for r, q in zip(rap, qx)), f"{len(rap)}")
check("Gamma with the LO-TO flag stays -1", rap[0][2] == [-1] * 6, f"{rap[0][2]}")
check("the line and X are labelled", all(min(r[2]) >= 1 for r in rap[1:5]), f"{[r[2] for r in rap[1:5]]}")

# vibrax's Gamma labels: the modes of each "freq (i - j) = ... --> NAME" line.
groups = []
for line in open("ph_text.out"):
    m = re.match(r"\s*freq \(\s*(\d+) -\s*(\d+)\) =\s*(-?[0-9.]+)\s+\[cm-1\]\s+--> (\S+)", line)
    if m:
        groups.append((int(m.group(1)), int(m.group(2)), m.group(4)))
groups = groups[-2:]
check("vibrax labels at Gamma", [g[2] for g in groups] == ["T_1u", "T_2g"], f"{groups}")
head, rn = rap_file("si.nz.freq.rap")
g = rn[0][2] if rn else []
same = lambda a, b: len(set(g[a - 1:b])) == 1
# phondisp keeps the operations whose fractional translation fits its 6x6x6 grid: T_d, where
# both triplets are T_2.
ok = len(g) == 6 and len(groups) == 2 and all(same(a, b) for a, b, _ in groups) and g[0] == g[3] and min(g) >= 1
check("Gamma labels group the modes as vibrax's triplets, one T_2", ok, f"phondisp {g} vibrax {groups}")
check("X without Z* is labelled", len(rn) == 2 and min(rn[1][2]) >= 1, f"{rn}")
sys.exit(1 if bad else 0)
PY
  "$python" - <<'PY' || fail "phondisp against vibrax"
import re, sys
import numpy as np

bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1

def listing(path):
    """q and the [cm-1] values of each q of a mode listing."""
    out = []
    for line in open(path):
        if line.startswith(" q = "):
            out.append(([float(x) for x in line.split()[2:5]], []))
        m = re.search(r"=\s*(-?[0-9.]+) \[cm-1\]", line)
        if m and out:
            out[-1][1].append(float(m.group(1)))
    return out

def vibrax_freqs(path, q):
    lines = open(path).read().splitlines()
    for k, line in enumerate(lines):
        if line.startswith("     q = (") and np.allclose([float(x) for x in line.split()[3:6]], q):
            return [float(re.search(r"=\s*(-?[0-9.]+) \[cm-1\]", l).group(1))
                    for l in lines[k + 1:k + 12] if "[cm-1]" in l][:6]
    return None

gamma_v = vibrax_freqs("ph_text.out", [0, 0, 0])
x_v = vibrax_freqs("ph_text.out", [0, -1, 0])
check("vibrax frequencies found", gamma_v is not None and x_v is not None, f"{gamma_v} {x_v}")
if gamma_v is None or x_v is None:
    sys.exit(1)
g = listing("si.g.modes")
check("Gamma alone", len(g) == 1 and max(abs(a - b) for a, b in zip(g[0][1], gamma_v)) < 1e-4,
      f"phondisp {g[0][1] if g else None} vibrax {gamma_v}")
p = listing("phondisp.modes")
check("path of 5 points", len(p) == 5, f"{len(p)} q points")
freq = open("phondisp.freq").read().split()
qx = np.array([float(x) for x in freq[-6 - 3:-6]])
check("path ends at X", abs(np.linalg.norm(qx) - 1.0) < 1e-6 and abs(qx).max() > 1 - 1e-6, f"{qx}")
check("X", max(abs(a - b) for a, b in zip(p[-1][1], x_v)) < 1e-4, f"phondisp {p[-1][1]} vibrax {x_v}")

# The Gamma of the path: vibrax's Gamma matrix plus 4 pi e^2 (q.Z_a)(q.Z_b)/(q.eps.q)/omega along
# the direction to the next point, with the tensors of si.fc.
lines = open("si.fc").read().splitlines()
k = next(n for n, l in enumerate(lines) if l.strip() == "T") + 1
eps = np.array([[float(x) for x in lines[k + i].split()] for i in range(3)])
zeu = np.zeros((3, 3, 2))
for a in range(2):
    for i in range(3):
        zeu[i, :, a] = [float(x) for x in lines[k + 4 + 4 * a + i].split()]
dl = open("si.dyn1").read().splitlines()
k = next(n for n, l in enumerate(dl) if "Dynamical  Matrix in cartesian axes" in l) + 4
phi = np.zeros((6, 6), complex)
for a in range(2):
    for b in range(2):
        k += 1
        for i in range(3):
            v = [float(x) for x in dl[k].split()]
            k += 1
            for j in range(3):
                phi[3 * a + i, 3 * b + j] = complex(v[2 * j], v[2 * j + 1])
omega = abs(np.linalg.det(np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]]))) * 10.20**3
qd = -np.array(p[1][0]) / np.linalg.norm(p[1][0])
c = np.einsum("i,ija->aj", qd, zeu)
na = 4.0 * np.pi * 2.0 * np.einsum("ai,bj->aibj", c, c).reshape(6, 6) / (qd @ eps @ qd) / omega
mass = 28.0855 * 911.4442421322725
w = np.linalg.eigvalsh((phi + phi.conj().T) / 2 / mass + na / mass)
ref = np.sign(w) * np.sqrt(abs(w)) * 109737.31570111268
check("Gamma of the path with the LO-TO term", max(abs(a - b) for a, b in zip(p[0][1], ref)) < 1e-4,
      f"phondisp {p[0][1]} expected {list(np.round(ref, 6))}")
sys.exit(1 if bad else 0)
PY
  # The density of states of a 16x16x16 grid (crystal sum rule, 0.5 cm-1 steps) holds 3 nat
  # modes: its integral is 6 to 1e-3 of that, its energies run from min(0, lowest frequency) in
  # nint(range / deltae + 1.51) steps, and no value is negative.
  printf "&input\n  flfrc = 'si.fc', asr = 'crystal', dos = .true., nk1 = 16, nk2 = 16, nk3 = 16,\n  deltae = 0.5, fldos = 'si.dos', flfrq = 'si.dos.freq', flvec = ''\n/\n" > pd_dos.in
  "$mpiexec" -n 2 "$phondisp" -i pd_dos.in < /dev/null > pd_dos.out 2>&1 || fail "phondisp (dos) ended with status $?: $(tail -5 pd_dos.out)"
  "$python" - <<'PY' || fail "phondisp density of states"
import sys
import numpy as np
d = np.loadtxt("si.dos")
t = open("si.dos.freq").read().split("/", 1)[1].split()
w = np.array([float(x) for k in range(len(t) // 9) for x in t[9 * k + 3:9 * k + 9]])
lo, hi = min(0.0, w.min()), max(0.0, w.max())
bad = 0
n = int(np.floor((hi - lo) / 0.5 + 1.51 + 0.5))
integral = np.trapz(d[:, 1], d[:, 0])
for label, ok, detail in [
        ("145 irreducible points", len(w) == 145 * 6, f"{len(w) // 6}"),
        ("energies", len(d) == n and abs(d[0, 0] - lo) < 1e-3, f"{len(d)} from {d[0, 0]}, expected {n} from {lo}"),
        ("DOS >= 0", d[:, 1].min() >= 0.0, f"{d[:, 1].min()}"),
        ("integral 3 nat", abs(integral - 6.0) < 6e-3, f"{integral:.6f}")]:
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1
sys.exit(1 if bad else 0)
PY
  if [ -n "$harmfree" ]; then
    printf 'si.dos\n\n0\n100\n300\n1000\n-1\n' | "$harmfree" > hf.out 2>&1 || fail "harmfree on silicon's DOS ended with status $?: $(tail -5 hf.out)"
    "$python" - <<'PY' || fail "harmfree on silicon's density of states"
import sys
import numpy as np
# harmfree's own constants: cm^-1 per Ry of the zero-point energy (8065.5 x 13.6058), hc/k_B
# (cm K) and k_B (Ry per K).
ry_cm1, c2, k_ry = 8065.5 * 13.6058, 1.4388403602807343, 6.3333284334622e-06
d = np.loadtxt("si.dos")
e, g = d[:, 0], d[:, 1]
de = e[-1] - e[-2]
ep = np.maximum(e, 0.0)
bad = 0
rows = np.loadtxt("harmfree.out", ndmin=2)
if [r[0] for r in rows] != [0.0, 100.0, 300.0, 1000.0]:
    print("FAIL: harmfree.out temperatures", rows[:, 0]); sys.exit(1)
for t, f in rows:
    ref = de * np.sum(g * ep) / 2 / ry_cm1
    if t > 0:
        m = ep > 0
        ref += de * np.sum(g[m] * k_ry * t * np.log(-np.expm1(-c2 * ep[m] / t)))
    print(f"F({t:g} K) = {f:.10g} Ry, the sum over the file {ref:.10g}")
    if abs(f - ref) > 1e-6 * abs(ref):
        print("FAIL: harmfree against the sum"); bad += 1
sys.exit(1 if bad else 0)
PY
  fi
fi

finish "realfold after vibrax: all checks passed"
