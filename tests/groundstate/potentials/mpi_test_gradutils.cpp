// Spectral derivatives on the dense grid over 1, 2 and 4 processes: a plane wave differentiates
// exactly, a constant gives zeros, the divergence of the gradient is the Laplacian, and the
// Hartree potential's gradient is that of the potential itself; k and Gamma forms.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

#include "groundstate/potentials/gradutils.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};

// Cartesian G (bohr^-1) of Miller indices m.
vec3 gvec(const std::array<int, 3>& m) {
  vec3 g{};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v) g[c] += m[v] * cell_base::bg(c + 1, v + 1) * cell_base::tpiba;
  return g;
}
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct derivatives {
  farray<double, 2> ga, ga2;
  farray<double, 3> hess, hess2;
  farray<double, 1> lapl, div;
};

derivatives all_of(const farray<double, 1>& a) {
  const int n = grid::nnr();
  derivatives d{farray<double, 2>(3, n),    farray<double, 2>(3, n), farray<double, 3>(3, 3, n),
                farray<double, 3>(3, 3, n), farray<double, 1>(n),    farray<double, 1>(n)};
  external_ggradient(a.view(), d.ga.view(), d.hess.view());
  hessian(n, a.view(), gvect::ngm, gvect::g.view(), gvect::nl.view(), d.ga2.view(), d.hess2.view());
  external_laplacian(a.view(), d.lapl.view());
  grad_dot(n, d.ga.view(), gvect::ngm, gvect::g.view(), gvect::nl.view(), cell_base::alat,
           d.div.view());
  return d;
}

}  // namespace

TEST(Gradutils, PlaneWaveAndConstant) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    grid gr(7.0, skewed, 40.0, gamma, world);
    const vec3 G = gvec({2, -1, 1});
    const double g2 = dot(G, G);
    ASSERT_LT(g2, 40.0 / 2);  // well inside the sphere
    const double phase = 0.4;
    const auto a = grid::field([&](const vec3& x) { return 0.3 + std::cos(dot(G, x) + phase); });
    const auto d = all_of(a);

    double worst = 0, scale = g2;
    for (int r = 1; r <= grid::npoints(); ++r) {
      const vec3 x = grid::position(r);
      const double c = std::cos(dot(G, x) + phase), s = std::sin(dot(G, x) + phase);
      for (int i = 1; i <= 3; ++i) {
        worst = std::max(worst, std::abs(d.ga(i, r) + G[i - 1] * s));
        worst = std::max(worst, std::abs(d.ga2(i, r) - d.ga(i, r)));
        for (int j = 1; j <= 3; ++j) {
          worst = std::max(worst, std::abs(d.hess(i, j, r) + G[i - 1] * G[j - 1] * c));
          worst = std::max(worst, std::abs(d.hess2(i, j, r) - d.hess(i, j, r)));
          worst = std::max(worst, std::abs(d.hess(i, j, r) - d.hess(j, i, r)));
        }
      }
      worst = std::max(worst, std::abs(d.lapl(r) + g2 * c));
      worst = std::max(worst, std::abs(d.div(r) - d.lapl(r)));
    }
    EXPECT_LT(max_over_world(worst), 1e-10 * scale);

    // A constant: every derivative vanishes (G = 0 never contributes).
    const auto one = grid::field([](const vec3&) { return 2.5; });
    const auto z = all_of(one);
    worst = 0;
    for (int r = 1; r <= grid::npoints(); ++r) {
      for (int i = 1; i <= 3; ++i) {
        worst = std::max(worst, std::abs(z.ga(i, r)));
        for (int j = 1; j <= 3; ++j) worst = std::max(worst, std::abs(z.hess(i, j, r)));
      }
      worst = std::max({worst, std::abs(z.lapl(r)), std::abs(z.div(r))});
    }
    EXPECT_LT(max_over_world(worst), 1e-12);
  }
}

// For a smooth field that is not a single wave, the divergence of the gradient still equals the
// Laplacian and gradrho of the coefficients equals gradient of the real field.
TEST(Gradutils, DivergenceOfGradientIsLaplacian) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    grid gr(6.5, skewed, 50.0, gamma, world);
    const auto a = grid::field([](const vec3& x) {
      return std::exp(std::cos(1.0 * x[0] / 6.5 * 6.2832) + 0.5 * std::sin(x[1] * 0.97));
    });
    const int n = grid::nnr();
    farray<double, 2> ga(3, n), gb(3, n);
    farray<double, 1> lapl(n), div(n);
    external_gradient(a.view(), ga.view());
    farray<cplx, 1> ag(std::max(gvect::ngm, 1));
    grid::to_g(a.view(), ag.view());
    gradrho(n, ag.view(), gvect::ngm, gvect::g.view(), gvect::nl.view(), gb.view());
    laplacian(n, a.view(), gvect::ngm, gvect::gg.view(), gvect::nl.view(), lapl.view());
    grad_dot(n, ga.view(), gvect::ngm, gvect::g.view(), gvect::nl.view(), cell_base::alat,
             div.view());
    double worst = 0, size = 0;
    for (int r = 1; r <= grid::npoints(); ++r) {
      worst = std::max(worst, std::abs(div(r) - lapl(r)));
      size = std::max(size, std::abs(lapl(r)));
      for (int i = 1; i <= 3; ++i) worst = std::max(worst, std::abs(ga(i, r) - gb(i, r)));
    }
    EXPECT_GT(max_over_world(size), 0.1);
    EXPECT_LT(max_over_world(worst), 1e-11);
  }
}

// The gradient of the Hartree potential of a density equals the gradient of that potential.
TEST(Gradutils, GradientOfHartreePotential) {
  spin_layout::nspin = 1;
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    grid gr(6.0, skewed, 40.0, gamma, world);
    const auto rho = grid::field([](const vec3& x) {
      return 0.1 + std::exp(-((x[0] - 1.3) * (x[0] - 1.3) + (x[1] - 2.0) * (x[1] - 2.0) +
                              (x[2] - 2.5) * (x[2] - 2.5)));
    });
    const int n = grid::nnr();
    farray<double, 2> rr(n, 1), vh(n, 1), g1(3, n), g2(3, n);
    for (int r = 1; r <= n; ++r) rr(r, 1) = rho(r);
    double ehart = 0, charge = 0;
    v_h_of_rho_r(rr.view(), ehart, charge, vh.view());
    for (int r = grid::npoints() + 1; r <= n; ++r) vh(r, 1) = 0;
    external_gradient(vh.column(1), g1.view());
    gradv_h_of_rho_r(rho.view(), g2.view());
    double worst = 0, size = 0;
    for (int r = 1; r <= grid::npoints(); ++r)
      for (int i = 1; i <= 3; ++i) {
        worst = std::max(worst, std::abs(g1(i, r) - g2(i, r)));
        size = std::max(size, std::abs(g1(i, r)));
      }
    EXPECT_GT(max_over_world(size), 0.1);
    EXPECT_LT(max_over_world(worst), 1e-10 * max_over_world(size));
  }
}
