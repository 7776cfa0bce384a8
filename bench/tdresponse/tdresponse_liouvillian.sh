#!/usr/bin/env bash
# Runs the Liouvillian benchmark on Si8 at Gamma (the cubic 8-atom cell of diamond silicon,
# Si.gth, LDA, ecutwfc 20 Ry, 16 occupied bands): the ground state once with tarvel, then
# bench_tdresponse_liouvillian on 1 and 4 processes. Outputs go to bench_tdresponse_<np>.out in
# the current folder, the save to ./bench_tdresponse.out/; the figures are printed.
# Usage: bench/tdresponse/tdresponse_liouvillian.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
out=bench_tdresponse.out
. "$src"/bench/tdresponse/si8_gamma_save.sh
si8_gamma_save bench_tdresponse
printf "&lr_input\n  prefix = 'si8', outdir = './%s/'\n/\n" "$out" > bench_tdresponse.in
for np in 1 4; do
  log=bench_tdresponse_$np.out
  "$mpiexec" -n "$np" "$build"/bench/bench_tdresponse_liouvillian -i bench_tdresponse.in \
    < /dev/null > "$log" 2>&1
  grep -A4 'Liouvillian benchmark' "$log"
done
