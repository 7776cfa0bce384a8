// The rational-function fit: a ratio of two monic quadratics of known roots, sampled at 40
// points of the imaginary axis; with the poles given, the zeros are recovered from a perturbed
// start (the coefficients to 1e-8). The edge cases: no cycle, no iteration, a raised chi of the
// zero phase ending the fit.
#include <gtest/gtest.h>

#include <string>

#include "gw/rational_fit.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
using cplx = std::complex<double>;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

struct data {
  farray<cplx, 1> z{40}, s{40}, a{2}, b{2};
};

// Zeros 1 - 2i and -0.5 - 1i, poles 2 - 1i and -1 - 3i.
data make() {
  data d;
  farray<cplx, 1> a0(2), b0(2);
  a0(1) = {1.0, -2.0};
  a0(2) = {-0.5, -1.0};
  b0(1) = {2.0, -1.0};
  b0(2) = {-1.0, -3.0};
  for (int i = 1; i <= 40; ++i) {
    d.z(i) = cplx(0.0, 0.2 * i);
    // The ratio from its coefficients: (z^2 + c1 z + c0) / (z^2 + e1 z + e0).
    const cplx c1 = -(a0(1) + a0(2)), c0 = a0(1) * a0(2), e1 = -(b0(1) + b0(2)), e0 = b0(1) * b0(2);
    const cplx x = d.z(i);
    d.s(i) = (x * x + c1 * x + c0) / (x * x + e1 * x + e0);
  }
  d.a(1) = a0(1) + cplx(0.05, 0.02);
  d.a(2) = a0(2) - cplx(0.03, 0.04);
  d.b(1) = b0(1) + cplx(-0.04, 0.03);
  d.b(2) = b0(2) + cplx(0.02, 0.05);
  return d;
}

TEST(quasiel_rational_fit, known_ratio_is_recovered) {
  // The zeros from a perturbed start, the poles at their values.
  data d = make();
  d.b(1) = {2.0, -1.0};
  d.b(2) = {-1.0, -3.0};
  capture_unit6 out;
  fit_polynomial(40, 2, d.z.view(), d.s.view(), d.a.view(), d.b.view(), 0.02, 0.0, 200000, 400);
  // Its coefficients: the sums and products of the roots.
  EXPECT_NEAR(std::abs(d.a(1) + d.a(2) - cplx(0.5, -3.0)), 0.0, 1e-8);
  EXPECT_NEAR(std::abs(d.a(1) * d.a(2) - cplx(1.0, -2.0) * cplx(-0.5, -1.0)), 0.0, 1e-8);
  EXPECT_NEAR(std::abs(d.b(1) + d.b(2) - cplx(1.0, -4.0)), 0.0, 1e-8);
  EXPECT_NEAR(std::abs(d.b(1) * d.b(2) - cplx(2.0, -1.0) * cplx(-1.0, -3.0)), 0.0, 1e-8);
}

TEST(quasiel_rational_fit, edge_cases) {
  for (const auto& [iters, cycles] : {std::pair{10, 0}, std::pair{0, 3}}) {
    data d = make();
    const data start = make();
    std::string text;
    {
      capture_unit6 out;
      fit_polynomial(40, 2, d.z.view(), d.s.view(), d.a.view(), d.b.view(), 0.5, 0.0, iters,
                     cycles);
      text = out.text();
    }
    EXPECT_NE(text.find("Routine fit_multipole: maxcycle reached "), std::string::npos);
    EXPECT_EQ(text.find("chi0"), std::string::npos);
    for (int j = 1; j <= 2; ++j) {
      EXPECT_EQ(d.a(j), start.a(j));
      EXPECT_EQ(d.b(j), start.b(j));
    }
  }
  // A step so large that the first zero step raises chi_A: the raised zeros stay and the fit
  // ends before the pole phase.
  data d = make();
  const data start = make();
  std::string text;
  {
    capture_unit6 out;
    fit_polynomial(40, 2, d.z.view(), d.s.view(), d.a.view(), d.b.view(), 1e3, 0.0, 10, 5);
    text = out.text();
  }
  EXPECT_NE(text.find("Routine fit_multipole: chi1 > chi0 "), std::string::npos);
  EXPECT_EQ(text.find("Grad b"), std::string::npos);
  EXPECT_EQ(text.find("maxcycle reached"), std::string::npos);
  EXPECT_NE(d.a(1), start.a(1));
  EXPECT_EQ(d.b(1), start.b(1));
  // m = 0: F = 1.
  EXPECT_EQ(rational_value(cplx(0.3, 2.0), 0, d.a.view(), d.b.view()), cplx(1.0));
}

}  // namespace
