#!/usr/bin/env bash
# swirlpost run whole, its files read back by the independent reader tests/support/plot_formats.py
# (numpy, written from the published XSF, PDB and XYZ descriptions):
#   fixture   a hand-made run (write_swirlpost_fixture.py: triclinic cell, two species, a 2 x 2 x 2
#             textual density, three trajectory frames): the data file's structure in out.xsf and
#             out.pdb, the forces, the XSF grid (the 8 values of the input, no far face
#             repeated), 8 GRD value lines, the XYZ frame, an animation of 3 frames repeated
#             twice along vector 1, a state density, the fold and the standard orientation; a
#             smaller density file read into the run's grid (the rest zero), a missing one and a
#             GRD without lcharge written as zeros with a notice; the input errors end on their
#             line (no error frame, no CRASH, a non-zero status) before any file is made, and so
#             does a huge grid; a misspelt namelist variable, an atomic number beyond the table
#             and NaN or infinite trajectory values are taken as read; a short trajectory ends
#             in the read of its missing frame after the output files were made.
#   si8       a 20-step Si8 run of swirl (ions moving, iprint 5): out.xsf and out.pdb against the
#             data file's atom records (1e-5 angstrom) and cell, the binary density, and an
#             animation of the first 3 frames of si8.pos with np1 = 2; 2 processes refused.
# Usage: check_swirlpost.sh CASE SWIRLPOST [MPIEXEC SWIRL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 swirlpost=$2 mpiexec=${3-} swirl=${4-}
here=$(cd "$(dirname "$0")" && pwd)
check_label="swirlpost $case_name"
make_work "swirlpost_$case_name"
cd "$work" || exit 1
py=/usr/bin/python3
export PLOT_FORMATS="$here/../../support"

# pp NAME SETTINGS: swirlpost -i NAME.in with the namelist settings; its status is returned.
pp() {
  local name=$1
  printf '&inputpp\n %s\n/\n' "$2" > "$name.in"
  "$swirlpost" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
}
pp_ok() { pp "$@" || fail "$1: status $?: $(first_error "$1.out")"; }
# refused NAME SETTINGS TEXT: a non-zero status, TEXT in the report, no output file.
refused() {
  rm -f out.* "$1.out"
  pp "$1" "$2" && fail "$1: status 0 for a refused input"
  has "$1.out" "$3"
  [ -z "$(ls out.* 2> /dev/null)" ] || fail "$1: output files made: $(ls out.*)"
}
# input_error NAME SETTINGS TEXT: refused, TEXT alone on its free-format line, no error frame,
# no CRASH file.
input_error() {
  rm -f CRASH
  refused "$@"
  has_line "$1.out" " $3"
  lacks "$1.out" "Error in routine"
  absent CRASH
}

case $case_name in
  fixture)
    $py "$here/write_swirlpost_fixture.py" . || die "fixture not written"
    base="prefix = 'fx', outdir = './run/', atomic_number = 50, 1, lbinary = .false."
    pp_ok one "$base, lcharge = .true., lforces = .true."
    has one.out "  Cell parameters (Angstroms):"
    has one.out "  Atomic coordinates (Angstroms):"
    has one.out "Reading density from: "
    present out.xsf out.pdb
    cp out.xsf one.xsf && cp out.pdb one.pdb
    pp_ok grd "$base, lcharge = .true., output = 'grd'"
    cp out.grd grd.grd
    pp_ok xyz "$base, lforces = .true., output = 'xyz'"
    pp_ok anim "$base, ldynamics = .true., nframes = 3, np1 = 2, lforces = .true."
    # A state density (here the run's density file read as one) on its own XSF file.
    cp run/fx_51.save/charge-density.xml state.xml
    pp_ok state "$base, print_state = 'state', output = 'xsf', fileout = 'st'"
    # The atoms folded into the cell, the cell in the standard orientation.
    pp_ok rot "$base, lpdb = .true., lrotation = .true., fileout = 'rot'"
    $py - <<'PY' || fail "the files read back"
import json, os, sys
import numpy as np
sys.path.insert(0, os.environ["PLOT_FORMATS"])
import plot_formats as pf
t = json.load(open("truth.json"))
ok = True
def check(what, cond):
    global ok
    if not cond:
        print("FAIL:", what)
        ok = False
cell, pos = np.array(t["cell"]), np.array(t["pos"])
x = pf.read_xsf("one.xsf")
check("xsf cell", np.allclose(x["primvec"], cell, atol=1e-8))
check("xsf labels", [a[0] for a in x["atoms"]] == ["50", "50", "1"])
check("xsf positions", np.allclose([a[1] for a in x["atoms"]], pos, atol=1e-8))
# The forces follow the positions on the atom lines (5 decimals).
lines = open("one.xsf").read().split("\n")
i = next(k for k, l in enumerate(lines) if l.strip() == "PRIMCOORD")
f = np.array([[float(v) for v in lines[i + 2 + a].split()[4:7]] for a in range(3)])
check("xsf forces", np.allclose(f, t["force"], atol=5e-6))
g = x["grids"][0]
check("grid name", g["begin"] == "DATAGRID_3D_UNKNOWN")
check("8 values", g["counts"] == [2, 2, 2] and g["values"].size == 8)
rho = np.array(t["rho"]).reshape((2, 2, 2), order="F")
v = g["values"]
check("the input values", np.allclose(v, rho, atol=5e-5 * abs(rho).max()))
check("grid spans the cell", np.allclose(g["spans"], cell, atol=1e-6) and np.allclose(g["origin"], 0))
p = pf.read_pdb("one.pdb")
st = pf.read_xsf("state.xsf")
check("state: CRYSTAL first", open("state.xsf").readline().strip() == "CRYSTAL")
check("state: the structure", np.allclose([a[1] for a in st["atoms"]], pos, atol=1e-8))
check("state: its density", len(st["grids"]) == 1 and np.allclose(st["grids"][0]["values"][:2, :2, :2], rho, atol=5e-5 * abs(rho).max()))
check("state: no density in st.xsf", pf.read_xsf("st.xsf")["grids"] == [])
# lpdb and lrotation: vector 3 along z, vector 2 in the yz-plane, the metric kept; the scaled
# coordinates folded into [0, 1); CRYST1 with the lengths and angles.
r = pf.read_xsf("rot.xsf")
rc, rp = r["primvec"], np.array([a[1] for a in r["atoms"]])
check("rot: orientation", abs(rc[2][0]) < 1e-9 and abs(rc[2][1]) < 1e-9 and abs(rc[1][0]) < 1e-9)
check("rot: metric", np.allclose(rc @ rc.T, cell @ cell.T, atol=1e-7))
frac = np.linalg.solve(cell.T, pos.T).T
check("rot: folded scaled coordinates", np.allclose(np.linalg.solve(rc.T, rp.T).T, frac - np.floor(frac), atol=1e-7))
rpdb = pf.read_pdb("rot.pdb")
lengths = np.linalg.norm(cell, axis=1)
ang = lambda i, j: np.degrees(np.arccos(cell[i] @ cell[j] / (lengths[i] * lengths[j])))
check("rot: CRYST1", rpdb["cryst1"] is not None and np.allclose(rpdb["cryst1"][0], list(lengths) + [ang(1, 2), ang(0, 2), ang(0, 1)], atol=5e-3) and rpdb["cryst1"][1] == "P 1")
check("pdb atoms", [a["name"] for a in p["atoms"]] == ["Sn", "Sn", "H"])
check("pdb positions", np.allclose([a["xyz"] for a in p["atoms"]], pos, atol=5e-4))
check("pdb without CRYST1", p["cryst1"] is None and p["records"][-1] == "END")
# GRD: the header, the intervals 1 1 1, 8 value lines first index fastest.
grd = open("grd.grd").read().split("\n")
check("grd header", grd[0].strip() == "charge density" and grd[3].split() == ["1", "1", "1"])
vals = [float(l) for l in grd[5:] if l.strip()]
check("grd 8 lines", len(vals) == 8 and np.allclose(vals, t["rho"], rtol=1e-5))
a, b, c = np.linalg.norm(cell, axis=1)
check("grd lengths", np.allclose([float(s) for s in grd[2].split()[:3]], [a, b, c], atol=1e-3))
xyz = pf.read_xyz("out.xyz")
check("xyz", [s for s, _ in xyz] == ["Sn", "Sn", "H"] and np.allclose([r for _, r in xyz], pos, atol=1e-8))
n, frames = pf.read_axsf("out.axsf")
check("ANIMSTEPS 3", n == 3 and len(frames) == 3)
for k, fr in enumerate(frames):
    want = t["frames"][k]
    c1 = np.array(want["cell"])
    r = np.array([a[1][:3] for a in fr["atoms"]])
    check("frame %d: 6 atoms" % (k + 1), len(fr["atoms"]) == 6)
    check("frame %d: cell doubled along 1" % (k + 1), np.allclose(fr["primvec"], [2 * c1[0], c1[1], c1[2]], atol=1e-8))
    check("frame %d: positions" % (k + 1), np.allclose(r[:3], want["pos"], atol=1e-8) and np.allclose(r[3:], np.array(want["pos"]) + c1[0], atol=1e-8))
    check("frame %d: forces" % (k + 1), np.allclose([a[1][3:] for a in fr["atoms"]], want["force"] * 2, atol=5e-6))
sys.exit(0 if ok else 1)
PY
    # Grids without values: a missing density file and a GRD without lcharge hold zeros (the
    # latter ns1 x ns2 x ns3 of them, none when they are not given); a density file smaller than
    # the run's grid fills its part of it, the rest stays zero.
    pp_ok nogrd "$base, output = 'grd'"
    [ "$(awk 'NR > 5 && NF > 0' out.grd | wc -l)" -eq 0 ] || fail "GRD without lcharge and ns: values"
    pp_ok nogrd8 "$base, output = 'grd', ns1 = 2, ns2 = 2, ns3 = 2"
    [ "$(awk 'NR > 5 && $1 + 0 != 0' out.grd | wc -l)" -eq 0 ] || fail "GRD without lcharge: nonzero values"
    [ "$(awk 'NR > 5' out.grd | wc -l)" -eq 8 ] || fail "GRD without lcharge: not 8 values"
    mv run/fx_51.save/charge-density.xml dens.xml
    pp_ok missing "$base, lcharge = .true., output = 'grd'"
    has missing.out "charge-density not found"
    [ "$(awk 'NR > 5 && $1 + 0 != 0' out.grd | wc -l)" -eq 0 ] || fail "missing density: nonzero values"
    mkdir small && (cd small && $py "$here/write_swirlpost_fixture.py" . 1 2 2) || die "small fixture"
    cp small/run/fx_51.save/charge-density.xml run/fx_51.save/
    rm -f out.*
    pp_ok small "$base, lcharge = .true."
    # The report's minimum is the zero of the points the file does not cover.
    awk '/Minimum and maximum values:/ {getline; exit !($1 + 0 == 0 && $2 + 0 > 0)}' small.out ||
      fail "a smaller density grid: the rest of the run's grid is not zero"
    # Input errors: the message on its line and a non-zero status, no output file.
    input_error replicas "$base, np2 = 0" "Error: zero or negative replicas not allowed"
    input_error frames "$base, ldynamics = .true., nframes = 1" "Error: dynamics requested, but only one frame"
    input_error dyncharge "$base, ldynamics = .true., nframes = 2, lcharge = .true." "Error: dynamics with charge density not supported"
    input_error dynstate "$base, ldynamics = .true., nframes = 2, print_state = 'st'" "Error: dynamics with print_state not supported"
    refused nodata "prefix = 'none', outdir = './run/'" "Cannot open file"
    has nodata.out "Error in routine  swirlpost (1):"
    # A misspelt variable ends the namelist read silently: what came before it stands.
    rm -f out.*
    pp_ok namelist "$base, nfames = 3"
    present out.xsf
    lacks namelist.out "inputpp"
    # An atomic number beyond the table: the XSF writes the number, the PDB the dummy symbol.
    pp_ok element "prefix = 'fx', outdir = './run/', atomic_number = 50, 104"
    has_match out.xsf "^104 "
    has_match out.pdb "^ATOM  *[0-9]*  X   UKN"
    # Values of the trajectory files that are no finite numbers are written as read.
    cp run/fx.pos pos.good && cp run/fx.cel cel.good
    awk 'NR == 3 { $2 = "NaN" } { print }' pos.good > run/fx.pos
    pp_ok nanpos "$base, ldynamics = .true., nframes = 3"
    has out.axsf "NaN"
    cp pos.good run/fx.pos
    # An infinite cell entry passes the transforms as it stands and is written as read.
    awk 'NR == 7 { $1 = "Inf" } { print }' cel.good > run/fx.cel
    rm -f out.*
    pp_ok nancel "$base, ldynamics = .true., nframes = 3"
    has nancel.out "Infinity"
    present out.axsf
    # A short trajectory ends in the read of its missing frame, after the files were made.
    head -n 5 cel.good > run/fx.cel
    rm -f out.*
    pp shortcel "$base, ldynamics = .true., nframes = 3" && fail "shortcel: status 0"
    has shortcel.out "read error on ./run/fx.cel"
    present out.axsf
    present out.pdb
    cp cel.good run/fx.cel
    refused hugegrid "$base, lcharge = .true., ns1 = 2000000, ns2 = 2000000, ns3 = 2000000" \
      "the density grids of ns1 x ns2 x ns3 = 2000000 x 2000000 x 2000000 points need"
    ;;
  si8)
    [ -x "$swirl" ] || die "swirl needed"
    cp "$test_data/pseudo/Si_gth_tab.upf" .
    . "$here/../swirl_si8_lib.sh"
    si8_input si8.in nstep=20 iprint=5 isave=20 idyn=verlet "pos1=0.10 -0.05 0.07"
    launch 2 "$swirl" -i si8.in < /dev/null > si8.out 2> si8.err || die "swirl: status $?"
    base="prefix = 'si8', outdir = './out/', ndr = 50, atomic_number(1) = 14"
    pp_ok one "$base, lcharge = .true., ns1 = 6, ns2 = 6, ns3 = 6"
    has one.out "  Cell parameters (Angstroms):"
    has one.out "  Atomic coordinates (Angstroms):"
    cp out.xsf one.xsf
    pp_ok anim "$base, ldynamics = .true., nframes = 3, np1 = 2"
    # One process only: two would write the same files.
    launch 2 "$swirlpost" -i one.in < /dev/null > two.out 2> two.err && fail "2 processes: status 0"
    has two.out "run on a single process"
    $py - <<'PY' || fail "the files read back"
import os, re, sys
import numpy as np
sys.path.insert(0, os.environ["PLOT_FORMATS"])
import plot_formats as pf
A0 = 0.52917720859
ok = True
def check(what, cond):
    global ok
    if not cond:
        print("FAIL:", what)
        ok = False
xml = open("out/si8_50.save/data-file.xml").read()
tau = np.array([[float(v) for v in m.split()] for m in re.findall(r'<ATOM\.\d+ [^>]*tau="([^"]*)"', xml)]) * A0
check("8 atom records", tau.shape == (8, 3))
cell = np.eye(3) * 10.26 * A0
x = pf.read_xsf("one.xsf")
check("xsf cell", np.allclose(x["primvec"], cell, atol=1e-8))
check("xsf positions (1e-5)", np.allclose([a[1] for a in x["atoms"]], tau, atol=1e-5))
check("xsf labels", [a[0] for a in x["atoms"]] == ["14"] * 8)
g = x["grids"][0]
check("grid 6 x 6 x 6", g["counts"] == [6, 6, 6])
# The resampled density of Si8 (32 electrons in 10.26^3 bohr^3): positive, and its 6^3 points
# average near 32 / omega.
v = g["values"]
check("density positive", v.min() > 0)
check("density mean", abs(v.mean() - 32 / 10.26 ** 3) < 0.1 * 32 / 10.26 ** 3)
p = pf.read_pdb("out.pdb")
n, frames = pf.read_axsf("out.axsf")
check("pdb of the last frame: 16 atoms", len(p["atoms"]) == 16 and all(a["name"] == "Si" for a in p["atoms"]))
# The trajectory frames (bohr): a header line with the step, then one atom a line.
lines = open("out/si8.pos").read().split("\n")
pos = [np.array([[float(v) for v in lines[9 * k + 1 + a].split()] for a in range(8)]) * A0 for k in range(3)]
check("ANIMSTEPS 3", n == 3 and len(frames) == 3)
for k, fr in enumerate(frames):
    r = np.array([a[1] for a in fr["atoms"]])
    check("frame %d: 16 atoms" % (k + 1), r.shape == (16, 3))
    check("frame %d: positions" % (k + 1), np.allclose(r[:8], pos[k], atol=1e-8) and np.allclose(r[8:], pos[k] + cell[0], atol=1e-8))
    check("frame %d: doubled cell" % (k + 1), np.allclose(fr["primvec"], [2 * cell[0], cell[1], cell[2]], atol=1e-8))
check("pdb positions of frame 3", np.allclose([a["xyz"] for a in p["atoms"]][:8], pos[2], atol=5e-4))
sys.exit(0 if ok else 1)
PY
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "swirlpost $case_name: all checks passed"
