#!/usr/bin/env bash
# One variable-cell ("pr") step of swirl against one fixed-cell step of the same run: 64 atoms of
# diamond silicon in the cubic cell (a = 20.52 bohr), the tabulated GTH silicon, ecutwfc 25 Ry,
# the Gamma point, 128 states. The electrons are first damped from random wavefunctions (PREP_STEPS
# steps); from that restart, STEPS steps of Verlet electrons with a fixed cell (the floor: the
# step without the stress) and STEPS steps with cell_dynamics 'pr' (which adds dbec, drhovan, the
# cell derivatives of the density and of every energy term, and the table rebuild of the new
# cell). Prints the seconds per step of both (main_loop timer over its calls), the shares of
# rhoofr and vofrho, and the ratio pr / fixed, on NP processes (default 4).
# Usage: bench/md/md_cell_step.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
np=${NP:-4}
prep_steps=${PREP_STEPS:-60}
steps=${STEPS:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_md_cell_step.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source_dir"/tests/data/pseudo/Si_gth_tab.upf "$work"/
cd "$work"

positions() {
  awk 'BEGIN {
    split("0 0 0  0 .5 .5  .5 0 .5  .5 .5 0  .25 .25 .25  .25 .75 .75  .75 .25 .75  .75 .75 .25", b, " ");
    for (i = 0; i < 2; ++i) for (j = 0; j < 2; ++j) for (k = 0; k < 2; ++k)
      for (a = 0; a < 8; ++a)
        printf "  Si  %.8f  %.8f  %.8f\n", (b[3*a+1] + i) / 2, (b[3*a+2] + j) / 2, (b[3*a+3] + k) / 2
  }'
}

# $1 restart_mode, $2 nstep, $3 electron_dynamics, $4 cell_dynamics, $5 calculation, $6 ndw.
swirl_input() {
  cat <<IN
&control
  title = 'Si64 cell step bench', calculation = '$5', restart_mode = '$1', prefix = 'si64'
  pseudo_dir = './', outdir = './out/', nstep = $2, iprint = 1000, isave = 100000
  dt = 4.0, ndr = 50, ndw = $6, ekin_conv_thr = 0.0, etot_conv_thr = 0.0
/
&system
  ibrav = 1, celldm(1) = 20.52, nat = 64, ntyp = 1, ecutwfc = 25.0
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = '$3', electron_damping = 0.1
  startingwfc = 'random', ampre = 0.0
/
&ions
  ion_dynamics = 'none'
/
&cell
  cell_dynamics = '$4'
/
ATOMIC_SPECIES
 Si 28.086 Si_gth_tab.upf
ATOMIC_POSITIONS crystal
IN
  positions
}

timer() { awk -v t="$1" '$1 == t && $2 == ":" && $6 == "WALL" {print $5 + 0, $8 + 0; exit}' "$2"; }
run() {
  local out=$1
  shift
  "$mpiexec" -n "$np" "$@" < /dev/null > "$out" 2>&1 || { echo "failed: $out"; tail -n 20 "$out"; exit 1; }
}

swirl_input from_scratch "$prep_steps" damp none cp 50 > prep.in
swirl_input restart "$steps" verlet none cp 51 > fixed.in
swirl_input restart "$steps" verlet pr vc-cp 52 > pr.in
echo "swirl: Si64, 25 Ry, Gamma, $np processes; electrons damped for $prep_steps steps"
run prep.out "$build/bin/swirl" -i prep.in
run fixed.out "$build/bin/swirl" -i fixed.in
run pr.out "$build/bin/swirl" -i pr.in
line() {
  local label=$1 out=$2 main calls r v
  read -r main calls <<< "$(timer main_loop "$out")"
  read -r r _ <<< "$(timer rhoofr "$out")"
  read -r v _ <<< "$(timer vofrho "$out")"
  awk -v l="$label" -v m="$main" -v c="$calls" -v r="${r:-0}" -v v="${v:-0}" 'BEGIN {
    printf "%-10s %8.3f s per step (%d steps), rhoofr %.0f%%, vofrho %.0f%%\n", l, m / c, c, 100 * r / m, 100 * v / m }'
}
line "fixed cell" fixed.out
line "pr" pr.out
read -r fm fc <<< "$(timer main_loop fixed.out)"
read -r pm pc <<< "$(timer main_loop pr.out)"
awk -v fm="$fm" -v fc="$fc" -v pm="$pm" -v pc="$pc" 'BEGIN {printf "ratio pr / fixed-cell step: %.2f\n", (pm / pc) / (fm / fc)}'
