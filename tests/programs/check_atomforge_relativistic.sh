#!/usr/bin/env bash
# Relativistic runs of atomforge under mpiexec, each in a fresh directory: scalar-relativistic
# iron gives one report on one and on two processes; a Dirac state that cannot be bound gives the
# warning, and the run still completes with status 0.
# Usage: check_atomforge_relativistic.sh MPIEXEC ATOMFORGE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 atomforge=$2
make_work atomforge_rel
cd "$work" || exit 1

run() {
  "$mpiexec" -n "$1" "$atomforge" -i in.txt > out.txt 2> err.txt
  status=$?
}

check_label=iron
printf "&input\n atom='Fe', config='[Ar] 3d6 4s2 4p0', file_charge='fe.rho'\n/\n" > in.txt
run 1
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
has out.txt "scalar relativistic calculation"
has out.txt "xmin = -8.00 dx = 0.00800"
has out.txt "final scf error"
sed -n '/Reading input from/,$p' out.txt > report1.txt
cp fe.rho rho1.txt
run 2
[ "$status" -eq 0 ] || fail "exit status $status on two processes"
sed -n '/Reading input from/,$p' out.txt > report2.txt
[ -s report1.txt ] || fail "empty report"
cmp -s report1.txt report2.txt || fail "reports differ: $(diff report1.txt report2.txt | head -5)"
cmp -s rho1.txt fe.rho || fail "charge files differ"
# 26 electrons: Simpson in x = ln r, and the r^2 start below the first point.
charge=$(awk '{ n++; r[n] = $1; f[n] = $2 }
  END { m = n % 2 ? n : n - 1; dx = log(r[m] / r[1]) / (m - 1); s = 0
    for (i = 1; i + 2 <= m; i += 2) s += f[i] * r[i] + 4 * f[i + 1] * r[i + 1] + f[i + 2] * r[i + 2]
    printf "%.10f", s * dx / 3 + f[1] * r[1] / 3 }' fe.rho)
awk -v q="$charge" 'BEGIN { exit (q - 26) ^ 2 > 1e-12 }' || fail "charge $charge"

check_label=unbound-dirac-state
printf "&input\n zed=1, config='1s1 2s0 4s0', rmax=20, noscf=.true., rel=2\n/\n" > in.txt
run 2
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
has out.txt "classical turning point too close to mesh"
has out.txt "End of All-electron run"
has out.txt "warning: at least one error in KS equations"

finish
