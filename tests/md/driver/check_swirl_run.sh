#!/usr/bin/env bash
# Whole runs of swirl on Si8 (simple-cubic cell, a = 10.26 bohr, the tabulated GTH silicon, 20 Ry)
# and CO, judged against independent truths:
#   ground    the damped-electron ground state of Si8 and of CO in a 10-bohr box against tarvel's
#             Gamma-only SCF with the same pseudopotential files, cut-off and FFT grid: 2 etot
#             (Ry), the forces (x 2, Ry/bohr) and the occupied eigenvalues (eV).
#   fd        the ionic forces of a converged state with one atom displaced against central
#             differences (+-0.01 bohr) of converged total energies.
#   restart   20 steps against 10 steps plus 10 more from the restart, the second part also on
#             another process count (the step-20 ".evp" line); the cell report of the restart;
#             a restart in another cell than the slot's going on in the saved cell, one with other atoms (one
#             more, another species count, another species order); "reset_counters" restarts nfi and
#             the averages; starting wavefunctions "random" with ampre 0 leave the saved states.
#   layouts   1, 4 and 4 processes in 2 band groups: the same etot after 20 steps.
#   records   20 steps, iprint 10, isave 10: the saves, the ".evp" rows, the averages against awk
#             over the rows, a soft stop by the file si8.EXIT, and the stop on the input's time
#             limit max_seconds.
#   printout  the verbose detail counted: the multipliers each step with 'high', the overlap
#             checks with 'debug' and Gram-Schmidt, the occupations of ensemble DFT (Al4); with
#             'high', two spins and an ultrasoft Si2, each augmented density's spin integrals
#             (" rhov: n_v(g=0) up   = " / " down = ") equal the 5 and 3 electrons of the spins.
#   verlet    Verlet electrons and ions from the converged state with one atom displaced: the
#             constant of motion, the fictitious kinetic energy, the orthonormality of the saved
#             states ("dotcsc =" rows), no forces printed or written without tprnfor; and the
#             first-step ionic kinetic energy of the velocities the input gives (ion_velocities
#             "from_input"). STEPS (default 200) is the length.
# Usage: check_swirl_run.sh CASE MPIEXEC SWIRL [TARVEL] [STEPS]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 tarvel=${4-} steps=${5:-200}
check_label="swirl run $case_name"
make_work "swirl_run_$case_name"
cd "$work" || exit 1
for f in Si_gth_tab.upf C_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
py=/usr/bin/python3

. "$(dirname "$0")/../swirl_si8_lib.sh"

# The etot of the ".evp" row of step N (the last row without N).
evp_etot() { awk -v n="${2-}" '$1 !~ /^#/ && (n == "" || $1 == n) {e = $6} END {print e}' "$1"; }
evp_row() { awk -v n="$2" '$1 == n' "$1"; }
# The total energy of the last energy report of a run's standard output (11 decimals).
final_etot() { awk '$1 == "total" && $2 == "energy" && $3 == "=" {e = $4} END {print e}' "$1"; }
# The last force record of the ".for" file: 3 nat numbers, one atom a line.
last_forces() { awk 'NF == 2 {n = NR} {l[NR] = $0} END {for (i = n + 1; i <= NR; i++) print l[i]}' "$1"; }

case $case_name in
  ground)
    [ -x "$tarvel" ] || die "tarvel needed"
    # Si8: converged from random states; forces printed (all zero by symmetry: the check still
    # compares them), eigenvalues from the restart.
    si8_input si8.in nstep=2000 iprint=1 isave=10000 efric=0.05 \
      "conv=ekin_conv_thr = 1.0d-11, etot_conv_thr = 1.0d-11" \
      "extra_control=tprnfor = .true., refg = 0.002, disk_io = 'high'" "pos1=0.10 -0.05 0.07"
    run_swirl si8 2 || finish
    has si8.out "MAIN: convergence achieved for system relaxation"
    cat > si8_pw.in <<'IN'
&control
  calculation = 'scf', prefix = 'pw', pseudo_dir = './', outdir = './pw/', tprnfor = .true.
/
&system
  ibrav = 1, celldm(1) = 10.26, nat = 8, ntyp = 1, ecutwfc = 20.0,
  nr1 = 24, nr2 = 24, nr3 = 24, nbnd = 16
/
&electrons
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
 Si 28.086 Si_gth_tab.upf
ATOMIC_POSITIONS bohr
 Si 0.10 -0.05 0.07
 Si 5.13 5.13 0.00
 Si 5.13 0.00 5.13
 Si 0.00 5.13 5.13
 Si 2.565 2.565 2.565
 Si 7.695 7.695 2.565
 Si 7.695 2.565 7.695
 Si 2.565 7.695 7.695
K_POINTS gamma
IN
    launch 2 "$tarvel" -i si8_pw.in < /dev/null > si8_pw.out 2> si8_pw.err || die "tarvel Si8: status $?"
    compare_ground() {
      local name=$1 pw=$2 nat=$3 nbnd=$4  # $5 the valence charge of the cell, $6 its volume
      local e_cp e_pw
      e_cp=$(evp_etot out/$name.evp)
      e_pw=$(awk '/^!/ {e = $5} END {print e}' "$pw.out")
      close "$(awk -v e="$e_cp" 'BEGIN {printf "%.10f", 2 * e}')" "$e_pw" 1e-5 "$name 2 etot (Ry)"
      # Forces: swirl in Ha/bohr (x 2) against tarvel's total forces in Ry/bohr.
      last_forces out/$name.for > cp_forces.txt
      awk '/Forces acting on atoms/ {on = 1; next} on && /atom .* force =/ {print $7, $8, $9; if (++n == N) exit}' \
        N="$nat" "$pw.out" > pw_forces.txt
      [ "$(wc -l < pw_forces.txt)" -eq "$nat" ] || fail "$name: tarvel forces not found"
      [ "$(wc -l < cp_forces.txt)" -eq "$nat" ] || fail "$name: swirl forces not found"
      local worst
      worst=$(paste cp_forces.txt pw_forces.txt | awk '{for (k = 1; k <= 3; k++) {d = 2 * $k - $(k + 3); if (d < 0) d = -d; if (d > m) m = d}} END {printf "%.3e", m}')
      below "$name forces x 2 against tarvel (Ry/bohr)" "$worst" 1e-4
      # Eigenvalues: the restart's (Hartree, disk_io 'high') against tarvel's (eV). swirl's local
      # potential leaves out the G = 0 limit of the Gaussian ionic charges of radius rc, the
      # constant pi sum_a Z_a rc^2 / omega, which tarvel's includes; it is added here.
      local eig
      eig=$(find out -path "*$name*save*" -name 'eigenval*.xml' | head -1)
      [ -n "$eig" ] || { fail "$name: no eigenvalue file in the restart"; return; }
      $py - "$eig" "$pw.out" "$nbnd" "$5" "$6" <<'PY' || fail "$name eigenvalues differ from tarvel's"
import math, re, sys
ha_ev = 27.211383860484776
rc = 1.2
shift = math.pi * float(sys.argv[4]) * rc * rc / float(sys.argv[5])
text = open(sys.argv[1]).read()
block = re.search(r"<EIGENVALUES[^>]*>(.*?)</EIGENVALUES>", text, re.S).group(1)
cp = sorted((float(x) + shift) * ha_ev for x in block.split())
n = int(sys.argv[3])
out = open(sys.argv[2]).read()
tail = out[out.rindex("bands (ev)"):]
pw = [float(x) for x in re.findall(r"-?\d+\.\d+", tail.split("\n", 1)[1])[:n]]
worst = max(abs(a - b) for a, b in zip(cp[:n], pw))
print("eigenvalues: worst difference %.2e eV over %d states" % (worst, n))
sys.exit(0 if len(pw) == n and worst < 1e-3 else 1)
PY
    }
    compare_ground si8 si8_pw 8 16 32 "$(awk 'BEGIN {printf "%.10f", 10.26 ^ 3}')"
    # CO in a 10-bohr box.
    cat > co.in <<'IN'
&control
  title = 'CO', calculation = 'cp', restart_mode = 'from_scratch', prefix = 'co',
  pseudo_dir = './', outdir = './out/', nstep = 3000, iprint = 1, isave = 10000, dt = 5.0,
  ekin_conv_thr = 1.0d-11, etot_conv_thr = 1.0d-11, tprnfor = .true., refg = 0.002, disk_io = 'high'
/
&system
  ibrav = 1, celldm(1) = 10.0, nat = 2, ntyp = 2, ecutwfc = 25.0, nr1 = 32, nr2 = 32, nr3 = 32
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.1,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.2, ion_radius(2) = 1.2
/
ATOMIC_SPECIES
 C 12.011 C_gth_tab.upf
 O 15.999 O_gth_tab.upf
ATOMIC_POSITIONS bohr
 C 4.00 4.10 3.90
 O 4.10 4.05 6.00
IN
    run_swirl co 2 || finish
    has co.out "MAIN: convergence achieved for system relaxation"
    sed -e 's/nat = 8, ntyp = 1, ecutwfc = 20.0,/nat = 2, ntyp = 2, ecutwfc = 25.0,/' \
      -e 's/celldm(1) = 10.26/celldm(1) = 10.0/' -e 's/nr1 = 24, nr2 = 24, nr3 = 24, nbnd = 16/nr1 = 32, nr2 = 32, nr3 = 32, nbnd = 5/' \
      -e '/^ATOMIC_SPECIES/,$d' si8_pw.in > co_pw.in
    cat >> co_pw.in <<'IN'
ATOMIC_SPECIES
 C 12.011 C_gth_tab.upf
 O 15.999 O_gth_tab.upf
ATOMIC_POSITIONS bohr
 C 4.00 4.10 3.90
 O 4.10 4.05 6.00
K_POINTS gamma
IN
    launch 2 "$tarvel" -i co_pw.in < /dev/null > co_pw.out 2> co_pw.err || die "tarvel CO: status $?"
    compare_ground co co_pw 2 5 10 1000
    ;;
  fd)
    # Forces at a converged state with atom 1 displaced, then energies at +-0.01 bohr along x, y, z
    # of atom 1 and x of atom 5.
    conv="conv=ekin_conv_thr = 1.0d-9, etot_conv_thr = 1.0d-9"
    # The forces converge more slowly than the energy: the forces' run goes on to 1e-11.
    si8_input f0.in nstep=800 iprint=1 isave=1000 "conv=ekin_conv_thr = 1.0d-11, etot_conv_thr = 1.0d-11" \
      "extra_control=tprnfor = .true." \
      "pos1=0.10 0.00 0.00"
    run_swirl f0 4 || finish
    last_forces out/si8.for > f0.txt
    energy_at() {
      si8_input "$1.in" nstep=800 iprint=1000 isave=1000 "$conv" "pos1=$2"
      sed -i "s|^ Si 2.565 2.565 2.565$| Si $3|" "$1.in"
      run_swirl "$1" 4 || return
      final_etot "$1.out"
      rm -rf out
    }
    rm -rf out
    for case_line in "1 1 0.11 0.00 0.00|0.09 0.00 0.00" "1 2 0.10 0.01 0.00|0.10 -0.01 0.00" \
      "1 3 0.10 0.00 0.01|0.10 0.00 -0.01" "5 1 2.575 2.565 2.565|2.555 2.565 2.565"; do
      read -r atom k plus <<< "${case_line%%|*}"
      minus=${case_line##*|}
      if [ "$atom" -eq 1 ]; then
        ep=$(energy_at p "$plus" "2.565 2.565 2.565")
        em=$(energy_at m "$minus" "2.565 2.565 2.565")
      else
        ep=$(energy_at p "0.10 0.00 0.00" "$plus")
        em=$(energy_at m "0.10 0.00 0.00" "$minus")
      fi
      f=$(awk -v a="$atom" -v k="$k" 'NR == a {print $k}' f0.txt)
      fd=$(awk -v p="$ep" -v m="$em" 'BEGIN {printf "%.10f", -(p - m) / 0.02}')
      echo "atom $atom component $k: force $f, -dE/dR $fd"
      close "$f" "$fd" 1e-5 "force of atom $atom component $k against central differences"
    done
    ;;
  restart)
    si8_input full.in nstep=20 iprint=10 isave=10
    run_swirl full 2 || finish
    cp out/si8.evp full.evp
    rm -rf out
    si8_input first.in nstep=10 iprint=10 isave=10
    run_swirl first 2 || finish
    cp -r out first_out
    si8_input second.in nstep=10 iprint=10 isave=10 mode=restart ampre=0.0
    run_swirl second 2 || finish
    [ "$(evp_row out/si8.evp 20)" = "$(evp_row full.evp 20)" ] ||
      fail "step 20 of 10 + 10 differs: $(evp_row out/si8.evp 20) against $(evp_row full.evp 20)"
    # The cell report of a restart that keeps the saved cell.
    has_line second.out "   cell parameters read from restart file"
    has_line second.out "   ibrav =    1       cell parameters "
    lacks second.out "cell parameters read from input file"
    for which in "current step : h(t)" "previous step : h(t-dt)"; do
      rows=$(awk -v t="   cell at $which" '$0 == t {n = 3; next} n > 0 {print; n--}' second.out)
      want=$(awk 'BEGIN {for (i = 1; i <= 3; i++) {for (j = 1; j <= 3; j++)
        printf "    %10.5f", (i == j) * 10.26; print ""}}')
      [ "$rows" = "$want" ] || fail "cell at $which: got [$rows], expected [$want]"
    done
    # A restart at fixed cell from a slot of another cell (10.26 saved, 10.5 given) goes on in the
    # saved cell.
    rm -rf out && cp -r first_out out
    si8_input other.in nstep=1 iprint=1 isave=10 mode=restart ampre=0.0
    sed -i "s/celldm(1) = 10.26/celldm(1) = 10.5/" other.in
    run_swirl other 2 || finish
    has_line other.out "   cell parameters read from restart file"
    rows=$(awk -v t="   cell at current step : h(t)" '$0 == t {n = 3; next} n > 0 {print; n--}' other.out)
    want=$(awk 'BEGIN {for (i = 1; i <= 3; i++) {for (j = 1; j <= 3; j++)
      printf "    %10.5f", (i == j) * 10.26; print ""}}')
    [ "$rows" = "$want" ] || fail "restart in a cell of 10.5 bohr: h(t) [$rows], expected [$want]"
    # A restart whose atoms are not the slot's says what differs and stops before the first
    # step: one atom more, two species for one, and (from a slot of two species) the species
    # listed in the other order. two_species FILE ORDER [KEY=VALUE ...]: Si8 with atoms 1-4 of
    # species Si1 and 5-8 of Si2 (the same pseudopotential), ATOMIC_SPECIES in ORDER.
    two_species() {
      local file=$1 order=$2
      shift 2
      si8_input "$file" "extra_ions=ion_radius(2) = 1.2" "$@"
      awk -v order="$order" '
        /ntyp = 1/ {sub(/ntyp = 1/, "ntyp = 2")}
        /^ Si 28.086/ {split(order, o, " "); for (k = 1; k <= 2; k++) print " " o[k] " 28.086 Si_gth_tab.upf"; next}
        /^ATOMIC_POSITIONS/ {on = 1; print; next}
        on && /^ Si / {n++; sub(/^ Si /, n <= 4 ? " Si1 " : " Si2 ")}
        {print}' "$file" > "$file.tmp" && mv "$file.tmp" "$file"
    }
    atoms_refused() {  # NAME CODE: NAME.in refused with the error code CODE (2 counts, 3 species)
      launch 2 "$swirl" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err"
      local status=$?
      [ "$status" -eq 1 ] || fail "restart $1: status $status, expected 1"
      has_line "$1.out" "     Error in routine cp_readfile ($2):"
      has "$1.out" "cannot read positions from restart file"
      lacks "$1.out" "restart file read in"
    }
    rm -rf out && cp -r first_out out
    si8_input more.in nstep=1 iprint=1 isave=10 mode=restart ampre=0.0 "cards= Si 1.00 1.00 8.00"
    sed -i "s/nat = 8,/nat = 9,/" more.in
    atoms_refused more 2
    two_species species.in "Si1 Si2" nstep=1 iprint=1 isave=10 mode=restart ampre=0.0
    atoms_refused species 2
    rm -rf out
    two_species pair.in "Si1 Si2" nstep=1 iprint=1 isave=10
    run_swirl pair 2 || finish
    two_species swapped.in "Si2 Si1" nstep=1 iprint=1 isave=10 mode=restart ampre=0.0
    atoms_refused swapped 3
    # The same two species in the same order restart.
    two_species same.in "Si1 Si2" nstep=1 iprint=1 isave=10 mode=restart ampre=0.0
    run_swirl same 2 || finish
    has same.out "restart file read in"
    rm -f CRASH
    # The second half on 1 and 3 processes.
    for np in 1 3; do
      rm -rf out && cp -r first_out out
      run_swirl second "$np" || continue
      close "$(final_etot second.out)" "$(final_etot full.out)" 1e-10 \
        "etot at step 20 with the second half on $np processes"
    done
    # reset_counters: the steps start again from 1; the run averages are those of its own steps.
    rm -rf out && cp -r first_out out
    si8_input reset.in nstep=5 iprint=1 isave=10 mode=reset_counters ampre=0.0
    run_swirl reset 2 || finish
    # The rows this run appended to ".evp" are those of steps 1 to 5.
    kept=$(wc -l < first_out/si8.evp)
    steps_run=$(awk -v k="$kept" 'NR > k && $1 !~ /^#/ {printf "%s ", $1}' out/si8.evp)
    [ "$steps_run" = "1 2 3 4 5 " ] || fail "reset_counters ran steps $steps_run, expected 1 .. 5"
    # The averages over the whole simulation start from zero: the mean of these five rows.
    mean=$(awk -v k="$kept" 'NR > k && $1 !~ /^#/ {s += $6; n++} END {if (n) printf "%.6f", s / n}' out/si8.evp)
    avg=$(awk '/Averaged Physical Quantities/ {on = 1} on && $1 == "total" && $2 == "energy" {print $4; exit}' reset.out)
    close "$avg" "$mean" 1e-5 "reset_counters: averaged ETOT against the mean of its steps"
    # startingwfc 'random' with ampre 0: the first step from the restart equals that of a restart
    # without random starting wavefunctions.
    rm -rf out && cp -r first_out out
    si8_input plain.in nstep=1 iprint=1 isave=10 mode=restart wfc=default
    run_swirl plain 2 || finish
    e_plain=$(final_etot plain.out)
    rm -rf out && cp -r first_out out
    si8_input zero.in nstep=1 iprint=1 isave=10 mode=restart ampre=0.0
    run_swirl zero 2 || finish
    lacks zero.out "Initial random displacement of el. coordinates"
    close "$(final_etot zero.out)" "$e_plain" 1e-11 "restart with ampre 0 against a plain restart"
    # Electron velocities reset alone: the warning on partial resets (ions and cell keep theirs).
    rm -rf out && cp -r first_out out
    si8_input warn.in nstep=1 iprint=1 isave=10 mode=restart ampre=0.0 \
      "extra_electrons=electron_velocities = 'zero'"
    run_swirl warn 2 || finish
    has warn.out "Electronic velocities set to zero"
    has warn.out "WARNING setting to ZERO ions, electrons and cell velocities without"
    has warn.out "setting to ZERO all velocities could generate meaningles trajectories"
    # ... while ampre 0.01 does perturb them.
    rm -rf out && cp -r first_out out
    si8_input kick.in nstep=1 iprint=1 isave=10 mode=restart ampre=0.01
    run_swirl kick 2 || finish
    has kick.out "Initial random displacement of el. coordinates"
    d=$(awk -v a="$(final_etot kick.out)" -v b="$e_plain" 'BEGIN {d = a - b; print d < 0 ? -d : d}')
    above "etot change of a restart with ampre 0.01" "$d" 1e-8
    ;;
  layouts)
    si8_input si8.in nstep=20 iprint=10 isave=20
    run_swirl si8 1 || finish
    e1=$(final_etot si8.out)
    rm -rf out
    run_swirl si8 4 || finish
    e4=$(final_etot si8.out)
    rm -rf out
    run_swirl si8 4 -nb 2 || finish
    e42=$(final_etot si8.out)
    close "$e4" "$e1" 1e-9 "etot after 20 steps, 4 processes against 1"
    close "$e42" "$e1" 1e-9 "etot after 20 steps, 4 processes in 2 band groups against 1"
    ;;
  records)
    si8_input si8.in nstep=20 iprint=10 isave=10
    run_swirl si8 2 || finish
    at=1
    for marker in "Wave Initialization: random initial wave-functions" "* Physical Quantities at step:" \
      "writing restart file: " "Averaged Physical Quantities" "Called by MAIN_LOOP:"; do
      n=$(awk -v t="$marker" -v from="$at" 'NR >= from && index($0, t) {print NR; exit}' si8.out)
      [ -n "$n" ] || { fail "no \"$marker\" after line $at"; continue; }
      at=$n
    done
    # The wave initialisation line comes after two blank lines.
    n=$(grep -n "Wave Initialization: random initial wave-functions" si8.out | head -1 | cut -d: -f1)
    [ -z "$(sed -n "$((n - 1))p;$((n - 2))p" si8.out | tr -d ' ')" ] ||
      fail "two blank lines before the wave initialisation"
    # Saves at step 10 (isave) and at the end (step 20).
    [ "$(grep -c "writing restart file: " si8.out)" -eq 2 ] || fail "expected 2 restart saves"
    # The ".evp" rows of the file steps 10 and 20, and the averages over the 20 steps against awk
    # over the step table of standard output (etot of every step).
    [ "$(awk '$1 !~ /^#/' out/si8.evp | awk '{print $1}' | tr '\n' ' ')" = "10 20 " ] ||
      fail "the .evp rows are not those of steps 10 and 20"
    mean=$(awk '$1 ~ /^[0-9]+$/ && NF == 12 && $1 >= 1 && $1 <= 20 && !seen[$1]++ {s += $5; n++} END {if (n == 20) printf "%.6f", s / n}' si8.out)
    avg=$(awk '/Averaged Physical Quantities/ {on = 1} on && $1 == "total" && $2 == "energy" {print $4; exit}' si8.out)
    close "$avg" "$mean" 1e-5 "averaged ETOT against the mean of the 20 step lines"
    # The damped electrons lower the energy: step 20 below step 10.
    e10=$(evp_etot out/si8.evp 10)
    e20=$(evp_etot out/si8.evp 20)
    below "etot at step 20 against step 10" "$e20" "$e10"
    # A soft stop: with si8.EXIT present the run ends after its first step, saves, exits 0 and
    # removes the file.
    rm -rf out
    touch si8.EXIT
    run_swirl si8 2 || finish
    absent si8.EXIT
    [ "$(grep -c "writing restart file: " si8.out)" -eq 1 ] || fail "soft stop: expected 1 save"
    has si8.out "Called by MAIN_LOOP:"
    last=$(awk '$1 ~ /^[0-9]+$/ && NF == 12 {n = $1} END {print n}' si8.out)
    [ "$last" = 1 ] || fail "soft stop after step $last, expected 1"
    # The time limit of the input: with max_seconds = 1e-6 the first step already passes it, and
    # the run ends there as on a soft stop, its restart written and status 0.
    rm -rf out
    si8_input si8.in nstep=20 iprint=10 isave=10 "extra_control=max_seconds = 1.0d-6"
    run_swirl si8 2 || finish
    has si8.out "Maximum CPU time exceeded"
    lacks si8.out "Program stopped by user request"
    [ "$(grep -c "writing restart file: " si8.out)" -eq 1 ] || fail "time limit: expected 1 save"
    present out/si8_50.save/data-file.xml
    has si8.out "Called by MAIN_LOOP:"
    last=$(awk '$1 ~ /^[0-9]+$/ && NF == 12 {n = $1} END {print n}' si8.out)
    [ "$last" = 1 ] || fail "time limit: stop after step $last, expected 1"
    ;;
  verlet)
    # The converged ground state with atom 1 displaced by 0.1 bohr, then Verlet dynamics of ions
    # and electrons from it, both starting at rest.
    si8_input gs.in nstep=600 iprint=1000 isave=1000 "pos1=0.10 0.00 0.00" \
      "conv=ekin_conv_thr = 1.0d-9, etot_conv_thr = 1.0d-9"
    run_swirl gs 4 || finish
    si8_input md.in nstep="$steps" iprint=10 isave=10000 dt=4.0 mode=restart edyn=verlet \
      idyn=verlet vel=zero ampre=0.0 "pos1=0.10 0.00 0.00" \
      "extra_electrons=electron_velocities = 'zero', ortho_eps = 1.0d-13"
    sed -i "s/^  title = 'Si8'/  title = 'Si8'\n  verbosity = 'debug'/" md.in
    run_swirl md 4 || finish
    # Ions and electrons set to rest with a fixed cell: no warning.
    has md.out " Ionic velocities set to zero"
    lacks md.out "WARNING setting to ZERO"
    # Moving ions without tprnfor: no force block on the report, no force record in ".for".
    lacks md.out "Forces acting on atoms"
    [ -s out/si8.for ] && fail "moving ions without tprnfor: out/si8.for holds records"
    $py - md.out "$steps" <<'PY' || fail "Verlet run of Si8"
import sys
lines = open(sys.argv[1]).read().splitlines()
steps = int(sys.argv[2])
rows = {}
for l in lines:
    f = l.split()
    if len(f) == 12 and f[0].isdigit():
        rows.setdefault(int(f[0]), (float(f[1]), float(f[7])))
ok = len(rows) >= steps
econt1 = rows[min(rows)][1] if rows else 0.0
drift = max(abs(v[1] - econt1) for v in rows.values()) if rows else 1.0
ekinc = max(v[0] for v in rows.values()) if rows else 1.0
# The row of state i: <c_j|S|c_i> for j = 1 .. i in fields of 18 characters, the last the
# diagonal.
dots = []
for l in lines:
    if l.startswith("dotcsc ="):
        body = l[8:]
        dots.append([float(body[k:k + 18]) for k in range(0, len(body.rstrip()), 18)])
off = 0.0
for vals in dots:
    off = max([off, abs(vals[-1] - 1.0)] + [abs(v) for v in vals[:-1]])
print("steps %d, |econt - econt(1)| max %.2e, ekinc max %.2e, dotcsc max deviation %.2e rows %d"
      % (len(rows), drift, ekinc, off, len(dots)))
sys.exit(0 if ok and drift < 2e-5 and ekinc < 1e-4 and dots and off < 1e-10 else 1)
PY
    # Input velocities (ion_velocities 'from_input', bohr per atomic time unit, no total
    # momentum): the velocity of the first step is the central difference (tausp - tausm) / (2 dt)
    # of the Verlet step from tausm = taus - dt v, with the centre of mass held at its start,
    # that is v + dt (F - <F>) / (2 m) with the step's forces F, their mean <F> and the silicon
    # mass m; the ionic kinetic energy of the step follows from them.
    rm -rf out
    si8_input v.in nstep=1 iprint=1 isave=10 mode=from_scratch idyn=verlet vel=from_input \
      "extra_control=tprnfor = .true." "cards=ATOMIC_VELOCITIES a.u
 Si 1.0e-4 0.0 0.0
 Si -1.0e-4 0.0 0.0
 Si 0.0 2.0e-4 0.0
 Si 0.0 -2.0e-4 0.0
 Si 0.0 0.0 3.0e-4
 Si 0.0 0.0 -3.0e-4
 Si 0.0 0.0 0.0
 Si 0.0 0.0 0.0"
    run_swirl v 2 || finish
    awk 'NF == 3' out/si8.vel > vel.txt
    awk 'NF == 3' out/si8.for > for.txt
    $py - vel.txt for.txt v.in v.out <<'PY' || fail "first-step velocities against the input velocities"
import sys
amu_au, dt, mass, kb = 1822.888484264545, 5.0, 28.086, 3.1668153428295153e-06
vel = [list(map(float, l.split())) for l in open(sys.argv[1])]
force = [list(map(float, l.split())) for l in open(sys.argv[2])]
text = open(sys.argv[3]).read().split("ATOMIC_VELOCITIES a.u")[1].splitlines()[1:9]
given = [list(map(float, l.split()[1:])) for l in text]
m = mass * amu_au
mean = [sum(f[k] for f in force) / len(force) for k in range(3)]
want = [[v + dt * (f - fm) / (2 * m) for v, f, fm in zip(gv, fv, mean)] for gv, fv in zip(given, force)]
worst = max(abs(a - b) for wa, va in zip(want, vel) for a, b in zip(wa, va))
ekin = sum(0.5 * m * x * x for va in vel for x in va)
ekin_want = sum(0.5 * m * x * x for wa in want for x in wa)
# TEMP of the step line: 2 Ekin / (k_B ndega), ndega the 3 nat = 24 free coordinates.
temp = [float(l.split()[3]) for l in open(sys.argv[4]) if len(l.split()) == 12 and l.split()[0] == "1"]
temp_want = 2 * ekin_want / (kb * 24)
print("velocities: worst %.2e; kinetic energy %.8e Ha against %.8e Ha; TEMP %s K against %.2f K"
      % (worst, ekin, ekin_want, temp[:1], temp_want))
ok = len(vel) == 8 and len(force) == 8 and worst < 1e-10 and abs(ekin - ekin_want) < 1e-9 * ekin_want
ok = ok and temp and abs(temp[0] - temp_want) < 0.01
sys.exit(0 if ok else 1)
PY
    ;;
  printout)
    # The detail of the verbose runs, counted: with 'high' one multiplier block per step, one at
    # the end and the start's; with 'debug' and Gram-Schmidt two overlap checks (12 rows each) per
    # step, after the orthonormalisation and after the new projections, and two at the start;
    # ensemble DFT one occupation line per print step (nstep 3, iprint 2: steps 2 and 3).
    cp "$test_data/pseudo/Al_gth_tab.upf" .
    al4_input
    sed 's/nstep = 1, iprint = 1,/nstep = 3, iprint = 2,/' al4.in > edft.in
    si8_input high.in nstep=3 iprint=1 "extra_control=verbosity = 'high'"
    si8_input debug.in nstep=3 iprint=1 "extra_control=verbosity = 'debug'" \
      "extra_electrons=orthogonalization = 'Gram-Schmidt'"
    # name|pattern|count
    while IFS='|' read -r name pattern want; do
      run_swirl "$name" 2 || continue
      got=$(grep -c -- "$pattern" "$name.out")
      [ "$got" = "$want" ] || fail "$name: $got lines \"$pattern\", expected $want"
    done <<TABLE
high|lambda   nudx, spin =   16   1$|5
debug|^dotcsc =|96
edft|^Occupations  :\$|2
TABLE
    # The occupations follow the title, ten a line: 12 states on two lines, 12 electrons.
    awk 'function check() {if (b && (c != 12 || s < 11.99999 || s > 12.00001)) bad = 1}
      /^Occupations  :$/ {check(); b++; n = 2; s = c = 0; next}
      n-- > 0 {for (i = 1; i <= NF; i++) {s += $i; c++}}
      END {check(); exit bad || b != 2}' edft.out ||
      fail "edft: not two blocks of 12 occupations summing to the 12 electrons"
    # Its restart directory holds the z matrix.
    ls out/*.save/K00001/mat_z1.dat > /dev/null 2>&1 || fail "edft: no K00001/mat_z1.dat saved"
    # Two spins with an ultrasoft species: after the augmentation each spin's density integrates
    # to its electrons (the states are S-orthonormal), printed as two lines, up then down.
    cp "$test_data/pseudo/Si_us_pz.UPF" .
    cat > us2.in <<'IN'
&control
  title = 'Si2 ultrasoft, two spins', calculation = 'cp', restart_mode = 'from_scratch',
  prefix = 'us2', pseudo_dir = './', outdir = './out/', nstep = 2, iprint = 1, isave = 100,
  dt = 5.0, verbosity = 'high'
/
&system
  ibrav = 1, celldm(1) = 10.26, nat = 2, ntyp = 1, ecutwfc = 12.0, ecutrho = 48.0,
  nspin = 2, tot_magnetization = 2, nr1b = 16, nr2b = 16, nr3b = 16
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.1,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none'
/
ATOMIC_SPECIES
 Si 28.086 Si_us_pz.UPF
ATOMIC_POSITIONS bohr
 Si 0.00 0.00 0.00
 Si 2.565 2.565 2.565
IN
    if run_swirl us2 1; then
      awk 'index($0, " rhov: n_v(g=0) up   = ") == 1 {up = $NF; want = 1; n++; next}
        want && index($0, " rhov: n_v(g=0) down = ") == 1 {
          if ((up - 5) ^ 2 > 1e-12 || ($NF - 3) ^ 2 > 1e-12) bad++
          pairs++; want = 0; next}
        {want = 0}
        END {exit !(n > 0 && pairs == n && !bad)}' us2.out ||
        fail "us2: no pairs of rhov spin lines integrating to 5 and 3 electrons"
    fi
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "PASS [swirl run $case_name]"
