#!/usr/bin/env bash
# Whole runs of swirl on Si8 (simple-cubic cell, a = 10.26 bohr, one atom displaced) with a
# Berry-phase electric field of 0.001 a.u., judged against independent truths:
#   damped    direction 1: 20 damped steps from scratch on 1 and 4 processes (the neighbours of
#             axis 1 then cross processes): the field box, "Initialize Berry phase electric field"
#             and one dipole line a step; both layouts give the same dipoles and energy (1e-7).
#             The ground states at 0 and +-E (conjugate gradients): (etot(+E) - etot(-E)) / 2E =
#             berry_el + berry_ion of the field-free state (1e-4), the curvature equal to the
#             slope of the dipole (2 %); 40 damped steps restarted from each field ground state
#             keep its energy (1e-7 Ha) and dipole: the damped forces are those of the same
#             energy.
#   cg        direction 3, conjugate-gradient electrons on a 60^3 grid: the same energy and
#             curvature tests; the forces at +-E: sum over atoms of (F(+E) - F(-E)) / 2E
#             vanishes along the field (acoustic sum of the effective charges; 2e-4 against a
#             direct term of 32) while single atoms move; all atoms shifted by 0.3 bohr along
#             the field leave berry_el + berry_ion unchanged (1e-4, modulo the cell); a second
#             field along axis 1 at the same time prints both dipoles and the energy of both.
#   wannier   direction 1 at zero intensity with Wannier functions (calculation 'cp-wf'):
#             berry_el = 2 sum of the Wannier centres along x (modulo 2 L), within 1e-3 bohr.
#   uniform   the uniform field of the Wannier picture (wf_efield, E = 0.01 a.u. along x) on H2O
#             near the origin of a 12-bohr box, restarted from its ground state with moving ions:
#             the forces of its first step differ from those at zero field by zv E along x
#             exactly (the field does not act on the electrons); fort.28
#             holds efx, efy, efz and the two enthalpy terms each step, E . sum f_i c_i of the
#             ".wfc" centres and -E . sum zv tau of the ".pos" positions (minimum image, alat);
#             the adiabatic switch-on prints its banner and ramps efx from E0 to E1.
#   writev    one damped step from scratch with writev, one and two spins: "CH_DEN_G_PARA.1"
#             (".2") and "G_PARA" have equal line counts, omega rho(G = 0) is the electron
#             count (1e-8), and the run ends at its first step.
# Usage: check_swirl_efield.sh CASE MPIEXEC SWIRL
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3
here=$(cd "$(dirname "$0")" && pwd)
check_label="swirl efield $case_name"
make_work "swirl_efield_$case_name"
cd "$work" || exit 1
cp "$test_data/pseudo/Si_gth_tab.upf" .
. "$here/../swirl_si8_lib.sh"
py=/usr/bin/python3
L=10.26

# field_input NAME EPOL EFIELD [KEY=VALUE...]: Si8 with field 1 on (tprnfor), outdir ./NAME/.
field_input() {
  local name=$1 epol=$2 e=$3
  shift 3
  si8_input "$name.in" pos1="0.10 -0.05 0.07" "extra_control=tefield = .true., tprnfor = .true." \
    "extra_electrons=epol = $epol, efield = $e, conv_thr = 1.0d-12, maxiter = 300" "$@"
  sed -i "s|outdir = './out/'|outdir = './$name/'|" "$name.in"
}
# h2o_input NAME CONTROL NSTEP EDYN NAMELIST SYSTEM [IDYN]: H2O near the origin of a 12-bohr box
# (CONTROL and SYSTEM extra keys, NAMELIST a whole namelist after &ions), outdir ./gs/.
h2o_input() {
  local name=$1 control=$2 nstep=$3 edyn=$4 nml=$5 system=$6 idyn=${7:-none}
  cat > "$name.in" <<IN
&control
  title = 'h2o', $control, prefix = 'h2o', pseudo_dir = './', outdir = './gs/',
  nstep = $nstep, iprint = 1, isave = 10000, dt = 6.0
/
&system
  ibrav = 1, celldm(1) = 12.0, nat = 3, ntyp = 2, ecutwfc = 25.0, $system
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = '$edyn', electron_damping = 0.15,
  startingwfc = 'random', ampre = 0.01, conv_thr = 1.0d-10, maxiter = 300
/
&ions
  ion_dynamics = '$idyn', iesr = 2, ion_radius(1) = 1.0, ion_radius(2) = 1.0
/
$nml
ATOMIC_SPECIES
 O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf
ATOMIC_POSITIONS bohr
 O 0.40 0.10 -0.30
 H 1.83 0.10 0.81
 H -1.03 0.10 0.81
IN
}
# The last total energy; the last dipole line's values (minus berry_el, minus berry_ion).
final_etot() { awk '$1 == "total" && $2 == "energy" && $3 == "=" {e = $4} END {print e}' "$1"; }
last_dipoles() { awk -v k="${2:-1}" '$1 == "Elct." && $3 == k {e = $4; i = $8} END {print e, i}' "$1"; }
# The force block of the last report, one atom a line.
last_forces() {
  awk '/Forces acting on atoms/ {n = 0; f = 1; delete l; next}
       f && NF == 4 {l[++n] = $2 " " $3 " " $4; next} f && n > 0 {f = 0}
       END {for (i = 1; i <= n; i++) print l[i]}' "$1"
}
# energy_tests P M Z E: the slope and curvature of the energy in the field against the dipoles.
energy_tests() {
  $py - "$(final_etot "$1.out")" "$(final_etot "$2.out")" "$(final_etot "$3.out")" "$4" \
    $(last_dipoles "$1.out") $(last_dipoles "$2.out") $(last_dipoles "$3.out") <<'PY' || fail "energy in the field"
import sys
ep, em, ez, e = (float(v) for v in sys.argv[1:5])
# berry_el + berry_ion from the printed dipoles (their negatives).
dp, dm, dz = (-(float(sys.argv[5 + 2 * k]) + float(sys.argv[6 + 2 * k])) for k in range(3))
slope = (ep - em) / (2 * e)
curv = (ep + em - 2 * ez) / e ** 2
dslope = (dp - dm) / (2 * e)
print("dE/dE %.7f against berry_el + berry_ion %.7f; d2E/dE2 %.3f against dD/dE %.3f" % (slope, dz, curv, dslope))
ok = abs(slope - dz) < 1e-4 and abs(curv - dslope) < 0.02 * abs(dslope) and abs(dslope) > 10
raise SystemExit(0 if ok else 1)
PY
}

case $case_name in
  damped)
    # A short start from scratch on 1 and 4 processes.
    field_input s 1 0.001 nstep=20 iprint=10 efric=0.2
    run_swirl s 1 || finish
    mv s.out s1.out
    rm -rf s
    run_swirl s 4 || finish
    has s.out "Initialize Berry phase electric field"
    has s.out "|  BERRY PHASE ELECTRIC FIELD 1"
    has_line s.out "    | direction    =         1            "
    has_line s.out "    | intensity    =   0.00100 a.u.     "
    lacks s.out "BERRY PHASE ELECTRIC FIELD 2"
    [ "$(grep -c '^Elct. dipole 1' s.out)" -eq 20 ] || fail "not one dipole line a step"
    paste <(grep '^Elct. dipole 1' s1.out) <(grep '^Elct. dipole 1' s.out) |
      awk '{d = $4 - $12; if (d < 0) d = -d; if (d > m) m = d} END {exit !(n = NR) || !(m < 1e-6)}' ||
      fail "dipoles of 1 and 4 processes differ"
    close "$(final_etot s1.out)" "$(final_etot s.out)" 1e-7 "etot on 1 and 4 processes"
    # The ground states at 0, +E and -E by conjugate gradients, then 40 damped steps from each
    # field state: they stay at the minimum of the same energy (1e-7 Ha) with the same dipole.
    for x in z:0.0 p:0.001 m:-0.001; do
      field_input "${x%%:*}" 1 "${x#*:}" nstep=1 iprint=1 edyn=cg
      run_swirl "${x%%:*}" 4 || finish
    done
    energy_tests p m z 0.001
    for x in p:0.001 m:-0.001; do
      n=${x%%:*}
      field_input d$n 1 "${x#*:}" mode=restart nstep=40 iprint=40 ampre=0.0 efric=0.2
      rm -rf d$n && cp -r $n d$n
      run_swirl d$n 4 || continue
      close "$(final_etot d$n.out)" "$(final_etot $n.out)" 1e-7 "damped steps from the $n ground state"
      read -r a _ <<< "$(last_dipoles $n.out)"
      read -r b _ <<< "$(last_dipoles d$n.out)"
      close "$b" "$a" 1e-5 "dipole after the damped steps from the $n ground state"
    done
    ;;
  cg)
    grid="extra_system=nr1 = 60, nr2 = 60, nr3 = 60"
    for s in z:0.0 p:0.001 m:-0.001; do
      field_input "${s%%:*}" 3 "${s#*:}" nstep=1 iprint=1 edyn=cg "$grid"
    done
    # All atoms 0.3 bohr further along z, at zero field.
    field_input shift 3 0.0 nstep=1 iprint=1 edyn=cg "$grid"
    awk 'f && $1 == "Si" {$4 += 0.3; print " " $0; next} /^ATOMIC_POSITIONS/ {f = 1} {print}' \
      shift.in > shift.tmp && mv shift.tmp shift.in
    for n in z p m shift; do run_swirl $n 4 || finish; done
    has p.out "PERFORMING CONJUGATE GRADIENT MINIMIZATION OF EL. STATES"
    has p.out "Initialize Berry phase electric field"
    has_line p.out "    | direction    =         3            "
    has p.out "Elct. dipole 1"
    energy_tests p m z 0.001
    last_forces p.out > fp
    last_forces m.out > fm
    $py - <<'PY' || fail "acoustic sum of the effective charges"
import numpy as np
fp, fm = np.loadtxt("fp"), np.loadtxt("fm")
z = (fp - fm) / 0.002
print("sum over atoms of dF/dE:", z.sum(axis=0), "largest atom term", abs(z).max())
ok = fp.shape == (8, 3) and abs(z.sum(axis=0)[2]) < 2e-4 and abs(z).max() > 1e-2
raise SystemExit(0 if ok else 1)
PY
    read -r ez iz <<< "$(last_dipoles z.out)"
    read -r es is <<< "$(last_dipoles shift.out)"
    $py - "$ez" "$iz" "$es" "$is" "$L" <<'PY' || fail "rigid shift along the field"
import sys
a, b, c, d, L = (float(v) for v in sys.argv[1:])
diff = (c + d) - (a + b)
diff -= L * round(diff / L)
print("dipoles %.6f + %.6f, shifted %.6f + %.6f: change %.2e (ionic %.4f)" % (a, b, c, d, diff, d - b))
# The ionic dipole moves by 32 x 0.3 bohr, modulo the cell.
ion = (d - b) - 9.6
ion -= L * round(ion / L)
raise SystemExit(0 if abs(diff) < 1e-4 and abs(ion) < 1e-5 else 1)
PY
    # Both fields: a second one along axis 1.
    field_input two 3 0.001 nstep=1 iprint=1 edyn=cg \
      "extra_control=tefield = .true., tefield2 = .true., tprnfor = .true."
    sed -i "s/epol = 3, efield = 0.001,/epol = 3, efield = 0.001, epol2 = 1, efield2 = 0.0,/" two.in
    run_swirl two 4 || finish
    has two.out "|  BERRY PHASE ELECTRIC FIELD 2"
    has two.out "Elct. dipole 2"
    read -r e2 i2 <<< "$(last_dipoles two.out 2)"
    [ -n "$e2" ] && [ -n "$i2" ] || fail "no dipole of field 2"
    ;;
  wannier)
    field_input w 1 0.0 nstep=2 iprint=1 edyn=cg "extra_ions=/
&wannier
  calwf = 3, wfsd = 1, nsteps = 400, tolw = 1.0d-10"
    sed -i "s/calculation = 'cp'/calculation = 'cp-wf'/" w.in
    run_swirl w 2 || finish
    read -r el _ <<< "$(last_dipoles w.out)"
    tail -n 16 w/si8.wfc > centres
    $py - "$el" "$L" <<'PY' || fail "berry_el against the Wannier centres"
import sys
import numpy as np
el, L = -float(sys.argv[1]), float(sys.argv[2])
c = np.loadtxt("centres")
s = 2 * c[:, 0].sum()
d = el - s
d -= 2 * L * round(d / (2 * L))
print("berry_el %.6f, 2 sum of the centres along x %.6f: difference %.2e" % (el, s, d))
raise SystemExit(0 if c.shape == (16, 3) and abs(d) < 1e-3 and abs(c).max() > 0.5 else 1)
PY
    ;;
  uniform)
    # The H2O ground state, then two restarts with the uniform field at 0 and along x.
    cp "$test_data/pseudo/O_gth_tab.upf" "$test_data/pseudo/H_gth_tab.upf" .
    h2o_input gs "calculation = 'cp', restart_mode = 'from_scratch'" 1 cg "" "nr1 = 36, nr2 = 36, nr3 = 36"
    mkdir -p gs
    run_swirl gs 2 || finish
    for x in e0:0.0 ex:0.01 sw:0.01; do
      n=${x%%:*}
      sw=""
      [ $n != sw ] || sw=", wf_switch = .true., sw_len = 4, efx0 = 0.002"
      h2o_input $n "calculation = 'cp-wf', restart_mode = 'restart', tprnfor = .true." 3 damp \
        "&wannier
  calwf = 3, wfsd = 1, nsteps = 400, tolw = 1.0d-10, wf_efield = .true., efx1 = ${x#*:}$sw
/" "nr1 = 36, nr2 = 36, nr3 = 36" damp
      sed -i "s|outdir = './gs/'|outdir = './$n/'|" $n.in
      rm -rf $n && cp -r gs $n
      mkdir -p run_$n && cp $n.in *.upf run_$n/ && rm -rf run_$n/$n && mv $n run_$n/
      (cd run_$n && run_swirl $n 2) || continue
      has run_$n/$n.out "DYNAMICS IN THE PRESENCE OF AN EXTERNAL ELECTRIC FIELD"
      [ "$(wc -l < run_$n/fort.28)" -eq 3 ] || fail "$n: fort.28 has not one line a step"
    done
    has run_sw/sw.out "! ADIABATIC SWITCHING OF THE FIELD !"
    lacks run_ex/ex.out "ADIABATIC SWITCHING"
    $py - <<'PY' || fail "the uniform field on the ions and the centres"
import numpy as np
# The records of a trajectory file by step number (the .wfc headers carry "spin=" and its index).
def blocks(path):
    out, step = {}, None
    for line in open(path):
        v = line.split()
        if len(v) == 2 or (len(v) == 4 and v[2] == "spin="):
            step = int(v[0])
            out[step] = []
        elif len(v) == 3 and step is not None:
            out[step].append([float(x) for x in v])
    return {k: np.array(b) for k, b in out.items()}
L, E = 12.0, 0.01
zv = np.array([6.0, 1.0, 1.0])
def image(r):  # the minimum image in units of alat (= L: the cell vectors are unit vectors)
    s = r / L
    s = s - np.sign(s) * np.floor(np.abs(s) + 0.5)
    return s
f0, fx = blocks("run_e0/e0/h2o.for"), blocks("run_ex/ex/h2o.for")
first = sorted(fx)[-3]
d = fx[first] - f0[first]
want = np.zeros((3, 3)); want[:, 0] = zv * E
print("force change at step %d:" % first, d.tolist())
ok = np.abs(d - want).max() < 1e-12
rows = np.loadtxt("run_ex/fort.28", ndmin=2)
wfc, pos = blocks("run_ex/ex/h2o.wfc"), blocks("run_ex/ex/h2o.pos")
# The three steps of the restart are the last three records.
steps = sorted(wfc)[-3:]
ok = ok and len(steps) == 3 and rows.shape[0] == 3
for k, st in enumerate(steps):
    el = E * 2.0 * image(wfc[st][:, 0]).sum()
    ion = E * (zv * image(pos[st][:, 0])).sum()
    print("step %d: fort.28 %s; E.D_el %.12f, -E.D_ion %.12f" % (st, rows[k].tolist(), el, -ion))
    ok = ok and np.allclose(rows[k][:3], [E, 0, 0], atol=1e-12)
    ok = ok and abs(rows[k][3] - el) < 1e-9 and abs(rows[k][4] + ion) < 1e-9
    ok = ok and wfc[st].shape == (4, 3) and abs(el) > 1e-5
zero = np.loadtxt("run_e0/fort.28", ndmin=2)
ok = ok and np.abs(zero).max() == 0.0
# The switch-on over 4 steps from E0 = 0.002 to E1 = 0.01 (the counters restart at 1).
w = lambda t: t ** 5 * (126 - 420 * t + 540 * t ** 2 - 315 * t ** 3 + 70 * t ** 4)
ramp = np.loadtxt("run_sw/fort.28", ndmin=2)[:, 0]
want = [0.002 + w(k / 4.0) * 0.008 for k in (1, 2, 3)]
print("switch-on:", ramp.tolist(), "against", want)
ok = ok and np.allclose(ramp, want, atol=1e-9, rtol=0)
raise SystemExit(0 if ok else 1)
PY
    ;;
  writev)
    # One damped step from scratch writes the density of the step and ends the run; two spins
    # write two density files.
    cp "$test_data/pseudo/O_gth_tab.upf" "$test_data/pseudo/H_gth_tab.upf" .
    for ns in 1 2; do
      extra="nr1 = 36, nr2 = 36, nr3 = 36"
      [ $ns -eq 1 ] || extra="$extra, nspin = 2, tot_magnetization = 0"
      mkdir -p s$ns && cp *.upf s$ns/
      h2o_input s$ns/v "calculation = 'cp-wf', restart_mode = 'from_scratch'" 5 damp "&wannier
  calwf = 3, writev = .true.
/" "$extra"
      mkdir -p s$ns/gs
      (cd s$ns && run_swirl v 2) || continue
      has s$ns/v.out "Charge density written to CH_DEN_G_PARA.1"
      has s$ns/v.out "G-vectors written to G_PARA"
      [ "$(awk '$1 ~ /^[0-9]+$/ && NF == 12' s$ns/v.out | wc -l)" -le 1 ] || fail "nspin $ns: the run went on"
    done
    present s2/CH_DEN_G_PARA.2
    absent s1/CH_DEN_G_PARA.2
    $py - <<'PY' || fail "the density in G space"
import numpy as np
ok = True
for ns in (1, 2):
    g = np.loadtxt("s%d/G_PARA" % ns)
    tot = 0.0
    for s in range(1, ns + 1):
        lines = open("s%d/CH_DEN_G_PARA.%d" % (ns, s)).read().split()
        rho = np.array([complex(*map(float, v.strip("()").split(","))) for v in lines])
        ok = ok and rho.size == g.shape[0]
        zero = np.where(np.abs(g).sum(axis=1) == 0)[0]
        ok = ok and zero.size == 1
        tot += rho[zero[0]].real
    n = tot * 12.0 ** 3
    print("nspin %d: %d G vectors, omega rho(0) = %.10f" % (ns, g.shape[0], n))
    ok = ok and abs(n - 8.0) < 1e-8
raise SystemExit(0 if ok else 1)
PY
    ;;
  *) die "unknown case $case_name" ;;
esac
finish
