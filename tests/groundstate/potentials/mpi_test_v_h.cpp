// The Hartree potential and energy over 1, 2 and 4 processes: a cosine density against the
// analytic potential and energy in the k and Gamma forms, the spin forms, the real-space entry,
// and the same energy whether the G vectors are spread over the processes or not.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>

#include "groundstate/potentials/v_of_rho.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};
constexpr double pi = std::numbers::pi;

vec3 gvec(const std::array<int, 3>& m) {
  vec3 g{};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v) g[c] += m[v] * cell_base::bg(c + 1, v + 1) * cell_base::tpiba;
  return g;
}
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct spin_case {
  int nspin;
  std::vector<double> share;  // part of the cosine in each component
};

}  // namespace

TEST(VH, CosineDensity) {
  const double A = 0.037, n0 = 0.02;
  const spin_case cases[] = {{1, {1.0}}, {2, {0.7, 0.3}}, {4, {1.0, 0.4, -0.2, 0.3}}};
  for (bool gamma : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + " nspin " + std::to_string(c.nspin));
      grid gr(6.0, skewed, 30.0, gamma, world);
      spin_layout::nspin = c.nspin;
      const vec3 G0 = gvec({1, 2, -1});
      const double g2 = dot(G0, G0);
      std::vector<farray<double, 1>> comps;
      for (int is = 1; is <= c.nspin; ++is) {
        const double s = c.share[is - 1], b = is == 1 ? n0 : 0.0;
        comps.push_back(
            grid::field([&](const vec3& x) { return b + s * A * std::cos(dot(G0, x)); }));
      }
      const auto rho = grid::density(comps);
      farray<double, 2> v(grid::nnr(), c.nspin);
      for (int r = 1; r <= grid::nnr(); ++r) v(r, 1) = 1.5;  // the potential is added to v
      double ehart = 0, charge = 0;
      v_h(rho.g_space.view(), ehart, charge, v.view());

      // Only the charge counts in V_H: with nspin 2 both components, with nspin 4 the first.
      const double total = c.nspin == 2 ? A : c.share[0] * A;
      EXPECT_NEAR(ehart, 2 * pi * cell_base::omega * total * total / g2, 1e-10 * ehart);
      EXPECT_NEAR(charge, cell_base::omega * n0, 1e-10 * cell_base::omega * n0);
      double worst = 0;
      for (int r = 1; r <= grid::npoints(); ++r) {
        const double vh = 8 * pi * total * std::cos(dot(G0, grid::position(r))) / g2;
        worst = std::max(worst, std::abs(v(r, 1) - 1.5 - vh));
        for (int is = 2; is <= c.nspin; ++is)
          worst = std::max(worst, std::abs(v(r, is) - (c.nspin == 2 ? vh : 0.0)));
      }
      EXPECT_LT(max_over_world(worst), 1e-10);

      // The real-space entry gives the same.
      farray<double, 2> v2(grid::nnr(), c.nspin);
      double ehart2 = 0, charge2 = 0;
      v_h_of_rho_r(rho.r_space.view(), ehart2, charge2, v2.view());
      EXPECT_NEAR(ehart2, ehart, 1e-12 * ehart);
      EXPECT_NEAR(charge2, charge, 1e-12 * charge);
      worst = 0;
      for (int r = 1; r <= grid::npoints(); ++r)
        for (int is = 1; is <= c.nspin; ++is)
          worst = std::max(worst, std::abs(v2(r, is) - v(r, is) + (is == 1 ? 1.5 : 0.0)));
      EXPECT_LT(max_over_world(worst), 1e-12);
    }
  spin_layout::nspin = 1;
}

// The energy of a general density does not depend on how the G vectors are distributed: each
// process alone against all of them together.
TEST(VH, SameEnergyOnOneAndManyProcesses) {
  spin_layout::nspin = 1;
  auto density = [](const vec3& x) {
    return 0.05 + std::exp(-0.8 * ((x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.2) * (x[1] - 2.2) +
                                   (x[2] - 3.1) * (x[2] - 3.1)));
  };
  double e[2], q[2];
  int n = 0;
  for (MPI_Comm comm : {MPI_COMM_SELF, world}) {
    grid gr(6.0, skewed, 30.0, false, comm);
    const auto rho = grid::density({grid::field(density)});
    farray<double, 2> v(grid::nnr(), 1);
    v_h(rho.g_space.view(), e[n], q[n], v.view());
    ++n;
  }
  EXPECT_GT(e[0], 0.0);
  EXPECT_NEAR(e[1], e[0], 1e-12 * e[0]);
  EXPECT_NEAR(q[1], q[0], 1e-12 * q[0]);
}
