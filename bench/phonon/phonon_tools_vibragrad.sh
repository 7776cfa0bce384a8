#!/usr/bin/env bash
# vibragrad's field stage against tarvel's SCF on the same save: 64 atoms of diamond silicon in
# the cubic cell (Si.gth, LDA, ecutwfc 30 Ry, Gamma-only, the 128 occupied bands, collected
# wavefunctions), on 1, 4 and 16 processes (NPS, default "1 4 16"). Prints, per process count,
# the iterations of each field direction, the seconds per conjugate-gradient iteration (the
# solve_e timer over the iterations of the three directions: one a_h, the projection and the
# scalar products), tarvel's seconds per SCF iteration (the electrons timer over the iterations)
# and their ratio.
# Usage: bench/phonon/phonon_tools_vibragrad.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_vibragrad.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source_dir"/examples/si-scf/Si.gth "$work"/
cd "$work"
{
  cat <<IN
&CONTROL
  calculation = 'scf', prefix = 'si64', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 20.52, nat = 64, ntyp = 1, ecutwfc = 30.0, input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.7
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
printf "Si64\n&inputph\n  prefix = 'si64', outdir = './out', trans = .false., tr2_ph = 1.0d-12\n/\n" > vg.in
for np in ${NPS:-1 4 16}; do
  rm -rf out
  "$mpiexec" -n "$np" "$build/bin/tarvel" -i si64.in < /dev/null > "scf_$np.out" 2>&1
  iterations=$(grep -c "iteration #" "scf_$np.out")
  electrons=$(awk '$1 == "electrons" && $2 == ":" {print $5 + 0; exit}' "scf_$np.out")
  "$mpiexec" -n "$np" "$build/bin/vibragrad" -i vg.in < /dev/null > "vg_$np.out" 2>&1
  per_direction=$(awk '/\*\*\*  pol\. #/ {printf "%s%d", sep, $6; sep = " "}' "vg_$np.out")
  cg=$(awk '/\*\*\*  pol\. #/ {n += $6} END {print n}' "vg_$np.out")
  solve=$(awk '$1 == "solve_e" && $2 == ":" {print $5 + 0; exit}' "vg_$np.out")
  awk -v np="$np" -v s="$solve" -v cg="$cg" -v e="$electrons" -v n="$iterations" -v d="$per_direction" 'BEGIN {
    it = s / cg; scf = e / n
    printf "vibragrad, 64 Si atoms, Gamma, 30 Ry, %d processes: iterations per direction %s; %.3f s per CG iteration; tarvel %.3f s per SCF iteration (%d iterations); ratio %.3f\n", np, d, it, scf, n, it / scf }'
done
