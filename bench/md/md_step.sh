#!/usr/bin/env bash
# One Car-Parrinello step of swirl against one SCF iteration of tarvel on the same cell: 64 atoms
# of diamond silicon in the cubic cell (a = 20.52 bohr, one atom displaced by 0.05 bohr), the
# tabulated GTH silicon, ecutwfc 25 Ry, the Gamma point, 128 states.
# swirl first damps the electrons from random wavefunctions at fixed ions (PREP_STEPS steps, on
# PREP_NP processes), then each layout continues from that restart with Verlet electrons and
# Verlet ions for STEPS steps. Per layout (processes:band groups:task groups, LAYOUTS, default
# "1:1:1 4:1:1 4:2:1 4:1:2 4:2:2 16:1:1 16:2:1 16:1:2 16:2:2") it prints the seconds per step
# (the main_loop timer over its calls), the shares of rhoofr, vofrho, dforce and ortho in it, and
# tarvel's seconds per SCF iteration on as many processes (the electrons timer over the
# iterations), with the ratio step / SCF iteration. A run that fails or exceeds RUN_TIMEOUT
# seconds (default 600) is reported as not measured; the machine has 15 cores, so 16 processes
# oversubscribe it. Outputs are kept in KEEP (default: a temporary folder, removed).
# Usage: bench/md/md_step.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir"/bench/md/md_si64_inputs.sh
mpiexec=${MPIEXEC:-mpiexec.mpich}
layouts=${LAYOUTS:-"1:1:1 4:1:1 4:2:1 4:1:2 4:2:2 16:1:1 16:2:1 16:1:2 16:2:2"}
prep_np=${PREP_NP:-4}
prep_steps=${PREP_STEPS:-100}
steps=${STEPS:-10}
run_timeout=${RUN_TIMEOUT:-600}
if [[ -n "${KEEP:-}" ]]; then
  work=$(mkdir -p "$KEEP" && cd "$KEEP" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/bench_md_step.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cp "$source_dir"/tests/data/pseudo/Si_gth_tab.upf "$work"/
cd "$work"

# swirl input: $1 restart_mode, $2 nstep, $3 electron_dynamics, $4 ion_dynamics. A restart keeps
# the restored states as they are (ampre 0).
swirl_input() {
  cat <<IN
&control
  title = 'Si64 step bench', calculation = 'cp', restart_mode = '$1', prefix = 'si64'
  pseudo_dir = './', outdir = './out/', nstep = $2, iprint = 1000, isave = 100000
  dt = 4.0, ndr = 50, ndw = $([[ $1 == from_scratch ]] && echo 50 || echo 51)
  ekin_conv_thr = 0.0, etot_conv_thr = 0.0
/
$(si64_swirl_system)
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = '$3', electron_damping = 0.1
  startingwfc = 'random', ampre = $([[ $1 == from_scratch ]] && echo 0.01 || echo 0.0)
/
&ions
  ion_dynamics = '$4'
/
IN
  si64_swirl_atoms
}

si64_scf_input > scf.in
swirl_input from_scratch "$prep_steps" damp none > prep.in
swirl_input restart "$steps" verlet verlet > step.in

# Wall seconds and calls of a timer of a report: "name : x.xxs CPU y.yys WALL ( n calls)".
timer() { awk -v t="$1" '$1 == t && $2 == ":" && $6 == "WALL" {print $5 + 0, $8 + 0; exit}' "$2"; }

run() {  # np, output, program and arguments
  local np=$1 out=$2
  shift 2
  timeout "$run_timeout" "$mpiexec" -n "$np" "$@" < /dev/null > "$out" 2>&1
}

echo "swirl: Si64, 25 Ry, Gamma; the electrons damped for $prep_steps steps on $prep_np processes"
if ! run "$prep_np" prep.out "$build/bin/swirl" -i prep.in; then
  echo "the damped start failed (prep.out):"
  tail -n 20 prep.out
  exit 1
fi

declare -A scf_seconds
for layout in $layouts; do
  IFS=: read -r np nb nt <<< "$layout"
  if [[ -z "${scf_seconds[$np]:-}" ]]; then
    rm -rf scf_out
    if run "$np" "scf_$np.out" "$build/bin/tarvel" -i scf.in; then
      iterations=$(grep -c "iteration #" "scf_$np.out" || true)
      read -r electrons _ <<< "$(timer electrons "scf_$np.out")"
      scf_seconds[$np]=$(awk -v e="$electrons" -v n="$iterations" 'BEGIN {printf "%.4f", e / n}')
    else
      scf_seconds[$np]=none
    fi
  fi
  rm -rf out/si64_51.save
  out="step_${np}_nb${nb}_nt${nt}.out"
  label="$np processes, -nb $nb -nt $nt"
  if ! run "$np" "$out" "$build/bin/swirl" -nb "$nb" -nt "$nt" -i step.in; then
    echo "swirl $label: not measured (failed or over ${run_timeout} s; see $out)"
    continue
  fi
  read -r main calls <<< "$(timer main_loop "$out")"
  if [[ -z "${calls:-}" || "$calls" == 0 ]]; then
    echo "swirl $label: not measured (no main_loop timer in $out)"
    continue
  fi
  shares=""
  for t in rhoofr vofrho dforce ortho; do
    read -r s _ <<< "$(timer "$t" "$out")"
    shares+=$(awk -v t="$t" -v s="${s:-0}" -v m="$main" 'BEGIN {printf " %s %.0f%%", t, 100 * s / m}')
  done
  awk -v l="$label" -v m="$main" -v c="$calls" -v sh="$shares" -v scf="${scf_seconds[$np]}" 'BEGIN {
    step = m / c
    if (scf == "none") printf "swirl %s: %.3f s per step (%d steps;%s); tarvel: not measured\n", l, step, c, sh
    else printf "swirl %s: %.3f s per step (%d steps;%s); tarvel %.3f s per SCF iteration; ratio %.3f\n", l, step, c, sh, scf, step / scf }'
done
