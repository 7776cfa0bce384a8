#!/usr/bin/env bash
# Runs the Lanczos step benchmark on Si8 at Gamma (the cubic 8-atom cell of diamond silicon,
# Si.gth, LDA, ecutwfc 20 Ry, 16 occupied bands), 500 steps of the x chain: the ground state once
# with tarvel, then bench_tdresponse_lanczos on 1 and 4 processes. Outputs go to
# bench_lanczos_<np>.out in the current folder, the save to ./bench_lanczos.out/; the figures
# are printed.
# Usage: bench/tdresponse_lanczos.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
out=bench_lanczos.out
cp "$src"/examples/si-scf/Si.gth .
cat > bench_lanczos.scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si8', outdir = './$out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.20, nat = 8, ntyp = 1, ecutwfc = 20.0
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.50 0.50 0.00
  Si 0.50 0.00 0.50
  Si 0.00 0.50 0.50
  Si 0.25 0.25 0.25
  Si 0.75 0.75 0.25
  Si 0.75 0.25 0.75
  Si 0.25 0.75 0.75
K_POINTS gamma
IN
"$mpiexec" -n 4 "$build"/bin/tarvel -i bench_lanczos.scf.in > bench_lanczos.scf.out 2>&1
printf "&lr_input\n  prefix = 'si8', outdir = './%s/'\n/\n&lr_control\n  itermax = 500\n/\n" \
  "$out" > bench_lanczos.in
for np in 1 4; do
  log=bench_lanczos_$np.out
  "$mpiexec" -n "$np" "$build"/bench/bench_tdresponse_lanczos -i bench_lanczos.in \
    < /dev/null > "$log" 2>&1
  grep -A4 'Lanczos step benchmark' "$log"
done
