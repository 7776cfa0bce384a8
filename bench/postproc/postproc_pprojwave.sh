#!/usr/bin/env bash
# orbitcast's projection with the overlaps in blocks on the diagonalization grid (pprojwave)
# against the serial projection (projwave): 64 atoms of diamond silicon in the cubic cell (the
# analytic Si of write_test_pseudo with its 3s and 3p orbitals: 256 orbitals; 12 Ry, Gamma,
# 160 bands) saved by tarvel with collected wavefunctions, then orbitcast on 1 process
# (projwave), on 4 processes with -nd 1 (projwave) and on 4 processes with -nd 4 (pprojwave
# on the 2 x 2 grid). Prints, per run, the wall seconds of the whole program and the peak
# resident memory of its largest process (GNU time), and the ratios of the grid run to the
# serial runs (the floor of this measurement: the same work with the whole matrices on every
# process). The projections of the runs must agree (the script stops otherwise).
# Usage: bench/postproc/postproc_pprojwave.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_pprojwave.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tests/write_test_pseudo" Si.upf
{
  cat <<IN
&CONTROL
  calculation = 'scf', prefix = 'si64', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 20.52, nat = 64, ntyp = 1, ecutwfc = 12.0, nbnd = 160
/
&ELECTRONS
  conv_thr = 1.0d-6, mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  Si.upf
ATOMIC_POSITIONS alat
IN
  awk 'BEGIN {
    split("0 0 0  0 .5 .5  .5 0 .5  .5 .5 0  .25 .25 .25  .25 .75 .75  .75 .25 .75  .75 .75 .25", b, " ");
    for (i = 0; i < 2; ++i) for (j = 0; j < 2; ++j) for (k = 0; k < 2; ++k)
      for (a = 0; a < 8; ++a)
        printf "  Si  %.6f  %.6f  %.6f\n", (b[3*a+1] + i) / 2, (b[3*a+2] + j) / 2, (b[3*a+3] + k) / 2 }'
  echo "K_POINTS gamma"
} > si64.in
"$mpiexec" -n 4 "$build/bin/tarvel" -i si64.in < /dev/null > scf.out 2>&1
printf "&orbitcast prefix='si64' outdir='./out' /\n" > oc.in
declare -A seconds memory
for run in "1" "4 -nd 1" "4 -nd 4"; do
  set -- $run
  np=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$mpiexec" -n "$np" "$build/bin/orbitcast" "$@" -i oc.in \
    < /dev/null > "oc_$np$*.out" 2>&1
  read -r s m < time.txt
  seconds[$run]=$s memory[$run]=$m
  cp out/si64.save/atomic_proj.xml "proj_$np$*.xml"
  grep -qF "Calling pprojwave" "oc_$np$*.out" && route=pprojwave || route=projwave
  awk -v r="$run" -v route="$route" -v s="$s" -v m="$m" 'BEGIN {
    printf "orbitcast -n %-8s (%s), 64 Si atoms, Gamma, 256 orbitals, 160 bands: %.2f s, peak memory %.1f MB per process\n", r, route, s, m / 1024 }'
done
"$python" "$source_dir/tests/programs/orbitcast_oracle.py" close "proj_1.xml" "proj_4-nd 4.xml" 1e-8
awk -v s1="${seconds[1]}" -v s4="${seconds[4 -nd 1]}" -v sg="${seconds[4 -nd 4]}" \
  -v m1="${memory[1]}" -v m4="${memory[4 -nd 1]}" -v mg="${memory[4 -nd 4]}" 'BEGIN {
  printf "grid / serial on 1 process: time %.3f, memory %.3f\n", sg / s1, mg / m1
  printf "grid / serial on 4 processes: time %.3f, memory %.3f\n", sg / s4, mg / m4 }'
