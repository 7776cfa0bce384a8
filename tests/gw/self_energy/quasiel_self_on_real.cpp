// Sigma on the real axis from the Lanczos self-energy (do_self_on_real) on the gwmodel files
// with a single-pole P~(iw) = C 2W/(w^2 + W^2) times the unit matrix: the grid of energies,
// Sigma(E) at fit frequency 0 against the closed form
//   Sigma_i(E) = sum_{e_m < E} B_m / (e_m - E - W) + sum_{e_m > E} B_m / (e_m - E + W),
// B_m = C sum_P <P|im>^2, with a grid error that falls with n; the storage left holding the
// ordinary Sigma; the same on 1 and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gw/grids/sigma_transforms.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/self_lanczos_time.hpp"
#include "platform/text_basics.hpp"
#include "runtime/io_files.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

constexpr double c_pole = 0.3, w_pole = 1.5;

struct real_axis_run {
  gwmodel::model m = gwmodel::make_model(1);
  input_options o;
  times_freqs tf;
  self_storage s;
  self_on_real r;
};

// The model's files and the single-pole P~ on the frequency grid of n points; the run's
// options with n_real_axis 4 on [-1, 1].
void prepare(real_axis_run& x, int n) {
  const std::string dir =
      "gw_self_on_real_n" + std::to_string(n) + "_np" + std::to_string(world_size()) + "/";
  x.o.outdir = dir;
  x.o.prefix = "m";
  x.o.n = n;
  x.o.tau = 10.0;
  x.o.omega = 50.0;
  x.o.grid_time = 2;
  x.o.grid_freq = 2;
  x.o.grid_fit = 0;
  x.o.n_grid_fit = n;
  x.o.max_i = 6;
  x.o.i_min = 1;
  x.o.i_max = 6;
  x.o.n_real_axis = 4;
  x.o.real_energy_min = -1.0;
  x.o.real_energy_max = 1.0;
  setup_timefreq(x.tf, x.o);
  if (world_rank() == 0) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    gwmodel::write_model(x.m, dir, "m");
  }
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("m", io_files::name_length);
  if (world_rank() == 0)
    for (int l = 0; l <= n; ++l) {
      polaw p;
      p.label = l;
      p.time = x.tf.freq_nodes(l);
      p.numpw = x.m.numpw;
      p.factor = {1.0, 0.0};
      p.kind = polaw_kind::reducible;
      p.matrix.allocate(p.numpw, p.numpw);
      p.matrix->fill(0.0);
      const double w = p.time;
      for (int k = 1; k <= p.numpw; ++k)
        p.matrix(k, k) = c_pole * 2 * w_pole / (w * w + w_pole * w_pole);
      write_polaw(p, false);
    }
  MPI_Barrier(MPI_COMM_WORLD);
}

double closed_form(const gwmodel::model& m, int i, double e) {
  double sum = 0.0;
  for (int k = 1; k <= m.nums; ++k) {
    double b = 0.0;
    for (int p = 1; p <= m.numpw; ++p) b += c_pole * m.prods(p, i, k) * m.prods(p, i, k);
    const double ek = m.eps[0][k - 1];
    sum += ek < e ? b / (ek - e - w_pole) : b / (ek - e + w_pole);
  }
  return sum;
}

TEST(gw_self_on_real, single_pole_on_the_real_axis) {
  double previous = 1e9;
  for (int n : {20, 40, 80}) {
    real_axis_run x;
    prepare(x, n);
    do_self_on_real(x.o, x.tf, x.s, x.r);
    ASSERT_EQ(x.r.n, 4);
    const double grid[4] = {-1.0, -0.5, 0.0, 0.5};
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(x.r.grid(k), cplx(grid[k - 1], 0.0)) << k;
    double err = 0.0;
    for (int k = 1; k <= 4; ++k)
      for (int i = 1; i <= 6; ++i) {
        const cplx v = x.r.diag(k, i, 1);
        err = std::max(err, std::abs(v - closed_form(x.m, i, grid[k - 1])));
      }
    EXPECT_LT(err, previous) << n;
    previous = err;
    // the storage holds the ordinary Sigma (mid-gap shift) on time and on the fit grid
    self_storage plain;
    do_self_lanczos_time(plain, x.tf, x.o, false, 0.0);
    fft_storage_grid_fit(x.tf, plain);
    EXPECT_TRUE(x.s.ontime);
    ASSERT_TRUE(x.s.diag_freq_fit.present());
    for (long k = 0; k < plain.diag_freq_fit.size(); ++k)
      EXPECT_EQ(x.s.diag_freq_fit.data()[k], plain.diag_freq_fit.data()[k]);
    // a process count of its own gives the same Sigma
    const double spread = max_over_world(std::abs(x.r.diag(2, 3, 1) - closed_form(x.m, 3, -0.5)));
    EXPECT_EQ(spread, std::abs(x.r.diag(2, 3, 1) - closed_form(x.m, 3, -0.5)));
    free_memory_times_freqs(x.tf);
  }
  EXPECT_LT(previous, 2e-3);  // the grid of G resolves the poles near E only so far
}

}  // namespace
