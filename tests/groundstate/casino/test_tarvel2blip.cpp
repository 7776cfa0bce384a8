// The blip conversion: grid sizes, exactness for a constant orbital, the spline error of a plane
// wave (value, gradient, Laplacian against the analytic ones, and its fall with the grid step),
// two real orbitals in one transform, and the refused calls.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "groundstate/casino/tarvel2blip.hpp"
#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace tb = sorvane::tarvel2blip;
using cplx = std::complex<double>;

namespace {

constexpr double tpi = 2.0 * std::numbers::pi;

struct Blip : testing::Test {
  fatal_stop_handler previous;
  farray<double, 2> bg{3, 3};  // reciprocal vectors (2 pi/alat), inverse transpose of at
  std::vector<std::array<int, 3>> millers;
  farray<double, 2> gvec;

  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // A skewed cell, so that the metric's mixed terms matter.
    const double a[3][3] = {{1.0, 0.0, 0.0}, {0.34, 0.94, 0.0}, {0.2, -0.1, 1.3}};
    for (int v = 1; v <= 3; ++v)
      for (int i = 1; i <= 3; ++i) cell_base::at(i, v) = a[v - 1][i - 1];
    cell_base::alat = 7.3;
    auto A = [&](int i, int j) { return cell_base::at(i, j); };
    const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) -
                       A(1, 2) * (A(2, 1) * A(3, 3) - A(3, 1) * A(2, 3)) +
                       A(1, 3) * (A(2, 1) * A(3, 2) - A(3, 1) * A(2, 2));
    for (int j = 1; j <= 3; ++j) {
      const int k = j % 3 + 1, m = k % 3 + 1;
      bg(1, j) = (A(2, k) * A(3, m) - A(3, k) * A(2, m)) / det;
      bg(2, j) = (A(3, k) * A(1, m) - A(1, k) * A(3, m)) / det;
      bg(3, j) = (A(1, k) * A(2, m) - A(2, k) * A(1, m)) / det;
    }
    control_flags::gamma_only = false;
  }
  void TearDown() override {
    if (tb::initialized) tb::tarvel2blip_cleanup();
    control_flags::gamma_only = false;
    set_fatal_stop_handler(previous);
  }

  // All Miller indices with |m_i| <= mmax; with half, only G = 0 and one of every pair +-G.
  void make_list(int mmax, bool half) {
    millers.clear();
    for (int i = -mmax; i <= mmax; ++i)
      for (int j = -mmax; j <= mmax; ++j)
        for (int k = -mmax; k <= mmax; ++k) {
          const bool positive = i > 0 || (i == 0 && (j > 0 || (j == 0 && k >= 0)));
          if (!half || positive) millers.push_back({i, j, k});
        }
    gvec = farray<double, 2>(3, static_cast<long>(millers.size()));
    for (std::size_t ig = 0; ig < millers.size(); ++ig)
      for (int x = 1; x <= 3; ++x)
        gvec(x, ig + 1) =
            millers[ig][0] * bg(x, 1) + millers[ig][1] * bg(x, 2) + millers[ig][2] * bg(x, 3);
  }
  void init(double multiplicity) {
    tb::tarvel2blip_init(static_cast<int>(millers.size()), gvec.view(), multiplicity);
  }
  long index_of(std::array<int, 3> m) const {
    for (std::size_t ig = 0; ig < millers.size(); ++ig)
      if (millers[ig] == m) return static_cast<long>(ig);
    return -1;
  }
  std::array<double, 3> cartesian(long ig) const {  // G in 2 pi/alat
    return {gvec(1, ig + 1), gvec(2, ig + 1), gvec(3, ig + 1)};
  }
};

TEST_F(Blip, GridSizesFollowTheLargestMillerIndexAndTheAllowedLengths) {
  struct Case {
    int gmax;
    double multiplicity;
    int n;
  };
  for (const Case c : {Case{8, 1.0, 18}, Case{8, 1.5, 27}, Case{5, 1.1, 15}, Case{0, 1.0, 2},
                       Case{3, 1.0, 8}, Case{6, 1.0, 15}})
    EXPECT_EQ(tb::blip_grid_size(c.gmax, c.multiplicity), c.n) << c.gmax << " " << c.multiplicity;
  try {
    tb::blip_grid_size(3000, 1.0);
    FAIL() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "tarvel2blip_init");
    EXPECT_EQ(e.info.message, "blipgrid is unreasonably large");
    EXPECT_GT(e.info.code, 5000);
  }
  // The same stop from the set-up, and the grid of a set-up along each axis.
  millers = {{0, 0, 0}, {3000, 0, 0}};
  gvec = farray<double, 2>(3, 2);
  for (int x = 1; x <= 3; ++x) gvec(x, 2) = 3000 * bg(x, 1);
  EXPECT_THROW(init(1.0), fatal_stop_error);
  make_list(3, false);
  millers.push_back({0, 8, 0});
  gvec = farray<double, 2>(3, static_cast<long>(millers.size()));
  for (std::size_t ig = 0; ig < millers.size(); ++ig)
    for (int x = 1; x <= 3; ++x)
      gvec(x, ig + 1) =
          millers[ig][0] * bg(x, 1) + millers[ig][1] * bg(x, 2) + millers[ig][2] * bg(x, 3);
  init(1.5);
  EXPECT_EQ(tb::blipgrid, (std::array<int, 3>{12, 27, 12}));  // 2*(5 + 1) and 2*(12 + 1) -> 27
}

TEST_F(Blip, AConstantOrbitalGivesAConstantExpansionExactly) {
  for (const bool gamma_only : {false, true}) {
    control_flags::gamma_only = gamma_only;
    make_list(2, gamma_only);
    init(1.0);
    std::vector<cplx> psi(millers.size(), cplx(0.0));
    const cplx c = gamma_only ? cplx(0.37, 0.0) : cplx(0.37, -1.2);
    psi[index_of({0, 0, 0})] = c;
    tb::tarvel2blip_transform(psi);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-0.5, 1.5);
    // The value sums 64 blips with weights adding up to one: rounding of 64 terms of |c|.
    const double tol = 64 * std::numeric_limits<double>::epsilon() * std::abs(c);
    for (int p = 0; p < 50; ++p) {
      cplx v, lap;
      std::array<cplx, 3> g;
      tb::blipeval({u(gen), u(gen), u(gen)}, v, g, lap);
      EXPECT_NEAR(std::abs(v - c), 0.0, tol);
      for (const cplx& gi : g) EXPECT_NEAR(std::abs(gi), 0.0, 1e-13);
      EXPECT_NEAR(std::abs(lap), 0.0, 1e-12);
    }
    tb::tarvel2blip_cleanup();
  }
}

// Largest errors over a fixed set of points of the expansion of exp(i G.r) against the analytic
// value, gradient i G exp(i G.r) and Laplacian -|G|^2 exp(i G.r) (relative to their sizes).
std::array<double, 3> plane_wave_errors(Blip& t, std::array<int, 3> m, double multiplicity) {
  t.init(multiplicity);
  std::vector<cplx> psi(t.millers.size(), cplx(0.0));
  const long ig = t.index_of(m);
  psi[ig] = 1.0;
  tb::tarvel2blip_transform(psi);
  const auto gc = t.cartesian(ig);
  const double tpiba = tpi / cell_base::alat;
  const double g2 = (gc[0] * gc[0] + gc[1] * gc[1] + gc[2] * gc[2]) * tpiba * tpiba;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::array<double, 3> err{};
  for (int p = 0; p < 400; ++p) {
    const std::array<double, 3> r{u(gen), u(gen), u(gen)};
    const cplx exact = std::exp(cplx(0.0, tpi * (m[0] * r[0] + m[1] * r[1] + m[2] * r[2])));
    cplx v, lap;
    std::array<cplx, 3> g;
    tb::blipeval(r, v, g, lap);
    err[0] = std::max(err[0], std::abs(v - exact));
    double ge = 0.0;
    for (int x = 0; x < 3; ++x) ge += std::norm(g[x] - cplx(0.0, gc[x] * tpiba) * exact);
    err[1] = std::max(err[1], std::sqrt(ge / g2));
    err[2] = std::max(err[2], std::abs(lap + g2 * exact) / g2);
  }
  tb::tarvel2blip_cleanup();
  return err;
}

TEST_F(Blip, APlaneWaveIsReproducedWithinTheSplineErrorFallingAsTheFourthPowerOfTheStep) {
  make_list(3, false);
  const std::array<int, 3> m{2, -1, 3};
  // Grids 8, 15, 27 and 50 along each axis for multiplicities 1, 2, 4 and 8.
  std::vector<double> steps;
  std::vector<std::array<double, 3>> errs;
  for (const double mult : {1.0, 2.0, 4.0, 8.0}) {
    errs.push_back(plane_wave_errors(*this, m, mult));
    steps.push_back(1.0 / tb::blip_grid_size(3, mult));
  }
  // The aliasing of a cubic B-spline: along an axis with k = 2 pi m / N the images at k + 2 pi n
  // carry (k/(k + 2 pi n))^4 of the amplitude, about 2 (m/N)^4 for the value; the derivatives
  // multiply an image by (k + 2 pi n)/k, so the gradient error goes as (m/N)^3, the Laplacian's
  // as (m/N)^2.
  for (std::size_t c = 0; c < errs.size(); ++c) {
    double bound = 1.0;
    for (int x = 0; x < 3; ++x) {
      const double k = tpi * std::abs(m[x]) * steps[c];
      double e = 0.0;
      for (int n = 1; n < 200; ++n)
        e += std::pow(k / (tpi * n - k), 4) + std::pow(k / (tpi * n + k), 4);
      bound *= 1.0 + e;
    }
    EXPECT_LT(errs[c][0], bound - 1.0) << "multiplicity case " << c;
    EXPECT_GT(errs[c][0], 0.5 * (bound - 1.0)) << c;  // the error is the aliasing, no more
    EXPECT_LT(errs[c][1], 30.0 * std::pow(3.0 * steps[c], 3)) << c;
    EXPECT_LT(errs[c][2], 30.0 * std::pow(3.0 * steps[c], 2)) << c;
  }
  // Orders from the steps of multiplicities 2, 4 and 8 (the coarsest grid is not yet asymptotic).
  for (std::size_t c = 2; c < errs.size(); ++c) {
    const double order_value =
        std::log(errs[c - 1][0] / errs[c][0]) / std::log(steps[c - 1] / steps[c]);
    EXPECT_GT(order_value, 3.6) << c;
    EXPECT_LT(order_value, 4.6) << c;
    const double order_grad =
        std::log(errs[c - 1][1] / errs[c][1]) / std::log(steps[c - 1] / steps[c]);
    EXPECT_GT(order_grad, 2.6) << c;
    const double order_lap =
        std::log(errs[c - 1][2] / errs[c][2]) / std::log(steps[c - 1] / steps[c]);
    EXPECT_GT(order_lap, 1.6) << c;
  }
  EXPECT_LT(errs.back()[0], 5e-5);
}

TEST_F(Blip, TwoRealOrbitalsTogetherEqualEachAloneAndMatchTheirPlaneWaveSums) {
  control_flags::gamma_only = true;
  make_list(3, true);
  init(4.0);
  std::mt19937 gen(3);
  std::normal_distribution<double> nd;
  const long i0 = index_of({0, 0, 0});
  std::vector<cplx> psi1(millers.size()), psi2(millers.size());
  for (std::size_t ig = 0; ig < millers.size(); ++ig) {
    psi1[ig] = cplx(nd(gen), nd(gen));
    psi2[ig] = cplx(nd(gen), nd(gen));
  }
  psi1[i0] = psi1[i0].real();
  psi2[i0] = psi2[i0].real();
  const long n = static_cast<long>(tb::psic.size());
  tb::tarvel2blip_transform(psi1);
  EXPECT_EQ(tb::norb_psic, 1);
  const farray<cplx, 1> alone1 = tb::psic;
  tb::tarvel2blip_transform(psi2);
  const farray<cplx, 1> alone2 = tb::psic;
  double imag_max = 0.0;
  for (long p = 1; p <= n; ++p)
    imag_max = std::max({imag_max, std::abs(alone1(p).imag()), std::abs(alone2(p).imag())});
  EXPECT_LT(imag_max, 1e-11);  // a real orbital has real blip coefficients
  tb::tarvel2blip_transform2(psi1, psi2);
  EXPECT_EQ(tb::norb_psic, 2);
  for (long p = 1; p <= n; ++p) {
    ASSERT_NEAR(tb::psic(p).real(), alone1(p).real(), 1e-11) << p;
    ASSERT_NEAR(tb::psic(p).imag(), alone2(p).real(), 1e-11) << p;
  }
  // The point readers see the same numbers.
  EXPECT_EQ(tb::avc1(1, 2, 3),
            tb::psic(1 + 1 + tb::blipgrid[0] * (2 + tb::blipgrid[1] * 3)).real());
  EXPECT_EQ(tb::avc2(1, 2, 3), tb::cavc(1, 2, 3).imag());
  // Values against the real plane-wave sums c(0) + 2 Re sum_(G != 0) c(G) exp(i G.r).
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int p = 0; p < 20; ++p) {
    const std::array<double, 3> r{u(gen), u(gen), u(gen)};
    double s1 = 0.0, s2 = 0.0, norm = 0.0;
    for (std::size_t ig = 0; ig < millers.size(); ++ig) {
      const auto& m = millers[ig];
      const cplx e = std::exp(cplx(0.0, tpi * (m[0] * r[0] + m[1] * r[1] + m[2] * r[2])));
      const double w = static_cast<long>(ig) == i0 ? 1.0 : 2.0;
      s1 += w * (psi1[ig] * e).real();
      s2 += w * (psi2[ig] * e).real();
      norm += w * std::abs(psi1[ig]);
    }
    cplx v, lap;
    std::array<cplx, 3> g;
    tb::blipeval(r, v, g, lap);
    EXPECT_NEAR(v.real(), s1, 2e-3 * norm);
    EXPECT_NEAR(v.imag(), s2, 2e-3 * norm);
  }
}

TEST_F(Blip, RefusedCalls) {
  make_list(1, false);
  std::vector<cplx> psi(millers.size(), cplx(1.0));
  EXPECT_THROW(tb::tarvel2blip_transform(psi), fatal_stop_error);  // before the set-up
  EXPECT_THROW(tb::tarvel2blip_cleanup(), fatal_stop_error);
  init(1.0);
  EXPECT_THROW(init(1.0), fatal_stop_error);  // set up twice
  try {
    tb::tarvel2blip_transform2(psi, psi);
    FAIL() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "tarvel2blip_transform2");
    EXPECT_EQ(e.info.message, "BUG: can only perform one complex FFT at a time");
    EXPECT_EQ(e.info.code, 3);
  }
  tb::tarvel2blip_cleanup();
  // A singular lattice.
  for (int i = 1; i <= 3; ++i) cell_base::at(i, 3) = cell_base::at(i, 1) + cell_base::at(i, 2);
  {
    capture_unit6 out;
    try {
      init(1.0);
      FAIL() << "no stop";
    } catch (const fatal_stop_error& e) {
      // A plain stop: the text as a line of the report output, no error report.
      EXPECT_EQ(e.info.source, "stop");
      EXPECT_EQ(e.info.message, "Trying to invert a singular determinant.");
    }
    EXPECT_EQ(out.text(), " Trying to invert a singular determinant.\n");
  }
}

}  // namespace
