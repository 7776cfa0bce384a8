#!/usr/bin/env bash
# layermean on tarvel runs of two H2 layers in a cubic box with vacuum (GTH hydrogen, LDA, two
# k points), one molecule across z = 0 (its second atom given at z = -0.0129 alat, below the first: an atom
# given at 0.9871 would open a layer of its own), the same cell given as ibrav 1, 6 and 0:
#   slab: tmp.pp's header is read by read_io_header; two layers (the molecule across z = 0 is
#     one layer); for every state the layer charges sum to 1 and the planar average integrates
#     to 1 over the cell height (1e-8); the three forms of the cell give the same file apart
#     from the header's lattice lines; two pools give the file of one.
#   ultrasoft: bulk silicon in its 4-atom tetragonal cell with the analytic ultrasoft species:
#     4 layers, and the planar averages with their augmentation charge still integrate to 1 for
#     every state (1e-8), on one process and on two pools.
#   errors: a bad namelist, a gamma-only run.
# Usage: check_layermean.sh CASE MPIEXEC TARVEL LAYERMEAN HEADER_PROBE PYTHON [WRITE_TEST_SPECIES]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 layermean=$4 probe=$5 python=$6 writer=${7:-}
check_label=$case_name
make_work layermean
cd "$work" || exit 1

cp "$test_data/H.gth" H.gth

# input PREFIX IBRAV_LINES [CELL_CARD] [KPOINTS]
input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out/', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  $2, nat = 4, ntyp = 1, ecutwfc = 14.0, nbnd = 4
  input_dft = 'PZ', occupations = 'smearing', smearing = 'gaussian', degauss = 0.02
/
&ELECTRONS
  conv_thr = 1.0d-9, mixing_beta = 0.5
/
ATOMIC_SPECIES
  H 1.008 H.gth
ATOMIC_POSITIONS alat
  H  0.000  0.000  0.0129
  H  0.0966 0.000 -0.0129
  H  0.500  0.500  0.500
  H  0.600  0.500  0.500
${4:-K_POINTS automatic
  2 1 1 0 0 0}
${3:-}
IN
}
scf() { # PREFIX
  "$mpiexec" -n 2 "$tarvel" -i "$1.in" > "$1.scf.out" 2>&1 \
    || { fail "tarvel $1 failed: $(grep -m1 -A1 'Error in routine' "$1.scf.out")"; return 1; }
}
layer() { # PREFIX FILE NP [options]
  local p=$1 f=$2 np=$3
  shift 3
  printf "&inputpp\n  outdir = './out/', prefix = '%s', filplot = '%s'\n/\n" "$p" "$f" > "$p.lm.in"
  "$mpiexec" -n "$np" "$layermean" "$@" -i "$p.lm.in" > "$p.$f.out" 2>&1
}

case $case_name in
slab)
  input h1 "ibrav = 1, celldm(1) = 14.0"
  input h6 "ibrav = 6, celldm(1) = 14.0, celldm(3) = 1.0"
  input h0 "ibrav = 0, celldm(1) = 14.0" "CELL_PARAMETERS alat
  1.0 0.0 0.0
  0.0 1.0 0.0
  0.0 0.0 1.0"
  for p in h1 h6 h0; do scf $p || exit 1; done
  layer h1 tmp.pp 2 || fail "layermean h1 failed: $(grep -m1 -A1 'Error in routine' h1.tmp.pp.out)"
  [ -f tmp.pp ] || { fail "no tmp.pp"; exit 1; }
  layer h6 h6.pp 1 || fail "layermean h6 failed"
  layer h0 h0.pp 2 -nk 2 || fail "layermean h0 (2 pools) failed: $(grep -m1 -A1 'Error in routine' h0.h0.pp.out)"
  layer h1 h1pools.pp 2 -nk 2 || fail "layermean h1 (2 pools) failed"
  grep -q "Program LAYERMEAN" h1.tmp.pp.out || fail "no start banner"
  "$probe" tmp.pp > header.txt 2>&1 || fail "read_io_header refused tmp.pp: $(cat header.txt)"
  grep -q "^HEADER counts 4 1$" header.txt || fail "header counts: $(grep counts header.txt)"
  grep -q "^HEADER ibrav 1$" header.txt || fail "header ibrav"
  grep -q "^HEADER cutoffs .* 9$" header.txt || fail "header plot number is not 9"
  sed -n 's/.*number of k points= *\([0-9]*\).*/\1/p' h1.scf.out > nks.txt
  "$python" - tmp.pp h6.pp h0.pp h1pools.pp <<'PY' || fail "file contents"
import sys
import numpy as np

def parse(name):
    lines = open(name).read().split("\n")
    nr = [int(v) for v in lines[1].split()]
    nr3, nat, ntyp = nr[5], nr[6], nr[7]
    ibrav = int(lines[2][:6])
    i = 3 + (3 if ibrav == 0 else 0)
    header_lattice = lines[2:i]
    i += 1 + ntyp + nat
    nlay, nks, nbnd = (int(v) for v in lines[i].split())
    i += 1
    states = []
    for _ in range(nks * nbnd):
        kline = lines[i].split()
        i += 1
        nq = (nlay + 3) // 4
        q = [float(v) for l in lines[i:i + nq] for v in l.split()]
        i += nq
        pl = np.array([[float(v) for v in l.split()] for l in lines[i:i + nr3]])
        i += nr3
        states.append((kline, np.array(q), pl))
    rest = lines[:2] + lines[2 + len(header_lattice):3 + len(header_lattice) - 1 + 1 + ntyp + nat + 1]
    return dict(nr3=nr3, nlay=nlay, nks=nks, nbnd=nbnd, states=states, head=lines[:1] + lines[1:2],
                atoms=lines[3 + (3 if ibrav == 0 else 0) + 1:3 + (3 if ibrav == 0 else 0) + 1 + ntyp + nat])

bad = 0
files = [parse(n) for n in sys.argv[1:]]
f = files[0]
height = 14.0
dz = height / f["nr3"]
if f["nlay"] != 2:
    print("layers found:", f["nlay"], "(expected 2)"); bad += 1
if f["nks"] != int(open("nks.txt").read()) or f["nbnd"] != 4:
    print("k points and bands:", f["nks"], f["nbnd"]); bad += 1
for kline, q, pl in f["states"]:
    if list(pl[:, 0].astype(int)) != list(range(1, f["nr3"] + 1)):
        print("plane indices wrong"); bad += 1
    if abs(q.sum() - 1.0) > 1e-8:
        print("layer charges sum to %.12f" % q.sum()); bad += 1
    if abs(pl[:, 1].sum() * dz - 1.0) > 1e-8:
        print("planar average integrates to %.12f" % (pl[:, 1].sum() * dz)); bad += 1
# The two lowest bands are the bonding states of the two molecules: together one electron in
# each layer.
for ik in range(f["nks"]):
    both = f["states"][4 * ik][1] + f["states"][4 * ik + 1][1]
    if np.max(np.abs(both - 1.0)) > 1e-2:
        print("k point", ik + 1, ": the bonding states put", both, "in the layers"); bad += 1
for name, g in zip(sys.argv[2:], files[1:]):
    if g["head"] != f["head"] or g["atoms"] != f["atoms"] or (g["nlay"], g["nks"], g["nbnd"]) != (f["nlay"], f["nks"], f["nbnd"]):
        print(name, ": header or counts differ"); bad += 1
        continue
    worst = 0.0
    for (k1, q1, p1), (k2, q2, p2) in zip(f["states"], g["states"]):
        if k1 != k2:
            print(name, ": k lines differ", k1, k2); bad += 1
        worst = max(worst, np.max(np.abs(q1 - q2)), np.max(np.abs(p1 - p2)))
    if worst > 1e-7:
        print(name, ": values differ from the ibrav 1 file by", worst); bad += 1
sys.exit(1 if bad else 0)
PY
  ;;
ultrasoft)
  "$writer" Si_us.upf ultrasoft || { fail "no species file"; exit 1; }
  cat > us.in <<'IN'
&CONTROL
  calculation = 'scf', prefix = 'us', outdir = './out/', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  ibrav = 6, celldm(1) = 7.2124891681, celldm(3) = 1.4142135624, nat = 4, ntyp = 1
  ecutwfc = 20.0, ecutrho = 80.0, nbnd = 10
  input_dft = 'PZ', occupations = 'smearing', smearing = 'gaussian', degauss = 0.02
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.5
/
ATOMIC_SPECIES
  Si 28.0855 Si_us.upf
ATOMIC_POSITIONS alat
  Si 0.0 0.0 0.0
  Si 0.5 0.0 0.3535533906
  Si 0.5 0.5 0.7071067812
  Si 0.0 0.5 1.0606601718
K_POINTS automatic
  2 2 2 0 0 0
IN
  scf us || exit 1
  layer us us1.pp 1 || fail "layermean on the ultrasoft run failed: $(grep -m1 -A1 'Error in routine' us.us1.pp.out)"
  layer us us2.pp 2 -nk 2 || fail "layermean on 2 pools failed: $(grep -m1 -A1 'Error in routine' us.us2.pp.out)"
  "$python" - us1.pp us2.pp <<'PY' || fail "ultrasoft planar averages"
import sys
import numpy as np

bad = 0
res = []
for name in sys.argv[1:]:
    lines = open(name).read().split("\n")
    nr = [int(v) for v in lines[1].split()]
    nr3, nat, ntyp = nr[5], nr[6], nr[7]
    celldm = [float(v) for v in lines[2][6:].split()]
    height = celldm[0] * celldm[2]
    i = 4 + ntyp + nat
    nlay, nks, nbnd = (int(v) for v in lines[i].split())
    i += 1
    vals = []
    if nlay != 4:
        print(name, ": layers", nlay); bad += 1
    for _ in range(nks * nbnd):
        i += 1
        q = [float(v) for l in lines[i:i + 1] for v in l.split()]
        i += 1
        pl = np.array([float(l.split()[1]) for l in lines[i:i + nr3]])
        i += nr3
        if abs(sum(q) - 1) > 1e-8 or abs(pl.sum() * height / nr3 - 1) > 1e-8:
            print(name, ": a state holds", sum(q), pl.sum() * height / nr3); bad += 1
        vals.append(pl)
    res.append(np.array(vals))
if res[0].shape != res[1].shape or np.max(np.abs(res[0] - res[1])) > 1e-7:
    print("two pools give other planar averages"); bad += 1
sys.exit(1 if bad else 0)
PY
  ;;
errors)
  input g1 "ibrav = 1, celldm(1) = 14.0" "" "K_POINTS gamma"
  scf g1 || exit 1
  layer g1 g.pp 1 && fail "a gamma-only run was accepted"
  grep -q "Error in routine layermean (2)" g1.g.pp.out || fail "gamma-only: no error of layermean, code 2"
  grep -q "^      planar average with gamma tricks not yet implemented" g1.g.pp.out || fail "gamma-only message"
  printf "&inputpp\n  outdir = './out/', wrong = 1\n/\n" > bad.in
  "$mpiexec" -n 1 "$layermean" -i bad.in > bad.out 2>&1 && fail "a bad namelist was accepted"
  grep -q "Error in routine layermean" bad.out && grep -q "reading inputpp namelist" bad.out \
    || fail "bad namelist: no error 'reading inputpp namelist'"
  ;;
*) fail "unknown case" ;;
esac
finish
