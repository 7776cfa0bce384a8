#!/usr/bin/env bash
# The conjugate-gradient electrons of swirl against the SCF of tarvel on the same cell: 64 atoms
# of diamond silicon in the cubic cell (a = 20.52 bohr, one atom displaced by 0.05 bohr), the
# tabulated GTH silicon, ecutwfc 25 Ry, the Gamma point, 128 states. For each process count (NPS,
# default "1 4 16") swirl minimises the electrons once from random wavefunctions
# (electron_dynamics 'cg', conv_thr 1e-8 Ha over four iterations) and tarvel converges its SCF
# (conv_thr 1e-8 Ry); it prints swirl's iterations and seconds per CG iteration (the runcg_uspp
# timer over the iterations), tarvel's iterations and seconds per SCF iteration (the electrons
# timer over the iterations), and the ratio of the two per-iteration times. A run that fails or
# exceeds RUN_TIMEOUT seconds (default 900) is reported as not measured; the machine has 15
# cores, so 16 processes oversubscribe it. Outputs are kept in KEEP (default: a temporary folder,
# removed).
# Usage: bench/md/md_cg_si64.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir"/bench/md/md_si64_inputs.sh
mpiexec=${MPIEXEC:-mpiexec.mpich}
nps=${NPS:-"1 4 16"}
run_timeout=${RUN_TIMEOUT:-900}
if [[ -n "${KEEP:-}" ]]; then
  work=$(mkdir -p "$KEEP" && cd "$KEEP" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/bench_md_cg.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cp "$source_dir"/tests/data/pseudo/Si_gth_tab.upf "$work"/
cd "$work"

{
  cat <<IN
&control
  title = 'Si64 cg bench', calculation = 'cp', restart_mode = 'from_scratch', prefix = 'si64'
  pseudo_dir = './', outdir = './out/', nstep = 1, iprint = 1, isave = 100000
/
$(si64_swirl_system)
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'cg', conv_thr = 1.0d-8,
  maxiter = 1000, startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none'
/
IN
  si64_swirl_atoms
} > cg.in
si64_scf_input > scf.in

# Wall seconds of a timer of a report: "name : x.xxs CPU y.yys WALL ( n calls)".
timer() { awk -v t="$1" '$1 == t && $2 == ":" && $6 == "WALL" {print $5 + 0; exit}' "$2"; }

run() {  # np, output, program and arguments
  local np=$1 out=$2
  shift 2
  timeout "$run_timeout" "$mpiexec" -n "$np" "$@" < /dev/null > "$out" 2>&1
}

echo "Si64, 25 Ry, Gamma, 128 states: swirl 'cg' from random states against tarvel's SCF"
for np in $nps; do
  rm -rf scf_out out
  scf="not measured"
  scf_per=""
  scf_total=""
  if run "$np" "scf_$np.out" "$build/bin/tarvel" -i scf.in; then
    iterations=$(grep -c "iteration #" "scf_$np.out" || true)
    electrons=$(timer electrons "scf_$np.out")
    scf_per=$(awk -v e="$electrons" -v n="$iterations" 'BEGIN {printf "%.4f", e / n}')
    scf_total=$electrons
    scf="$iterations SCF iterations, $scf_per s each"
  fi
  if ! run "$np" "cg_$np.out" "$build/bin/swirl" -i cg.in; then
    echo "$np processes: swirl not measured (failed or over ${run_timeout} s; see cg_$np.out); tarvel $scf"
    continue
  fi
  cg_iterations=$(awk '$1 == "Step" {n = $7} END {print n - 1}' "cg_$np.out")
  total=$(timer runcg_uspp "cg_$np.out")
  awk -v np="$np" -v n="$cg_iterations" -v t="${total:-0}" -v scf="$scf" -v s="$scf_per" -v st="$scf_total" 'BEGIN {
    per = n > 0 ? t / n : 0
    line = sprintf("%d processes: swirl %d CG iterations, %.4f s each; tarvel %s", np, n, per, scf)
    if (s != "" && s > 0) line = line sprintf("; ratio %.3f per iteration, %.3f for the whole minimisation", per / s, t / st)
    print line }'
done
