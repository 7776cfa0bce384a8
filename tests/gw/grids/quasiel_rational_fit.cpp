// The rational-function fit: ratios of two monic polynomials of known coefficients, sampled at 40
// points of the imaginary axis; from a start with every zero and pole perturbed the descent lowers
// chi_A, and from the exact roots it changes nothing. The gradients of both phases against
// central differences of the two objectives; the chi0 records of a short descent against the
// steps made here. The edge cases: no cycle, no iteration, a raised chi of the zero phase ending
// the fit, a loose threshold ending it in its first phase, bad sizes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gw/grids/rational_fit.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
using cplx = std::complex<double>;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The coefficients c_0..c_{m-1} of the monic prod_j (x - r_j) (c_m = 1 implied).
std::vector<cplx> coefficients(const std::vector<cplx>& roots) {
  std::vector<cplx> c{1.0};
  for (const cplx r : roots) {
    std::vector<cplx> next(c.size() + 1, 0.0);
    for (std::size_t k = 0; k < c.size(); ++k) {
      next[k + 1] += c[k];
      next[k] -= r * c[k];
    }
    c = next;
  }
  c.pop_back();
  return c;
}

// The monic polynomial of coefficients c at x, by Horner's rule.
cplx horner(const std::vector<cplx>& c, cplx x) {
  cplx p = 1.0;
  for (std::size_t k = c.size(); k-- > 0;) p = p * x + c[k];
  return p;
}

struct ratio_case {
  const char* name;
  std::vector<cplx> zeros, poles, shift_zeros, shift_poles;
};

const std::vector<ratio_case> cases{
    {"two roots",
     {{1.0, -2.0}, {-0.5, -1.0}},
     {{2.0, -1.0}, {-1.0, -3.0}},
     {{0.05, 0.02}, {-0.03, -0.04}},
     {{-0.04, 0.03}, {0.02, 0.05}}},
    {"three roots",
     {{1.0, -2.0}, {-0.5, -1.0}, {0.3, -0.4}},
     {{2.0, -1.0}, {-1.0, -3.0}, {0.5, -2.0}},
     {{0.1, -0.05}, {-0.08, 0.06}, {0.04, 0.07}},
     {{-0.07, 0.09}, {0.06, -0.05}, {-0.1, 0.03}}},
};

struct data {
  int m = 0;
  farray<cplx, 1> z{40}, s{40}, a, b;
  std::vector<cplx> c_zeros, c_poles;
};

// Samples of the ratio built from its coefficients at z_i = 0.2 i i; a and b the shifted roots.
data make(const ratio_case& rc) {
  data d;
  d.m = static_cast<int>(rc.zeros.size());
  d.a = farray<cplx, 1>(d.m);
  d.b = farray<cplx, 1>(d.m);
  d.c_zeros = coefficients(rc.zeros);
  d.c_poles = coefficients(rc.poles);
  for (int i = 1; i <= 40; ++i) {
    d.z(i) = cplx(0.0, 0.2 * i);
    d.s(i) = horner(d.c_zeros, d.z(i)) / horner(d.c_poles, d.z(i));
  }
  for (int j = 1; j <= d.m; ++j) {
    d.a(j) = rc.zeros[j - 1] + rc.shift_zeros[j - 1];
    d.b(j) = rc.poles[j - 1] + rc.shift_poles[j - 1];
  }
  return d;
}

std::vector<cplx> roots_of(const farray<cplx, 1>& r) { return {r.begin(), r.end()}; }

// chi_A (zeros) or chi_B (poles), from the coefficients of the trial roots.
double chi(const data& d, const std::vector<cplx>& a, const std::vector<cplx>& b, bool poles) {
  const auto ca = coefficients(a), cb = coefficients(b);
  double c = 0.0;
  for (int i = 1; i <= 40; ++i) {
    const cplx f = horner(ca, d.z(i)) / horner(cb, d.z(i));
    c += poles ? std::norm(1.0 / f - 1.0 / d.s(i)) : std::norm(f - d.s(i));
  }
  return c;
}

TEST(quasiel_rational_fit, gradients_match_central_differences) {
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.name);
    const data d = make(rc);
    farray<cplx, 1> ga(d.m), gb(d.m);
    zero_gradient(40, d.m, d.z.view(), d.s.view(), d.a.view(), d.b.view(), ga.view());
    pole_gradient(40, d.m, d.z.view(), d.s.view(), d.a.view(), d.b.view(), gb.view());
    const double eps = 1e-6;
    for (const bool poles : {false, true}) {
      for (int k = 1; k <= d.m; ++k) {
        // d chi / d conj(x) = (d chi / d Re x + i d chi / d Im x) / 2.
        cplx fd = 0.0;
        for (const cplx dir : {cplx(1.0), cplx(0.0, 1.0)}) {
          auto a = roots_of(d.a), b = roots_of(d.b), a2 = a, b2 = b;
          (poles ? b : a)[k - 1] += eps * dir;
          (poles ? b2 : a2)[k - 1] -= eps * dir;
          fd += dir * (chi(d, a, b, poles) - chi(d, a2, b2, poles)) / (4.0 * eps);
        }
        const cplx g = poles ? gb(k) : ga(k);
        EXPECT_GT(std::abs(g), 1e-3);
        EXPECT_NEAR(std::abs(g - fd), 0.0, 1e-7 * (1.0 + std::abs(g))) << poles << " " << k;
      }
    }
  }
}

TEST(quasiel_rational_fit, descent_lowers_chi_and_keeps_an_exact_fit) {
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.name);
    // From perturbed roots the alternating descent lowers chi_A.
    data d = make(rc);
    const double start = chi(d, roots_of(d.a), roots_of(d.b), false);
    std::string text;
    {
      capture_unit6 out;
      fit_polynomial(40, d.m, d.z.view(), d.s.view(), d.a.view(), d.b.view(), 0.02, 0.0, 20, 50);
      text = out.text();
    }
    EXPECT_NE(text.find("chi0"), std::string::npos);
    EXPECT_NE(text.find("Grad b"), std::string::npos);
    EXPECT_LT(chi(d, roots_of(d.a), roots_of(d.b), false), 0.5 * start);
    // From the exact roots every gradient vanishes (to rounding): the first zero step changes
    // chi_A by less than the threshold and ends the fit.
    data e = make(rc);
    for (int j = 1; j <= e.m; ++j) {
      e.a(j) = rc.zeros[j - 1];
      e.b(j) = rc.poles[j - 1];
    }
    {
      capture_unit6 out;
      fit_polynomial(40, e.m, e.z.view(), e.s.view(), e.a.view(), e.b.view(), 0.02, 1e-20, 20, 50);
      text = out.text();
    }
    EXPECT_EQ(text.find("chi0"), std::string::npos);
    EXPECT_EQ(text.find("maxcycle reached"), std::string::npos);
    for (int j = 1; j <= e.m; ++j) {
      EXPECT_NEAR(std::abs(e.a(j) - rc.zeros[j - 1]), 0.0, 1e-12);
      EXPECT_EQ(e.b(j), rc.poles[j - 1]);  // no pole phase
    }
  }
}

TEST(quasiel_rational_fit, edge_cases) {
  const ratio_case& rc = cases[0];
  for (const auto& [iters, cycles] : {std::pair{10, 0}, std::pair{0, 3}}) {
    data d = make(rc);
    const data start = make(rc);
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
  data d = make(rc);
  const data start = make(rc);
  std::string text;
  {
    capture_unit6 out;
    fit_polynomial(40, 2, d.z.view(), d.s.view(), d.a.view(), d.b.view(), 1e3, 0.0, 10, 5);
    text = out.text();
  }
  EXPECT_NE(text.find("Routine fit_multipole: chi1 > chi0 "), std::string::npos);
  EXPECT_EQ(text.find("Grad b"), std::string::npos);
  EXPECT_EQ(text.find("maxcycle reached"), std::string::npos);
  EXPECT_GT(chi(d, roots_of(d.a), roots_of(d.b), false),
            chi(start, roots_of(start.a), roots_of(start.b), false));
  EXPECT_EQ(d.b(1), start.b(1));
  EXPECT_EQ(d.b(2), start.b(2));
  // A pole step that raises chi_B is undone and the descent goes on with a tenth of the step:
  // two zero steps, a rejected pole step from the same poles, and a pole step of h / 10 from
  // the restored poles. The printed chi0 values follow from the gradients (checked above).
  {
    data p = make(rc);
    const double h = 0.5;
    auto a = roots_of(p.a), b = roots_of(p.b);
    farray<cplx, 1> ta(2), tb(2), g(2);
    std::vector<double> expected;
    for (int k = 1; k <= 2; ++k) {
      for (int j = 1; j <= 2; ++j) ta(j) = a[j - 1], tb(j) = b[j - 1];
      zero_gradient(40, 2, p.z.view(), p.s.view(), ta.view(), tb.view(), g.view());
      for (int j = 1; j <= 2; ++j) a[j - 1] -= h * g(j);
      expected.push_back(chi(p, a, b, false));
    }
    for (int j = 1; j <= 2; ++j) ta(j) = a[j - 1];
    pole_gradient(40, 2, p.z.view(), p.s.view(), ta.view(), tb.view(), g.view());
    auto raised = b, shorter = b;
    for (int j = 1; j <= 2; ++j) {
      raised[j - 1] -= h * g(j);
      shorter[j - 1] -= 0.1 * h * g(j);
    }
    const double kept = chi(p, a, b, true);
    ASSERT_GT(chi(p, a, raised, true), kept);
    ASSERT_LT(chi(p, a, shorter, true), kept);
    expected.push_back(kept);
    expected.push_back(chi(p, a, shorter, true));
    {
      capture_unit6 out;
      fit_polynomial(40, 2, p.z.view(), p.s.view(), p.a.view(), p.b.view(), h, 0.0, 2, 1);
      text = out.text();
    }
    std::vector<double> printed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string label;
      double value = 0.0;
      if (words >> label && label == "chi0" && words >> value) printed.push_back(value);
    }
    ASSERT_EQ(printed.size(), expected.size());
    for (std::size_t k = 0; k < printed.size(); ++k)
      EXPECT_NEAR(printed[k], expected[k], 1e-12 * expected[k]) << "chi0 record " << k;
    EXPECT_NE(text.find("Routine fit_multipole: chi1 > chi0 "), std::string::npos);
    EXPECT_NE(text.find("Routine fit_multipole: maxcycle reached "), std::string::npos);
  }
  // A loose threshold ends the whole fit in its first phase, chi_A lowered by that step.
  data loose = make(rc);
  const double loose_start = chi(loose, roots_of(loose.a), roots_of(loose.b), false);
  {
    capture_unit6 out;
    fit_polynomial(40, 2, loose.z.view(), loose.s.view(), loose.a.view(), loose.b.view(), 0.02, 1.0,
                   10, 5);
    text = out.text();
  }
  EXPECT_EQ(text.find("Grad b"), std::string::npos);
  EXPECT_EQ(text.find("maxcycle reached"), std::string::npos);
  EXPECT_LT(chi(loose, roots_of(loose.a), roots_of(loose.b), false), loose_start);
  // m = 0: F = 1.
  EXPECT_EQ(rational_value(cplx(0.3, 2.0), 0, d.a.view(), d.b.view()), cplx(1.0));
  // No point, or fewer roots than m: clear stops.
  {
    capture_unit6 out;
    EXPECT_EQ(stop_of([&] {
                fit_polynomial(0, 2, d.z.view(), d.s.view(), d.a.view(), d.b.view(), 0.1, 0.0, 1,
                               1);
              }).routine,
              "fit_polynomial");
    EXPECT_EQ(stop_of([&] {
                fit_polynomial(40, 3, d.z.view(), d.s.view(), d.a.view(), d.b.view(), 0.1, 0.0, 1,
                               1);
              }).routine,
              "fit_polynomial");
  }
}

}  // namespace
