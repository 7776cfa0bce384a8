// The Coulomb kernel of quasiprep (calculate_vg0, read_vg0) on 1, 2 and 4 processes, against
// independent truths: the G = 0 mean of 1/|q|^2 over the reciprocal cube from the divergence
// theorem (a two-dimensional integral by Gauss-Legendre quadrature), the bare kernel far from
// the origin, the general form against the separable one, and the file read back bit for bit.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/coulomb_kernel.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;
using std::numbers::pi;

namespace {

int rank() { return mp_world::world_rank; }
int size() { return mp_world::nproc; }

// Gauss-Legendre nodes and weights on [-1/2, 1/2] (Newton on the Legendre polynomial).
void gauss_legendre(int m, std::vector<double>& x, std::vector<double>& w) {
  x.assign(m, 0.0);
  w.assign(m, 0.0);
  for (int i = 0; i < m; ++i) {
    double z = std::cos(pi * (i + 0.75) / (m + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= m; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = m * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-16) break;
    }
    x[i] = 0.5 * z;
    w[i] = 1.0 / ((1.0 - z * z) * dp * dp);  // (2 / ((1-z^2) P'^2)) / 2
  }
}

// Mean of 1/|q|^2 over the unit cube: the flux of q/|q|^2 through its six faces,
// 3 * integral over the unit square of 1/(x^2 + y^2 + 1/4).
double cube_mean_truth() {
  std::vector<double> x, w;
  gauss_legendre(96, x, w);
  double s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j)
      s += w[i] * w[j] / (x[i] * x[i] + x[j] * x[j] + 0.25);
  return 3.0 * s;
}

// A cubic cell of side alat: bg the unit matrix (tilted by `tilt` in bg(2,1) when not 0).
void cubic_cell(double alat, double tilt = 0.0) {
  cell_base::alat = alat;
  cell_base::bg = farray<double, 2>(3, 3);
  for (int i = 1; i <= 3; ++i) cell_base::bg(i, i) = 1.0;
  cell_base::bg(2, 1) = tilt;
  cell_base::omega = alat * alat * alat;
  cell_base::tpiba = 2.0 * pi / alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
}

// This process's plane waves: G = 0 first on rank 0, then the vectors (m, m/2, 0) ... spread
// round-robin; G in units of 2 pi/alat.
void plane_waves(const std::vector<std::array<double, 3>>& all) {
  std::vector<std::array<double, 3>> mine;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (static_cast<int>(i % size()) == rank()) mine.push_back(all[i]);
  const int n = static_cast<int>(mine.size());
  gvect::ngm = n;
  gvect::g = farray<double, 2>(3, std::max(n, 1));
  for (int ig = 1; ig <= n; ++ig)
    for (int d = 1; d <= 3; ++d) gvect::g(d, ig) = mine[ig - 1][d - 1];
  gvect::first_nonzero_g = (rank() == 0) ? 2 : 1;
  kpoint_basis::npw = n;
  kpoint_basis::npwx = n + 2;  // entries beyond npw carry no meaning
  kpoint_basis::igk = farray<int, 1>(n + 2);
  for (int ig = 1; ig <= n; ++ig) kpoint_basis::igk(ig) = ig;
  vg_q = farray<double, 1>(n + 2);
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::prefix = fixed_text("kernel", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank() + 1);  // one "vgq" file per process
}

std::vector<std::array<double, 3>> test_vectors() {
  std::vector<std::array<double, 3>> v = {{0.0, 0.0, 0.0}};
  for (int m = 1; m <= 12; ++m) v.push_back({double(m), 0.5 * m, 0.0});
  v.push_back({10.0, 0.0, 0.0});
  v.push_back({0.0, -7.0, 8.0});
  return v;
}

}  // namespace

// The whole kernel of a cubic cell, once: G = 0 against the cube mean, large G against the bare
// kernel, the file read back bit for bit.
TEST(CoulombKernel, CubicCell) {
  const double alat = 10.0;
  cubic_cell(alat);
  const auto all = test_vectors();
  plane_waves(all);
  calculate_vg0(MPI_COMM_WORLD);
  const double scale = cell_base::omega * cell_base::tpiba2 / (8.0 * pi);
  if (rank() == 0) {
    const double truth = cube_mean_truth();
    EXPECT_NEAR(truth, 7.674124222443742, 1e-9);  // scipy's dblquad, for the record
    const double got = vg_q(1) * scale;
    EXPECT_GT(got, 0.0);
    EXPECT_NEAR(got / truth, 1.0, 1e-3) << got << " against " << truth;
  }
  for (int ig = 1; ig <= kpoint_basis::npw; ++ig) {
    const double g2 = gvect::g(1, ig) * gvect::g(1, ig) + gvect::g(2, ig) * gvect::g(2, ig) +
                      gvect::g(3, ig) * gvect::g(3, ig);
    if (g2 >= 100.0) {
      const double bare = 8.0 * pi / (g2 * cell_base::tpiba2 * cell_base::omega);
      EXPECT_NEAR(vg_q(ig) / bare, 1.0, 1e-3) << "G^2 = " << g2;
    }
    if (g2 > 0.0) {
      EXPECT_GT(vg_q(ig), 0.0);
    }
  }
  const farray<double, 1> written = vg_q;
  vg_q.fill(-1.0);
  read_vg0();
  for (int ig = 1; ig <= kpoint_basis::npwx; ++ig)
    EXPECT_EQ(vg_q(ig), written(ig)) << "entry " << ig;  // bit for bit
}

// A cell tilted by 1e-14 takes the general form: the same kernel to 1e-10. The G = 0 mean on a
// smaller grid, shared among the processes, is the same bit for bit as on one process.
TEST(CoulombKernel, GeneralFormAgreesWithSeparable) {
  cubic_cell(10.0);
  const auto bg = cell_base::bg.view();
  ASSERT_TRUE(separable_cell(bg));
  farray<double, 2> tilted = cell_base::bg;
  tilted(2, 1) = 1e-14;
  ASSERT_FALSE(separable_cell(tilted.view()));
  for (const auto& G : test_vectors()) {
    const double s = kernel_partial_sum(G, vg0_points, bg, true, -vg0_points + 1, vg0_points);
    const double gen =
        kernel_partial_sum(G, vg0_points, tilted.view(), false, -vg0_points + 1, vg0_points);
    const double untilted_general =
        kernel_partial_sum(G, vg0_points, bg, false, -vg0_points + 1, vg0_points);
    EXPECT_NEAR(gen / s, 1.0, 1e-10);
    EXPECT_NEAR(untilted_general / s, 1.0, 1e-12);
  }
  const int n = 100;
  const double shared = kernel_sum_g0(n, bg, MPI_COMM_WORLD);
  const double alone = kernel_sum_g0(n, bg, MPI_COMM_SELF);
  EXPECT_EQ(shared, alone);
  const double shared_general = kernel_sum_g0(n, tilted.view(), MPI_COMM_WORLD);
  EXPECT_NEAR(shared_general / shared, 1.0, 1e-10);
  // The whole-run entry of the tilted cell: every plane wave within 1e-10 of the cubic one.
  plane_waves({{3.0, 1.0, 0.0}, {0.0, 2.0, -5.0}, {1.0, 1.0, 1.0}, {4.0, 0.0, 0.0}});
  gvect::first_nonzero_g = 1;  // no G = 0 here: the small grid only
  std::vector<double> cubic, general;
  const auto kernel_of = [&](std::vector<double>& out) {
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig)
      out.push_back(kernel_sum({gvect::g(1, ig), gvect::g(2, ig), gvect::g(3, ig)}, vg0_points,
                               cell_base::bg.view()));
  };
  kernel_of(cubic);
  cell_base::bg = tilted;
  kernel_of(general);
  for (std::size_t i = 0; i < cubic.size(); ++i) EXPECT_NEAR(general[i] / cubic[i], 1.0, 1e-10);
}

// read_vg0 without the file of an earlier run stops at the read of its record.
TEST(CoulombKernel, MissingFileStops) {
  cubic_cell(10.0);
  plane_waves(test_vectors());
  io_files::prefix = fixed_text("never_written", io_files::name_length);
  bool threw = false;
  try {
    read_vg0();
  } catch (const fatal_stop_error& e) {
    threw = true;
    EXPECT_EQ(e.info.routine, "davcio");
    EXPECT_NE(e.info.message.find("error while reading from file"), std::string::npos);
  }
  EXPECT_TRUE(threw);
}
