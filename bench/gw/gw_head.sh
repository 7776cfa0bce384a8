#!/usr/bin/env bash
# The head program on two systems, at 1 and 4 processes: methane (the CH4 fixture of the GW tests,
# 4 occupied bands, 15 Ry) and a 64-atom silicon cube (Si_nc_pz, 8 Ry, 128 occupied bands), both
# saved by tarvel at k = Gamma without the Gamma-point tricks. The work of the head is one chain
# per occupied band and direction, nsteps_lanczos (40) H applications each, plus the field
# right-hand sides; its time is the run's wall time less that of the same run without l_head (the
# load and the set-up of q). The floor is the time of the H applications themselves, measured in
# the same run by its timer "h_psiq" (the chains' and the right-hand sides' calls): the ratio shows
# what the chains, the tridiagonal solves, the response vectors, their transforms and the files
# add to H.
#   bench/gw/gw_head.sh [BUILD_DIR]   (MPIEXEC, default mpiexec.mpich; work in ./bench_head_work)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
bin=$build/bin
mpiexec=${MPIEXEC:-mpiexec.mpich}
work=$PWD/bench_head_work
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The two saves.
mkdir ch4 si64
cp "$top/tests/data/pseudo/C_nc_pz.UPF" "$top/tests/data/pseudo/H_nc_pz.UPF" ch4/
sed "s/^K_POINTS gamma/K_POINTS automatic\n  1 1 1 0 0 0/" "$top/tests/data/gw/ch4/ch4.scf.in" > ch4/scf.in
cp "$top/tests/data/pseudo/Si_nc_pz.UPF" si64/
{
  printf '%s\n' "&CONTROL" "  calculation = 'scf', prefix = 'si64', outdir = './', pseudo_dir = './'," \
    "  wf_collect = .true." "/" "&SYSTEM" "  ibrav = 1, celldm(1) = 20.52, nat = 64, ntyp = 1," \
    "  ecutwfc = 8.0" "/" "&ELECTRONS" "  conv_thr = 1.0d-8" "/" "ATOMIC_SPECIES" \
    "  Si 28.086 Si_nc_pz.UPF" "ATOMIC_POSITIONS crystal"
  awk 'BEGIN {
    split("0 0 0 0 .5 .5 .5 0 .5 .5 .5 0 .25 .25 .25 .25 .75 .75 .75 .25 .75 .75 .75 .25", b, " ")
    for (i = 0; i < 2; i++) for (j = 0; j < 2; j++) for (k = 0; k < 2; k++)
      for (a = 0; a < 8; a++)
        printf "  Si %.6f %.6f %.6f\n", (b[3*a+1] + i) / 2, (b[3*a+2] + j) / 2, (b[3*a+3] + k) / 2
  }'
  printf '%s\n' "K_POINTS automatic" "  1 1 1 0 0 0"
} > si64/scf.in
for s in ch4 si64; do
  (cd $s && "$mpiexec" -n 4 "$bin/tarvel" -i scf.in > scf.out 2>&1) || { echo "tarvel failed on $s"; exit 1; }
done

wall() { awk '/VIBRAX *:/ {w = $(NF-1)} END {sub(/s$/, "", w); print w}' "$1"; }
hpsi() { awk '/^ *h_psiq *:/ {w = $(NF-4); c = $(NF-1)} END {sub(/s$/, "", w); print w, c}' "$1"; }
for s in ch4 si64; do
  for np in 1 4; do
    cd "$work/$s"
    for l in true false; do
      printf '%s\n' "head bench" "&inputph" "  prefix = '$s', outdir = './', trans = .false.," \
        "  l_head = .$l., grid_type = 3, omega_gauss = 4.0, n_gauss = 4, nsteps_lanczos = 40" "/" \
        "0.0 0.0 0.0" > head_$l.in
      rm -rf _ph0
      "$mpiexec" -n "$np" "$bin/head" -i head_$l.in > head_${l}_np$np.out 2> /dev/null
    done
    t_all=$(wall head_true_np$np.out)
    t_setup=$(wall head_false_np$np.out)
    read -r t_h calls <<< "$(hpsi head_true_np$np.out)"
    awk -v s="$s" -v np="$np" -v a="$t_all" -v b="$t_setup" -v h="$t_h" -v c="$calls" 'BEGIN {
      printf "head %-5s %d process(es): head %.2f s (run %.2f s, set-up %.2f s), H applications %.2f s (%d calls), ratio %.2f\n",
        s, np, a - b, a, b, h, c, (a - b) / h }'
  done
done
