#!/usr/bin/env bash
# The istop stop and the end of cubrix as processes (two of them): a run stopped at istop = 2
# ends after step 9 without a message and with status 0, leaving label 2 in "recv_d3"; the run
# resumed with recv prints the label it found, goes on from the next step and ends with status 0.
# Usage: check_cubrix_stop.sh MPIEXEC PROBE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 probe=$2
make_work cubrix_stop
cd "$work" || exit 1

"$mpiexec" -n 2 "$probe" 2 0 < /dev/null > stop.out 2>&1
status=$?
[ $status -eq 0 ] || fail "the istop run ended with status $status"
grep -qF "Stopped at the request" stop.out && fail "the istop stop printed a message"
grep -qF "Calculating for the wavevector q=0 at the original k-points" stop.out || fail "the istop run did not reach step 9: $(tail -5 stop.out)"
grep -qF "PROBE chain complete" stop.out && fail "the istop run went on"
grep -qF "Calculating for the wavevector q=0 at the (k+q)-points" stop.out && fail "a step after the stop ran"
[ -f si.recv_d3 ] || fail "no restart file"

"$mpiexec" -n 2 "$probe" 0 1 < /dev/null > resume.out 2>&1
status=$?
[ $status -eq 0 ] || fail "the resumed run ended with status $status: $(tail -5 resume.out)"
grep -qE "^  Recover Run             index: +2$" resume.out || fail "no recover line for label 2"
grep -qF "Calculating for the wavevector q=0 at the original k-points" resume.out && fail "the resumed run did step 9 again"
grep -qF "Calculating for the wavevector q=0 at the (k+q)-points" resume.out || fail "the resumed run did not go on with step 10"
grep -qF "PROBE chain complete" resume.out || fail "the resumed run did not finish the chain"

finish "all cubrix stop checks passed"
