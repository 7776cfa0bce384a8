#!/usr/bin/env bash
# Runs the SCF iterations benchmark for every case on 1, 2, 4 and 8 processes (NPS to change
# them, MPIEXEC for the launcher) and prints, per case and process count, the SCF iterations,
# the seconds per iteration and its floor (the ratio also to the floor with estimate plans, as the
# library plans), and the parallel efficiency of both, t(1) / (p t(p))
# of the seconds per iteration, with the layout of the subspace diagonalization. OPTS passes
# layout options to every run (e.g. OPTS='-nd 1 -nt 2'); REPEATS runs each case and process
# count that many times and keeps the fastest, for a shared machine. The full outputs, with the
# timer reports, go to bench_groundstate_scf_iterations_<case>_<np>[_<repeat>].out in the
# current folder.
# Usage: bench/groundstate/groundstate_scf_iterations.sh [build folder] [case...]
set -euo pipefail
build=${1:-build}
shift || true
bench=$build/bench/bench_groundstate_scf_iterations
top=$(cd "$(dirname "$0")/../.." && pwd)
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(si8-16-20 si8-16-30 si8-20-20 si8-20-30 si64 si2)
nps=${NPS:-1 2 4 8}
repeats=${REPEATS:-1}
read -r -a opts <<< "${OPTS:-}"
printf '%-10s %3s %6s %12s %12s %7s %14s %10s %10s  %s\n' case np iters 's/iter' 'floor/iter' ratio \
  'estimate ratio' 'eff' 'floor eff' 'diag'
for c in "${cases[@]}"; do
  t1= f1=
  for np in $nps; do
    iters= conv= t= f= ratio= out= diag= eratio=
    for ((r = 1; r <= repeats; r++)); do
      o=bench_groundstate_scf_iterations_${c}_${np}$([ "$repeats" -eq 1 ] || echo "_$r").out
      OPENBLAS_NUM_THREADS=1 "${MPIEXEC:-mpiexec.mpich}" -n "$np" "$bench" "$c" 100 "$top/examples/si-scf" \
        ${opts[@]+"${opts[@]}"} > "$o" 2>&1 || true
      tr= fr= rr=
      read -r tr fr rr < <(awk '/s per iteration/ {print $4, $6, $NF}' "$o") || true
      [ -n "$tr" ] || continue
      if [ -z "$t" ] || awk -v a="$tr" -v b="$t" 'BEGIN {exit !(a < b)}'; then
        t=$tr f=$fr ratio=$rr out=$o
      fi
    done
    if [ -z "$t" ]; then
      echo "$c on $np processes: no figures, see bench_groundstate_scf_iterations_${c}_${np}*.out"
      continue
    fi
    read -r iters conv < <(awk '/^ +iterations/ {print $2, $3}' "$out") || true
    eratio=$(awk '/estimate-plan floor/ {print $NF}' "$out")
    diag=$(awk '/size of sub-group/ {s = $0; sub(/.*sub-group: */, "", s); sub(/ procs.*/, "", s);
                                     gsub(/ /, "", s); print s; exit}
                /a serial algorithm/ {print "serial"; exit}' "$out")
    [ -n "$t1" ] || { t1=$t f1=$f; }
    eff=$(awk -v a="$t1" -v b="$t" -v p="$np" 'BEGIN {printf "%.2f", a / (p * b)}')
    feff=$(awk -v a="$f1" -v b="$f" -v p="$np" 'BEGIN {printf "%.2f", a / (p * b)}')
    printf '%-10s %3s %6s %12s %12s %7s %14s %10s %10s  %s %s\n' "$c" "$np" "$iters" "$t" "$f" "$ratio" \
      "${eratio:-?}" "$eff" "$feff" "${diag:-?}" "$([ "$conv" = "(converged)" ] || echo '(not converged)')"
  done
done
