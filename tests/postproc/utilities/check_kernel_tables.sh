#!/usr/bin/env bash
# The kernel-table programs as a user runs them, in an empty directory:
#   check_kernel_tables.sh <bin dir> <python3> <reader.py> <mpiexec> <case>
# case "rvv10": nonlocmakeb on 1, 3 and 4 processes writes byte-identical tables;
# case "vdw": nonlocmake on 8 processes prints nothing and writes the table of the layout;
# case "vdw-counts": 1, 2 and 13 processes give the table of 8 (slow);
# case "unwritable": a directory in the file's place stops every process, none hangs.
set -euo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
bin=$1 python=$2 reader=$3 mpiexec=$4 case=$5
make_work kernel_tables
cd "$work"

run() {  # processes, program; fails on any output
  local out
  out=$("$mpiexec" -n "$1" "$bin/$2" 2>&1)
  if [ -n "$out" ]; then
    echo "$2 on $1 processes printed:"; echo "$out"; return 1
  fi
}

case $case in
  rvv10)
    for n in 1 3 4; do
      run $n nonlocmakeb
      md5sum < rVV10_kernel_table > sum.$n
    done
    cmp sum.1 sum.3 && cmp sum.1 sum.4
    "$python" "$reader" rVV10_kernel_table rvv10
    ;;
  vdw)
    run 8 nonlocmake
    "$python" "$reader" vdW_kernel_table vdw
    ;;
  vdw-counts)
    run 8 nonlocmake
    md5sum < vdW_kernel_table > sum.8
    for n in 1 2 13; do
      run $n nonlocmake
      md5sum < vdW_kernel_table | cmp - sum.8
    done
    ;;
  unwritable)
    mkdir vdW_kernel_table
    set +e
    out=$(timeout 300 "$mpiexec" -n 3 "$bin/nonlocmake" 2>&1)
    status=$?
    set -e
    if [ $status -eq 0 ] || [ $status -eq 124 ]; then
      echo "nonlocmake did not stop (status $status)"; exit 1
    fi
    grep -q 'cannot write the kernel table "vdW_kernel_table"' <<< "$out" || { echo "$out"; exit 1; }
    ;;
esac
echo "ok: $case"
