// Stage 6 of quasiel off the Lanczos route (Sigma_c on imaginary time by contraction,
// create_self_ontime) against the default Lanczos route (do_self_lanczos_time), both carried to
// the fit grid, on the exact model of tests/gw/gwmodel.hpp with a basis of NUMPW vectors (the
// prepared CH4 files hold neither the Wannier-pair overlaps nor the product files this route
// reads). Route a runs from the ".vcprim." products (the default form) and from G with the
// Wannier-pair kernel on V^-1 W V^-1; each on W(tau) files, the default route on P~(iw) files of
// the same order. The floor, in the same run, is two plain cblas_dgemm of order NUMPW per time
// point: the product V^-1 W V^-1 that both routes must form. Times are the slowest process's, best
// of the repetitions.
//
//   mpiexec -n 4 build/bench/bench_gw_self_contraction [NUMPW] [N]   (defaults 200 and 40)
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "gw/grids/sigma_transforms.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/green_function.hpp"
#include "gw/self_energy/self_lanczos_time.hpp"
#include "gw/self_energy/self_ontime.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwmodel.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

double slowest(double t) {
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return t;
}

void use_dir(input_options& o, const std::string& d) {
  o.outdir = d;
  io_files::tmp_dir = fixed_text(d, io_files::name_length);
  io_files::prefix = fixed_text("m", io_files::name_length);
}

// The model files, ".wp_v" and the ".vcprim." products of every state, and one matrix per label
// 0..n of the given content.
void prepare(const gwmodel::model& m, const std::string& d, const times_freqs& tf,
             polaw_content c) {
  if (rank() == 0) {
    fs::remove_all(d);
    fs::create_directories(d);
    gwmodel::write_model(m, d, "m");
    fs::copy_file(d + "m.wp", d + "m.wp_v");
    for (int i = 1; i <= m.nums; ++i) {
      gwmodel::writer w(d + "m.vcprim." + gwmodel::digits(i));
      w.rec(i);
      w.rec(m.nums_occ);
      w.rec(m.nums);
      w.rec(m.numpw);
      for (int k = 1; k <= m.nums; ++k) {
        std::vector<double> col(m.numpw);
        for (int p = 1; p <= m.numpw; ++p) col[p - 1] = m.prods(p, i, k);
        w.rec(col);
      }
    }
    for (int l = 0; l <= tf.n; ++l) {
      polaw w;
      w.label = l;
      w.ontime = c.ontime;
      w.time = c.ontime ? tf.time_nodes(l) : tf.freq_nodes(l);
      w.numpw = m.numpw;
      w.factor = c.ontime ? cplx(0.0, 1.0) : cplx(1.0, 0.0);
      w.kind = c.kind;
      w.matrix.allocate(m.numpw, m.numpw);
      for (int q = 1; q <= m.numpw; ++q)
        for (int p = 1; p <= m.numpw; ++p) w.matrix(p, q) = m.v(p, q) / (1.0 + l);
      write_polaw(w, false);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

int main(int argc, char** argv) {
  mp_global::mp_startup();
  const int numpw = argc > 1 ? std::atoi(argv[1]) : 200;
  const int n = argc > 2 ? std::atoi(argv[2]) : 40;
  const int reps = 3;
  int nproc = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const gwmodel::model m = gwmodel::make_model(1, 7, numpw);
  input_options o;
  o.prefix = "m";
  o.n = n;
  o.tau = 5.0;
  o.omega = 20.0;
  o.grid_time = 0;
  o.grid_freq = 0;
  o.grid_fit = 1;
  o.n_grid_fit = 5;
  o.omega_fit = 10.0;
  o.max_i = o.i_max = m.nums;
  o.i_min = 1;
  o.l_head_epsilon = o.l_wing_epsilon = false;
  o.l_self_lanczos = false;
  o.lconduction = false;
  o.lpola_file = false;
  times_freqs tf;
  setup_timefreq(tf, o);
  setup_para_quasiel(n, o.max_i, o.i_min, o.i_max);
  const std::string base = "bench_self_contraction_" + std::to_string(nproc) + "/";
  const std::string dir_a = base + "a/", dir_l = base + "lanczos/";
  use_dir(o, dir_a);
  prepare(m, dir_a, tf, w_on_time);
  {
    quasi_particles qp;
    go_green(tf, o, qp);
  }
  use_dir(o, dir_l);
  prepare(m, dir_l, tf, reducible_on_frequency);

  self_storage s;
  use_dir(o, dir_a);
  o.lvcprim_file = true;
  const double t_files = slowest(bench::best_of(reps, [&] {
    create_self_ontime(tf, s, o);
    fft_storage_grid_fit(tf, s);
  }));
  o.lvcprim_file = false;
  o.l_self_from_pola = true;
  const double t_kernel = slowest(bench::best_of(reps, [&] {
    create_self_ontime(tf, s, o);
    fft_storage_grid_fit(tf, s);
  }));
  use_dir(o, dir_l);
  o.l_self_lanczos = true;
  const double t_lanczos = slowest(bench::best_of(reps, [&] {
    do_self_lanczos_time(s, tf, o, false, 0.0);
    fft_storage_grid_fit(tf, s);
  }));
  // Floor: two dgemm of order numpw for each of this process's ceil((2n+1) / P) time points.
  const int mine = (2 * n + 1 + nproc - 1) / nproc;
  std::vector<double> a(std::size_t(numpw) * numpw, 0.5), b(a), c(a);
  const double t_floor = slowest(bench::best_of(reps, [&] {
    for (int k = 0; k < 2 * mine; ++k)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, numpw, numpw, numpw, 1.0, a.data(),
                  numpw, b.data(), numpw, 0.0, c.data(), numpw);
  }));
  if (rank() == 0) {
    std::printf("processes %d, numpw %d, n %d, states %d\n", nproc, numpw, n, m.nums);
    std::printf("floor (2 dgemm per own time point)   %10.4f s\n", t_floor);
    std::printf("route a, product files               %10.4f s  ratio to floor %8.2f\n", t_files,
                t_files / t_floor);
    std::printf("route a, kernel on G                 %10.4f s  ratio to floor %8.2f\n", t_kernel,
                t_kernel / t_floor);
    std::printf("default Lanczos route                %10.4f s  ratio to floor %8.2f\n", t_lanczos,
                t_lanczos / t_floor);
    std::printf("route a / default: product files %.2f, kernel on G %.2f\n", t_files / t_lanczos,
                t_kernel / t_lanczos);
  }
  free_memory_self_storage(s);
  if (rank() == 0) fs::remove_all(base);
  mp_global::mp_global_end();
  return 0;
}
