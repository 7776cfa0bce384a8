#!/usr/bin/env bash
# Whole runs of swirl with paired electrons, the self-interaction correction, DFT-D2, distance
# constraints and the removal of rigid rotations, on the tabulated GTH species:
#   pairing_h   an H atom, two spins with one unpaired electron and force_pairing, damped to the
#               ground state: the total energy of tarvel's run with the same fixed occupations
#               (1e-5 Ha).
#   pairing_oh  the OH radical (4 + 3 states, spin 2 paired to the first three of spin 1): the
#               paired (restricted) energy lies above tarvel's unrestricted one with the same
#               occupations, by less than 5 mHa, and the spin-2 eigenvalues are the first
#               three of spin 1.
#   sic         the H atom with sic = 'sic_mac', sic_epsilon = sic_alpha = 1: the electron feels
#               neither its Hartree nor its exchange-correlation potential, so the exchange-
#               correlation energy is 0 and the energy less the eigenvalue of the state is the
#               ion-ion energy alone, the Hartree energy of the Gaussian ion (summed by numpy)
#               plus esr less eself (5e-4 Ha); the same run without the correction misses it by
#               far.
#   d2          distorted Si8 with vdw_corr = 'grimme-d2', one Verlet step from the same random
#               start with and without it: the differences of energy, forces and stress are
#               half of tarvel's dispersion energy, forces and stress (Ry to Hartree); fixed
#               ions print the same forces, the dispersion included (every run with tprnfor:
#               moving ions alone print no forces).
#   constraint  CO with its bond length fixed (CONSTRAINTS, distance), 20 Verlet steps from rest:
#               the distance holds at every step; on step 1 the change of the forces against
#               the unconstrained run is a multiplier times the gradient of the distance (equal
#               and opposite along the bond), and that multiplier is the one that keeps the
#               bond length after the Verlet move (solved here from the unconstrained forces).
#   rigid       H2O from rest with remove_rigid_rot, 20 Verlet steps: the angular momentum about
#               the centre of mass stays zero; without the option it does not.
#   external    CO with ATOMIC_FORCES whose sum is not zero, one Verlet step from the same start
#               as a run without them, with and without a Nose chain on the ions: the printed
#               forces are those of the run without plus the external forces, less the mean of
#               the sum, added once (the chain's three passes do not add them again).
# Usage: check_swirl_corrections.sh CASE MPIEXEC SWIRL [TARVEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 tarvel=${4-}
check_label="swirl corrections $case_name"
make_work "swirl_corrections_$case_name"
cd "$work" || exit 1
for f in H_gth_tab.upf O_gth_tab.upf C_gth_tab.upf Si_nc_pz.UPF; do cp "$test_data/pseudo/$f" .; done
py=/usr/bin/python3

# run_swirl NAME NP: swirl -i NAME.in, report NAME.out; a failure unless status 0.
run_swirl() {
  launch "$2" "$swirl" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err" ||
    fail "swirl $1: status $? $(head -3 CRASH 2> /dev/null)"
}
run_tarvel() {
  launch "$2" "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err" ||
    fail "tarvel $1: status $? $(head -3 CRASH 2> /dev/null)"
}

# molecule_input FILE NAME NSTEP IPRINT SYSTEM IONS ELECTRONS SPECIES POSITIONS [CONTROL [CARDS]]:
# a molecule in a 10-bohr cube at 25 Ry.
molecule_input() {
  cat > "$1" <<IN
&control
  title = '$2', calculation = 'cp', restart_mode = 'from_scratch', prefix = '$2',
  pseudo_dir = './', outdir = './out_$2/', nstep = $3, iprint = $4, isave = 10000, dt = 5.0,
  ekin_conv_thr = 1.0d-30, etot_conv_thr = 1.0d-30, ${10-} refg = 0.002
/
&system
  ibrav = 1, celldm(1) = 10.0, ecutwfc = 25.0, nr1 = 32, nr2 = 32, nr3 = 32, $5
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, startingwfc = 'random', ampre = 0.01, $7
/
&ions
  iesr = 2, $6
/
ATOMIC_SPECIES
$8
ATOMIC_POSITIONS bohr
$9
${11-}
IN
}
damped="electron_dynamics = 'damp', electron_damping = 0.1"

# co_molecule: species, positions, counts and Verlet ions of the CO of the constraint and the
# external-force cases.
co_molecule() {
  species=" C 12.011 C_gth_tab.upf
 O 15.999 O_gth_tab.upf"
  positions=" C 4.00 4.10 3.90
 O 4.10 4.05 6.00"
  common="nat = 2, ntyp = 2"
  ions="ion_dynamics = 'verlet', ion_radius(1) = 1.2, ion_radius(2) = 1.2"
}

# tarvel_input FILE SYSTEM SPECIES POSITIONS: the same molecule, fixed occupations, Gamma only.
tarvel_input() {
  cat > "$1" <<IN
&control
  calculation = 'scf', prefix = 'pw', pseudo_dir = './', outdir = './pw/'
/
&system
  ibrav = 1, celldm(1) = 10.0, ecutwfc = 25.0, nr1 = 32, nr2 = 32, nr3 = 32,
  occupations = 'fixed', $2
/
&electrons
  conv_thr = 1.0d-12, mixing_beta = 0.3
/
ATOMIC_SPECIES
$3
ATOMIC_POSITIONS bohr
$4
K_POINTS gamma
IN
}

h_species=" H 1.008 H_gth_tab.upf"
h_position=" H 5.00 5.10 4.90"
h_system="nat = 1, ntyp = 1, nspin = 2, tot_magnetization = 1, force_pairing = .true."
h_ions="ion_dynamics = 'none', ion_radius(1) = 1.0"

# Ha of the last energy report of swirl; Ry/2 of tarvel's.
swirl_etot() { awk '/total energy = .* Hartree a.u./ {e = $4} END {print e}' "$1"; }
tarvel_etot() { awk '/^!/ {e = $5} END {printf "%.10f\n", e / 2}' "$1"; }

case $case_name in
  pairing_h)
    [ -x "$tarvel" ] || die "tarvel needed"
    molecule_input h.in h 400 400 "$h_system" "$h_ions" "$damped" "$h_species" "$h_position"
    tarvel_input h_pw.in "nat = 1, ntyp = 1, nspin = 2, tot_magnetization = 1, nbnd = 1" \
      "$h_species" "$h_position"
    run_swirl h 2
    run_tarvel h_pw 2
    lacks h.out "not yet available"
    has h.out "Occupations in CPR:"
    e_cp=$(swirl_etot h.out) e_pw=$(tarvel_etot h_pw.out)
    echo "H atom: swirl $e_cp Ha, tarvel $e_pw Ha"
    close "$e_cp" "$e_pw" 1e-5 "paired H energy against tarvel"
    ;;
  pairing_oh)
    [ -x "$tarvel" ] || die "tarvel needed"
    species=" O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf"
    positions=" O 5.00 5.10 4.90
 H 5.10 5.05 6.72"
    molecule_input oh.in oh 600 600 \
      "nat = 2, ntyp = 2, nspin = 2, tot_magnetization = 1, force_pairing = .true." \
      "ion_dynamics = 'none', ion_radius(1) = 1.2, ion_radius(2) = 1.0" "$damped" \
      "$species" "$positions"
    tarvel_input oh_pw.in "nat = 2, ntyp = 2, nspin = 2, tot_magnetization = 1, nbnd = 4" \
      "$species" "$positions"
    run_swirl oh 2
    run_tarvel oh_pw 2
    e_cp=$(swirl_etot oh.out) e_pw=$(tarvel_etot oh_pw.out)
    echo "OH: swirl paired $e_cp Ha, tarvel unrestricted $e_pw Ha"
    between "$(awk -v a="$e_cp" -v b="$e_pw" 'BEGIN {printf "%.10f", a - b}')" -1e-6 5e-3 ||
      fail "the paired energy is not just above the unrestricted one"
    $py - oh.out <<'PY' || fail "the spin-2 eigenvalues are not the first of spin 1"
import re, sys
t = open(sys.argv[1]).read()
blocks = re.findall(r"Eigenvalues \(eV\), kp =\s+1 , spin =\s+(\d)\s*\n\s*\n(.*)\n", t)
ev = {s: list(map(float, l.split())) for s, l in blocks[-2:]}
print("spin 1", ev.get("1"), "spin 2", ev.get("2"))
sys.exit(0 if len(ev.get("1", [])) == 4 and ev.get("2") == ev["1"][:3] else 1)
PY
    ;;
  sic)
    sic="sic = 'sic_mac', sic_epsilon = 1.0, sic_alpha = 1.0"
    molecule_input sic.in sic 400 400 "$h_system, $sic" "$h_ions" "$damped" "$h_species" "$h_position"
    molecule_input plain.in plain 400 400 "$h_system" "$h_ions" "$damped" "$h_species" "$h_position"
    run_swirl sic 2
    run_swirl plain 2
    lacks sic.out "not yet available"
    has sic.out "Sic contributes in"
    $py - sic.out plain.out <<'PY' || fail "the self-interaction of the single electron is not cancelled"
import re, sys
import numpy as np
L, Z, rc = 10.0, 1.0, 1.0
# The Gaussian ion's Hartree energy over G != 0: (omega / 2) sum 4 pi |rho(G)|^2 / G^2 with
# rho(G) = Z exp(-G^2 rc^2 / 4) / omega.
m = np.arange(-12, 13)
gx, gy, gz = np.meshgrid(m, m, m, indexing="ij")
g2 = (2 * np.pi / L) ** 2 * (gx ** 2 + gy ** 2 + gz ** 2).astype(float)
g2 = g2[g2 > 0]
omega = L ** 3
eh_ion = 0.5 * omega * np.sum(4 * np.pi * (Z * np.exp(-g2 * rc * rc / 4) / omega) ** 2 / g2)
def terms(path):
    t = open(path).read()
    num = lambda key: float(re.findall(key + r"\s*=\s*(\S+)", t)[-1])
    ev = re.findall(r"Eigenvalues \(eV\), kp =\s+1 , spin =\s+1\s*\n\s*\n(.*)\n", t)[-1]
    return (num("total energy"), num(r"\besr"), num("eself"), num("exchange-correlation energy"),
            float(ev.split()[0]) / 27.211383860484776)
ok = True
e, esr, eself, exc, lam = terms(sys.argv[1])
e_ii = eh_ion + esr - eself
print("SIC: etot %.6f eigenvalue %.6f difference %.6f; ion-ion %.6f; exc %.2e" % (e, lam, e - lam, e_ii, exc))
ok &= abs(exc) < 1e-6
ok &= abs(e - lam - e_ii) < 5e-4
sic_ehte = float(re.findall(r"hartree sic_ehte =\s*(\S+)", open(sys.argv[1]).read())[-1])
print("sic_ehte %.6f" % sic_ehte)
ok &= sic_ehte > 0.1
e, esr, eself, exc, lam = terms(sys.argv[2])
print("without: difference %.6f against %.6f" % (e - lam, eh_ion + esr - eself))
ok &= abs(e - lam - (eh_ion + esr - eself)) > 0.05
sys.exit(0 if ok else 1)
PY
    ;;
  d2)
    [ -x "$tarvel" ] || die "tarvel needed"
    positions=" Si 0.02 0.01 -0.015
 Si 0.50 0.50 0.00
 Si 0.50 0.00 0.50
 Si 0.00 0.50 0.50
 Si 0.26 0.24 0.255
 Si 0.75 0.75 0.25
 Si 0.75 0.25 0.75
 Si 0.25 0.75 0.75"
    for v in plain d2 fixed; do
      extra="" ions="ion_dynamics = 'verlet'" forces="tprnfor = .true.,"
      [ "$v" = plain ] || extra="vdw_corr = 'grimme-d2',"
      [ "$v" = fixed ] && ions="ion_dynamics = 'none'"
      cat > "$v.in" <<IN
&control
  calculation = 'cp', restart_mode = 'from_scratch', prefix = '$v', pseudo_dir = './',
  outdir = './out_$v/', nstep = 1, iprint = 1, isave = 10000, dt = 5.0, $forces tstress = .true.
/
&system
  ibrav = 1, $extra celldm(1) = 10.26, nat = 8, ntyp = 1, ecutwfc = 20.0
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.2,
  startingwfc = 'random', ampre = 0.01
/
&ions
  $ions
/
ATOMIC_SPECIES
 Si 28.086 Si_nc_pz.UPF
ATOMIC_POSITIONS crystal
$positions
IN
      run_swirl "$v" 2
    done
    cat > d2_pw.in <<IN
&control
  calculation = 'scf', prefix = 'pw', pseudo_dir = './', outdir = './pw/', tprnfor = .true.,
  tstress = .true., verbosity = 'high'
/
&system
  ibrav = 1, celldm(1) = 10.26, nat = 8, ntyp = 1, ecutwfc = 8.0, vdw_corr = 'grimme-d2'
/
&electrons
  conv_thr = 1.0d-5
/
ATOMIC_SPECIES
 Si 28.086 Si_nc_pz.UPF
ATOMIC_POSITIONS crystal
$positions
K_POINTS gamma
IN
    run_tarvel d2_pw 2
    $py - plain.out d2.out d2_pw.out fixed.out <<'PY' || fail "DFT-D2 differs from tarvel's"
import re, sys
def swirl(path):
    t = open(path).read()
    e = float(re.findall(r"total energy =\s*(\S+) Hartree", t)[-1])
    f = re.split(r"Forces acting on atoms \(au\):", t)[1].splitlines()[1:9]
    f = [list(map(float, l.split()[1:4])) for l in f]
    s = re.split(r"Total stress \(GPa\)", t)[1].splitlines()[1:4]
    s = [list(map(float, l.split())) for l in s]
    return e, f, s
e0, f0, s0 = swirl(sys.argv[1])
e1, f1, s1 = swirl(sys.argv[2])
t = open(sys.argv[3]).read()
e_pw = float(re.findall(r"Dispersion Correction\s*=\s*(\S+) Ry", t)[-1]) / 2
blk = re.split(r"Dispersion contribution to forces:", t)[-1]
f_pw = [[float(x) / 2 for x in m] for m in re.findall(r"force =\s+(\S+)\s+(\S+)\s+(\S+)", blk)[:8]]
rows = re.split(r"london  stress \(kbar\)", t)[-1].splitlines()[:3]
s_pw = [list(map(float, r.split()[-3:])) for r in rows]
ok = True
print("energy: swirl %.10f Ha, tarvel %.10f Ha" % (e1 - e0, e_pw))
ok &= abs((e1 - e0) - e_pw) < 2e-8 and abs(e_pw) > 1e-4
df = max(abs((f1[a][k] - f0[a][k]) - f_pw[a][k]) for a in range(8) for k in range(3))
size = max(abs(x) for r in f_pw for x in r)
print("forces: worst difference %.2e of %.2e Ha/bohr" % (df, size))
ok &= df < 1e-7 and size > 1e-4
ds = max(abs(10 * (s1[i][j] - s0[i][j]) - s_pw[i][j]) for i in range(3) for j in range(3))
size = max(abs(x) for r in s_pw for x in r)
print("stress: worst difference %.4f of %.2f kbar" % (ds, size))
ok &= ds < 0.011 and size > 0.5
# Fixed ions with printed forces: the same forces of the first step, dispersion included.
e2, f2, s2 = swirl(sys.argv[4])
df = max(abs(f2[a][k] - f1[a][k]) for a in range(8) for k in range(3))
print("fixed ions, printed forces: worst difference %.2e against the moving ions" % df)
ok &= df < 1e-9 and abs(e2 - e1) < 1e-9
sys.exit(0 if ok else 1)
PY
    ;;
  constraint)
    co_molecule
    molecule_input free.in free 2 1 "$common" "$ions" "$damped" "$species" "$positions" \
      "verbosity = 'high', tprnfor = .true.,"
    molecule_input fixed.in fixed 20 1 "$common" "$ions" "$damped" "$species" "$positions" \
      "verbosity = 'high', tprnfor = .true.," "CONSTRAINTS
 1 1.0d-8
 distance 1 2"
    run_swirl free 2
    run_swirl fixed 2
    has fixed.out "Using constrained dynamics"
    $py - free.out fixed.out <<'PY' || fail "the constraint or its multiplier is wrong"
import re, sys
import numpy as np
def blocks(path, head):
    t = open(path).read()
    out = []
    for part in t.split(head)[1:]:
        rows = part.splitlines()[1:3]
        out.append(np.array([list(map(float, r.split()[1:4])) for r in rows]))
    return out
pos_free, for_free = blocks(sys.argv[1], "ATOMIC_POSITIONS"), blocks(sys.argv[1], "Forces acting on atoms (au):")
pos, force = blocks(sys.argv[2], "ATOMIC_POSITIONS"), blocks(sys.argv[2], "Forces acting on atoms (au):")
d0 = np.linalg.norm(pos[0][0] - pos[0][1])
dist = [np.linalg.norm(p[0] - p[1]) for p in pos]
worst = max(abs(d - d0) for d in dist)
print("%d steps: bond length %.8f, worst deviation %.2e; moved by %.2e" % (len(dist), d0, worst, np.abs(pos[-1] - pos[0]).max()))
ok = len(dist) == 20 and worst < 1e-6 and np.abs(pos[-1] - pos[0]).max() > 1e-3
# Step 1: same start, so the change of the forces is the constraint force.
u = (pos[0][0] - pos[0][1]) / d0
dF = force[0] - for_free[0]
lam = -dF[0] @ u
print("constraint forces", dF.tolist(), "multiplier", lam)
ok &= np.abs(dF[0] + dF[1]).max() < 1e-9 and np.abs(dF[0] + lam * u).max() < 1e-9
# The Verlet move of the free run gives the step's factor k (r' - r = k F / m for the bond
# vector); the multiplier that keeps the bond length solves |r12 + k ((F1 - l u) / m1 -
# (F2 + l u) / m2)| = d0.
m = np.array([12.011, 15.999]) * 1822.888484264545
F = for_free[0]
move = (pos_free[1][0] - pos_free[1][1]) - (pos_free[0][0] - pos_free[0][1])
k = (move @ (F[0] / m[0] - F[1] / m[1])) / np.sum((F[0] / m[0] - F[1] / m[1]) ** 2)
print("Verlet factor %.6f (dt^2 = 25)" % k)
r12 = pos[0][0] - pos[0][1]
a = F[0] / m[0] - F[1] / m[1]
b = -u * (1 / m[0] + 1 / m[1])
# |r12 + k a + k l b|^2 = d0^2: the root nearest 0.
c2, c1, c0 = k * k * (b @ b), 2 * k * ((r12 + k * a) @ b), (r12 + k * a) @ (r12 + k * a) - d0 * d0
roots = np.roots([c2, c1, c0])
ltrue = roots[np.argmin(np.abs(roots))].real
print("multiplier %.8f, from the bond length %.8f" % (lam, ltrue))
ok &= abs(lam - ltrue) < 1e-3 * max(1.0, abs(ltrue)) and abs(ltrue) > 1e-3
sys.exit(0 if ok else 1)
PY
    ;;
  external)
    co_molecule
    nose="$ions, ion_temperature = 'nose', tempw = 300.0, fnosep = 40.0, nhpcl = 2"
    forces="ATOMIC_FORCES
 C 0.01 0.02 -0.03
 O 0.05 0.00 0.01"
    molecule_input free.in free 1 1 "$common" "$ions" "$damped" "$species" "$positions" \
      "tprnfor = .true.,"
    molecule_input ext.in ext 1 1 "$common" "$ions" "$damped" "$species" "$positions" \
      "tprnfor = .true.," "$forces"
    molecule_input extnose.in extnose 1 1 "$common" "$nose" "$damped" "$species" "$positions" \
      "tprnfor = .true.," "$forces"
    for n in free ext extnose; do run_swirl $n 2; done
    $py - free.out ext.out extnose.out <<'PY' || fail "the external forces are not those given less their mean"
import sys
import numpy as np
def forces(path):
    part = open(path).read().split("Forces acting on atoms (au):")[1]
    return np.array([list(map(float, r.split()[1:4])) for r in part.splitlines()[1:3]])
ext = np.array([[0.01, 0.02, -0.03], [0.05, 0.00, 0.01]])
f0 = forces(sys.argv[1])
want = f0 + ext - (f0 + ext).mean(axis=0)
ok = True
for path in sys.argv[2:]:
    f = forces(path)
    print(path, "forces", f.tolist(), "against", want.tolist())
    ok &= np.abs(f - want).max() < 1e-9 and np.abs(f.sum(axis=0)).max() < 1e-9
sys.exit(0 if ok else 1)
PY
    ;;
  rigid)
    species=" O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf"
    positions=" O 5.00 5.10 4.90
 H 6.43 5.10 6.01
 H 3.57 5.20 6.01"
    for v in free rigid; do
      ions="ion_dynamics = 'verlet', ion_radius(1) = 1.2, ion_radius(2) = 1.0"
      [ "$v" = rigid ] && ions="$ions, remove_rigid_rot = .true."
      molecule_input "$v.in" "$v" 20 1 "nat = 3, ntyp = 2" "$ions" "$damped" "$species" \
        "$positions" "verbosity = 'high',"
      run_swirl "$v" 2
    done
    $py - free.out rigid.out <<'PY' || fail "the angular momentum is not kept at zero"
import re, sys
import numpy as np
m = np.array([15.999, 1.008, 1.008])
def momenta(path):
    t = open(path).read()
    def blocks(head):
        return [np.array([list(map(float, r.split()[1:4])) for r in part.splitlines()[1:4]])
                for part in t.split(head)[1:]]
    out = []
    for r, v in zip(blocks("ATOMIC_POSITIONS"), blocks("ATOMIC_VELOCITIES")):
        c = (m[:, None] * r).sum(0) / m.sum()
        L = (m[:, None] * np.cross(r - c, v)).sum(0)
        scale = (m * np.linalg.norm(r - c, axis=1) * np.linalg.norm(v, axis=1)).sum()
        out.append(np.linalg.norm(L) / max(scale, 1e-300))
    return out
free, rigid = momenta(sys.argv[1]), momenta(sys.argv[2])
print("relative angular momentum: free %.2e, with the removal %.2e" % (max(free), max(rigid)))
sys.exit(0 if len(rigid) == 20 and max(rigid) < 1e-9 and max(free) > 1e-4 else 1)
PY
    ;;
  *) die "unknown case $case_name" ;;
esac
finish
