#!/usr/bin/env bash
# Whole runs of swirl with dispersion, against tarvel's Gamma-only ground state of the same cell,
# files, cut-off and grid (swirl in Ha, tarvel in Ry). Each code runs with and without the
# dispersion term; what the term adds to the energy, the forces and the stress must agree
# (their other parts differ between the codes by their discretisations, within 1e-5 Ha):
#   ts      two H2 molecules 5.5 bohr apart, PBE with the Tkatchenko-Scheffler correction: the
#           energy it adds (2e-7 Ha), the T-S energy of the step table's "evdw" column against
#           tarvel's, its forces (1e-6 Ha/bohr) and stress (0.02 kbar); the ".hrs" file holds the
#           effective volumes and the report the "TS-vdW Pressure (GPa)" line.
#   vdwdf   one H2O molecule, vdW-DF against its semilocal part (kernel table of the
#           kernel_tables fixture): the energy and stress the same way, and the force on O along
#           z against the central difference of tarvel's energy (d = 0.005 bohr, 1e-5 Ha/bohr;
#           tarvel's own printed Gamma-only forces of this run are off that difference by 3e-4).
# Usage: check_swirl_vdw.sh CASE MPIEXEC SWIRL TARVEL [TABLE_DIR]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 tarvel=$4 tables=${5-}
check_label="swirl vdw $case_name"
make_work "swirl_vdw_$case_name"
cd "$work" || exit 1
for f in H_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
py=/usr/bin/python3

# The system of a case: &system keys, species and positions (bohr).
case $case_name in
  ts)
    system="input_dft = 'pbe', vdw_corr = 'ts', ts_vdw_isolated = .true., nat = 4, ntyp = 1"
    base="input_dft = 'pbe', nat = 4, ntyp = 1"
    species=" H 1.008 H_gth_tab.upf"
    positions=" H 5.00 6.00 6.10
 H 6.42 6.00 6.00
 H 10.50 6.20 6.00
 H 11.90 6.00 6.05"
    cell="celldm(1) = 16.0, celldm(2) = 0.75, celldm(3) = 0.75, ibrav = 8"
    ;;
  vdwdf)
    [ -n "$tables" ] && [ -f "$tables/vdW_kernel_table" ] || die "the vdW-DF kernel table is needed"
    cp "$tables/vdW_kernel_table" .
    system="input_dft = 'vdw-df', nat = 3, ntyp = 2"
    base="input_dft = 'sla+pw+revx', nat = 3, ntyp = 2"
    species=" O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf"
    positions=" O 6.00 6.00 5.70
 H 7.43 6.00 6.81
 H 4.60 6.10 6.85"
    cell="celldm(1) = 12.0, ibrav = 1"
    ;;
  *)
    fail "unknown case $case_name"
    finish
    ;;
esac
grid="nr1 = 54, nr2 = 40, nr3 = 40"
[ "$case_name" = vdwdf ] && grid="nr1 = 40, nr2 = 40, nr3 = 40"

# cp_input NAME SYSTEM, pw_input NAME SYSTEM: the two codes' inputs.
cp_input() {
  cat > "$1.in" <<IN
&control
  title = '$case_name', calculation = 'cp', restart_mode = 'from_scratch', prefix = '$1',
  pseudo_dir = './', outdir = './out/', nstep = 1500, iprint = 50, isave = 100000, dt = 8.0,
  ekin_conv_thr = 1.0d-10, etot_conv_thr = 1.0d-10, forc_conv_thr = 1.0d+3, tstress = .true.,
  tprnfor = .true.
/
&system
  $cell, ecutwfc = 25.0, $grid, $2
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.2,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 0.8, ion_radius(2) = 0.8
/
ATOMIC_SPECIES
$species
ATOMIC_POSITIONS bohr
$positions
IN
}
pw_input() {
  cat > "$1.in" <<IN
&control
  calculation = 'scf', prefix = '$1', pseudo_dir = './', outdir = './pw/', tstress = .true.,
  tprnfor = .true.
/
&system
  $cell, ecutwfc = 25.0, $grid, $2
/
&electrons
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
$species
ATOMIC_POSITIONS bohr
$positions
K_POINTS gamma
IN
}
for run in "cp:$system" "cp0:$base"; do
  name=${run%%:*}
  cp_input "$name" "${run#*:}"
  launch 2 "$swirl" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err" ||
    { fail "swirl $name: status $?: $(head -5 CRASH 2> /dev/null)"; finish; }
  has "$name.out" "MAIN: convergence achieved for system relaxation"
done
for run in "pw:$system" "pw0:$base"; do
  name=${run%%:*}
  pw_input "$name" "${run#*:}"
  launch 2 "$tarvel" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err" ||
    { fail "tarvel $name: status $?"; finish; }
  has "$name.out" "convergence has been achieved"
done
if [ "$case_name" = vdwdf ]; then
  for z in 5.705 5.695; do
    pw_input "pwz$z" "$system"
    sed -i "s/^ O 6.00 6.00 5.70\$/ O 6.00 6.00 $z/" "pwz$z.in"
    launch 2 "$tarvel" -i "pwz$z.in" < /dev/null > "pwz$z.out" 2> "pwz$z.err" ||
      { fail "tarvel pwz$z: status $?"; finish; }
  done
fi

if [ "$case_name" = ts ]; then
  has cp.out "TS-vdW Pressure (GPa)"
  grep -q "'evdw'\|evdw" cp.out || fail "no evdw column in the step table"
  [ -s out/cp.hrs ] || fail "no .hrs file"
fi

$py - "$case_name" <<'PY' || fail "swirl against tarvel"
import re, sys
case = sys.argv[1]
ok = True
def agree(what, a, b, tol):
    global ok
    good = abs(a - b) <= tol
    print("%-40s swirl %.9f  tarvel %.9f  %s" % (what, a, b, "ok" if good else "DIFFERENT"))
    ok = ok and good
def cp_run(name):
    # Energy (Ha), the last force block (Ha/bohr, input order), the last stress (kbar).
    lines = open(name + ".out").read().splitlines()
    e = [float(m.group(1)) for l in lines for m in [re.search(r"total energy =\s+(-?[0-9.]+) Hartree", l)] if m][-1]
    i = max(k for k, l in enumerate(lines) if "Forces acting on atoms (au):" in l)
    f = []
    for l in lines[i + 1:]:
        t = l.split()
        if len(t) != 4 or not t[0].isalpha():
            break
        f.append(list(map(float, t[1:])))
    n = max(k for k, l in enumerate(lines) if "Total stress (GPa)" in l)
    st = [[10 * float(x) for x in lines[n + k].split()[:3]] for k in (1, 2, 3)]
    return e, f, st, lines
def pw_run(name, nat):
    text = open(name + ".out").read()
    e = 0.5 * float(re.findall(r"^!\s+total energy\s+=\s+(-?[0-9.]+) Ry", text, re.M)[-1])
    f = [[0.5 * float(x) for x in m] for m in re.findall(r"atom\s+\d+\s+type\s+\d+\s+force =\s+(\S+)\s+(\S+)\s+(\S+)", text)][:nat]
    lines = text.splitlines()
    j = max(i for i, l in enumerate(lines) if "total   stress" in l)
    st = [[147105.07809 * float(x) for x in lines[j + k].split()[0:3]] for k in (1, 2, 3)]
    return e, f, st, text
e1, f1, s1, cpl = cp_run("cp")
e0, f0, s0, _ = cp_run("cp0")
nat = len(f1)
E1, F1, S1, pwt = pw_run("pw", nat)
E0, F0, S0, _ = pw_run("pw0", nat)
agree("total energy (Ha)", e1, E1, 1e-5)
agree("energy of the dispersion term (Ha)", e1 - e0, E1 - E0, 2e-7)
print("dispersion term of the energy: %.3e Ha" % (e1 - e0))
ok = ok and abs(e1 - e0) > 1e-5
if case == "ts":
    rows = [l.split() for l in cpl if re.match(r"^\s+[0-9]+\s+[0-9]+\.[0-9]+", l) and len(l.split()) == 13]
    ts_pw = 0.5 * float(re.findall(r"Dispersion T-S Correction\s+=\s+(-?[0-9.Ee+-]+) Ry", pwt)[-1])
    agree("T-S energy, evdw column (Ha)", float(rows[-1][-1]), ts_pw, 1e-7)
if case == "vdwdf":
    # The force on O along z against the central difference of tarvel's energy.
    ez = [0.5 * float(re.findall(r"^!\s+total energy\s+=\s+(-?[0-9.]+) Ry", open("pwz%s.out" % z).read(), re.M)[-1])
          for z in ("5.705", "5.695")]
    agree("force on O along z (Ha/bohr)", f1[0][2], -(ez[0] - ez[1]) / 0.01, 1e-5)
else:
    worst = size = 0.0
    for a in range(nat):
        for k in range(3):
            d_cp, d_pw = f1[a][k] - f0[a][k], F1[a][k] - F0[a][k]
            worst, size = max(worst, abs(d_cp - d_pw)), max(size, abs(d_pw))
    print("dispersion forces: largest %.3e, largest difference %.3e Ha/bohr (%d atoms)" % (size, worst, nat))
    ok = ok and nat == len(F1) > 0 and worst < 1e-6 and size > 1e-5
worst = size = 0.0
for i in range(3):
    for j in range(3):
        d_cp, d_pw = s1[i][j] - s0[i][j], S1[i][j] - S0[i][j]
        worst, size = max(worst, abs(d_cp - d_pw)), max(size, abs(d_pw))
print("dispersion stress: largest %.4f, largest difference %.4f kbar" % (size, worst))
ok = ok and worst < 0.02 and size > 0.05
raise SystemExit(0 if ok else 1)
PY
finish
