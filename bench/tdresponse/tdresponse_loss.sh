#!/usr/bin/env bash
# Runs the loss Lanczos step benchmark on si2 (ultrasoft silicon, ecutwfc 16 Ry, 4x4x4 mesh) at
# q = (0.1, 0, 0), 40 steps: the ground state once with tarvel, then bench_tdresponse_loss on 1
# process and on 4 processes in 2 pools (-nk 2). Outputs go to bench_loss_<np>.out in the
# current folder, the save to ./bench_loss.out/; the figures are printed.
# Usage: bench/tdresponse/tdresponse_loss.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
out=bench_loss.out
cp "$src"/tests/data/pseudo/Si_us_pz.UPF .
cat > bench_loss.scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si2', outdir = './$out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 16.0, ecutrho = 128.0, nbnd = 6
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si_us_pz.UPF
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25
K_POINTS automatic
  4 4 4 0 0 0
IN
"$mpiexec" -n 4 "$build"/bin/tarvel -nk 4 -i bench_loss.scf.in > bench_loss.scf.out 2>&1
printf "&lr_input\n  prefix = 'si2', outdir = './%s/'\n/\n&lr_control\n  itermax = 40, q1 = 0.1, q2 = 0.0, q3 = 0.0\n/\n" \
  "$out" > bench_loss.in
for layout in "1" "4 -nk 2"; do
  np=${layout%% *}
  opts=""
  [ "$layout" = "$np" ] || opts=${layout#* }
  rm -rf "$out/tmp_eels"
  # shellcheck disable=SC2086
  "$mpiexec" -n "$np" "$build"/bench/bench_tdresponse_loss $opts -i bench_loss.in > "bench_loss_$np.out" 2>&1
  sed -n '/Loss Lanczos step benchmark/,/FFT floor/p' "bench_loss_$np.out"
done
