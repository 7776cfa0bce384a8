// The trial orbitals of locilink: every angular function of the table (l = 0..3 and the
// hybrids) is normalized and each set orthonormal on the sphere, values against the Cartesian
// polynomials, the expansion on the 16 real harmonics reproduces the rotated function, the
// refusals of bad indices and axes, and the spin states of spinor trial orbitals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "numeric/ylmr2.hpp"
#include "postproc/locilink/locilink.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace ls = sorvane::locilink_state;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
constexpr double pi = std::numbers::pi;

int mr_count(int l) { return l >= 0 ? 2 * l + 1 : -l + 1; }

// Gauss-Legendre nodes and weights on [-1, 1] by Newton iteration.
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.resize(n), w.resize(n);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(pi * (i + 0.75) / (n + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1, p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-15) break;
    }
    x[i] = z, w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

// Product rule on the sphere, exact for polynomials of degree <= 15 in the unit vector.
struct sphere_rule {
  farray<double, 2> points;
  std::vector<double> weights;
  sphere_rule() {
    std::vector<double> c, wc;
    gauss_legendre(8, c, wc);
    const int nphi = 16, n = 8 * nphi;
    points = farray<double, 2>(3, n);
    int p = 0;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < nphi; ++j) {
        const double phi = 2.0 * pi * (j + 0.3) / nphi, s = std::sqrt(1.0 - c[i] * c[i]);
        ++p;
        points(1, p) = s * std::cos(phi), points(2, p) = s * std::sin(phi), points(3, p) = c[i];
        weights.push_back(wc[i] * 2.0 * pi / nphi);
      }
  }
  int size() const { return static_cast<int>(weights.size()); }
};

TEST(LocilinkTrialOrbitals, EverySetIsOrthonormalOnTheSphere) {
  const sphere_rule rule;
  const int n = rule.size();
  for (int l = -5; l <= 3; ++l) {
    const int nm = mr_count(l);
    std::vector<farray<double, 1>> f;
    for (int mr = 1; mr <= nm; ++mr) {
      f.emplace_back(n);
      ylm_wannier(f.back().view(), l, mr, rule.points.view(), n);
    }
    for (int a = 0; a < nm; ++a)
      for (int b = 0; b < nm; ++b) {
        double s = 0.0;
        for (int p = 1; p <= n; ++p) s += rule.weights[p - 1] * f[a](p) * f[b](p);
        EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12) << "l " << l << " mr " << a + 1 << ", " << b + 1;
      }
  }
}

TEST(LocilinkTrialOrbitals, ValuesAreTheCartesianPolynomials) {
  struct value_case {
    int l, mr;
    double (*f)(double, double, double);  // of the unit vector
  };
  const value_case cases[] = {
      {1, 2, [](double x, double, double) { return std::sqrt(3 / (4 * pi)) * x; }},
      {1, 3, [](double, double y, double) { return std::sqrt(3 / (4 * pi)) * y; }},
      {2, 5, [](double x, double y, double) { return std::sqrt(15 / (16 * pi)) * 2 * x * y; }},
      {3, 7,
       [](double x, double y, double) {
         return std::sqrt(35 / (32 * pi)) * y * (3 * x * x - y * y);
       }},
      {3, 5,
       [](double x, double y, double z) { return std::sqrt(105 / (16 * pi)) * 2 * x * y * z; }},
      {-3, 2,
       [](double x, double y, double z) {
         return 0.5 * (std::sqrt(1 / (4 * pi)) + std::sqrt(3 / (4 * pi)) * (x - y - z));
       }},
  };
  // Points on both sides of x = 0 and on the y axis (the azimuth's special branches).
  const double pts[][3] = {
      {0.3, -0.7, 0.2}, {-0.5, 0.4, -0.6}, {0.0, -2.0, 0.5}, {-1e-9, 1.0, 0.3}};
  farray<double, 2> p(3, 4);
  for (int i = 1; i <= 4; ++i)
    for (int a = 1; a <= 3; ++a) p(a, i) = pts[i - 1][a - 1];
  farray<double, 1> v(4);
  for (const auto& c : cases) {
    ylm_wannier(v.view(), c.l, c.mr, p.view(), 4);
    for (int i = 1; i <= 4; ++i) {
      const double r = std::sqrt(p(1, i) * p(1, i) + p(2, i) * p(2, i) + p(3, i) * p(3, i));
      // |x| below 1e-8 counts as the y axis: an azimuth error of order |x|/|y| at point 4.
      EXPECT_NEAR(v(i), c.f(p(1, i) / r, p(2, i) / r, p(3, i) / r), i == 4 ? 2e-9 : 1e-12)
          << "l " << c.l << " mr " << c.mr << " point " << i;
    }
  }
}

// The rotated function f(u p) equals sum_h csph(h) Y_h(p) at points not used by the expansion.
TEST(LocilinkTrialOrbitals, ExpansionOnHarmonicsReproducesTheRotatedFunction) {
  struct orbital {
    int l, mr;
    std::array<double, 3> z, x;
  };
  const double s3 = 1 / std::sqrt(3.0), s2 = 1 / std::sqrt(2.0);
  const orbital orbs[] = {{0, 1, {0, 0, 1}, {1, 0, 0}},        {1, 1, {1, 0, 0}, {0, 0, 1}},
                          {-3, 3, {s3, s3, s3}, {s2, -s2, 0}}, {2, 4, {0, 1, 1}, {1, 0, 0}},
                          {3, 6, {s3, s3, s3}, {s2, -s2, 0}},  {-5, 5, {0, 0, 1}, {0, 1, 0}},
                          {-4, 4, {1, 1, 0}, {0, 0, 2}}};
  const int ng = std::size(orbs);
  ls::guide_count = ng;
  ls::l_w = farray<int, 1>(ng), ls::mr_w = farray<int, 1>(ng);
  ls::zaxis = farray<double, 2>(3, ng), ls::xaxis = farray<double, 2>(3, ng);
  ls::csph = farray<double, 2>(16, ng);
  for (int iw = 1; iw <= ng; ++iw) {
    ls::l_w(iw) = orbs[iw - 1].l, ls::mr_w(iw) = orbs[iw - 1].mr;
    for (int a = 1; a <= 3; ++a)
      ls::zaxis(a, iw) = orbs[iw - 1].z[a - 1], ls::xaxis(a, iw) = orbs[iw - 1].x[a - 1];
  }
  ylm_expansion();
  // s: the first harmonic alone; p_z along Cartesian x: the x-type p harmonic alone.
  EXPECT_NEAR(ls::csph(1, 1), 1.0, 1e-10);
  for (int h = 2; h <= 16; ++h) EXPECT_NEAR(ls::csph(h, 1), 0.0, 1e-8);
  for (int h = 1; h <= 16; ++h)
    if (h != 3) EXPECT_NEAR(ls::csph(h, 2), 0.0, 1e-8) << h;
  EXPECT_NEAR(std::abs(ls::csph(3, 2)), 1.0, 1e-10);

  const int np = 9;
  farray<double, 2> p(3, np), up(3, np), ylm(np, 16);
  farray<double, 1> pp(np), f(np);
  for (int i = 1; i <= np; ++i) {
    p(1, i) = std::sin(1.3 * i), p(2, i) = std::cos(2.1 * i + 0.4),
         p(3, i) = std::sin(0.7 * i + 1.0);
    pp(i) = p(1, i) * p(1, i) + p(2, i) * p(2, i) + p(3, i) * p(3, i);
  }
  ylmr2(16, np, p.view(), pp.view(), ylm.view());
  for (int iw = 1; iw <= ng; ++iw) {
    std::array<std::array<double, 3>, 3> u{};
    set_u_matrix(orbs[iw - 1].x, orbs[iw - 1].z, u);
    for (int i = 1; i <= np; ++i)
      for (int a = 0; a < 3; ++a)
        up(a + 1, i) = u[a][0] * p(1, i) + u[a][1] * p(2, i) + u[a][2] * p(3, i);
    ylm_wannier(f.view(), orbs[iw - 1].l, orbs[iw - 1].mr, up.view(), np);
    for (int i = 1; i <= np; ++i) {
      double s = 0.0;
      for (int h = 1; h <= 16; ++h) s += ls::csph(h, iw) * ylm(i, h);
      EXPECT_NEAR(s, f(i), 1e-8) << "orbital " << iw << " point " << i;
    }
  }
}

TEST(LocilinkTrialOrbitals, RefusesBadIndicesAndAxes) {
  farray<double, 2> p(3, 1);
  p(1, 1) = 0.1, p(2, 1) = 0.2, p(3, 1) = 0.3;
  farray<double, 1> v(1);
  struct refusal {
    int l, mr;
    const char* message;
  };
  for (const refusal& r :
       {refusal{4, 1, " l out of range ylm_wannier"}, refusal{-6, 1, " l out of range ylm_wannier"},
        refusal{-2, 4, "mr out of range"}, refusal{2, 6, "mr out of range"},
        refusal{1, 0, "mr out of range"}}) {
    const auto info = stop_of([&] { ylm_wannier(v.view(), r.l, r.mr, p.view(), 1); });
    EXPECT_EQ(info.routine, "ylm_wannier");
    EXPECT_EQ(info.message, r.message) << r.l << " " << r.mr;
    EXPECT_EQ(info.code, 1);
  }
  p(1, 1) = 0.0, p(2, 1) = 0.0, p(3, 1) = 1e-9;
  EXPECT_EQ(stop_of([&] { ylm_wannier(v.view(), 0, 1, p.view(), 1); }).message, " rr too small ");

  std::array<std::array<double, 3>, 3> u{};
  set_u_matrix({1, 0, 5e-7}, {0, 0, 1}, u);  // within the tolerance
  EXPECT_NEAR(u[1][1], 1.0, 1e-12);          // y = z x x
  const auto skew = stop_of([&] { set_u_matrix({1, 0, 0.01}, {0, 0, 1}, u); });
  EXPECT_EQ(skew.routine, "set_u_matrix");
  EXPECT_EQ(skew.message, " xaxis and zaxis are not orthogonal !");
  EXPECT_EQ(stop_of([&] { set_u_matrix({0, 0, 0}, {0, 0, 1}, u); }).message, " |xaxis| < eps ");
  EXPECT_EQ(stop_of([&] { set_u_matrix({1, 0, 0}, {0, 0, 1e-7}, u); }).message, " |zaxis| < eps ");
}

// The two spin states along an axis are orthogonal eigenvectors of sigma . a with eigenvalues
// +1 and -1, also next to the poles; off the poles each has the norm 2 of the e = +1 form
// ((1 + a_z)/sqrt(1 + a_z), (a_x + i a_y)/sqrt(1 + a_z)), at the poles they are pure components.
TEST(LocilinkTrialOrbitals, SpinorFactorsAreOrthonormalEigenstates) {
  using cplx = std::complex<double>;
  const double t = 1e-3;
  const std::array<double, 3> raw[] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},   {0.3, -0.4, 0.5},
                                       {t, 0, -1}, {0, t, 1},  {-1, 1, -1}, {0.2, 0.1, -0.97}};
  for (auto a : raw) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double& c : a) c /= n;
    const auto up = spinor_factors(a, 1), dn = spinor_factors(a, -1);
    const bool pole = std::abs(a[0]) < 1e-6 && std::abs(a[1]) < 1e-6;
    const double n2 = pole ? 1.0 : 2.0;
    EXPECT_NEAR(std::norm(up[0]) + std::norm(up[1]), n2, 1e-9);
    EXPECT_NEAR(std::norm(dn[0]) + std::norm(dn[1]), n2, 1e-9);
    if (!pole) EXPECT_NEAR(std::abs(up[1] - cplx(a[0], a[1]) / std::sqrt(1.0 + a[2])), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(std::conj(up[0]) * dn[0] + std::conj(up[1]) * dn[1]), 0.0, 1e-9);
    for (int e : {1, -1}) {
      const auto s = e == 1 ? up : dn;
      const cplx r0 = a[2] * s[0] + cplx(a[0], -a[1]) * s[1];
      const cplx r1 = cplx(a[0], a[1]) * s[0] - a[2] * s[1];
      EXPECT_NEAR(std::abs(r0 - double(e) * s[0]), 0.0, 1e-9) << a[0] << " " << a[2] << " e " << e;
      EXPECT_NEAR(std::abs(r1 - double(e) * s[1]), 0.0, 1e-9) << a[0] << " " << a[2] << " e " << e;
    }
  }
  // The poles: pure components.
  EXPECT_EQ(spinor_factors({0, 0, -1}, 1)[0], cplx(0.0));
  EXPECT_EQ(spinor_factors({0, 0, -1}, 1)[1], cplx(1.0));
}

}  // namespace
