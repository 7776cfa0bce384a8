#!/usr/bin/env bash
# Runs the phonon response benchmark on diamond silicon (Si.gth, LDA, ecutwfc 30 Ry, shifted
# 4x4x4 grid): the ground state once with tarvel, then vibrax's response at Gamma (with the
# electric-field stage) and at X on 1
# and 4 processes. Each output (with the timer report) goes to bench_phonon_response_<q>_<np>.out
# in the current folder, the saved run to ./bench_phonon_response.out/; the figures are printed.
# Usage: bench/phonon/phonon_response.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
out=bench_phonon_response.out
cp "$src"/examples/si-scf/Si.gth .
cat > bench_phonon_response.scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './$out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 30.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
"$mpiexec" -n 4 "$build"/bin/tarvel -i bench_phonon_response.scf.in > bench_phonon_response.scf.out 2>&1
for q in G X; do
  case $q in
    G) xq="0.0 0.0 0.0" extra=", epsil = .true., zeu = .false." ;;
    X) xq="1.0 0.0 0.0" extra="" ;;
  esac
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s%s\n/\n%s\n' \
    "'si'" "'./$out'" "'si.dyn$q'" "$extra" "$xq" > bench_phonon_response_$q.in
  for np in 1 4; do
    rm -rf "$out/_ph0"
    log=bench_phonon_response_${q}_${np}.out
    "$mpiexec" -n "$np" "$build"/bench/bench_phonon_response -i bench_phonon_response_$q.in \
      < /dev/null > "$log" 2>&1
    echo "q = $q"
    grep -A14 'phonon response benchmark' "$log" | sed '/^$/q'
  done
done
