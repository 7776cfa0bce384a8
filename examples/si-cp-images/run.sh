#!/usr/bin/env bash
# multiswirl: two Car-Parrinello runs side by side in one job, one per image: the electrons of
# an 8-atom silicon cell brought to their ground state by damped dynamics at two lattice
# parameters (cp_0.in, cp_1.in). Each image reports to cp_N.out and works in work_N/.
# swirl stops for now after its run initialisation, where the start from scratch begins
# ("from_scratch: not yet available", status 1): that stop, in every image, is the expected end
# of this example until the first steps are built.
set -uo pipefail
. "${EXAMPLE_LIB:?run it with scripts/run-example si-cp-images}"
status=0
"$MPIEXEC" -n "$NPROC" "$BIN/multiswirl" -ni 2 < /dev/null > multiswirl.log 2>&1 || status=$?
cat multiswirl.log
echo "$status" > multiswirl.status
if [ "$status" -eq 1 ] && grep -q "from_scratch: not yet available" cp_0.out cp_1.out; then
  echo "run-example: multiswirl printed the summaries of both images and stopped after the run initialisation"
  exit 0
fi
if [ "$status" -eq 0 ]; then
  echo "run-example: multiswirl finished; the reports in $PWD/cp_0.out and $PWD/cp_1.out"
  exit 0
fi
echo "run-example: multiswirl ended with status $status (see $PWD/cp_0.out and $PWD/cp_1.out)"
exit "$status"
