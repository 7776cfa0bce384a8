#!/usr/bin/env bash
# The cost of loading a saved ground state against one SCF iteration of the same run: 64 atoms of
# diamond silicon in the cubic cell (Si.gth, LDA, ecutwfc 30 Ry, Gamma point, 136 bands,
# collected wavefunctions) saved by tarvel, then read_file timed by the loader probe, on 1 and 4
# processes. Prints, per process count, the seconds of read_file, the seconds of one SCF
# iteration (the electrons timer over the iterations) and their ratio, which must stay below 1.
# Usage: bench/savedrun/savedrun_read_file.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_read_file.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source_dir"/examples/si-scf/Si.gth "$work"/
cd "$work"
{
  cat <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si64'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1
  celldm(1) = 20.52
  nat = 64
  ntyp = 1
  ecutwfc = 30.0
  nbnd = 136
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-8
  mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
IN
  awk 'BEGIN {
    split("0 0 0  0 .5 .5  .5 0 .5  .5 .5 0  .25 .25 .25  .25 .75 .75  .75 .25 .75  .75 .75 .25", b, " ");
    for (i = 0; i < 2; ++i) for (j = 0; j < 2; ++j) for (k = 0; k < 2; ++k)
      for (a = 0; a < 8; ++a)
        printf "  Si  %.6f  %.6f  %.6f\n", (b[3*a+1] + i) / 2, (b[3*a+2] + j) / 2, (b[3*a+3] + k) / 2 }'
  echo "K_POINTS gamma"
} > si64.in
for np in 1 4; do
  rm -rf out
  "$mpiexec" -n "$np" "$build/bin/tarvel" -i si64.in < /dev/null > "scf_$np.out" 2>&1
  iterations=$(grep -c "iteration #" "scf_$np.out")
  electrons=$(awk '$1 == "electrons" && $2 == ":" {print $5 + 0; exit}' "scf_$np.out")
  LOADER_OUTDIR=./out/ LOADER_PREFIX=si64 LOADER_MODE=time \
    "$mpiexec" -n "$np" "$build/tests/loader_probe" < /dev/null > "load_$np.out" 2>&1
  load=$(awk '$1 == "PROBE" && $2 == "read_file_seconds" {print $3}' "load_$np.out")
  awk -v np="$np" -v load="$load" -v e="$electrons" -v n="$iterations" 'BEGIN {
    it = e / n
    printf "read_file, 64 Si atoms, Gamma, 136 bands, %d processes: %.3f s; one SCF iteration %.3f s (%d iterations); ratio %.3f\n", np, load, it, n, load / it }'
done
