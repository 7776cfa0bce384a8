#!/usr/bin/env bash
# vibrapass and vibrastep on diamond silicon: vibrax on a 2x2x2 q grid (text files, the Gamma
# file with the dielectric tensor and the charges), as for realfold's test.
# - vibrapass (2 processes, so the namelist must reach both) prints its banner, the complete
#   grid and the imaginary-part check; its flfrc holds the constants of the transform, before the
#   sum rule, without header or grid line: the blocks of realfold's file (same zasr) byte for byte,
#   with zasr = 'no' and with zasr = 'simple';
# - fileout passes xmllint; ElementTree finds HAMILTONIAN, DATA (dimwann, nkpts, nk, nrtot, nr,
#   have_overlap, fermi_energy), IVR, WR, VR.1 and VR.2 of dim x dim with zero imaginary parts;
#   the blocks equal the layer built here from realfold's constants with the simple sum rule
#   imposed here (1e-6 relative) and obey the acoustic sum rule; idir = 2 gives nr = 1 2 1 and
#   IVR (0 0 0, 0 1 0);
# - vibrastep on header.txt of stepwise (the saved run) followed by the grid line and those
#   constants in the finiforce layout gives the same VR blocks (1e-6), and so it does on the
#   header of an ibrav-0 run (lattice-vector lines) and on realfold's header (the flag T and the
#   charges); a missing file, another grid or another nat are refused, no file created;
# - chains of 1x1x4 and 1x1x6 cells written by python: hand-built blocks and the folded
#   dispersion of the L-cell layer (vibrastep, idir = 3), also from a first line of ntyp and
#   nat alone;
# - a2F: linewidth files made here from known real-space matrices come back in a2Fphondisp
#   (1e-9);
# - the grid errors: a q point off the grid, a grid point twice, a missing point, the Gamma
#   file not first (dynamical matrices), a point twice and a missing point (linewidth files);
#   a bad namelist, no fileout.
# Usage: check_vibrapass.sh MPIEXEC BIN_DIR PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 bin=$2 python=$3 example=$4
make_work vibrapass
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

si_scf_input si.scf.in 12.0 "4 4 4 1 1 1" "" "nr1 = 16, nr2 = 16, nr3 = 16"
"$mpiexec" -n 1 "$bin/tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"
printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './out', fildyn = 'si.dyn', tr2_ph = 1.0d-16,\n  ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2\n/\n" > ph.in
"$mpiexec" -n 2 "$bin/vibrax" -i ph.in < /dev/null > ph.out 2>&1 || fail "vibrax ended with status $?: $(tail -4 ph.out)"
printf "&input\n  fildyn = 'si.dyn', flfrc = 'si.fc'\n/\n" > rf.in
"$mpiexec" -n 1 "$bin/realfold" -i rf.in < /dev/null > rf.out 2>&1 || fail "realfold ended with status $?"
# zasr also corrects the charges before the dipole part is removed: realfold with the same rule.
printf "&input\n  fildyn = 'si.dyn', flfrc = 'si_simple.fc', zasr = 'simple'\n/\n" > rf_simple.in
"$mpiexec" -n 1 "$bin/realfold" -i rf_simple.in < /dev/null > rf_simple.out 2>&1 || fail "realfold (simple) ended with status $?"

# vibrapass: NP INPUT_NAME NAMELIST_BODY [LINES AFTER THE NAMELIST]; sets $status.
vibrapass() {
  printf "&input\n%s\n/\n%s" "$3" "${4-}" > "$2.in"
  "$mpiexec" -n "$1" "$bin/vibrapass" -i "$2.in" < /dev/null > "$2.out" 2>&1
  status=$?
}
vibrapass 2 vp_simple "  fildyn = 'si.dyn', flfrc = 'vp_simple.fc', zasr = 'simple', nona = .false.,
  idir = 1, fileout = 'vp_x.xml   '"
[ $status -eq 0 ] || fail "vibrapass (simple) status $status: $(tail -5 vp_simple.out)"
grep -qF "REALFOLD" vp_simple.out || fail "vibrapass: no banner REALFOLD"
grep -qxF "      q-space grid ok, #points =    8" vp_simple.out || fail "vibrapass: no complete grid"
grep -qxF "      fft-check success (sum of imaginary terms < 10^-12)" vp_simple.out || fail "vibrapass: imaginary parts"
[ -f vp_x.xml ] || fail "vibrapass: fileout with its trailing blanks not written as vp_x.xml"
vibrapass 1 vp_no "  fildyn = 'si.dyn', flfrc = 'vp_no.fc', nona = .false., fileout = 'vp_no.xml'"
[ $status -eq 0 ] || fail "vibrapass (no) status $status"
# realfold's file after its header and grid line (the lines up to "F" or the charges, then one).
fc_blocks() { awk 'body {print; next} /^ *[FT] *$/ {f = 1; next} f && NF == 3 && $1 ~ /^[0-9]+$/ {body = 1}' "$1"; }
[ -s vp_no.fc ] && fc_blocks si.fc | cmp -s - vp_no.fc ||
  fail "vibrapass with zasr = 'no': flfrc is not the blocks of realfold's file"
fc_blocks si_simple.fc | cmp -s - vp_simple.fc ||
  fail "vibrapass with zasr = 'simple': flfrc is not the blocks of realfold's file (before the sum rule)"
vibrapass 2 vp_y "  fildyn = 'si.dyn', flfrc = 'vp_y.fc', zasr = 'simple', nona = .false., idir = 2,
  onedim = .true., fileout = 'vp_y.xml'"
[ $status -eq 0 ] || fail "vibrapass (idir 2) status $status: $(tail -5 vp_y.out)"

# vibrastep on header.txt + the same force constants in finiforce's layout.
cat > sw.in <<IN
&inputfd
  fd_prefix = 'si', fd_outdir = './out', fd_outfile = 'disp', fd_outfile_dir = 'disp',
  nrx1 = 2, nrx2 = 2, nrx3 = 2, de = 0.01
/
&verbatim
  control = "prefix = 'disp', pseudo_dir = '../', outdir = './tmp'",
  system2 = "input_dft = 'PZ'", electrons = "conv_thr = 1d-8",
  kpoints = "K_POINTS automatic*1 1 1 0 0 0"
/
IN
mkdir -p disp
"$mpiexec" -n 1 "$bin/stepwise" -i sw.in < /dev/null > sw.out 2>&1 || fail "stepwise status $?: $(tail -3 sw.out)"
header=$(find . -name header.txt | head -1)
[ -n "$header" ] || fail "stepwise: no header.txt"
# The constants of vibrapass's blocks: realfold's (zasr = 'simple' corrects the charges as in
# vibrapass) with the simple sum rule, the violation of each (i, j, a) moved onto the on-site
# term; step.fc after header.txt and the grid line, step_t.fc after realfold's own header.
"$python" - "$header" <<'PY' || fail "building the finiforce files"
import sys
import numpy as np
lines = open("si_simple.fc").read().splitlines()
ntyp, nat, ibrav = (int(x) for x in lines[0].split()[:3])
k = 1 + (3 if ibrav == 0 else 0) + ntyp + nat
k += 1 + (3 + 4 * nat if lines[k].strip().upper().startswith("T") else 0)
head, nr = lines[:k + 1], [int(x) for x in lines[k].split()]
c, k = np.zeros((nr[0], nr[1], nr[2], 3, 3, nat, nat)), k + 1
for _ in range(9 * nat * nat):
    i, j, a, b = (int(x) for x in lines[k].split())
    k += 1
    for _ in range(nr[0] * nr[1] * nr[2]):
        m1, m2, m3, v = lines[k].split()
        k += 1
        c[int(m1) - 1, int(m2) - 1, int(m3) - 1, i - 1, j - 1, a - 1, b - 1] = float(v)
ref = c.copy()
for a in range(nat):
    ref[0, 0, 0, :, :, a, a] -= c[:, :, :, :, :, a, :].sum(axis=(0, 1, 2, 5))
body = []
for i in range(3):
    for j in range(3):
        for a in range(nat):
            for b in range(nat):
                body.append(f"{i + 1:4d}{j + 1:4d}{a + 1:4d}{b + 1:4d}")
                for m3 in range(nr[2]):
                    for m2 in range(nr[1]):
                        for m1 in range(nr[0]):
                            body.append(f"{m1 + 1:4d}{m2 + 1:4d}{m3 + 1:4d}  {ref[m1, m2, m3, i, j, a, b]:18.11E}")
open("step.fc", "w").write(open(sys.argv[1]).read() + head[-1] + "\n" + "\n".join(body) + "\n")
open("step_t.fc", "w").write("\n".join(head + body) + "\n")
PY
# vibrastep: NP INPUT_NAME NAMELIST_BODY; sets $status.
vibrastep() {
  printf "&input\n%s\n/\n" "$3" > "$2.in"
  "$mpiexec" -n "$1" "$bin/vibrastep" -i "$2.in" < /dev/null > "$2.out" 2>&1
  status=$?
}
vibrastep 2 vs "  file_ifc = 'step', fileout = 'vs_x.xml', nr1 = 2, nr2 = 2, nr3 = 2, nat = 2,
  amass(1) = 25598.36726240594, idir = 1, zasr = 'crystal', nona = .false., la2f = .true."
[ $status -eq 0 ] || fail "vibrastep status $status: $(tail -5 vs.out)"
grep -qF "REALFOLD" vs.out || fail "vibrastep: no banner REALFOLD"
vibrastep 1 vs_missing "  file_ifc = 'absent', fileout = 'vs_m.xml', nr1 = 2, nr2 = 2, nr3 = 2, nat = 2, amass(1) = 25598.36726240594"
[ $status -eq 1 ] && grep -qF "absent.fc missing" vs_missing.out || fail "vibrastep (missing file): status $status"
[ ! -e absent.fc ] || fail "vibrastep created the missing file"
vibrastep 1 vs_grid "  file_ifc = 'step', fileout = 'vs_g.xml', nr1 = 4, nr2 = 2, nr3 = 2, nat = 2, amass(1) = 25598.36726240594"
[ $status -eq 1 ] && grep -qF "grid of the file differs" vs_grid.out || fail "vibrastep (grid): status $status"
vibrastep 1 vs_nat "  file_ifc = 'step', fileout = 'vs_n.xml', nr1 = 2, nr2 = 2, nr3 = 2, nat = 3, amass(1) = 25598.36726240594"
[ $status -eq 1 ] && grep -qF "nat of the file differs" vs_nat.out || fail "vibrastep (nat): status $status"
[ ! -e vs_g.xml ] && [ ! -e vs_n.xml ] || fail "vibrastep wrote a file after an error"

# vibrastep after realfold's header (Bravais index 2, the flag T, the dielectric tensor and the
# charges before the grid line) and after the header of an ibrav-0 run (lattice-vector lines).
vibrastep 1 vs_t "  file_ifc = 'step_t', fileout = 'vs_t.xml', nr1 = 2, nr2 = 2, nr3 = 2, nat = 2, amass(1) = 25598.36726240594"
[ $status -eq 0 ] || fail "vibrastep (charges in the header) status $status: $(tail -5 vs_t.out)"
sed -e "s/ibrav = 2/ibrav = 0/" -e "s/4 4 4 1 1 1/1 1 1 0 0 0/" -e "s/conv_thr = 1.0d-12/conv_thr = 1.0d-6/" \
  -e "s|outdir = './out'|outdir = './out0'|" si.scf.in > si0.scf.in
printf "CELL_PARAMETERS alat\n -0.5 0.0 0.5\n 0.0 0.5 0.5\n -0.5 0.5 0.0\n" >> si0.scf.in
"$mpiexec" -n 1 "$bin/tarvel" -i si0.scf.in < /dev/null > si0.scf.out 2>&1 || fail "tarvel (ibrav 0) status $?"
sed -e "s|fd_outdir = './out'|fd_outdir = './out0'|" -e "s|fd_outfile_dir = 'disp'|fd_outfile_dir = 'disp0'|" sw.in > sw0.in
mkdir -p disp0
"$mpiexec" -n 1 "$bin/stepwise" -i sw0.in < /dev/null > sw0.out 2>&1 || fail "stepwise (ibrav 0) status $?"
if [ -f disp0/header.txt ]; then
  [ "$(head -1 disp0/header.txt | awk '{print $3}')" = 0 ] || fail "stepwise (ibrav 0): header of Bravais index $(head -1 disp0/header.txt | awk '{print $3}')"
  { cat disp0/header.txt; tail -n +"$(($(wc -l < "$header") + 1))" step.fc; } > step0.fc
else
  fail "stepwise (ibrav 0): no disp0/header.txt"
fi
vibrastep 2 vs_0 "  file_ifc = 'step0', fileout = 'vs_0.xml', nr1 = 2, nr2 = 2, nr3 = 2, nat = 2, amass(1) = 25598.36726240594"
[ $status -eq 0 ] || fail "vibrastep (ibrav 0) status $status: $(tail -5 vs_0.out)"
for f in vs_t.xml vs_0.xml; do
  sed -n '/<RHAM>/,/<\/RHAM>/p' vs_x.xml > a.rham
  sed -n '/<RHAM>/,/<\/RHAM>/p' "$f" > b.rham
  [ -s a.rham ] && cmp -s a.rham b.rham || fail "vibrastep: $f holds other blocks than vs_x.xml"
done

# Errors of the grid and of the input (the file names after the namelist).
list="2 2 2
"
err_case() { # NAME MESSAGE NAMELIST_BODY LINES
  vibrapass 1 "$1" "$3" "${4-}"
  [ $status -eq 1 ] || fail "$1: status $status, not 1"
  grep -qF -- "$2" "$1.out" || fail "$1: no message '$2': $(tail -3 "$1.out")"
}
nl="  fildyn = 'nolist', flfrc = 'e.fc', fileout = 'e.xml'"
err_case e_offgrid " q not allowed" "$nl" "3 3 3
3
si.dyn1
si.dyn2
si.dyn3
"
err_case e_twice " nc already filled: wrong q grid or wrong nr" "$nl" "${list}4
si.dyn1
si.dyn2
si.dyn2
si.dyn3
"
err_case e_missing " missing q-point(s)!" "$nl" "${list}2
si.dyn1
si.dyn2
"
err_case e_order "file with dyn.mat. at q=0 should be first of the list" "$nl" "${list}3
si.dyn2
si.dyn1
si.dyn3
"
err_case e_namelist "error reading input namelist" "  fildyn = 'si.dyn', flfrc = 'e.fc', bogus = 1"
err_case e_fileout " bad fileout" "  fildyn = 'si.dyn', flfrc = 'e.fc'"
[ ! -e e.fc ] && [ ! -e e.xml ] || fail "vibrapass wrote files in a failed run"

# a2F: linewidth matrices of known real-space matrices C(R) (their own for each broadening),
# one record per star file, come back from the transform in a2Fphondisp.61..70.
mkdir -p elph_dir
"$python" - <<'PY' || fail "writing the linewidth files"
import numpy as np
at = np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]])
bg = np.linalg.inv(at).T
nat, nr = 2, 2
rng = np.random.default_rng(5)
grid = [(m1, m2, m3) for m3 in range(nr) for m2 in range(nr) for m1 in range(nr)]
stars = [grid[:1], grid[1:5], grid[5:]]
for isig in range(1, 11):
    c = rng.standard_normal((nr, nr, nr, 3, 3, nat, nat))
    # C(R)_{ij,ab} = C(-R)_{ji,ba}: Hermitian matrices in q, real C(R).
    cm = c[(-np.arange(nr)) % nr][:, (-np.arange(nr)) % nr][:, :, (-np.arange(nr)) % nr]
    c = 0.5 * (c + np.transpose(cm, (0, 1, 2, 4, 3, 6, 5)))
    np.save(f"elph_dir/c{60 + isig}.npy", c)
    for ifile, star in enumerate(stars, start=1):
        with open(f"elph_dir/a2Fgrid.{50 + isig}.{ifile}", "w") as f:
            f.write(f"{0.005 * isig:.6f} 0.5 1.25\n{len(star)}\n")
            for m in star:
                q = (np.array(m) / nr) @ bg
                g = np.zeros((3, 3, nat, nat), complex)
                for r in grid:
                    R = np.array(r) @ at
                    g += c[r] * np.exp(-2j * np.pi * q @ R)
                f.write("\n\n\n" + " " * 11 + "".join(f"{x:14.9f}" for x in q) + "\n\n")
                for a in range(nat):
                    for b in range(nat):
                        f.write(f"{a + 1} {b + 1}\n")
                        for i in range(3):
                            f.write(" ".join(f"{g[i, j, a, b].real:.17e} {g[i, j, a, b].imag:.17e}" for j in range(3)) + "\n")
PY
vibrapass 2 vp_a2f "  fildyn = 'si.dyn', flfrc = 'vp_a2f.fc', fileout = 'vp_a2f.xml', la2f = .true."
[ $status -eq 0 ] || fail "vibrapass (la2f) status $status: $(tail -5 vp_a2f.out)"
"$python" - <<'PY' || fail "a2Fphondisp round trip"
import numpy as np
worst = 0.0
for u in range(61, 71):
    c = np.load(f"elph_dir/c{u}.npy")
    lines = open(f"elph_dir/a2Fphondisp.{u}").read().splitlines()
    nr = [int(x) for x in lines[1].split()]
    k, got = 2, np.zeros(c.shape)
    for _ in range(9 * 4):
        i, j, a, b = (int(x) for x in lines[k].split())
        k += 1
        for _ in range(8):
            m1, m2, m3, v = lines[k].split()
            k += 1
            got[int(m1) - 1, int(m2) - 1, int(m3) - 1, i - 1, j - 1, a - 1, b - 1] = float(v)
    worst = max(worst, np.abs(got - c).max())
print(f"a2Fphondisp against C(R): {worst:.1e}")
raise SystemExit(0 if worst < 1e-9 else 1)
PY
# A linewidth record that lists a grid point twice, and one that leaves a point out.
cp -r elph_dir elph_good
"$python" - <<'PY'
lines = open("elph_dir/a2Fgrid.51.3").read().splitlines()
block = len(lines[2:]) // 3
open("elph_dir/a2Fgrid.51.3", "w").write("\n".join(lines[:1] + ["3"] + lines[2:2 + block] * 2 + lines[2 + block:2 + 2 * block]) + "\n")
PY
vibrapass 1 e_a2f_twice "  fildyn = 'si.dyn', flfrc = 'e.fc', fileout = 'e2.xml', la2f = .true."
[ $status -eq 1 ] && grep -qF " nc already filled: wrong q grid or wrong nr" e_a2f_twice.out || fail "a2F point twice: status $status"
grep -qF "Error in routine init (1)" e_a2f_twice.out || fail "a2F point twice: not routine init"
rm -rf elph_dir && cp -r elph_good elph_dir
"$python" - <<'PY'
lines = open("elph_dir/a2Fgrid.51.3").read().splitlines()
block = len(lines[2:]) // 3
open("elph_dir/a2Fgrid.51.3", "w").write("\n".join(lines[:1] + ["2"] + lines[2:2 + 2 * block]) + "\n")
PY
vibrapass 1 e_a2f_missing "  fildyn = 'si.dyn', flfrc = 'e.fc', fileout = 'e3.xml', la2f = .true."
[ $status -eq 1 ] && grep -qF " missing q-point(s)!" e_a2f_missing.out || fail "a2F point missing: status $status"
grep -qF "Error in routine init (1)" e_a2f_missing.out || fail "a2F point missing: not routine init"

# Chains of one atom per cell with nearest-neighbour springs K (python writes the force
# constants, 1x1x4 and 1x1x6 grids, idir = 3): the blocks are the hand-built ones and the
# longitudinal bands of H00 + H01 e^{i theta} + H01^T e^{-i theta} are the chain's dispersion
# folded into the L-cell layer, (4 K f) sin^2((theta + 2 pi j) / 2L), j = 0..L-1 (1e-6: the file
# prints seven digits; tests/postproc/forceconst/test_transport_blocks.cpp checks 1e-7 and 1e-8).
for n in 4 6; do
  "$python" - $n <<'PY' || fail "writing the chain of $n"
import sys
n, k, kt = int(sys.argv[1]), 0.37, 0.2
with open(f"chain{n}.fc", "w") as f:
    f.write(f"  1    1  6 10.0000000  0.0000000  {n:.7f}  0.0000000  0.0000000  0.0000000\n")
    f.write("  1  'X'  1822.888\n    1    1    0.0000000000    0.0000000000    0.0000000000\n F\n")
    f.write(f"   1   1{n:4d}\n")
    for i in range(1, 4):
        for j in range(1, 4):
            f.write(f"{i:4d}{j:4d}   1   1\n")
            for m in range(1, n + 1):
                v = 0.0
                if i == j:
                    s = k if i == 3 else k * kt
                    v = 2 * s if m == 1 else (-s if m in (2, n) else 0.0)
                f.write(f"   1   1{m:4d}  {v:18.11E}\n")
PY
  vibrastep 1 vs_chain$n "  file_ifc = 'chain$n', fileout = 'chain$n.xml', nr1 = 1, nr2 = 1, nr3 = $n, nat = 1,
  amass(1) = 1822.888484264545, idir = 3"
  [ $status -eq 0 ] || fail "vibrastep (chain of $n) status $status: $(tail -5 vs_chain$n.out)"
done
# A first line of ntyp and nat alone reads the same chain.
sed '1s/.*/  1    1/' chain4.fc > chain4s.fc
vibrastep 1 vs_chain4s "  file_ifc = 'chain4s', fileout = 'chain4s.xml', nr1 = 1, nr2 = 1, nr3 = 4, nat = 1,
  amass(1) = 1822.888484264545, idir = 3"
[ $status -eq 0 ] || fail "vibrastep (ntyp and nat alone) status $status: $(tail -5 vs_chain4s.out)"
"$python" - <<'PY' || fail "chain blocks"
import xml.etree.ElementTree as ET
import numpy as np
bad = 0
k, kt, m = 0.37, 0.2, 2.0 * 911.4442421322725
f = 911.3672539656402 / m
for name, n in (("chain4", 4), ("chain6", 6), ("chain4s", 4)):
    h = ET.parse(f"{name}.xml").getroot().find("HAMILTONIAN")
    dim = int(h.find("DATA").attrib["dimwann"])
    L = n // 2 + 1
    vr = []
    for idx in (1, 2):
        v = np.array([float(x) for x in h.find("RHAM").find(f"VR.{idx}").text.replace(",", " ").split()])
        vr.append(v.reshape((dim * dim, 2))[:, 0].reshape((dim, dim), order="F"))
    h00 = np.zeros((dim, dim))
    h01 = np.zeros((dim, dim))
    for c in range(3):
        s = (k if c == 2 else k * kt) * f
        for p in range(L):
            h00[3 * p + c, 3 * p + c] = 2 * s
            if p + 1 < L:
                h00[3 * p + c, 3 * (p + 1) + c] = h00[3 * (p + 1) + c, 3 * p + c] = -s
        h01[3 * (L - 1) + c, c] = -s
    d = max(np.abs(vr[0] - h00).max(), np.abs(vr[1] - h01).max()) / (2 * k * f)
    ok = dim == 3 * L and d < 1e-6
    worst = 0.0
    for theta in (0.0, 0.4, 1.3, 2.2, np.pi):
        e = np.exp(1j * theta)
        hk = vr[0] + vr[1] * e + vr[1].T * np.conj(e)
        zz = hk[2::3, 2::3]
        w = np.sort(np.linalg.eigvalsh(zz)) / (4 * k * f)
        want = np.sort([np.sin((theta + 2 * np.pi * j) / (2 * L)) ** 2 for j in range(L)])
        worst = max(worst, np.abs(w - want).max())
        if theta == 0.0:
            worst = max(worst, abs(w[0]))
    ok = ok and worst < 1e-6
    print(f"{name}: layer of {L} cells, blocks {d:.1e}, bands {worst:.1e} (the file prints 7 digits)")
    if not ok:
        print(f"FAIL: {name}")
        bad += 1
raise SystemExit(1 if bad else 0)
PY

for f in vp_x.xml vp_y.xml vs_x.xml; do
  xmllint --noout "$f" || fail "xmllint refuses $f"
done

"$python" - <<'PY' || fail "file checks"
import sys
import xml.etree.ElementTree as ET
import numpy as np

bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1

def fc_text(path):
    lines = open(path).read().splitlines()
    ntyp, nat, ibrav = (int(x) for x in lines[0].split()[:3])
    mass = [float(lines[1 + (3 if ibrav == 0 else 0) + t].split()[-1]) for t in range(ntyp)]
    k = 1 + (3 if ibrav == 0 else 0) + ntyp + nat
    k += 1 + (3 + 4 * nat if lines[k].strip().upper().startswith("T") else 0)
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
    return nr, nat, mass, c

def ham(path):
    root = ET.parse(path).getroot()
    h = root.find("HAMILTONIAN")
    d = h.find("DATA").attrib
    dim = int(d["dimwann"])
    ivr = np.array([int(x) for x in h.find("IVR").text.split()]).reshape((2, 3))
    vr = []
    for k in (1, 2):
        v = np.array([float(x.replace("D", "E")) for x in
                      h.find("RHAM").find(f"VR.{k}").text.replace(",", " ").replace("(", " ").replace(")", " ").split()])
        v = v.reshape((dim * dim, 2))
        vr.append((v[:, 0].reshape((dim, dim), order="F"), v[:, 1]))
    return d, ivr, vr, float(h.find("WR").text.split()[0])

nr, nat, mass, cs = fc_text("step_t.fc")
check("constants of the blocks obey the sum rule", np.abs(cs.sum(axis=(0, 1, 2, 6))).max() < 1e-9,
      f"{np.abs(cs.sum(axis=(0, 1, 2, 6))).max():.1e}")

def layer(c, idir, mass):
    n = nr[idir - 1]
    L = n // 2 + 1
    ax = [0, 1, 2]
    ax.remove(idir - 1)
    ch = np.moveaxis(c.sum(axis=tuple(ax)), 0, -1)  # (3, 3, nat, nat, n)
    far = n // 2
    copy = ch[..., far].copy()
    ch -= copy[..., None]
    moved = n * copy
    if n % 2 == 1:
        moved += ch[..., n - far]
    for a in range(nat):
        ch[:, :, a, a, 0] += moved[:, :, a, :].sum(axis=2)
    nd = 3 * nat
    B = np.zeros((nd, nd, L))
    for a in range(nat):
        for b in range(nat):
            B[3 * a:3 * a + 3, 3 * b:3 * b + 3, :] = ch[:, :, a, b, :L] * 911.3672539656402 / np.sqrt(mass[0] * mass[0])
    h00 = np.zeros((nd * L, nd * L))
    h01 = np.zeros((nd * L, nd * L))
    for I in range(L):
        for J in range(I, L):
            h00[nd * I:nd * I + nd, nd * J:nd * J + nd] = B[:, :, J - I]
    h00 = np.triu(h00) + np.triu(h00, 1).T
    for I in range(1, L):
        for J in range(I):
            h01[nd * I:nd * I + nd, nd * J:nd * J + nd] = B[:, :, L - I + J]
    return h00, h01

results = {}
for name, idir in (("vp_x.xml", 1), ("vp_y.xml", 2), ("vs_x.xml", 1)):
    d, ivr, vr, wr = ham(name)
    results[name] = vr
    want_nr = {1: "2 1 1", 2: "1 2 1"}[idir]
    check(f"{name} DATA", d["dimwann"] == "12" and d["nkpts"] == "1" and d["nk"].split() == ["1", "1", "1"]
          and d["nrtot"] == "2" and " ".join(d["nr"].split()) == want_nr and d["have_overlap"] == "F"
          and float(d["fermi_energy"]) == 0.0, str(d))
    e = np.zeros((2, 3), int)
    e[1, idir - 1] = 1
    check(f"{name} IVR and WR", (ivr == e).all() and wr == 1.0, f"{ivr.tolist()} {wr}")
    check(f"{name} imaginary parts", all(np.all(im == 0.0) for _, im in vr), "all zero")
    h00, h01 = layer(cs, idir, mass)
    scale = np.abs(h00).max()
    dd = max(np.abs(vr[0][0] - h00).max(), np.abs(vr[1][0] - h01).max()) / scale
    check(f"{name} blocks against the layer built here", dd < 1e-6, f"{dd:.1e} of {scale:.3e}")
    w = np.linalg.eigvalsh(vr[0][0] + vr[1][0] + vr[1][0].T)
    check(f"{name} acoustic sum rule", abs(w).min() < 1e-6 * abs(w).max(), f"smallest |w| {abs(w).min():.2e}")
dd = max(np.abs(results["vp_x.xml"][k][0] - results["vs_x.xml"][k][0]).max() for k in (0, 1))
dd /= np.abs(results["vp_x.xml"][0][0]).max()
check("vibrastep against vibrapass", dd < 1e-6, f"{dd:.1e}")
sys.exit(1 if bad else 0)
PY
finish
