// The angular side of the starting vectors of STEP 1: Clebsch-Gordan and Gaunt coefficients
// against sympy.physics.wigner, and the weights of the real projector columns against quadrature
// on the sphere with the program's own real harmonics (ylmr2): the dipole and quadrupole
// operators on an s core state, and eps.r on the spin-orbit core states |1, 1/2; j m_j> of the
// L2 and L3 edges, for oblique polarizations, so that a mirrored transverse part is caught.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture_unit6.hpp"
#include "../support/fatal_capture.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/ldau.hpp"
#include "structure/control_flags.hpp"
#include "xray/angular_coefficients.hpp"
#include "xray/xanes_step1.hpp"

namespace {

using namespace sorvane;
using cplx = std::complex<double>;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// sympy: lines "cg j1 j2 j m1 m2 m value", "g l1 m1 l2 m2 l3 m3 value" (with Y* on the first
// harmonic) and "g4 l1 m1 l2 m2 l3 m3 l4 m4 value".
const char* sympy_table = R"PY(
from sympy import S, Rational as R, N
from sympy.physics.wigner import clebsch_gordan, gaunt
from itertools import product
h = R(1, 2)
cases = [(1, h, 3 * h, 1, h, 3 * h), (1, h, h, 0, -h, -h), (1, h, 3 * h, -1, h, -h),
         (1, h, h, 1, -h, h), (2, 1, 2, 1, -1, 0), (2, 2, 3, 1, 1, 2), (3 * h, 1, 5 * h, h, 1, 3 * h),
         (2, 1, 1, 0, 0, 0), (1, 1, 1, 1, 0, 1), (3, 2, 1, -2, 2, 0), (5 * h, 3 * h, 2, -h, h, 0),
         (1, h, 3 * h, 0, h, h), (2, 2, 2, 1, -1, 0), (1, 1, 2, 1, 1, 1)]
for c in cases:
    print("cg", *[float(x) for x in c], repr(float(N(clebsch_gordan(*c), 30))))
def g(l1, m1, l2, m2, l3, m3):
    return (-1) ** m1 * gaunt(l1, l2, l3, -m1, m2, m3)
for l1, l2, l3 in [(1, 0, 1), (0, 1, 1), (2, 1, 1), (1, 2, 1), (3, 2, 1), (2, 2, 2), (1, 1, 2)]:
    for m2, m3 in product(range(-l2, l2 + 1), range(-l3, l3 + 1)):
        for m1 in (m2 + m3, m2 + m3 + 1):
            if abs(m1) <= l1:
                print("g", l1, m1, l2, m2, l3, m3, repr(float(N(g(l1, m1, l2, m2, l3, m3), 30))))
for (l1, m1, l2, m2, l3, m3, l4, m4) in [(1, 0, 1, 0, 1, 0, 1, 0), (1, 1, 2, 1, 1, 0, 1, 0),
        (2, -1, 1, 0, 1, 1, 2, 2), (1, -1, 1, 1, 2, 0, 2, -2), (2, 2, 2, 2, 2, 2, 2, 2)]:
    lo, hi = max(abs(l1 - l2), abs(l3 - l4)), min(l1 + l2, l3 + l4)
    s = sum(g(l2, m2, l1, m1, L, M) * g(l4, m4, l3, m3, L, M)
            for L in range(lo, hi + 1, 2) for M in range(-L, L + 1))
    print("g4", l1, m1, l2, m2, l3, m3, l4, m4, repr(float(N(s, 30))))
)PY";

std::vector<std::vector<double>> rows(const std::string& tag) {
  static std::string text = [] {
    FILE* p = popen(("/usr/bin/python3 -c '" + std::string(sympy_table) + "'").c_str(), "r");
    std::string t;
    if (!p) return t;
    char buf[1 << 16];
    while (std::size_t k = std::fread(buf, 1, sizeof buf, p)) t.append(buf, k);
    EXPECT_EQ(pclose(p), 0) << "python3 with sympy is needed for the reference";
    return t;
  }();
  std::vector<std::vector<double>> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    if (name != tag) continue;
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    out.push_back(v);
  }
  return out;
}

TEST(AngularCoefficients, EqualSympy) {
  const auto cg = rows("cg"), g = rows("g"), g4 = rows("g4");
  ASSERT_GT(cg.size(), 10u);
  ASSERT_GT(g.size(), 50u);
  ASSERT_EQ(g4.size(), 5u);
  for (const auto& r : cg)
    EXPECT_NEAR(coef_cg::clebschg(r[0], r[1], r[2], r[3], r[4], r[5]), r[6], 1e-12)
        << r[0] << " " << r[1] << " " << r[2] << " " << r[3] << " " << r[4] << " " << r[5];
  for (const auto& r : g) {
    auto i = [&](int k) { return static_cast<int>(r[static_cast<std::size_t>(k)]); };
    EXPECT_NEAR(coef_gaunt::gaunt(i(0), i(1), i(2), i(3), i(4), i(5)), r[6], 1e-12)
        << i(0) << " " << i(1) << " " << i(2) << " " << i(3) << " " << i(4) << " " << i(5);
  }
  for (const auto& r : g4) {
    auto i = [&](int k) { return static_cast<int>(r[static_cast<std::size_t>(k)]); };
    EXPECT_NEAR(coef_gaunt::gaunt4y(i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(7)), r[8], 1e-12);
  }
  // The closed forms: gaunt(1,0,0,0,1,0) = 1/sqrt(4 pi); the m rule; a stretched coupling.
  EXPECT_NEAR(coef_gaunt::gaunt(1, 0, 0, 0, 1, 0), 1.0 / std::sqrt(4.0 * std::numbers::pi), 1e-15);
  EXPECT_EQ(coef_gaunt::gaunt(2, 1, 1, 0, 1, 0), 0.0);
  EXPECT_NEAR(coef_cg::clebschg(1, 0.5, 1.5, 1, 0.5, 1.5), 1.0, 1e-15);
  EXPECT_EQ(coef_cg::clebschg(1, 0.5, 1.5, 1, 0.5, 0.5), 0.0);
}

// Quadrature on the sphere, exact for the polynomials of degree <= 8 here: Gauss-Legendre in
// cos(theta), uniform in phi.
struct sphere {
  std::vector<std::array<double, 3>> r;
  std::vector<double> w;
  sphere() {
    constexpr int nt = 12, np = 24;
    // Gauss-Legendre nodes by Newton on P_nt.
    for (int i = 1; i <= nt; ++i) {
      double x = std::cos(std::numbers::pi * (i - 0.25) / (nt + 0.5)), dp = 0.0;
      for (int it = 0; it < 100; ++it) {
        double p0 = 1.0, p1 = x;
        for (int k = 2; k <= nt; ++k) {
          const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
          p0 = p1, p1 = p2;
        }
        dp = nt * (x * p1 - p0) / (x * x - 1.0);
        x -= p1 / dp;
      }
      const double wt = 2.0 / ((1.0 - x * x) * dp * dp);
      const double s = std::sqrt(1.0 - x * x);
      for (int j = 0; j < np; ++j) {
        const double phi = 2.0 * std::numbers::pi * (j + 0.5) / np;
        r.push_back({s * std::cos(phi), s * std::sin(phi), x});
        w.push_back(wt * 2.0 * std::numbers::pi / np);
      }
    }
  }
  // The program's real harmonics up to l = 2 at every point, ylm(point, lm).
  farray<double, 2> real_harmonics() const {
    const int n = static_cast<int>(r.size());
    farray<double, 2> g(3, n), ylm(n, 9);
    farray<double, 1> gg(n);
    for (int i = 1; i <= n; ++i) {
      for (int c = 1; c <= 3; ++c) g(c, i) = r[static_cast<std::size_t>(i - 1)][c - 1];
      gg(i) = 1.0;
    }
    ylmr2(9, n, g.view(), gg.view(), ylm.view());
    return ylm;
  }
};

// The Condon-Shortley harmonic Y_{1 m} of a unit vector.
cplx y1(int m, const std::array<double, 3>& u) {
  const double c0 = std::sqrt(3.0 / (4.0 * std::numbers::pi)),
               c1 = std::sqrt(3.0 / (8.0 * std::numbers::pi));
  if (m == 0) return c0 * u[2];
  if (m == 1) return -c1 * cplx(u[0], u[1]);
  return c1 * cplx(u[0], -u[1]);
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

const std::vector<std::array<double, 3>> polarizations = {
    {1, 0, 0},
    {0, 1, 0},
    {0, 0, 1},
    {0.6, -0.48, 0.64},
    {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}};

TEST(TransitionWeights, DipoleAndQuadrupoleOfAnSCoreStateAreTheProjectionsOfTheOperator) {
  const sphere s;
  const auto ylm = s.real_harmonics();
  const double y00 = 1.0 / std::sqrt(4.0 * std::numbers::pi);
  for (const auto& e : polarizations) {
    const auto w = absorbix::dipole_weights(e);
    for (int m = 0; m < 3; ++m) {
      double want = 0.0;
      for (std::size_t i = 0; i < s.r.size(); ++i)
        want += s.w[i] * ylm(static_cast<long>(i) + 1, 2 + m) * dot(e, s.r[i]) * y00;
      EXPECT_NEAR(w[static_cast<std::size_t>(m)], want, 1e-12) << "column " << m;
    }
  }
  // (eps.r)(k.r) with k orthogonal to eps: the weights are half the projections.
  const std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> pairs = {
      {{1, 0, 0}, {0, 0, 1}},
      {{1, 0, 0}, {0, 1, 0}},
      {{0.6, 0.8, 0}, {0, 0, 1}},
      {{0.48, -0.6, 0.64}, {0.8, 0.6, 0.0}}};
  for (const auto& [e, k] : pairs) {
    const auto w = absorbix::quadrupole_weights(e, k);
    for (int m = 0; m < 5; ++m) {
      double want = 0.0;
      for (std::size_t i = 0; i < s.r.size(); ++i)
        want +=
            s.w[i] * ylm(static_cast<long>(i) + 1, 5 + m) * dot(e, s.r[i]) * dot(k, s.r[i]) * y00;
      EXPECT_NEAR(w[static_cast<std::size_t>(m)], 0.5 * want, 1e-12) << "column " << m;
    }
  }
}

TEST(TransitionWeights, SpinOrbitCoreStatesOfTheLEdges) {
  const sphere s;
  const auto ylm = s.real_harmonics();
  for (const auto& e : polarizations)
    for (double j : {0.5, 1.5})
      for (double mj = -j; mj <= j + 1e-9; mj += 1.0)
        for (double sigma : {-0.5, 0.5})
          for (int l : {0, 2}) {
            const auto w = absorbix::general_edge_weights(l, 1, j, mj, sigma, e);
            ASSERT_EQ(w.size(), static_cast<std::size_t>(2 * l + 1));
            const int mc = static_cast<int>(std::lround(mj - sigma));
            const double cg = std::abs(mc) <= 1 ? coef_cg::clebschg(1, 0.5, j, mc, sigma, mj) : 0.0;
            for (int m = 0; m <= 2 * l; ++m) {
              cplx want = 0.0;
              if (cg != 0.0)
                for (std::size_t i = 0; i < s.r.size(); ++i)
                  want += s.w[i] * ylm(static_cast<long>(i) + 1, l * l + 1 + m) * dot(e, s.r[i]) *
                          y1(mc, s.r[i]) * cg;
              EXPECT_NEAR(std::abs(w[static_cast<std::size_t>(m)] - want), 0.0, 1e-12)
                  << "l=" << l << " j=" << j << " mj=" << mj << " sigma=" << sigma << " column "
                  << m;
            }
          }
}

TEST(TransitionWeights, FinalMomenta) {
  EXPECT_EQ(absorbix::final_momenta(1, false, false), (std::vector<int>{2, 0}));
  EXPECT_EQ(absorbix::final_momenta(1, true, false), (std::vector<int>{2}));
  EXPECT_EQ(absorbix::final_momenta(1, false, true), (std::vector<int>{0}));
  EXPECT_EQ(absorbix::final_momenta(0, false, false), (std::vector<int>{1}));
}

TEST(HubbardProjectors, RefusedProjectionTypes) {
  // Loewdin and normalized projectors are not built for Gamma-only runs; an unknown type is
  // refused. Both stop before any work, after the line of the type.
  const bool gamma = control_flags::gamma_only;
  const std::string type = ldaU::u_projection;
  struct row {
    const char* type;
    bool gamma;
    const char* line;
    const char* message;
  };
  const row rows[] = {
      {"ortho-atomic", true, "! Atomic wfc used for LDA+U Projector are orthogonalized",
       "Gamma-only calculation for this case not implemented"},
      {"norm-atomic", true, "! Atomic wfc used for LDA+U Projector are normalized but NOT",
       "Gamma-only calculation for this case not implemented"},
      {"lowdin", false, "! U_projection_type =lowdin", " this U_projection_type is not valid"},
  };
  for (const auto& r : rows) {
    control_flags::gamma_only = r.gamma;
    ldaU::u_projection = std::string(r.type) + std::string(30 - std::string(r.type).size(), ' ');
    capture_unit6 cap;
    const auto info = stop_of([] { absorbix::orthouwfc_k(1); });
    EXPECT_EQ(info.routine, "orthoatwfc") << r.type;
    EXPECT_EQ(info.message, r.message) << r.type;
    EXPECT_NE(cap.text().find(r.line), std::string::npos) << cap.text();
  }
  control_flags::gamma_only = gamma;
  ldaU::u_projection = type;
}

}  // namespace
