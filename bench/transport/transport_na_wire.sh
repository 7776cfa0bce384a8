#!/usr/bin/env bash
# ballistra on the one-atom Na wire (Na.gth, 12 bohr square cross section, period 0.7 alat,
# 25 Ry) saved by tarvel: the transmission of the perfect wire (the lead as its own scattering
# region, ikind = 1) at 20 energies from Ef - 0.4 eV to Ef + 1.5 eV, on 1, 2 and 4 processes.
# The slab eigenproblems and the slab matching are shared out over the processes by blocks of
# slabs; prints, per run, the wall seconds of the whole program and of its timers local,
# scatter_forw, compbs and transmit, then the speed-up and the parallel efficiency
# t(1) / (n t(n)) against the one-process run of the same work (the floor of this measurement:
# perfect division). The transmissions of the runs must agree (the script stops otherwise).
# Measured on the shared machine: efficiency 0.73 on 2 and 0.45 on 4 processes (33 s on one).
# Usage: bench/transport/transport_na_wire.sh [build folder]   (MPIEXEC, default mpiexec.mpich)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_na_wire.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > na.scf.in << IN
&CONTROL
  calculation = 'scf', prefix = 'na', outdir = './out', pseudo_dir = '$source_dir/tests/data'
/
&SYSTEM
  ibrav = 6, celldm(1) = 12.0, celldm(3) = 0.7, nat = 1, ntyp = 1, ecutwfc = 25.0,
  occupations = 'smearing', smearing = 'mv', degauss = 0.02, input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Na  22.99  Na.gth
ATOMIC_POSITIONS alat
  Na  0.0  0.0  0.05
K_POINTS automatic
  1 1 8 0 0 0
IN
"$mpiexec" -n 4 "$build/bin/tarvel" -i na.scf.in < /dev/null > na.scf.out 2>&1
printf "&inputcond\n  outdir = './out', prefixl = 'na', prefixs = 'na', ikind = 1,\n  energy0 = -0.4, denergy = 0.1, tran_file = 'tran.dat'\n/\n1\n0.0 0.0 1.0\n20\n" > cond.in
declare -A seconds
for np in 1 2 4; do
  start=$(date +%s.%N)
  "$mpiexec" -n "$np" "$build/bin/ballistra" -i cond.in < /dev/null > "cond_$np.out" 2>&1
  end=$(date +%s.%N)
  seconds[$np]=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
  cp tran.dat "tran_$np.dat"
  timers=$(awk '$1 ~ /^(local|scatter_forw|compbs|transmit)$/ {
      for (i = 2; i <= NF; i++) if ($i == "WALL") w = $(i - 1); sub(/s$/, "", w); printf "%s%s %s s", sep, $1, w; sep = ", " }' "cond_$np.out")
  echo "ballistra -n $np, Na wire, 20 energies: ${seconds[$np]} s wall ($timers)"
done
for np in 2 4; do
  paste "tran_1.dat" "tran_$np.dat" | awk -v n="$np" '$1 !~ /#/ {d = $2 - $4; if (d < 0) d = -d; if (d > 1e-8) {print "transmissions of -n " n " differ: " $0; exit 1}}'
done
for np in 2 4; do
  awk -v n="$np" -v t1="${seconds[1]}" -v tn="${seconds[$np]}" 'BEGIN {
    printf "-n %d: speed-up %.2f, parallel efficiency %.2f (ratio to perfect division)\n", n, t1 / tn, t1 / (n * tn) }'
done
