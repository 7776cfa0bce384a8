#!/usr/bin/env bash
# Whole runs of swirl for the thermostats, the autopilot, the Makov-Payne analysis, the spin
# contamination, the Kohn-Sham state files and the parity of the random start, on Si8
# (simple-cubic cell, a = 10.26 bohr, the tabulated GTH silicon, 20 Ry) and CO+:
#   nose      Verlet ions with a Nose-Hoover chain (ion_temperature 'nose') from the converged
#             state with one atom displaced: the constant of motion econt over STEPS steps.
#   pilot     an AUTOPILOT rule setting dt at step 5: reported once, and the ".evp" time column
#             advances by the new step from then on; a run restarted at step 12 with a rule for
#             step 10 takes it before its first step.
#   pause     a mailbox "pilot.mb" asking for a pause, dropped while the run goes: the run sleeps
#             ("SLEEPING .... send another pilot.mb" every 5 s) until a second mailbox resumes it,
#             and ends with status 0; a mailbox with an unknown electron_dynamics pauses it too, and a
#             rule in MANUAL mode resumes it.
#   states    KSOUT: states 1 and 3 of spin 1 and state 2 of spin 2 of a two-spin Si8 (files
#             KS_UP_1, KS_UP_3, KS_DW_2 in the working directory, integrated charge 1.00000 each); indices 5 and
#             40 of a one-spin run of 16 states: KS_5 only; the spin contamination of the
#             closed shell (0.00).
#   parity    Si8 moved by -a/8 along the diagonal (a bond centre at the origin) reaches the
#             energy of the unmoved cell from the random start.
#   makov     CO+ in cubic boxes of 16, 20 and 24 bohr with assume_isolated 'makov-payne': the
#             block, E1 = 2.8373 q^2 / (2 L), the electron count, the total dipole against numpy's
#             dipole of the density saved in the restart directory about R0, corrected energies
#             that spread less than the raw ones; ibrav 0 prints only the warning.
# Usage: check_swirl_periphery.sh CASE MPIEXEC SWIRL [STEPS]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 steps=${4:-200}
here=$(cd "$(dirname "$0")" && pwd)
check_label="swirl periphery $case_name"
make_work "swirl_periphery_$case_name"
cd "$work" || exit 1
for f in Si_gth_tab.upf C_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
py=/usr/bin/python3

. "$(dirname "$0")/../swirl_si8_lib.sh"
# Here the saves are rare and a restart keeps the saved states as they are.
si8_isave=1000 si8_ampre=0.0
# The step lines of a report: nfi and the twelve columns.
step_rows() { awk '$1 ~ /^[0-9]+$/ && NF == 12 && !seen[$1]++' "$1"; }

case $case_name in
  nose)
    si8_input gs.in nstep=600 iprint=1000 "pos1=0.10 0.00 0.00" \
      "conv=ekin_conv_thr = 1.0d-9, etot_conv_thr = 1.0d-9"
    run_swirl gs 4 || finish
    si8_input md.in nstep="$steps" iprint=10 dt=4.0 mode=restart edyn=verlet idyn=verlet \
      vel=zero "pos1=0.10 0.00 0.00" "extra_electrons=electron_velocities = 'zero'" \
      "extra_ions=ion_temperature = 'nose', tempw = 300.0, fnosep = 40.0, nhpcl = 2"
    run_swirl md 4 || finish
    has md.out "ion dynamics with nose\` temperature control:"
    lacks md.out "not yet available"
    step_rows md.out > rows.txt
    $py - rows.txt "$steps" <<'PY' || fail "econt of the Nose run"
import sys
rows = [l.split() for l in open(sys.argv[1])]
steps = int(sys.argv[2])
econt = [float(r[7]) for r in rows]
econs = [float(r[6]) for r in rows]
xnhp = [float(r[11]) for r in rows]
drift = max(abs(e - econt[0]) for e in econt)
# The chain took part: its position moved and econs alone is not conserved as well.
swing = max(abs(e - econs[0]) for e in econs)
print("steps %d, econt drift %.2e Ha, econs swing %.2e Ha, xnhp0 last %g"
      % (len(rows), drift, swing, xnhp[-1]))
sys.exit(0 if len(rows) >= steps and drift < 5e-5 and swing > 2 * drift and xnhp[-1] != 0 else 1)
PY
    ;;
  pilot)
    # dt 5 until step 4, 3 from step 5 on (a rule of the card); every step on file.
    si8_input a.in nstep=12 iprint=1 isave=1000 "cards=AUTOPILOT
  on_step = 5 : dt = 3.0
ENDRULES"
    run_swirl a 2 || finish
    [ "$(grep -c "Rule event: dt" a.out)" -eq 1 ] || fail "the dt rule reported $(grep -c "Rule event: dt" a.out) times"
    has a.out "    Rule event: dt                      3.0000"
    awk '$1 !~ /^#/ {print $1, $2}' out/si8.evp > t.txt
    $py - t.txt <<'PY' || fail "the time column of the .evp rows"
import sys
au_ps = 2.4188843261555723e-05
t = {int(a): float(b) for a, b in (l.split() for l in open(sys.argv[1]))}
worst = 0.0
for n in range(2, 13):
    want = (5.0 if n <= 4 else 3.0) * au_ps
    worst = max(worst, abs((t[n] - t[n - 1]) - want) / want)
print("rows %d, worst relative step error %.2e" % (len(t), worst))
# The column holds 7 digits (ES12.6).
sys.exit(0 if len(t) == 12 and worst < 2e-5 and abs(t[1] - 5.0 * au_ps) < 1e-10 else 1)
PY
    # The run saved at step 12 goes on with a rule for step 10: taken before its first step (13).
    si8_input b.in nstep=4 iprint=1 isave=1000 mode=restart "cards=AUTOPILOT
  on_step = 10 : dt = 2.0
ENDRULES"
    run_swirl b 2 || finish
    [ "$(grep -c "Rule event: dt" b.out)" -eq 1 ] || fail "restart: the dt rule reported $(grep -c "Rule event: dt" b.out) times"
    first_row=$(awk '$1 ~ /^[0-9]+$/ && NF == 12 {print NR; exit}' b.out)
    rule_line=$(grep -n "Rule event: dt" b.out | head -1 | cut -d: -f1)
    [ -n "$first_row" ] && [ -n "$rule_line" ] && [ "$rule_line" -lt "$first_row" ] ||
      fail "restart: the rule came after the first step"
    awk '$1 !~ /^#/ {print $1, $2}' out/si8.evp > t2.txt
    $py - t2.txt <<'PY' || fail "restart: the time column after the rule"
import sys
au_ps = 2.4188843261555723e-05
t = {int(a): float(b) for a, b in (l.split() for l in open(sys.argv[1]))}
d = [(t[n] - t[n - 1]) / au_ps for n in range(13, 17)]
print("steps 13..16 advance by", ["%.5f" % x for x in d])
sys.exit(0 if all(abs(x - 2.0) < 1e-4 for x in d) else 1)
PY
    ;;
  pause)
    si8_input p.in nstep=6 iprint=1 isave=1000
    printf 'PAUSE\n' > pilot.mb
    launch 2 "$swirl" -i p.in < /dev/null > p.out 2> p.err &
    pid=$!
    # Two sleeps, then the second mailbox (the waits end on what the output shows, with bounds
    # wide enough for a loaded machine).
    for _ in $(seq 1 1500); do
      kill -0 "$pid" 2> /dev/null || break
      [ "$(grep -c "SLEEPING .... send another pilot.mb" p.out 2> /dev/null)" -ge 2 ] && break
      sleep 0.2
    done
    sleeps=$(grep -c "SLEEPING .... send another pilot.mb" p.out)
    [ "$sleeps" -ge 2 ] || fail "no second SLEEPING line ($sleeps)"
    rows=$(step_rows p.out | wc -l)
    [ "$rows" -eq 0 ] || fail "the paused run went on: $rows steps"
    # An unknown electron_dynamics keeps it paused; then it resumes.
    printf 'NOW : ELECTRON_DYNAMICS = FAST\n' > pilot.mb
    for _ in $(seq 1 1500); do [ -e pilot.mb ] || break; sleep 0.2; done
    absent pilot.mb
    # One more sleep after the mailbox was read.
    read_at=$(grep -n "Autopilot: Done reading mailbox" p.out | tail -1 | cut -d: -f1)
    for _ in $(seq 1 1500); do
      [ "$(awk -v n="${read_at:-0}" 'NR > n && /SLEEPING .... send another pilot.mb/' p.out | wc -l)" -ge 1 ] && break
      sleep 0.2
    done
    rows=$(step_rows p.out | wc -l)
    [ "$rows" -eq 0 ] || fail "an unknown electron_dynamics did not keep the run paused"
    has p.out "  Autopilot: Rule Assignment Failure"
    # The NOW rules put the pilot in MANUAL mode, where a CONTINUE line would be read as a rule
    # and pause again: a rule resumes the run (iprint is 1 already).
    printf 'NOW : IPRINT = 1\n' > pilot.mb
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "the resumed run ended with status $status"
    [ "$(step_rows p.out | wc -l)" -eq 6 ] || fail "the resumed run did not make its 6 steps"
    has p.out "  Autopilot: Mailbox found at nfi="
    has p.out "  Autopilot: Done reading mailbox"
    absent pilot.mb
    ;;
  states)
    # Two spins, closed shell: 16 states each.
    # Damped from random states of each spin towards the closed shell; spin contamination on
    # every report step (10 iprint).
    si8_input s2.in nstep=800 iprint=10 "extra_system=nspin = 2, tot_magnetization = 0" "cards=KSOUT
 2
 1 3
 1
 2"
    run_swirl s2 2 || finish
    for n in KS_UP_1 KS_UP_3 KS_DW_2; do
      [ -e "$n.dat" ] || fail "no file $n.dat"
      line=$(grep -E "^   $n +integrated charge : " s2.out)
      [ -n "$line" ] || { fail "no charge line of $n"; continue; }
      close "$(echo "$line" | awk '{print $NF}')" 1.0 1e-5 "integrated charge of $n"
    done
    [ ! -e out/KS_UP_1.dat ] || fail "a state file in outdir"
    has s2.out "   Khon Sham state"
    grep "Spin contamination: s(s+1)=" s2.out > spin.txt
    $py - spin.txt <<'PY' || fail "the spin contamination of the closed shell"
import re, sys
rows = [re.match(r" Spin contamination: s\(s\+1\)=(.{5}) \(Slater\) (.{5}) \(Becke\) (.{5}) \(expected\)$", l.rstrip("\n"))
        for l in open(sys.argv[1])]
ok = len(rows) == 8 and all(rows)
vals = [tuple(float(x) for x in m.groups()) for m in rows if m]
print("Slater, Becke, expected:", vals)
# The expected value of the closed shell is 0; the estimates fall towards it as the states of
# both spins converge to the same orbitals.
ok = ok and all(v[2] == 0.0 for v in vals) and vals[-1][0] < 0.05 and vals[-1][0] < vals[0][0]
ok = ok and vals[-1][1] < vals[0][1] and all(v[0] >= 0 and v[1] >= 0 for v in vals)
sys.exit(0 if ok else 1)
PY
    # One spin, 16 states: state 40 does not exist.
    rm -rf out KS_*.dat
    si8_input s1.in nstep=5 iprint=5 "cards=KSOUT
 2
 5 40"
    run_swirl s1 2 || finish
    [ -e KS_5.dat ] || fail "no file KS_5.dat"
    [ "$(ls | grep -c '^KS_')" -eq 1 ] || fail "files other than KS_5: $(ls | grep '^KS_')"
    has s1.out "KS_5            integrated charge :        1.00000"
    lacks s1.out "Spin contamination"
    ;;
  makov)
    for L in 16 20 24; do
      c=$(awk -v l="$L" 'BEGIN {printf "%.4f", l / 2 - 1.066}')
      o=$(awk -v l="$L" 'BEGIN {printf "%.4f", l / 2 + 1.066}')
      cat > co$L.in <<IN
&control
  title = 'CO+', calculation = 'cp', restart_mode = 'from_scratch', prefix = 'co$L',
  pseudo_dir = './', outdir = './out$L/', nstep = 400, iprint = 400, isave = 10000, dt = 6.0,
  ekin_conv_thr = 1.0d-7, etot_conv_thr = 1.0d-7
/
&system
  ibrav = 1, celldm(1) = $L.0, nat = 2, ntyp = 2, ecutwfc = 16.0, tot_charge = 1,
  assume_isolated = 'makov-payne'
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.15,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.0, ion_radius(2) = 1.0
/
ATOMIC_SPECIES
 C 12.011 C_gth_tab.upf
 O 15.999 O_gth_tab.upf
ATOMIC_POSITIONS bohr
 C $c 0.30 0.20
 O $o 0.30 0.20
IN
      run_swirl co$L 4 || continue
      has co$L.out "*********    MAKOV-PAYNE CORRECTION    *********"
    done
    $py - "$here/../../postproc/exporters" <<'PY' || fail "the Makov-Payne analysis of CO+"
import glob, re, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from gw_files_check import toolkit_read  # the toolkit files read from their layout
ok = True
raw, corr = [], []
for L in (16, 20, 24):
    text = open("co%d.out" % L).read()
    block = text[text.rfind("total charge of the system"):]
    num = lambda pat: float(re.search(pat, block).group(1))
    q = num(r"total charge of the system\s+(\S+)")
    nel = num(r"Wigner-Seitz cell:\s+(\S+) el\.")
    r0 = np.array([float(x) for x in re.search(r"reference position \(R0\):\s+(\S+)\s+(\S+)\s+(\S+)", block).groups()])
    dtot = np.array([float(x) for x in re.search(r"Total\s+(\S+)\s+(\S+)\s+(\S+) au", block).groups()])
    e1 = num(r"Makov-Payne correction\s+(\S+) a\.u\.")
    ec = num(r"corrected Total energy =\s+(\S+) a\.u\.")
    etot = [float(m) for m in re.findall(r"total energy =\s+(\S+) Hartree a\.u\.", text)][-1]
    # The ions (valence 4 and 6) and their centre of charge.
    c = np.array([L / 2 - 1.066, 0.30, 0.20])
    o = np.array([L / 2 + 1.066, 0.30, 0.20])
    r0_want = (4 * c + 6 * o) / 10
    # The density of the restart directory, plane after plane, about R0 (nearest image).
    path = glob.glob("out%d/co%d_*.save/charge-density.dat" % (L, L))[0]
    planes = [v for n, v in toolkit_read(path) if re.fullmatch(r"z\.\d+", n)]
    n3 = len(planes)
    n1 = int(round(np.sqrt(planes[0].size)))
    rho = np.array(planes).reshape(n3, n1, n1)  # (z, y, x)
    w = L ** 3 / rho.size
    axis = lambda n, r: (np.arange(n) * L / n - r) - L * np.round((np.arange(n) * L / n - r) / L)
    x, y, z = axis(n1, r0_want[0]), axis(n1, r0_want[1]), axis(n3, r0_want[2])
    d_el = w * np.array([(rho.sum(axis=(0, 1)) * x).sum(), (rho.sum(axis=(0, 2)) * y).sum(),
                         (rho.sum(axis=(1, 2)) * z).sum()])
    d_ion = 4 * (c - r0_want) + 6 * (o - r0_want)
    d_want = d_ion - d_el
    good = abs(q - 1.0) < 1e-6 and abs(nel - 9.0) < 1e-8
    good = good and abs(e1 - 2.8373 * q * q / (2 * L)) < 1e-8
    good = good and np.abs(r0 - r0_want).max() < 1e-7 and np.abs(dtot - d_want).max() < 1e-4
    print("L %d: q %.8f, electrons %.10f, E1 %.8f (want %.8f), dipole %s (numpy %s), etot %.8f, corrected %.8f"
          % (L, q, nel, e1, 2.8373 / (2 * L), dtot, np.round(d_want, 5), etot, ec))
    ok = ok and good
    raw.append(etot)
    corr.append(ec)
spread = lambda v: max(v) - min(v)
print("spread raw %.6f, corrected %.6f" % (spread(raw), spread(corr)))
ok = ok and spread(corr) < spread(raw)
sys.exit(0 if ok else 1)
PY
    # Free lattice vectors (ibrav 0), the same cube: only the warning.
    sed -e 's/ibrav = 1, celldm(1) = 16.0,/ibrav = 0, celldm(1) = 16.0,/' \
      -e 's/^ATOMIC_SPECIES/CELL_PARAMETERS alat\n 1 0 0\n 0 1 0\n 0 0 1\nATOMIC_SPECIES/' \
      -e 's/nstep = 400/nstep = 3/' -e 's/iprint = 400/iprint = 3/' co16.in > free.in
    run_swirl free 2 && {
      has free.out "WARNING Makov-Payne implemented in swirl only when ibrav=1"
      lacks free.out "MAKOV-PAYNE CORRECTION"
    }
    ;;
  parity)
    # The random start reaches states of both parities: Si8 moved by -a/8 along the diagonal puts
    # a bond centre, an inversion centre of the crystal, at the origin. The damped run must reach
    # the energy of the unmoved cell (the energy does not depend on where the crystal sits).
    conv="conv=ekin_conv_thr = 1.0d-8, etot_conv_thr = 1.0d-8"
    si8_input plain.in nstep=300 iprint=300 "$conv"
    awk '/^ATOMIC_POSITIONS/ {p = 1; print; next}
         p && $1 == "Si" && NF == 4 {
           for (i = 2; i <= 4; i++) { x = $i - 1.2825; if (x < 0) x += 10.26; $i = sprintf("%.4f", x) }
           print " " $0; next }
         {print}' plain.in | sed "s/prefix = 'si8'/prefix = 'moved'/" > moved.in
    run_swirl plain 2 || finish
    run_swirl moved 2 || finish
    e_plain=$(grep "total energy =" plain.out | tail -1 | awk '{print $4}')
    e_moved=$(grep "total energy =" moved.out | tail -1 | awk '{print $4}')
    close "$e_moved" "$e_plain" 2e-6 "total energy of the cell moved to an inversion centre"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "PASS [swirl periphery $case_name]"
