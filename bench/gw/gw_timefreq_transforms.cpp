// Stage 5 of quasiel off the Lanczos route (go_fft_para2: W(iw) of the labels 0..n carried to
// imaginary time in blocks of num_rows rows, regrouped by all-to-all exchanges) against its zgemm
// floor, measured in the same run: on each process one plain cblas_zgemm of the quadrature's
// shape for its share of the elements, (numpw ceil(numpw / nproc)) x (n+1) times (n+1) x (n+1).
// The W(iw) files (random symmetric matrices, written by the root into ./bench_timefreq_work
// before every repetition, untimed) have the order of the basis of a preparation: `ch4` reads it
// from the prepared CH4 files (tests/data/gw/ch4/prep/ch4.vpot_no, 60 vectors) with the grids of
// their whole-run checks (n 40); `si64` takes the 634 polarizability vectors of the 64-atom Si
// Gamma preparation of bench/gw/gw_quasiprep_run.sh (the preparation itself takes about ten minutes
// on four processes and is not run here). The time of the MPI_Alltoall calls inside the stage is
// measured through the profiling interface and printed as its share. Times are the slowest
// process's, best of the repetitions.
//
//   mpiexec -n N build/bench/bench_gw_timefreq_transforms [ch4|si64 | numpw n] [num_rows] [reps]
// Run it with OPENBLAS_NUM_THREADS=1.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "gw/grids/time_frequency_grids.hpp"
#include "gw/grids/timefreq_transforms.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/screening/polaw.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace {
double alltoall_seconds = 0.0;
}
extern "C" int MPI_Alltoall(const void* s, int sc, MPI_Datatype st, void* r, int rc,
                            MPI_Datatype rt, MPI_Comm comm) {
  const double t0 = PMPI_Wtime();
  const int e = PMPI_Alltoall(s, sc, st, r, rc, rt, comm);
  alltoall_seconds += PMPI_Wtime() - t0;
  return e;
}

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fu = file_units;
using cplx = std::complex<double>;

namespace {

double slowest(double t) {
  double w = 0;
  MPI_Allreduce(&t, &w, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return w;
}

void write_w(const times_freqs& tf, int numpw) {
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1, 1);
  polaw p;
  p.numpw = numpw;
  p.factor = cplx(1.0, 0.0);
  p.kind = polaw_kind::screened;
  p.ontime = false;
  p.matrix.allocate(numpw, numpw);
  for (int l = 0; l <= tf.n; ++l) {
    p.label = l;
    p.time = tf.freq_nodes(l);
    for (int j = 1; j <= numpw; ++j)
      for (int i = 1; i <= j; ++i) p.matrix(i, j) = p.matrix(j, i) = u(g) / (1.0 + p.time);
    write_polaw(p, false);
  }
}

double zgemm_floor(int numpw, int n, int nproc, int reps) {
  const long rows = static_cast<long>(numpw) * ((numpw + nproc - 1) / nproc);
  const int np = n + 1;
  std::vector<cplx> x(rows * np, cplx(0.5, 0.0)),
      c(static_cast<std::size_t>(np) * np, cplx(0.1, 0.2)), y(rows * np);
  const cplx one{1.0, 0.0}, zero{};
  return bench::best_of(reps, [&] {
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), np, np, &one,
                x.data(), static_cast<int>(rows), c.data(), np, &zero, y.data(),
                static_cast<int>(rows));
  });
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  const int rank = mp_world::world_rank, nproc = mp_world::nproc;
  const std::string preset = argc > 1 ? argv[1] : "ch4";
  int numpw = 634, n = 40, arg = 2;
  if (preset == "ch4") {
    v_pot v;
    const std::string src = std::string(SORVANE_SOURCE_DIR) + "/tests/data/gw/ch4/prep/";
    read_data_pw_v(v, prepared_names{src, "ch4"}, false, 0, false);
    numpw = v.numpw;
    free_v_pot(v);
  } else if (preset != "si64") {
    numpw = argc > 2 ? std::atoi(argv[1]) : 0;
    n = argc > 2 ? std::atoi(argv[2]) : 0;
    arg = 3;
  }
  const int num_rows = argc > arg ? std::atoi(argv[arg]) : 50;
  const int reps = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 3;
  if (numpw < 1 || n < 1 || num_rows < 1 || reps < 1) {
    if (rank == 0) std::printf("usage: [ch4|si64 | numpw n] [num_rows] [reps], all positive\n");
    MPI_Finalize();
    return 1;
  }
  const std::string dir = std::filesystem::absolute("bench_timefreq_work").string() + "/";
  if (rank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("b", io_files::name_length);
  input_options o;
  o.outdir = dir;
  o.prefix = "b";
  o.n = n;
  o.omega = 20.0;
  o.tau = 10.0;
  o.grid_time = o.grid_freq = 0;
  o.n_grid_fit = 5;
  o.omega_fit = 10.0;
  o.num_rows = std::min(num_rows, numpw);
  fu::open_spec quiet;  // the stage's lines go nowhere
  quiet.file = "/dev/null";
  fu::open(6, quiet);
  times_freqs tf;
  setup_timefreq(tf, o);
  double best = 1e30, best_a2a = 0.0;
  for (int r = 0; r <= reps; ++r) {
    if (rank == 0) write_w(tf, numpw);
    MPI_Barrier(MPI_COMM_WORLD);
    alltoall_seconds = 0.0;
    const double t0 = MPI_Wtime();
    go_fft_para2(tf, o);
    const double t = slowest(MPI_Wtime() - t0), a = slowest(alltoall_seconds);
    if (r > 0 && t < best) {  // the first pass warms the caches
      best = t;
      best_a2a = a;
    }
  }
  const double floor = slowest(zgemm_floor(numpw, n, nproc, reps));
  if (rank == 0) {
    std::printf("go_fft_para2: numpw %d, %d points, num_rows %d, %d processes\n", numpw, n + 1,
                o.num_rows, nproc);
    std::printf("stage 5 %.4f s (all-to-all %.4f s, %.0f %%), zgemm floor %.6f s, ratio %.1f\n",
                best, best_a2a, 100.0 * best_a2a / best, floor, best / floor);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) std::filesystem::remove_all(dir);
  free_memory_times_freqs(tf);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
