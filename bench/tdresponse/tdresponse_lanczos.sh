#!/usr/bin/env bash
# Runs the Lanczos step benchmark on Si8 at Gamma (the cubic 8-atom cell of diamond silicon,
# Si.gth, LDA, ecutwfc 20 Ry, 16 occupied bands), 500 steps of the x chain: the ground state once
# with tarvel, then bench_tdresponse_lanczos on 1 and 4 processes. Outputs go to
# bench_lanczos_<np>.out in the current folder, the save to ./bench_lanczos.out/; the figures
# are printed.
# Usage: bench/tdresponse/tdresponse_lanczos.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
out=bench_lanczos.out
. "$src"/bench/tdresponse/si8_gamma_save.sh
si8_gamma_save bench_lanczos
printf "&lr_input\n  prefix = 'si8', outdir = './%s/'\n/\n&lr_control\n  itermax = 500\n/\n" \
  "$out" > bench_lanczos.in
for np in 1 4; do
  log=bench_lanczos_$np.out
  "$mpiexec" -n "$np" "$build"/bench/bench_tdresponse_lanczos -i bench_lanczos.in \
    < /dev/null > "$log" 2>&1
  grep -A4 'Lanczos step benchmark' "$log"
done
