// The moments of a density about a centre over 1, 2 and 4 processes: a Gaussian charge gives
// its analytic charge, dipole and second moments, also when it lies across the cell's edge (the
// nearest image of each point counts) and in a skewed cell; the spin columns that count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>

#include "structure/dipole_and_torque.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {
const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors cubic = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.15, 1.05, 0.0}, {-0.1, 0.1, 0.95}}};
constexpr double pi = std::numbers::pi;
}  // namespace

// q (a/pi)^(3/2) exp(-a |r - c|^2) about x0: charge q, dipole q (c - x0), second moments
// q ((c - x0)_i^2 + 1/(2a)).
TEST(ComputeDipole, GaussianCharge) {
  const double L = 14.0, q = 1.7, a = 0.9;
  for (const auto& cell : {cubic, skewed})
    for (const vec3 c_alat : {vec3{0.5, 0.45, 0.52}, vec3{0.97, 0.05, 0.5}}) {
      grid gr(L, cell, 60.0, false, world);
      vec3 c{};  // centre of the Gaussian, bohr
      for (int i = 0; i < 3; ++i)
        for (int v = 0; v < 3; ++v) c[i] += cell[v][i] * c_alat[v] * L;
      // Sum over the images of the Gaussian: the density of a periodic cell.
      auto f = grid::field([&](const vec3& x) {
        double s = 0;
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k) {
              double r2 = 0;
              for (int m = 0; m < 3; ++m) {
                const double y =
                    x[m] - c[m] - L * (i * cell[0][m] + j * cell[1][m] + k * cell[2][m]);
                r2 += y * y;
              }
              s += std::exp(-a * r2);
            }
        return q * std::pow(a / pi, 1.5) * s;
      });
      const vec3 shift{0.3, -0.4, 0.2};  // bohr from the Gaussian's centre
      std::array<double, 3> x0{};
      for (int i = 0; i < 3; ++i) x0[i] = (c[i] + shift[i]) / L;
      for (int nspin : {1, 2, 4}) {
        farray<double, 2> rho(grid::nnr(), nspin);
        for (int r = 1; r <= grid::nnr(); ++r) {
          rho(r, 1) = nspin == 2 ? 0.25 * f(r) : f(r);
          for (int s = 2; s <= nspin; ++s) rho(r, s) = nspin == 2 ? 0.75 * f(r) : 0.3 * f(r);
        }
        std::array<double, 4> dip{};
        std::array<double, 3> quad{};
        compute_dipole(grid::nnr(), nspin, rho.view(), x0, dip, quad);
        EXPECT_NEAR(dip[0], q, 1e-8);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(dip[i + 1], -q * shift[i], 1e-8);
          EXPECT_NEAR(quad[i], q * (shift[i] * shift[i] + 0.5 / a), 1e-7);
        }
      }
    }
}
