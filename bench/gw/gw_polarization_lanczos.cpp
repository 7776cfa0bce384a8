// Stage 3 of quasiel (do_polarization_lanczos: P(iw) = sum_v f Q_v R_v(w) Q_v^T from the
// Lanczos chains) against its dgemm floor, measured in the same run: plain cblas_dgemm calls of
// the shapes and counts the stage's products have on each process (Q O_t for every own chain of
// every set and frequency position, then Y Q^T of every state and frequency turn). Synthetic
// prepared data of the sizes given (written by the root into ./bench_pola_work): numpw basis
// vectors, numt t vectors with chains of `steps` steps, `nval` valence states, n + 1
// frequencies, the compact matrices of stage 2 written directly. What the ratio shows is the
// stage's own work beyond the products: the compact-matrix reads, the tridiagonal solves, the
// reductions of P to the owner of each frequency and the polaw and checkpoint writes. Both times
// are the slowest process's.
//
//   mpiexec -n N build/bench/bench_gw_polarization_lanczos [ch4|si64 | numpw numt steps nval n]
// ch4: 200 200 20 4 10 (the basis of the CH4 preparation, four valence states); si64: 400 300
// 10 128 1 (the 128 valence states of Si64 on a reduced basis). Run it with
// OPENBLAS_NUM_THREADS=1.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/screening/lanczos_matrices.hpp"
#include "gw/screening/lanczos_resolvent.hpp"
#include "gw/screening/polarization_lanczos.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fu = file_units;

namespace {

struct sizes {
  int numpw, numt, steps, nval, n;
};

double slowest(double t) {
  double w = 0;
  MPI_Allreduce(&t, &w, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return w;
}

class records {
 public:
  explicit records(const std::string& path) : unit_(find_free_unit()) {
    fu::open_spec s;
    s.file = path;
    s.form = "unformatted";
    s.status = "replace";
    if (fu::open(unit_, s)) errore("bench", "cannot write " + path, 1);
  }
  ~records() { fu::close(unit_); }
  template <class T>
  void rec(const T& v) {
    if (fu::write_items(unit_, v)) errore("bench", "write error", 1);
  }

 private:
  int unit_;
};

// ".wannier" (one spin channel, U = 1), the chains ".p_iter_lanczos" and the compact matrices.
void write_data(const sizes& z, const std::string& base) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> d(-1, 1);
  const int nums = z.nval + 1;
  {
    records w(base + ".wannier");
    w.rec(1);
    w.rec(nums);
    w.rec(z.nval);
    std::vector<double> e(nums), zero(nums, 0.0);
    for (int i = 0; i < nums; ++i) e[i] = -1.0 + 0.5 * i / nums;
    w.rec(e);
    w.rec(zero);
    w.rec(zero);
    for (int j = 0; j < nums; ++j) {
      std::vector<std::complex<double>> c(nums);
      c[j] = 1.0;
      w.rec(c);
    }
  }
  {
    records w(base + ".p_iter_lanczos");
    w.rec(z.numt);
    w.rec(0);
    w.rec(z.steps);
    std::vector<double> v(z.numt);
    for (int it = 0; it < z.steps; ++it)
      for (int c = 0; c < z.numt; ++c) {
        for (double& x : v) x = 0.1 * d(g);
        if (it == 0) {
          std::fill(v.begin(), v.end(), 0.0);
          v[c] = 1.0;
        }
        w.rec(v);
      }
    std::vector<double> a(z.steps), b(z.steps);
    for (int c = 0; c < z.numt; ++c) {
      for (double& x : a) x = 1.5 + 0.5 * d(g);
      w.rec(a);
    }
    for (int c = 0; c < z.numt; ++c) {
      for (double& x : b) x = 0.2 + 0.05 * d(g);
      w.rec(b);
    }
  }
  for (int v = 1; v <= z.nval; ++v) {
    compact_q_lanczos q;
    q.ii = v;
    q.numpw = z.numpw;
    q.numt = z.numt;
    q.qlm.allocate(z.numpw, z.numt);
    for (double& x : *q.qlm) x = 0.05 * d(g);
    write_compact_q_lanczos(q);
  }
}

// The products of stage 3 on this process, as plain dgemm calls of the same shapes.
double floor_time(const sizes& z, int n_set_pola) {
  const int np = mp_world::nproc, r = mp_world::world_rank;
  const int width = chain_block_width(z.numt, np);
  const int nloc = std::max(0, std::min((r + 1) * width, z.numt) - r * width);
  const int l_blk_f = (z.n + 1 + np - 1) / np;
  std::vector<double> q(std::size_t(z.numpw) * z.numt, 1e-3),
      o(std::size_t(z.numt) * z.steps, 1e-3), qo(std::size_t(z.numpw) * z.steps),
      y(std::size_t(z.numpw) * std::max(nloc, 1), 1e-3), m(std::size_t(z.numpw) * z.numpw);
  return bench::best_of(1, [&] {
    for (int pos = 0; pos < l_blk_f; ++pos) {
      for (int s = 1; s <= z.nval; s += n_set_pola)
        for (int j = 0; j < n_set_pola && s + j <= z.nval; ++j) {
          for (int t = 0; t < nloc; ++t)
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, z.numpw, z.steps, z.numt, 1.0,
                        q.data(), z.numpw, o.data(), z.numt, 0.0, qo.data(), z.numpw);
          // the frequencies of every process's turn
          for (int p = 0; p < np; ++p)
            if (p * l_blk_f + pos <= z.n && nloc > 0)
              cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, z.numpw, z.numpw, nloc, 1.0,
                          y.data(), z.numpw, q.data(), z.numpw, 1.0, m.data(), z.numpw);
        }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  sizes z{200, 200, 20, 4, 10};
  const std::string preset = argc > 1 ? argv[1] : "ch4";
  if (preset == "si64")
    z = {400, 300, 10, 128, 1};
  else if (argc > 5)
    z = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
         std::atoi(argv[5])};
  const int rank = mp_world::world_rank, nproc = mp_world::nproc;
  if (z.numpw < 1 || z.numt < 1 || z.steps < 1 || z.nval < 1 || z.n < 0) {
    if (rank == 0) std::printf("sizes must be positive (n at least 0)\n");
    MPI_Finalize();
    return 1;
  }
  const std::string dir = std::filesystem::absolute("bench_pola_work").string() + "/";
  if (rank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("b", io_files::name_length);
  if (rank == 0) write_data(z, dir + "b");
  MPI_Barrier(MPI_COMM_WORLD);
  input_options o;
  o.outdir = dir;
  o.prefix = "b";
  o.n = std::max(z.n, 1);
  o.omega = 20.0;
  o.tau = 5.0;
  o.n_grid_fit = 5;
  o.omega_fit = 10.0;
  times_freqs tf;
  // The stage's lines go nowhere; the grids first, whose n is the run's.
  fu::open_spec quiet;
  quiet.file = "/dev/null";
  fu::open(6, quiet);
  setup_timefreq(tf, o);
  tf.n = z.n;
  const double t_stage = slowest(bench::best_of(1, [&] {
    if (rank == 0) std::filesystem::remove(dir + "b-restart_polaw");
    MPI_Barrier(MPI_COMM_WORLD);
    do_polarization_lanczos(tf, o, 1);
  }));
  const double t_floor = slowest(floor_time(z, o.n_set_pola));
  if (rank == 0) {
    std::printf(
        "do_polarization_lanczos: numpw %d, numt %d, %d steps, %d valence states, "
        "%d frequencies, %d processes\n",
        z.numpw, z.numt, z.steps, z.nval, z.n + 1, nproc);
    std::printf("stage 3 %.4f s, dgemm floor %.4f s, ratio %.2f\n", t_stage, t_floor,
                t_stage / t_floor);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) std::filesystem::remove_all(dir);
  free_memory_times_freqs(tf);
  mp_world::mp_world_end();
  return 0;
}
