#!/usr/bin/env bash
# Runs the Davidson pass benchmark on H2O in a 10-bohr box (GTH, LDA, ecutwfc 30 Ry, 4 occupied
# and 8 empty bands), num_eign 4: the ground state once with tarvel, then
# bench_tdresponse_davidson on 2 processes with poor_of_ram2 off and on (poor_of_ram matters
# for ultrasoft pseudopotentials only; it is run both ways too). Outputs go to
# bench_davidson_<setting>.out in the current folder; the figures are printed.
# Usage: bench/tdresponse/tdresponse_davidson.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
out=bench_davidson.out
cp "$src"/tests/tdresponse/data/O.gth "$src"/tests/data/H.gth .
cat > bench_davidson.scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'h2o', outdir = './$out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.0, nat = 3, ntyp = 2, ecutwfc = 30.0, nbnd = 12
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  O 15.999 O.gth
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  O 0.0 0.0 0.0
  H 1.43 1.11 0.0
  H -1.43 1.11 0.0
K_POINTS gamma
IN
"$mpiexec" -n 2 "$build"/bin/tarvel -i bench_davidson.scf.in > bench_davidson.scf.out 2>&1
for ram in .false. .true.; do
  for ram2 in .false. .true.; do
    tag=ram${ram//./}_ram2${ram2//./}
    printf "&lr_input\n  prefix = 'h2o', outdir = './%s/'\n/\n&lr_dav\n  num_eign = 4, num_init = 8, num_basis_max = 80, residue_conv_thr = 1.0d-6, poor_of_ram = %s, poor_of_ram2 = %s\n/\n" \
      "$out" "$ram" "$ram2" > bench_davidson_$tag.in
    "$mpiexec" -n 2 "$build"/bench/bench_tdresponse_davidson -i bench_davidson_$tag.in \
      > bench_davidson_$tag.out 2>&1
    grep -A5 "Davidson pass benchmark" bench_davidson_$tag.out
  done
done
