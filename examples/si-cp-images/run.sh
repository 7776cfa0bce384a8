#!/usr/bin/env bash
# multiswirl: two Car-Parrinello runs side by side in one job, one per image: the electrons of
# an 8-atom silicon cell brought to their ground state by damped dynamics at two lattice
# parameters (cp_0.in, cp_1.in). Each image reports to cp_N.out and works in work_N/.
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-cp-images}"
status=0
"$MPIEXEC" -n "$NPROC" "$BIN/multiswirl" -ni 2 < /dev/null > multiswirl.log 2>&1 || status=$?
cat multiswirl.log
echo "$status" > multiswirl.status
if [ "$status" -eq 0 ]; then
  echo "run-example: multiswirl finished; the reports in $PWD/cp_0.out and $PWD/cp_1.out"
  exit 0
fi
echo "run-example: multiswirl ended with status $status (see $PWD/cp_0.out and $PWD/cp_1.out)"
exit "$status"
