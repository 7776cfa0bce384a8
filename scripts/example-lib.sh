# Sourced by the run.sh of each example (examples/<name>/run.sh): runs the programs of the example
# in the current directory. BIN is the directory of the built programs; MPIEXEC and NPROC the
# launcher and the process count (mpiexec.mpich, 2).
: "${BIN:?BIN must name the directory of the built programs}"
set -o pipefail
MPIEXEC=${MPIEXEC:-mpiexec.mpich}
NPROC=${NPROC:-2}

# run PROGRAM INPUT [NP]: PROGRAM -i INPUT on NP processes (NPROC by default), its report on the
# terminal and in INPUT's name with ".out" for ".in"; stops the example with the program's status
# on failure.
run() {
  local program=$1 input=$2 np=${3:-$NPROC} out=${2%.in}.out status=0
  "$MPIEXEC" -n "$np" "$BIN/$program" -i "$input" < /dev/null 2>&1 | tee "$out" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run-example: $program -i $input stopped with status $status (see $PWD/$out)"
    exit "$status"
  fi
  echo "run-example: $program -i $input finished; output in $PWD/$out"
}

# run_stdin PROGRAM INPUT [NP]: the same with the input on standard input (serial tools: NP 1).
run_stdin() {
  local program=$1 input=$2 np=${3:-1} out=${2%.in}.out status=0
  "$MPIEXEC" -n "$np" "$BIN/$program" < "$input" 2>&1 | tee "$out" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run-example: $program < $input stopped with status $status (see $PWD/$out)"
    exit "$status"
  fi
  echo "run-example: $program < $input finished; output in $PWD/$out"
}

# tool OUTPUT PROGRAM ARGS... [< answers]: a serial tool with command-line arguments or answers on
# standard input, on one process, its report in OUTPUT.
tool() {
  local out=$1 program=$2 status=0
  shift 2
  "$MPIEXEC" -n 1 "$BIN/$program" "$@" > "$out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out"
    echo "run-example: $program $* stopped with status $status (see $PWD/$out)"
    exit "$status"
  fi
  echo "run-example: $program $* finished; output in $PWD/$out"
}
