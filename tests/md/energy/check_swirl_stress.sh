#!/usr/bin/env bash
# Whole runs of swirl with the stress, judged against independent truths:
#   tarvel   the converged damped-electron stress of Si8 (the tabulated GTH silicon, 20 Ry) and
#            of diamond C8 with the core-corrected carbon, each in a strained triclinic cell,
#            against tarvel's Gamma-only stress with the same files, cut-off and grid (0.1 kbar);
#            C8 with two spins of equal density gives the stress of one spin (0.01 kbar).
#   pr       the converged ground state of Si8 in a cubic cell 2% below equilibrium, then 200
#            Parrinello-Rahman steps with Verlet electrons (ions at rest in scaled coordinates):
#            the constant of motion within 1e-4 Ha, the ".cel" and ".str" records every iprint
#            steps, the cell growing.
#   damppr   the same start with damped electrons and a damped cell ("damp-pr") at 1 GPa: the
#            pressure of the last step within 0.1 GPa of the target.
# Usage: check_swirl_stress.sh CASE MPIEXEC SWIRL [TARVEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 tarvel=${4-}
check_label="swirl stress $case_name"
make_work "swirl_stress_$case_name"
cd "$work" || exit 1
for f in Si_gth_tab.upf C_gth_nlcc_tab.upf; do cp "$test_data/pseudo/$f" .; done
py=/usr/bin/python3

run_swirl() {
  local name=$1 np=$2
  launch "$np" "$swirl" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 0 ] && return 0
  fail "swirl $name on $np processes: status $status: $(head -5 CRASH 2> /dev/null)"
  return 1
}

# A strained triclinic cell of edge about $2 bohr and the eight diamond atoms of species $1
# (crystal coordinates, atom 1 moved off its site).
triclinic_cards() {
  awk -v a="$2" -v sp="$1" 'BEGIN {
    print "CELL_PARAMETERS bohr"
    printf " %.4f %.4f 0.00\n %.4f %.4f 0.00\n 0.00 %.4f %.4f\n", a * 1.0097, a * 0.0049, a * 0.0049, a * 0.9942, a * 0.0097, a * 1.0039
    print "ATOMIC_POSITIONS crystal"
    split("0.01 0.00 0.00|0.50 0.50 0.00|0.50 0.00 0.50|0.00 0.50 0.50|0.25 0.25 0.25|0.75 0.75 0.25|0.75 0.25 0.75|0.25 0.75 0.75", p, "|")
    for (k = 1; k <= 8; k++) print " " sp " " p[k]
  }'
}

# The cubic Si8 of the cell runs: $1 name, $2 steps, $3 restart mode, $4 electron dynamics,
# $5 the &cell settings, $6 calculation.
cubic_input() {
  cat > "$1.in" <<IN
&control
  title = 'Si8', calculation = '$6', restart_mode = '$3', prefix = 'si8', pseudo_dir = './',
  outdir = './out/', nstep = $2, iprint = 10, isave = 100000, dt = 4.0, tstress = .true.,
  ekin_conv_thr = 1.0d-9, etot_conv_thr = 1.0d-9, refg = 0.002
/
&system
  ibrav = 1, celldm(1) = 10.21, nat = 8, ntyp = 1, ecutwfc = 20.0, nr1 = 24, nr2 = 24, nr3 = 24
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = '$4', electron_damping = 0.1,
  startingwfc = 'random', ampre = 0.0, electron_velocities = 'zero'
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.2
/
&cell
  $5
/
ATOMIC_SPECIES
 Si 28.086 Si_gth_tab.upf
ATOMIC_POSITIONS crystal
 Si 0.00 0.00 0.00
 Si 0.50 0.50 0.00
 Si 0.50 0.00 0.50
 Si 0.00 0.50 0.50
 Si 0.25 0.25 0.25
 Si 0.75 0.75 0.25
 Si 0.75 0.25 0.75
 Si 0.25 0.75 0.75
IN
}

# The stress of the last "Total stress (GPa)" block of a report, in kbar, one row a line.
swirl_kbar() {
  awk '/Total stress \(GPa\)/ {n = NR} {l[NR] = $0} END {for (i = n + 1; i <= n + 3; i++) {split(l[i], f); printf "%.6f %.6f %.6f\n", 10 * f[1], 10 * f[2], 10 * f[3]}}' "$1"
}
# tarvel's stress in kbar from its Ry/bohr^3 columns (147105.078 kbar per Ry/bohr^3).
tarvel_kbar() {
  awk '/total   stress/ {on = 1; next} on && n < 3 {printf "%.6f %.6f %.6f\n", $1 * 147105.07809, $2 * 147105.07809, $3 * 147105.07809; n++}' "$1"
}

case $case_name in
  tarvel)
    [ -x "$tarvel" ] || die "tarvel needed"
    # name:species:file:mass:edge:grid:box:ion radius (box 0: none); the carbon carries a core
    # charge.
    for fx in si8:Si:Si_gth_tab.upf:28.086:10.26:24:0:1.2 c8:C:C_gth_nlcc_tab.upf:12.011:6.74:20:16:0.8; do
      IFS=: read -r name sp file mass edge grid box rc <<< "$fx"
      boxes=""
      [ "$box" -gt 0 ] && boxes=", nr1b = $box, nr2b = $box, nr3b = $box"
      grids="nr1 = $grid, nr2 = $grid, nr3 = $grid"
      cat > "$name.in" <<IN
&control
  title = '$name', calculation = 'cp', restart_mode = 'from_scratch', prefix = '$name',
  pseudo_dir = './', outdir = './out/', nstep = 3000, iprint = 100, isave = 100000, dt = 5.0,
  ekin_conv_thr = 1.0d-11, etot_conv_thr = 1.0d-11, tstress = .true., refg = 0.002
/
&system
  ibrav = 0, nat = 8, ntyp = 1, ecutwfc = 20.0, $grids$boxes
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.1,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none', iesr = 3, ion_radius(1) = $rc
/
ATOMIC_SPECIES
 $sp $mass $file
$(triclinic_cards "$sp" "$edge")
IN
      run_swirl "$name" 2 || continue
      has "$name.out" "MAIN: convergence achieved for system relaxation"
      cat > "${name}_pw.in" <<IN
&control
  calculation = 'scf', prefix = 'pw_$name', pseudo_dir = './', outdir = './pw/', tstress = .true.
/
&system
  ibrav = 0, nat = 8, ntyp = 1, ecutwfc = 20.0, $grids
/
&electrons
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
 $sp $mass $file
$(triclinic_cards "$sp" "$edge")
K_POINTS gamma
IN
      launch 2 "$tarvel" -i "${name}_pw.in" < /dev/null > "${name}_pw.out" 2> "${name}_pw.err" ||
        { fail "tarvel $name: status $?"; continue; }
      has "${name}_pw.out" "convergence has been achieved"
      swirl_kbar "$name.out" > "$name.cp"
      tarvel_kbar "${name}_pw.out" > "$name.pw"
      [ "$(wc -l < "$name.pw")" -eq 3 ] || { fail "$name: tarvel stress not found"; continue; }
      worst=$(paste "$name.cp" "$name.pw" | awk '{for (k = 1; k <= 3; k++) {d = $k - $(k + 3); if (d < 0) d = -d; if (d > m) m = d}} END {printf "%.4f", m}')
      size=$(awk '{for (k = 1; k <= 3; k++) if ($k > s || -$k > s) s = ($k > 0 ? $k : -$k)} END {print s}' "$name.pw")
      echo "$name: stress (kbar) swirl against tarvel, worst difference $worst of $size"
      below "$name stress against tarvel (kbar)" "$worst" 0.1
      above "$name stress size (kbar)" "$size" 1.0
      # With two spins of equal density each channel holds half the core charge: the stress
      # of the core-corrected carbon is that of one spin.
      if [ "$name" = c8 ]; then
        sed -e "s/ntyp = 1,/ntyp = 1, nspin = 2, tot_magnetization = 0,/" \
          -e "s/prefix = 'c8'/prefix = 'c8s'/" c8.in > c8s.in
        run_swirl c8s 2 || continue
        swirl_kbar c8s.out > c8s.cp
        spin=$(paste c8s.cp c8.cp | awk '{for (k = 1; k <= 3; k++) {d = $k - $(k + 3); if (d < 0) d = -d; if (d > m) m = d}} END {printf "%.5f", m}')
        echo "c8: stress (kbar) of two spins against one, worst difference $spin"
        below "c8 two-spin stress against one spin (kbar)" "$spin" 0.01
      fi
    done
    ;;
  pr | damppr)
    cubic_input gs 1000 from_scratch damp "cell_dynamics = 'none'" cp
    run_swirl gs 4 || finish
    if [ "$case_name" = pr ]; then
      cubic_input md 200 restart verlet "cell_dynamics = 'pr', press = 0.0" vc-cp
      run_swirl md 4 || finish
      $py - md.out out/si8.cel out/si8.str <<'PY' || fail "Parrinello-Rahman run of Si8"
import sys
rows = {}
for l in open(sys.argv[1]):
    f = l.split()
    if len(f) == 12 and f[0].isdigit():
        rows.setdefault(int(f[0]), float(f[7]))
steps = sorted(rows)
drift = max(abs(rows[n] - rows[steps[0]]) for n in steps) if steps else 1.0
def records(path):
    out, lines = {}, open(path).read().split("\n")
    for i, l in enumerate(lines):
        f = l.split()
        if len(f) == 2 and f[0].isdigit():
            out[int(f[0])] = [[float(x) for x in lines[i + k].split()] for k in (1, 2, 3)]
    return out
cel, st = records(sys.argv[2]), records(sys.argv[3])
want = [n for n in steps if n % 10 == 0]
ok = len(steps) == 200 and all(n in cel and n in st for n in want)
grow = cel[want[-1]][0][0] - cel[want[0]][0][0] if ok else 0.0
print("steps %d, |econt - econt(first)| max %.2e Ha, cell a11 grows by %.4f bohr over the records"
      % (len(steps), drift, grow))
sys.exit(0 if ok and drift < 1e-4 and grow > 0.01 else 1)
PY
    else
      cubic_input dp 400 restart damp "cell_dynamics = 'damp-pr', press = 10.0, cell_damping = 0.05, wmass = 1000.0" vc-cp
      run_swirl dp 4 || finish
      p=$(awk '/Pressure Total \(GPa\)/ {p = $4} END {print p}' dp.out)
      echo "damp-pr: final pressure $p GPa, target 1 GPa"
      close "$p" 1.0 0.1 "damp-pr pressure (GPa)"
    fi
    ;;
  *) die "unknown case $case_name" ;;
esac
finish
