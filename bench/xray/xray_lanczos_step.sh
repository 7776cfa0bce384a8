#!/usr/bin/env bash
# Runs the Lanczos-step benchmark of absorbix on Si8 (the cubic 8-atom cell of diamond silicon,
# ecutwfc 25 Ry, the k point (1/2,1/2,1/2) of a shifted grid): the norm-conserving Si.gth and
# the ultrasoft Si_us_pz.UPF (one S^-1 per step), on 1 and 4 processes. Outputs go to
# bench_xray_<kind>_<np>.out in the current folder; the figures are printed.
# Usage: bench/xray/xray_lanczos_step.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
cp "$src"/examples/si-scf/Si.gth "$src"/tests/data/pseudo/Si_us_pz.UPF .
for kind in nc us; do
  pp=Si.gth ecutrho=""
  [ "$kind" = us ] && pp=Si_us_pz.UPF ecutrho="ecutrho = 200.0,"
  cat > "bench_xray_$kind.scf.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'si8', outdir = './bench_xray_$kind/', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.20, nat = 8, ntyp = 1, ecutwfc = 25.0, $ecutrho
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Si  28.0855  $pp
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.50 0.50 0.00
  Si 0.50 0.00 0.50
  Si 0.00 0.50 0.50
  Si 0.25 0.25 0.25
  Si 0.75 0.75 0.25
  Si 0.75 0.25 0.75
  Si 0.25 0.75 0.75
K_POINTS automatic
  1 1 1 1 1 1
IN
  "$mpiexec" -n 4 "$build"/bin/tarvel -i "bench_xray_$kind.scf.in" > "bench_xray_$kind.scf.out" 2>&1
  for np in 1 4; do
    log=bench_xray_${kind}_$np.out
    BENCH_OUTDIR="./bench_xray_$kind/" BENCH_PREFIX=si8 \
      "$mpiexec" -n "$np" "$build"/bench/bench_xray_lanczos_step < /dev/null > "$log" 2>&1
    grep -A4 'Lanczos step benchmark' "$log"
  done
done
