#!/usr/bin/env bash
# Whole runs of swirl with conjugate-gradient electrons (electron_dynamics 'cg') on Si8 (simple-
# cubic cell, a = 10.26 bohr, one atom displaced) and on Al4, judged against independent truths:
#   ground    the banner on the first step only, the trace file (one line per iteration, then
#             "CG1"/"CG2" pairs), convergence; 2 etot against tarvel's Gamma-only SCF with the
#             same file, cut-off and grid (4e-5 Ry), the forces x 2 against tarvel's (1e-4
#             Ry/bohr), and etot against the damped-electron ground state of swirl (1e-6 Ha).
#   ultrasoft the synthetic ultrasoft silicon: etot against the damped-electron ground state.
#   fd        the printed forces against central differences (+-0.01 bohr) of minimised
#             energies (1e-4 Ha/bohr); fd_ultrasoft the same with the ultrasoft silicon.
#   layouts   1, 3 and 4 processes: the same energy (1e-8 Ha) and trace length; two band groups
#             stop.
#   metal     Al4 with ensemble DFT (Fermi-Dirac, degauss 0.01 Ha): the free energy against
#             tarvel's (Fermi-Dirac, degauss 0.02 Ry) within 1e-4 Ha, on 1 and 4 processes.
#   bo        20 Born-Oppenheimer steps (Verlet ions, dt 20): etot + ionic kinetic energy
#             conserved to 1e-4 Ha; the extrapolated starts need fewer iterations after step 2.
#   unconverged  maxiter 6 at fixed ions: reaching the limit is not reported, the run ends with
#             status 0, the constraint force (timer nlfl) is computed at fixed ions too; a
#             150-character scratch directory holds the trace file.
# Usage: check_swirl_cg.sh CASE MPIEXEC SWIRL [TARVEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 tarvel=${4-}
check_label="swirl cg $case_name"
make_work "swirl_cg_$case_name"
cd "$work" || exit 1
for f in Si_gth_tab.upf Si_us_gauss_tab.upf Al_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
. "$(dirname "$0")/../swirl_si8_lib.sh"

# The last total energy of a run's report (Hartree, 11 decimals).
final_etot() { awk '$1 == "total" && $2 == "energy" && $3 == "=" {e = $4} END {print e}' "$1"; }
# The last force record of a ".for" file.
last_forces() { awk 'NF == 2 {n = NR} {l[NR] = $0} END {for (i = n + 1; i <= NR; i++) print l[i]}' "$1"; }
# The "Step" rows of a report: nfi, E, the free energy, econs and the iterations.
step_rows() { awk '$1 == "Step" {print $2, $4, $5, $6, $7}' "$1"; }

cg_settings="extra_electrons=conv_thr = 1.0d-10, maxiter = 300"

# The Si8 tarvel input at the displaced positions (Ry, Ry/bohr).
pw_input() {
  cat > "$1" <<IN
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
}

case $case_name in
  ground)
    [ -x "$tarvel" ] || die "tarvel needed"
    si8_input cg.in nstep=2 iprint=1 isave=100 edyn=cg "pos1=0.10 -0.05 0.07" \
      "extra_control=tprnfor = .true., refg = 0.002" "$cg_settings"
    run_swirl cg 2 || finish
    [ "$(grep -c 'PERFORMING CONJUGATE GRADIENT MINIMIZATION OF EL. STATES' cg.out)" -eq 1 ] ||
      fail "the banner is not printed once"
    lacks cg.out "did not converge"
    trace=out/si8.0_0
    [ -f "$trace" ] || die "no trace file $trace"
    # The trace of the last minimisation: iteration lines 1, 2, ..., each followed by one CG1 and
    # one CG2 line; at least four stable iterations before the end.
    awk '
      $1 == "CG1" {if (last != "it") bad = 1; last = "cg1"; next}
      $1 == "CG2" {if (last != "cg1") bad = 1; last = "it0"; next}
      {if (last == "cg1" || $1 != ++n || NF != 4) bad = 1; e[n] = $2; last = "it"}
      END {
        if (bad || n < 5) exit 1
        for (k = n - 3; k <= n; k++) {d = e[k] - e[k - 1]; if (d < 0) d = -d; if (d >= 1e-10) exit 1}
      }' "$trace" || fail "trace file: not iteration lines with CG1/CG2 pairs ending in four stable ones"
    pw_input pw.in
    launch 2 "$tarvel" -i pw.in < /dev/null > pw.out 2> pw.err || die "tarvel: status $?"
    e_cg=$(final_etot cg.out)
    e_pw=$(awk '/^!/ {e = $5} END {print e}' pw.out)
    close "$(awk -v e="$e_cg" 'BEGIN {printf "%.10f", 2 * e}')" "$e_pw" 4e-5 "2 etot against tarvel (Ry)"
    last_forces out/si8.for > cg_forces.txt
    awk '/Forces acting on atoms/ {on = 1; next} on && /atom .* force =/ {print $7, $8, $9; if (++n == 8) exit}' \
      pw.out > pw_forces.txt
    [ "$(wc -l < cg_forces.txt)" -eq 8 ] && [ "$(wc -l < pw_forces.txt)" -eq 8 ] || die "forces not found"
    worst=$(paste cg_forces.txt pw_forces.txt | awk '{for (k = 1; k <= 3; k++) {d = 2 * $k - $(k + 3); if (d < 0) d = -d; if (d > m) m = d}} END {printf "%.3e", m}')
    below "forces x 2 against tarvel (Ry/bohr)" "$worst" 1e-4
    # The damped-electron ground state of the same cell. Converged, its total energy still moves by
    # about 1e-9 Ha from step to step (rounding): the energy threshold sits above that.
    si8_input damp.in nstep=3000 iprint=10000 isave=10000 efric=0.1 "pos1=0.10 -0.05 0.07" \
      "conv=ekin_conv_thr = 1.0d-11, etot_conv_thr = 1.0d-9" "extra_control=refg = 0.002"
    sed -i "s/prefix = 'si8'/prefix = 'damp'/" damp.in
    run_swirl damp 2 || finish
    has damp.out "MAIN: convergence achieved for system relaxation"
    close "$e_cg" "$(final_etot damp.out)" 1e-6 "etot against the damped ground state (Ha)"
    ;;
  ultrasoft)
    us() {
      si8_input "$1.in" "$@"
      sed -i -e "s/Si_gth_tab.upf/Si_us_gauss_tab.upf/" -e "s/prefix = 'si8'/prefix = '$1'/" \
        -e "s/ecutwfc = 20.0, nr1 = 24, nr2 = 24, nr3 = 24/ecutwfc = 20.0, ecutrho = 80.0, nr1 = 32, nr2 = 32, nr3 = 32, nr1b = 16, nr2b = 16, nr3b = 16/" "$1.in"
    }
    us cg nstep=1 iprint=1 edyn=cg "pos1=0.10 -0.05 0.07" "extra_control=refg = 0.002" "$cg_settings"
    run_swirl cg 4 || finish
    lacks cg.out "did not converge"
    us damp nstep=4000 iprint=10000 isave=10000 efric=0.1 "pos1=0.10 -0.05 0.07" \
      "conv=ekin_conv_thr = 1.0d-11, etot_conv_thr = 1.0d-9" "extra_control=refg = 0.002"
    run_swirl damp 4 || finish
    has damp.out "MAIN: convergence achieved for system relaxation"
    close "$(final_etot cg.out)" "$(final_etot damp.out)" 1e-6 "ultrasoft etot against the damped ground state (Ha)"
    ;;
  fd)
    # Atom 1 at (0.10, -0.05, 0.07): its x force against -(E(x + h) - E(x - h)) / 2h.
    si8_input f0.in nstep=1 iprint=1 edyn=cg "pos1=0.10 -0.05 0.07" \
      "extra_control=tprnfor = .true., refg = 0.002" "$cg_settings"
    run_swirl f0 2 || finish
    fx=$(last_forces out/si8.for | awk 'NR == 1 {print $1}')
    fy=$(last_forces out/si8.for | awk 'NR == 1 {print $2}')
    for s in p m; do
      x=$([ $s = p ] && echo 0.11 || echo 0.09)
      si8_input "x$s.in" nstep=1 iprint=1 edyn=cg "pos1=$x -0.05 0.07" "extra_control=refg = 0.002" "$cg_settings"
      sed -i "s/prefix = 'si8'/prefix = 'x$s'/" "x$s.in"
      run_swirl "x$s" 2 || finish
      y=$([ $s = p ] && echo -0.04 || echo -0.06)
      si8_input "y$s.in" nstep=1 iprint=1 edyn=cg "pos1=0.10 $y 0.07" "extra_control=refg = 0.002" "$cg_settings"
      sed -i "s/prefix = 'si8'/prefix = 'y$s'/" "y$s.in"
      run_swirl "y$s" 2 || finish
    done
    dx=$(awk -v a="$(final_etot xp.out)" -v b="$(final_etot xm.out)" 'BEGIN {printf "%.8f", -(a - b) / 0.02}')
    dy=$(awk -v a="$(final_etot yp.out)" -v b="$(final_etot ym.out)" 'BEGIN {printf "%.8f", -(a - b) / 0.02}')
    close "$fx" "$dx" 1e-4 "x force of atom 1 against differences (Ha/bohr)"
    close "$fy" "$dy" 1e-4 "y force of atom 1 against differences (Ha/bohr)"
    ;;
  fd_ultrasoft)
    # The same for the synthetic ultrasoft silicon: the constraint force of S enters.
    for x in 0.10 0.11 0.09; do
      si8_input "u$x.in" nstep=1 iprint=1 edyn=cg "pos1=$x -0.05 0.07" \
        "extra_control=tprnfor = .true., refg = 0.002" "$cg_settings"
      sed -i -e "s/Si_gth_tab.upf/Si_us_gauss_tab.upf/" -e "s/prefix = 'si8'/prefix = 'u$x'/" \
        -e "s/ecutwfc = 20.0, nr1 = 24, nr2 = 24, nr3 = 24/ecutwfc = 20.0, ecutrho = 80.0, nr1 = 32, nr2 = 32, nr3 = 32, nr1b = 16, nr2b = 16, nr3b = 16/" "u$x.in"
      run_swirl "u$x" 4 || finish
    done
    fx=$(last_forces out/u0.10.for | awk 'NR == 1 {print $1}')
    dx=$(awk -v a="$(final_etot u0.11.out)" -v b="$(final_etot u0.09.out)" 'BEGIN {printf "%.8f", -(a - b) / 0.02}')
    close "$fx" "$dx" 1e-4 "ultrasoft x force of atom 1 against differences (Ha/bohr)"
    ;;
  layouts)
    for np in 1 3 4; do
      si8_input "n$np.in" nstep=1 iprint=1 edyn=cg "pos1=0.10 -0.05 0.07" "extra_control=refg = 0.002" \
        "extra_electrons=conv_thr = 1.0d-9, maxiter = 300"
      sed -i "s/prefix = 'si8'/prefix = 'n$np'/" "n$np.in"
      run_swirl "n$np" "$np" || finish
      [ -f "out/n$np.0_0" ] || fail "$np processes: no trace file"
    done
    for np in 3 4; do
      close "$(final_etot n$np.out)" "$(final_etot n1.out)" 1e-8 "etot on $np processes against 1 (Ha)"
      [ "$(wc -l < out/n$np.0_0)" -eq "$(wc -l < out/n1.0_0)" ] ||
        fail "trace length on $np processes: $(wc -l < out/n$np.0_0) against $(wc -l < out/n1.0_0)"
    done
    si8_input nb.in nstep=1 iprint=1 edyn=cg
    launch 4 "$swirl" -nb 2 -i nb.in < /dev/null > nb.out 2> nb.err
    status=$?
    [ "$status" -ne 0 ] || fail "two band groups: status 0"
    grep -q "band parallelization not implemented" nb.out CRASH 2> /dev/null ||
      fail "two band groups: no refusal in the report"
    ;;
  metal)
    [ -x "$tarvel" ] || die "tarvel needed"
    al4_input
    launch 2 "$tarvel" -i al4_pw.in < /dev/null > al4_pw.out 2> al4_pw.err || die "tarvel: status $?"
    has al4_pw.out "convergence has been achieved"
    f_pw=$(awk '/^!/ {e = $5} END {printf "%.10f", e / 2}' al4_pw.out)
    for np in 1 4; do
      sed "s/prefix = 'al4'/prefix = 'al4n$np'/" al4.in > "al4n$np.in"
      run_swirl "al4n$np" "$np" || finish
      lacks "al4n$np.out" "did not converge"
      f_cg=$(step_rows "al4n$np.out" | awk 'END {print $3}')
      close "$f_cg" "$f_pw" 1e-4 "free energy on $np processes against tarvel (Ha)"
    done
    ;;
  bo)
    si8_input bo.in nstep=20 iprint=10 isave=100 dt=20.0 edyn=cg idyn=verlet "pos1=0.15 -0.10 0.12" \
      "extra_control=refg = 0.002" "$cg_settings"
    run_swirl bo 2 || finish
    step_rows bo.out > rows.txt
    [ "$(wc -l < rows.txt)" -eq 20 ] || die "not 20 step rows"
    spread=$(awk 'NR == 1 {lo = hi = $4} {if ($4 < lo) lo = $4; if ($4 > hi) hi = $4} END {printf "%.7f", hi - lo}' rows.txt)
    below "etot + ionic kinetic energy over 20 steps (Ha)" "$spread" 1e-4
    moved=$(awk 'NR == 1 {a = $2} END {printf "%.7f", a - $2}' rows.txt)
    above "etot falls as the ions move (Ha)" "$moved" 1e-4
    first=$(awk 'NR == 1 {print $5}' rows.txt)
    later=$(awk 'NR >= 3 {s += $5; n++} END {printf "%.2f", s / n}' rows.txt)
    below "iterations per step after step 2 (step 1: $first)" "$later" "$(awk -v f="$first" 'BEGIN {print f / 2}')"
    ;;
  unconverged)
    long=$(printf 'scratch%.0s' $(seq 1 21))
    si8_input un.in nstep=1 iprint=1 edyn=cg "extra_electrons=conv_thr = 1.0d-12, maxiter = 6"
    sed -i "s|outdir = './out/'|outdir = './$long/'|" un.in
    launch 2 "$swirl" -i un.in < /dev/null > un.out 2> un.err
    status=$?
    [ "$status" -eq 0 ] || fail "unconverged electrons at fixed ions: status $status"
    lacks un.out "did not converge"
    has_match un.out "^ *nlfl  *:"
    trace="$long/si8.0_0"
    [ "${#trace}" -gt 150 ] || fail "the scratch path is not long: ${#trace}"
    [ -f "$trace" ] || fail "no trace file under the long scratch directory"
    [ "$(grep -vc '^CG' "$trace")" -eq 5 ] || fail "trace: not 5 iterations for maxiter 6"
    ;;
  *)
    die "unknown case $case_name"
    ;;
esac
finish "swirl cg $case_name: all checks passed"
