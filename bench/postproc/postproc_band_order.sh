#!/usr/bin/env bash
# Band ordering by overlaps on Si8 (cubic cell, Si.gth, LDA, 20 Ry, 32 bands) along a 200-point
# path after an SCF on the 2x2x2 grid: the seconds per point of the ordering next to one h_psi
# of all bands and to one plain zgemm of the overlap's size, on 1 and 4 processes.
# Usage: bench/postproc/postproc_band_order.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_band_order.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source_dir"/examples/si-scf/Si.gth "$work"/
cd "$work"
input() { # CALCULATION K_POINTS-CARD
  cat <<IN
&CONTROL
  calculation = '$1'
  prefix = 'si8'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1
  celldm(1) = 10.26
  nat = 8
  ntyp = 1
  ecutwfc = 20.0
  nbnd = 32
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-8
  diago_full_acc = .true.
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.00 0.50 0.50
  Si 0.50 0.00 0.50
  Si 0.50 0.50 0.00
  Si 0.25 0.25 0.25
  Si 0.25 0.75 0.75
  Si 0.75 0.25 0.75
  Si 0.75 0.75 0.25
$2
IN
}
input scf "K_POINTS automatic
  2 2 2 0 0 0" > scf.in
input bands "K_POINTS tpiba_b
3
  0.0 0.0 0.0 100
  0.5 0.0 0.0 100
  0.5 0.5 0.0 1" > path.in
for np in 1 4; do
  rm -rf out
  "$mpiexec" -n "$np" "$build/bin/tarvel" -i scf.in < /dev/null > "scf_$np.out" 2>&1
  "$mpiexec" -n "$np" "$build/bin/tarvel" -i path.in < /dev/null > "path_$np.out" 2>&1
  echo "---- $np processes"
  BENCH_OUTDIR=./out/ BENCH_PREFIX=si8 "$mpiexec" -n "$np" "$build/bench/bench_postproc_band_order" \
    < /dev/null > "bench_$np.out" 2>&1 || { tail -20 "bench_$np.out"; exit 1; }
  sed -n '/points /,/floor/p' "bench_$np.out"
done
