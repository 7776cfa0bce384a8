#!/usr/bin/env bash
# The whole default quasiprep run with small counts, on the prepared CH4 fixture
# (tests/data/gw/ch4/prep/prep.in on the ground state of tests/data/gw/ch4/make_save.sh) or on
# 64 atoms of diamond silicon at Gamma (20.52-bohr cube, Si.gth, LDA, 20 Ry, 136 bands, saved by
# tarvel on 4 processes; 128 valence states, 132 states of the self-energy, the counts of the
# fixture, the interaction truncated at 9 bohr), on each process count of NPS: the seconds of the
# run and the shares of its timer table that h_psi (the Lanczos chains), the FFTs (every fftw
# call, those inside h_psi too; cft3t is the custom grid's part) and file I/O (davcio) take, and
# the seconds of the stages. The time outside them is mostly the dgemm calls of the products,
# overlaps and projections, which have no timer of their own.
# Usage: bench/gw/gw_quasiprep_run.sh [build folder] [ch4|si64] [NPS]   (MPIEXEC, default
# mpiexec.mpich; NPS default "1 4"; si64 takes about 10 minutes on 4 processes)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cell=${2:-ch4}
nps=${3:-1 4}
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
dir=$(mktemp -d "${TMPDIR:-/tmp}/bench_quasiprep.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir save
case $cell in
ch4)
  "$src/tests/data/gw/ch4/make_save.sh" "$mpiexec" "$build/bin/tarvel" save > /dev/null
  prefix=ch4
  cp "$src/tests/data/gw/ch4/prep/prep.in" save/
  ;;
si64)
  prefix=si64
  cp "$src"/examples/si-scf/Si.gth save/
  {
    printf '%s\n' "&CONTROL" \
      "  calculation = 'scf', prefix = 'si64', outdir = './', pseudo_dir = '.', wf_collect = .true." / \
      "&SYSTEM" "  ibrav = 1, celldm(1) = 20.52, nat = 64, ntyp = 1, ecutwfc = 20.0, nbnd = 136" / \
      "&ELECTRONS" "  conv_thr = 1.0d-8, mixing_beta = 0.7" / \
      "ATOMIC_SPECIES" "  Si  28.0855  Si.gth" "ATOMIC_POSITIONS alat"
    awk 'BEGIN {
      split("0 0 0  0 .5 .5  .5 0 .5  .5 .5 0  .25 .25 .25  .25 .75 .75  .75 .25 .75  .75 .75 .25", b, " ");
      for (i = 0; i < 2; ++i) for (j = 0; j < 2; ++j) for (k = 0; k < 2; ++k)
        for (a = 0; a < 8; ++a)
          printf "  Si  %.6f  %.6f  %.6f\n", (b[3*a+1] + i) / 2, (b[3*a+2] + j) / 2, (b[3*a+3] + k) / 2 }'
    echo "K_POINTS gamma"
  } > save/si64.scf.in
  (cd save && "$mpiexec" -n 4 "$build/bin/tarvel" -i si64.scf.in > si64.scf.out 2>&1)
  printf '%s\n' "&inputquasiprep" \
    "  prefix = 'si64', outdir = './', num_nbndv = 128, num_nbnds = 132, pmat_type = 4," \
    "  pmat_cutoff = 2.0, s_pmat = 1.0d-4, numw_prod = 60," \
    "  n_pola_lanczos = 20, nsteps_lanczos_pola = 8, n_self_lanczos = 20, nsteps_lanczos_self = 8," \
    "  l_truncated_coulomb = .true., truncation_radius = 9.0" / > save/prep.in
  ;;
*)
  echo "cell ch4 or si64"
  exit 1
  ;;
esac
wall() { awk -v l="$2" '$1 == l && $2 == ":" {v = $0; sub(/.*CPU +/, "", v); print v + 0; exit}' "$1"; }
for np in $nps; do
  rm -rf run && mkdir run && cp -r "save/$prefix.save" save/prep.in run/
  (cd run && OPENBLAS_NUM_THREADS=1 "$mpiexec" -n "$np" "$build/bin/quasiprep" -i prep.in > prep.out 2> prep.err)
  grep -q "QUASIPREP COMPLETED" run/prep.out || { echo "quasiprep failed on $np processes"; exit 1; }
  r=run/prep.out
  awk -v cell="$cell" -v np="$np" -v t="$(wall $r produce_wann)" -v h="$(wall $r h_psi)" \
    -v f="$(wall $r fftw)" -v c="$(wall $r cft3t)" -v d="$(wall $r davcio)" \
    -v fc="$(wall $r f_conduction)" -v ob="$(wall $r o_bands)" -v pb="$(wall $r pola_basis)" \
    -v gp="$(wall $r global_pola)" -v s="$(wall $r self_basis)" -v g="$(wall $r global_self)" \
    -v l="$(wall $r lanczos_stat)" 'BEGIN {
      printf "%s, %d processes: %.2f s; h_psi %.1f %%, FFTs %.1f %% (cft3t %.1f %%), davcio %.1f %%\n",
        cell, np, t, 100 * h / t, 100 * f / t, 100 * c / t, 100 * d / t
      printf "  f_conduction %.2f s, o_bands %.2f s, pola_basis %.2f s, global_pola %.2f s, self_basis %.2f s, global_self %.2f s (chains of both %.2f s)\n",
        fc, ob, pb, gp, s, g, l }'
done
