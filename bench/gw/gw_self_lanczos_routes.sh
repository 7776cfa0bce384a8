#!/usr/bin/env bash
# Stage 6 of quasiel by its three Lanczos routes on the prepared CH4 files
# (tests/data/gw/ch4/prep): for each n of N_LIST stages 1-5 run once (omega 20, tau 10, the
# fit grid the frequency grid), the full state matrices F_1 = V T^T, F_2 = 0 are written for
# every state (the preparation writes them only with l_full), and build/bench/
# bench_gw_self_lanczos_routes times the default route, the convolution on imaginary frequency
# and the full-matrix route on each process count of NPS, against its dgemm floor.
# Usage: bench/gw/gw_self_lanczos_routes.sh [build folder] [N_LIST] [NPS]   (MPIEXEC, default
# mpiexec.mpich; N_LIST default "20 40 80"; NPS default "1 4")
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
ns=${2:-20 40 80}
nps=${3:-1 4}
src=$(cd "$(dirname "$0")/../.." && pwd)
mpiexec=${MPIEXEC:-mpiexec.mpich}
dir=$(mktemp -d "${TMPDIR:-/tmp}/bench_self_routes.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
cp "$src"/tests/data/gw/ch4/prep/ch4.* "$src"/tests/data/gw/ch4/prep/vww_quasiprep.dat .
/usr/bin/python3 - <<'PY'
import numpy as np
def records(path):
    data, out, pos = open(path, "rb").read(), [], 0
    while pos < len(data):
        n = int(np.frombuffer(data, "<i4", 1, pos)[0])
        out.append(data[pos + 4:pos + 4 + n])
        pos += 8 + n
    return out
def write(path, recs):
    with open(path, "wb") as f:
        for b in recs:
            f.write(np.array([len(b)], "<i4").tobytes() + b + np.array([len(b)], "<i4").tobytes())
for i in range(1, 7):
    r = records(f"ch4.s_mat_lanczos{i:04d}")
    v = np.array([np.frombuffer(x, "<f8") for x in r[4:]]).T
    r = records(f"ch4.st_mat_lanczos{i:04d}")
    t = np.array([np.frombuffer(x, "<f8") for x in r[3:]]).T
    f = (v @ t.T).astype("<c16")
    recs = [np.array([i], "<i4").tobytes(), np.array([f.shape[0]], "<i4").tobytes(),
            np.array([f.shape[1]], "<i4").tobytes()]
    recs += [np.ascontiguousarray(f[:, k]).tobytes() for k in range(f.shape[1])]
    recs += [np.zeros(f.shape[0], "<c16").tobytes() for _ in range(f.shape[1])]
    write(f"ch4.s_mat_lanczos_full{i:04d}", recs)
PY
for n in $ns; do
  nml="&inputquasiel
 ggwin%n=$n, ggwin%omega=20.0, ggwin%tau=10.0, ggwin%n_fit=30, ggwin%grid_fit=1,
 ggwin%n_grid_fit=$n, ggwin%omega_fit=20.0, ggwin%i_min=1, ggwin%i_max=6, ggwin%max_i=6,
 ggwin%outdir='./', ggwin%prefix='ch4', ggwin%ending_point=5
/"
  rm -f ch4-*
  echo "$nml" | OPENBLAS_NUM_THREADS=1 "$mpiexec" -n 2 "$build/bin/quasiel" > stages.out 2>&1
  for np in $nps; do
    echo "$nml" | OPENBLAS_NUM_THREADS=1 "$mpiexec" -n "$np" \
      "$build/bench/bench_gw_self_lanczos_routes" 2> bench.err | grep -E '^(stage 6|floor|default|convolution|full)'
  done
done
