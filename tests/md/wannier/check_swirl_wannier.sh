#!/usr/bin/env bash
# Whole runs of swirl with Wannier functions (calculation "cp-wf"), judged against independent
# truths:
#   si8        the converged Si8 ground state restarted with calwf 3 and each optimiser (wfsd 1
#              damped dynamics, 2 steepest descent / conjugate gradients, 3 Jacobi): the start-up
#              lines, one localisation per step, ".spr" and ".wfc" records on the iprint steps,
#              the averages in fort.24 and fort.27 every step from steepest descent (Jacobi: the
#              spreads of the states in fort.24, no ".spr" records; damped dynamics: ".spr" only);
#              the three optimisers give the same average spread;
#              the 16 centres lie at the bond midpoints of the diamond structure.
#   molecules  H2 and H2O in a 12-bohr box from scratch with calwf 3: the H2 centre at the bond
#              midpoint (1e-3 bohr); for H2O the centres of 1 and 3 processes agree to 1e-8, and
#              2 sum of the centres against the dipole integral of the saved density (numpy,
#              about the box centre): the symmetric components to 1e-4 bohr, the axial one
#              within the error of the phase centres of a 12-bohr cell (0.1 bohr).
#   modes      from the converged H2O: mode 1 writes fort.40..42 (each state's density integrates
#              to its occupation, 1e-5 with the 7 decimals of the file) and ends at step 1 with status 0; mode 2 writes fort.38,
#              whose header parses and whose overlaps give in numpy (an independent optimiser)
#              the centres of a calwf 3 run on the same run (1e-5 bohr: fort.38 is of the
#              previous-step states, calwf 3 localises the current ones) and traces equal to
#              the integrals of the saved density times exp(-i G . r); mode 4 ends with a
#              restart from which a calwf 3 run localises at once; mode 5 writes the state (unit
#              22) with norm 1 and the G vectors (unit 21), and ends; mode 1 in an fcc cell
#              writes its file of the whole grid too (wf_efield and writev:
#              check_swirl_efield.sh).
# Usage: check_swirl_wannier.sh CASE MPIEXEC SWIRL
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3
here=$(cd "$(dirname "$0")" && pwd)
check_label="swirl wannier $case_name"
make_work "swirl_wannier_$case_name"
cd "$work" || exit 1
for f in Si_gth_tab.upf H_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
py=/usr/bin/python3

. "$here/../swirl_si8_lib.sh"

# molecule_input FILE NAME KEY=VALUE...: a molecule in a 12-bohr cubic box (nat, ntyp, species,
# positions, mode, nstep, iprint, edyn, ampre, outdir, wannier).
molecule_input() {
  local file=$1 name=$2
  shift 2
  local mode=from_scratch nstep=600 iprint=1 edyn=damp ampre=0.01 outdir=./out/ wannier="calwf = 3"
  local nat ntyp species positions
  local kv
  for kv in "$@"; do
    printf -v "${kv%%=*}" '%s' "${kv#*=}"
  done
  cat > "$file" <<IN
&control
  title = '$name', calculation = 'cp-wf', restart_mode = '$mode', prefix = '$name',
  pseudo_dir = './', outdir = '$outdir', nstep = $nstep, iprint = $iprint, isave = 10000,
  dt = 6.0, ekin_conv_thr = 1.0d-10, etot_conv_thr = 1.0d-10
/
&system
  ibrav = 1, celldm(1) = 12.0, nat = $nat, ntyp = $ntyp, ecutwfc = 25.0
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = '$edyn', electron_damping = 0.15,
  startingwfc = 'random', ampre = $ampre
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.0, ion_radius(2) = 1.0
/
&wannier
  $wannier
/
ATOMIC_SPECIES
$species
ATOMIC_POSITIONS bohr
$positions
IN
}
h2o_species=" O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf"
h2o_positions=" O 6.00 6.00 5.70
 H 7.43 6.00 6.81
 H 4.57 6.00 6.81"
h2o() { molecule_input "$1" h2o nat=3 ntyp=2 "species=$h2o_species" "positions=$h2o_positions" "${@:2}"; }

# The last block of centres of a ".wfc" file (each block headed by step, time and "spin=").
last_centres() { awk '/spin=/ {n = 0; next} NF == 3 {l[++n] = $0} END {for (i = 1; i <= n; i++) print l[i]}' "$1"; }

case $case_name in
  si8)
    si8_input gs.in nstep=600 iprint=100 isave=1000 "conv=ekin_conv_thr = 1.0d-9, etot_conv_thr = 1.0d-9"
    run_swirl gs 2 || finish
    has gs.out "MAIN: convergence achieved for system relaxation"
    for sd in 1 2 3; do
      cp -r out out$sd
      si8_input wf$sd.in mode=restart nstep=4 iprint=2 ampre=0.0 "conv=ekin_conv_thr = 1.0d-30, etot_conv_thr = 1.0d-30" \
        "extra_ions=/
&wannier
  calwf = 3, wfsd = $sd, nsteps = 400, nit = 200, tolw = 1.0d-10"
      sed -i -e "s/calculation = 'cp'/calculation = 'cp-wf'/" -e "s|outdir = './out/'|outdir = './out$sd/'|" wf$sd.in
      rm -f fort.24 fort.27
      run_swirl wf$sd 2 || continue
      [ -f fort.24 ] && mv fort.24 fort24.$sd
      [ -f fort.27 ] && mv fort.27 fort27.$sd
      for line in "------------------------DYNAMICS IN THE WANNIER BASIS--------------------------" \
        " WANNIER SETUP : check G vectors and weights" "inw = 1:   1   0   0   1.000000" \
        "inw = 2:   0   1   0   1.000000" "inw = 3:   0   0   1   1.000000"; do
        has wf$sd.out "$line"
      done
      case $sd in
        1) n=$(grep -c "MLWF step.*  Generated" wf$sd.out) ;;
        2) n=$(grep -c "MLWF Generated at Step" wf$sd.out) ;;
        3) n=$(grep -c "Spreads after optimization" fort24.$sd) ;;
      esac
      [ "$n" = 4 ] || fail "wfsd $sd: $n localisations that converged, expected 4 (one per step)"
      # The averages go to fort.24 and fort.27 from steepest descent only; Jacobi rotations
      # write each state's spread in fort.24 and no ".spr" records, damped dynamics no fort.24
      # or fort.27 at all.
      [ $sd = 2 ] || [ ! -f fort27.$sd ] || fail "wfsd $sd: fort.27 written"
      [ $sd = 1 ] && [ -f fort24.$sd ] && fail "wfsd 1: fort.24 written"
      [ $sd = 2 ] && { [ "$(grep -c "Average spread = " fort27.$sd)" = 4 ] || fail "wfsd 2: fort.27 not one line a step"; }
      if [ $sd = 3 ]; then
        [ -s out$sd/si8.spr ] && fail "wfsd 3: .spr records written"
      else
        # ".spr": a step line and 16 spreads on steps 2 and 4 (of this run's numbering).
        [ "$(awk 'NF == 2' out$sd/si8.spr | wc -l)" = 2 ] || fail "wfsd $sd: not two .spr blocks"
        [ "$(awk 'NF == 1' out$sd/si8.spr | wc -l)" = 32 ] || fail "wfsd $sd: not 2 x 16 spreads"
      fi
      [ "$(awk '/spin=/' out$sd/si8.wfc | wc -l)" = 2 ] || fail "wfsd $sd: not two .wfc blocks"
      last_centres out$sd/si8.wfc > centres.$sd
    done
    # The same average spread from the three optimisers, step by step; centres at bond midpoints.
    $py - <<'PY' || fail "spreads and centres of Si8"
import numpy as np
def averages(sd):
    f = "fort24.%d" % sd
    vals = []
    if sd == 1:
        # The ".spr" blocks of the printing steps 2 and 4.
        for line in open("out1/si8.spr"):
            p = line.split()
            if len(p) == 2:
                vals.append([])
            elif len(p) == 1:
                vals[-1].append(float(p[0]))
        return np.array([np.mean(b) for b in vals])
    if sd == 3:
        # The spread of each state in bohr after each optimisation: the average in square angstrom.
        block = None
        for line in open(f):
            if "Spreads after optimization" in line:
                block = []
                vals.append(block)
            elif "Spreads before optimization" in line:
                block = None
            elif block is not None and "Spread of the" in line:
                block.append((float(line.split()[-1]) * 0.52917720859) ** 2)
        return np.array([np.mean(b) for b in vals])
    for line in open(f):
        p = line.split()
        if len(p) == 1:
            vals.append(float(p[0]))
    return np.array(vals)
a = [averages(sd) for sd in (1, 2, 3)]
print("average spreads (A^2):", [list(np.round(v, 7)) for v in a])
ok = len(a[0]) == 2 and len(a[1]) == 4 and len(a[2]) == 4
ok = ok and np.abs(a[0] - a[1][[1, 3]]).max() < 1e-5 and np.abs(a[1] - a[2]).max() < 1e-5
L = 10.26
pos = np.array([[0, 0, 0], [.5, .5, 0], [.5, 0, .5], [0, .5, .5], [.25, .25, .25], [.75, .75, .25],
                [.75, .25, .75], [.25, .75, .75]]) * L
mids = []
for i in range(4, 8):
    for j in range(4):
        d = pos[j] - pos[i]
        d -= L * np.round(d / L)
        if np.linalg.norm(d) < 5:
            mids.append(pos[i] + d / 2)
mids = np.array(mids)
for sd in (1, 2, 3):
    c = np.loadtxt("centres.%d" % sd)
    dist = []
    for m in mids:
        d = c - m
        d -= L * np.round(d / L)
        dist.append(np.linalg.norm(d, axis=1).min())
    print("wfsd %d: farthest bond midpoint from a centre %.4f bohr" % (sd, max(dist)))
    ok = ok and len(c) == 16 and max(dist) < 0.05
raise SystemExit(0 if ok else 1)
PY
    ;;
  molecules)
    molecule_input h2.in h2 nat=2 ntyp=1 "species= H 1.008 H_gth_tab.upf" \
      "positions= H 5.30 6.20 5.90
 H 6.70 6.20 5.90" outdir=./out_h2/
    run_swirl h2 2 || finish
    has h2.out "MAIN: convergence achieved for system relaxation"
    read -r x y z <<< "$(last_centres out_h2/h2.wfc)"
    $py -c "
import sys
c = [float(v) for v in '$x $y $z'.split()]
want = [6.0, 6.2, 5.9]
d = [((a - b + 6) % 12) - 6 for a, b in zip(c, want)]
print('H2 centre', c, 'offset from the midpoint', d)
sys.exit(0 if max(abs(v) for v in d) < 1e-3 else 1)" || fail "the H2 centre is not at the bond midpoint"
    for np in 1 3; do
      h2o h2o_$np.in outdir=./out$np/ "wannier=calwf = 3, wfsd = 3, nit = 60, tolw = 1.0d-13"
      run_swirl h2o_$np $np || finish
      has h2o_$np.out "MAIN: convergence achieved for system relaxation"
      last_centres out$np/h2o.wfc > centres.$np
    done
    $py - "$here/../../postproc/exporters" <<'PY' || fail "H2O centres against each other and the density"
import glob, re, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from gw_files_check import toolkit_read
L = 12.0
c1, c3 = np.loadtxt("centres.1"), np.loadtxt("centres.3")
same = np.abs(c1 - c3).max()
print("centres on 1 and 3 processes differ by %.2e bohr" % same)
planes = [v for n, v in toolkit_read(glob.glob("out1/h2o_*.save")[0] + "/charge-density.dat")
          if re.fullmatch(r"z\.\d+", n)]
n3, n1 = len(planes), int(round(np.sqrt(planes[0].size)))
rho = np.array(planes).reshape(n3, n1, n1)  # (z, y, x)
w = L ** 3 / rho.size
# Coordinates about the box centre, the face points split between both sides.
def axis(n):
    x = np.arange(n) * L / n - L / 2
    return x - L * np.round(x / L)
def weights(n):
    x = axis(n)
    return np.where(np.isclose(np.abs(x), L / 2), 0.0, x)
d = w * np.array([(rho.sum(axis=(0, 1)) * weights(n1)).sum(), (rho.sum(axis=(0, 2)) * weights(n1)).sum(),
                  (rho.sum(axis=(1, 2)) * weights(n3)).sum()])
c = c1 - L / 2
c -= L * np.round(c / L)
s = 2 * c.sum(axis=0)
print("electrons %.8f; 2 sum of centres %s; dipole integral %s" % (w * rho.sum(), s, d))
ok = same < 1e-8 and abs(w * rho.sum() - 8) < 1e-6
ok = ok and abs(s[0] - d[0]) < 1e-4 and abs(s[1] - d[1]) < 1e-4 and abs(s[2] - d[2]) < 0.1
raise SystemExit(0 if ok else 1)
PY
    ;;
  modes)
    h2o gs.in "wannier=calwf = 3, wfsd = 3, nit = 60, tolw = 1.0d-13"
    run_swirl gs 2 || finish
    has gs.out "MAIN: convergence achieved for system relaxation"
    # The restart directory holds the centres of the run's last localisation.
    cat out/*.save/data-file.xml | grep -q "WANNIER_CENTERS" || fail "no WANNIER_CENTERS in the restart file"
    # Restarts from the converged states (Verlet electrons, no perturbation).
    still="mode=restart nstep=2 edyn=verlet ampre=0.0"
    for m in 1 2 4 5; do
      rm -rf out$m && cp -r out out$m
      case $m in
        1) wannier="calwf = 1, nwf = 3, wffort = 40" cards="PLOT_WANNIER
 1, 2, 3" ;;
        5) wannier="calwf = 5, nwf = 1" cards="PLOT_WANNIER
 3" ;;
        *) wannier="calwf = $m, wfsd = 3, nit = 60, tolw = 1.0d-13" cards="" ;;
      esac
      h2o mode$m.in $still outdir=./out$m/ "wannier=$wannier"
      [ -z "$cards" ] || printf '%s\n' "$cards" >> mode$m.in
      run_swirl mode$m 2 || continue
      # Each mode ends in the first step of the run.
      [ "$(awk '$1 ~ /^[0-9]+$/ && NF == 12' mode$m.out | wc -l)" -le 1 ] || fail "mode $m: more than one step"
    done
    present fort.40 fort.41 fort.42 fort.38 fort.21 fort.22
    # The density file of mode 1 holds the diagonal of the cell: an fcc cell of the same lattice
    # parameter is written too, status 0, with the whole grid (nr1x nr2x nr3x values).
    h2o fcc.in nstep=1 outdir=./out_fcc/ "wannier=calwf = 1, nwf = 1, wffort = 50"
    sed -i "s/ibrav = 1, celldm(1) = 12.0/ibrav = 2, celldm(1) = 12.0/" fcc.in
    printf 'PLOT_WANNIER\n 1\n' >> fcc.in
    launch 2 "$swirl" -i fcc.in < /dev/null > fcc.out 2> fcc.err
    status=$?
    [ "$status" -eq 0 ] || fail "mode 1 in an fcc cell: status $status, expected 0"
    present fort.50
    npts=$(awk 'NR == 2 {print $1 * $2 * $3}' fort.50)
    [ "$(wc -l < fort.50)" -eq $((npts + 3)) ] || fail "fcc fort.50: not $npts values after the header"
    rm -f CRASH
    # calwf 3 on the same fixed states, for the centres of the dump.
    rm -rf out3 && cp -r out out3
    h2o mode3.in $still outdir=./out3/ "wannier=calwf = 3, wfsd = 3, nit = 60, tolw = 1.0d-13"
    run_swirl mode3 2
    last_centres out3/h2o.wfc > centres.3
    # A calwf 3 run from the restart of mode 4 localises at its first step.
    h2o after4.in mode=restart nstep=1 ampre=0.0 outdir=./out4/ "wannier=calwf = 3, wfsd = 1, nsteps = 100"
    run_swirl after4 2
    first=$(grep -m1 "MLWF step" after4.out)
    case $first in
      *"  Generated") ;;
      *) fail "calwf 3 after mode 4: first localisation '$first'" ;;
    esac
    steps=$(awk '{print $3}' <<< "$first")
    [ "${steps:-99}" -le 5 ] || fail "calwf 3 after mode 4 took $steps damped steps"
    grep -q "State Written" mode5.out || fail "mode 5: no 'State Written'"
    $py - "$here/../../postproc/exporters" <<'PY' || fail "the files of the Wannier modes"
import glob, re, sys
import numpy as np
from scipy.linalg import expm
from scipy.optimize import minimize
sys.path.insert(0, sys.argv[1])
from gw_files_check import toolkit_read
ok = True
L = 12.0
# Mode 1: three density files ("3  2", sizes, lengths, one value a line), each integrating to the
# occupation of its state (2); the values carry 7 decimals ("(F12.7)"), so the tail below 5e-8
# is lost: 1e-5 of the integral.
for u in (40, 41, 42):
    lines = open("fort.%d" % u).read().split("\n")
    n = [int(v) for v in lines[1].split()]
    vals = np.array([float(v) for v in lines[3:] if v.strip()])
    total = vals.sum() * L ** 3 / np.prod(n)
    print("fort.%d: %s points, integral %.9f" % (u, n, total))
    ok = ok and vals.size == np.prod(n) and abs(total - 2.0) < 1e-5
# Mode 2: the header "(i5, 2i2, i3, f9.5)", then the free-format records.
lines = open("fort.38").read().split("\n")
h = lines[0]
nbsp, nw, nspin, ibrav, alat = int(h[0:5]), int(h[5:7]), int(h[7:9]), int(h[9:12]), float(h[12:21])
print("fort.38: nbsp %d nw %d nspin %d ibrav %d alat %.5f" % (nbsp, nw, nspin, ibrav, alat))
ok = ok and (nbsp, nw, nspin, ibrav) == (4, 3, 1, 1) and abs(alat - 12) < 1e-9
rec = [l for l in lines[1:] if l.strip()]
b = np.array([[float(v) for v in rec[3 + k].split()] for k in range(3)])
dirs = [[float(v) for v in rec[6 + k].split()] for k in range(nw)]
o = np.array([complex(*[float(v) for v in r.strip()[1:-1].split(",")]) for r in rec[6 + nw:6 + nw + nw * nbsp * nbsp]]).reshape(nw, nbsp, nbsp)
wts = np.array([d[3] for d in dirs])
g = np.array([d[0] * b[0] + d[1] * b[1] + d[2] * b[2] for d in dirs])
# Traces against the saved density: sum_i O_ii = (1/2) integral rho exp(-i G . r).
planes = [v for nm, v in toolkit_read(glob.glob("out/h2o_*.save")[0] + "/charge-density.dat") if re.fullmatch(r"z\.\d+", nm)]
n3, n1 = len(planes), int(round(np.sqrt(planes[0].size)))
rho = np.array(planes).reshape(n3, n1, n1)
x = np.arange(n1) * L / n1
zz, yy, xx = np.meshgrid(np.arange(n3) * L / n3, x, x, indexing="ij")
for k in range(nw):
    ph = np.exp(-1j * 2 * np.pi / alat * (g[k][0] * xx + g[k][1] * yy + g[k][2] * zz))
    t = 0.5 * (rho * ph).sum() * L ** 3 / rho.size
    print("direction %d: trace %s, density %s" % (k + 1, np.trace(o[k]), t))
    ok = ok and abs(np.trace(o[k]) - t) < 1e-6
# An independent optimiser: U = expm(A), A antisymmetric, maximising sum_w w_k sum_i |X_ii|^2.
iu = np.triu_indices(nbsp, 1)
def rot(p):
    a = np.zeros((nbsp, nbsp)); a[iu] = p; return expm(a - a.T)
def f(p):
    u = rot(p)
    return -sum(wts[k] * np.sum(np.abs(np.diag(u.T @ o[k] @ u)) ** 2) for k in range(nw))
best = None
for seed in range(6):
    r = minimize(f, np.random.default_rng(seed).normal(0, 1, len(iu[0])), method="BFGS", options={"gtol": 1e-12})
    if best is None or r.fun < best.fun:
        best = r
u = rot(best.x)
x = np.array([u.T @ o[k] @ u for k in range(nw)])
m = np.array([[-np.angle(x[k, i, i]) / (2 * np.pi) for k in range(nw)] for i in range(nbsp)])
centres = alat * m @ (wts[:, None] * g)
ref = np.loadtxt("centres.3")
dist = max(min(np.linalg.norm(((c - r + L / 2) % L) - L / 2) for r in ref) for c in centres)
print("numpy centres from fort.38 against the calwf 3 run: %.2e bohr" % dist)
# fort.38 holds the overlaps of the previous-step states (cm), the calwf 3 run localises the
# current ones: the two time levels of the converged run differ by about 1e-6 bohr here.
ok = ok and dist < 1e-5
# Mode 5: unit 21 holds the G vectors, unit 22 the state: norm 2 sum |c|^2 - |c(0)|^2 = 1.
gv = np.loadtxt("fort.21")
cs = np.array([complex(*[float(v) for v in l.strip()[1:-1].split(",")]) for l in open("fort.22") if l.strip()])
zero = np.where(np.all(np.abs(gv) < 1e-12, axis=1))[0]
norm = 2 * np.sum(np.abs(cs) ** 2) - np.sum(np.abs(cs[zero]) ** 2)
print("mode 5: %d G vectors, %d coefficients, norm %.10f" % (len(gv), len(cs), norm))
ok = ok and len(gv) == len(cs) and len(zero) == 1 and abs(norm - 1) < 1e-8
raise SystemExit(0 if ok else 1)
PY
    ;;
  *) die "unknown case $case_name" ;;
esac
finish
