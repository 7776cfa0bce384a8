#!/usr/bin/env bash
# compute_mmn of locilink on Si (Si.gth, LDA, 12 Ry, 8 bands) on the full 6x6x6 mesh without
# symmetry, 8 neighbours per point (set-up file written by tests/programs/locilink_oracle.py from
# the run's coefficient dump), next to its zgemm and FFTW floors, on 1 and 4 processes.
# Usage: bench/postproc/postproc_locilink_mmn.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_locilink.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source_dir"/examples/si-scf/Si.gth "$work"/
cd "$work"
cat > si.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ',
  nbnd = 8, nosym = .true., noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  6 6 6 0 0 0
IN
"$mpiexec" -n 1 "$build/bin/tarvel" -i si.in < /dev/null > scf.out 2>&1
WFC_OUTDIR=./out/ WFC_PREFIX=si WFC_FILE=si.dump "$mpiexec" -n 1 "$build/tests/wfc_dump_probe" \
  > dump.out 2>&1
/usr/bin/python3 "$source_dir/tests/programs/locilink_oracle.py" nnkp si.dump si.nnkp
for np in 1 4; do
  echo "---- $np processes"
  BENCH_OUTDIR=./out/ BENCH_PREFIX=si BENCH_SEED=si "$mpiexec" -n "$np" \
    "$build/bench/bench_postproc_locilink_mmn" < /dev/null > "bench_$np.out" 2>&1 ||
    { tail -20 "bench_$np.out"; exit 1; }
  sed -n '/k points /,/floor: both/p' "bench_$np.out"
done
