#!/usr/bin/env bash
# The cost of exportria's wavefunction file against reading the same wavefunctions from the data
# directory: 64 atoms of diamond silicon in the cubic cell (Si.gth, LDA, ecutwfc 20 Ry, the
# shifted 1x1x1 grid, 136 bands, collected wavefunctions) saved by tarvel on 4 processes, then
# read_file timed by the loader probe and the WFN file (complex and real flavour) by exportria's
# write_wfng timer, on 4 processes. Prints the seconds of each and their ratio to read_file.
# Usage: bench/postproc/postproc_exportria_wfng.sh [build folder]   (MPIEXEC, default
# mpiexec.mpich; NP, 4)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
np=${NP:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_exportria.XXXXXX")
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
  ecutwfc = 20.0
  nbnd = 136
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-6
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
  printf "K_POINTS automatic\n  1 1 1 1 1 1\n"
} > si64.in
"$mpiexec" -n "$np" "$build/bin/tarvel" -i si64.in < /dev/null > scf.out 2>&1
nks=$(awk '/number of k points=/ {print $NF; exit}' scf.out)
LOADER_OUTDIR=./out/ LOADER_PREFIX=si64 LOADER_MODE=time \
  "$mpiexec" -n "$np" "$build/tests/loader_probe" < /dev/null > load.out 2>&1
load=$(awk '$1 == "PROBE" && $2 == "read_file_seconds" {print $3}' load.out)
for flavour in 2 1; do
  printf "&input_exportria\n  prefix = 'si64', outdir = './out', wfng_flag = .true., real_or_complex = %d\n/\n" \
    "$flavour" > bgw.in
  "$mpiexec" -n "$np" "$build/bin/exportria" -i bgw.in < /dev/null > "bgw_$flavour.out" 2>&1
  wfng=$(awk '$1 == "write_wfng" && $2 == ":" {print $5 + 0; exit}' "bgw_$flavour.out")
  awk -v np="$np" -v f="$flavour" -v nks="$nks" -v load="$load" -v w="$wfng" 'BEGIN {
    printf "WFN (%s), 64 Si atoms, %d k points, 136 bands, %d processes: %.3f s; read_file %.3f s; ratio %.2f\n",
      f == 1 ? "real" : "complex", nks, np, w, load, w / load }'
done
