// The real-space dipole-dipole force constants against -e2 Z_a^T (grad grad g) Z_b summed over
// the same lattice vectors, g(d) = 1 / sqrt(det(eps) d.eps^-1.d) the potential of a unit charge
// in the medium, its second derivatives taken by central differences and eps^-1 from LAPACK; and
// the isotropic form e2 z_a z_b / eps (delta_ij / d^3 - 3 d_i d_j / d^5) for scalar charges.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <array>
#include <cmath>
#include <random>

#include "postproc/forceconst/dipole_ifc.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

using mat3 = std::array<std::array<double, 3>, 3>;

struct setup {
  int nr[3] = {2, 1, 3};
  int nat = 2;
  double alat = 6.0;
  farray<double, 2> at{3, 3}, tau{3, 2}, eps{3, 3};
  farray<double, 3> zeu{3, 3, 2};
};

setup make(bool isotropic) {
  setup s;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double a[3][3] = {{1.0, 0.1, 0.0}, {0.2, 1.1, 0.1}, {0.0, -0.1, 0.9}};
  for (int v = 1; v <= 3; ++v)
    for (int c = 1; c <= 3; ++c) s.at(c, v) = a[v - 1][c - 1];
  for (int c = 1; c <= 3; ++c) s.tau(c, 1) = 0.0, s.tau(c, 2) = 0.3 + 0.1 * c;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      s.eps(i, j) = (i == j ? 8.0 : 0.0) + (isotropic ? 0.0 : 0.7 / (i + j));
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 3; ++i)
        s.zeu(k, i, a) =
            isotropic ? (k == i ? (a == 1 ? 2.1 : -1.3) : 0.0) : u(gen) + (k == i ? 2.0 : 0.0);
  return s;
}

farray<double, 7> run(const setup& s) {
  farray<double, 7> frc(s.nr[0], s.nr[1], s.nr[2], 3, 3, s.nat, s.nat);
  frc.fill(0.0);
  add_dipole_ifc(s.nr[0], s.nr[1], s.nr[2], s.nat, s.alat, s.at.view(), s.tau.view(), s.eps.view(),
                 s.zeu.view(), frc.view());
  return frc;
}

}  // namespace

TEST(DipoleIfc, AgainstFiniteDifferencesOfTheScreenedPotential) {
  const setup s = make(false);
  const farray<double, 7> frc = run(s);
  double inv[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inv[i + 3 * j] = s.eps(i + 1, j + 1);
  lapack_int ipiv[3];
  ASSERT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, 3, 3, inv, 3, ipiv), 0);
  ASSERT_EQ(LAPACKE_dgetri(LAPACK_COL_MAJOR, 3, inv, 3, ipiv), 0);
  const double det = s.eps(1, 1) * (s.eps(2, 2) * s.eps(3, 3) - s.eps(2, 3) * s.eps(3, 2)) -
                     s.eps(1, 2) * (s.eps(2, 1) * s.eps(3, 3) - s.eps(2, 3) * s.eps(3, 1)) +
                     s.eps(1, 3) * (s.eps(2, 1) * s.eps(3, 2) - s.eps(2, 2) * s.eps(3, 1));
  auto g = [&](std::array<double, 3> d) {
    double q = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) q += d[i] * inv[i + 3 * j] * d[j];
    return 1.0 / std::sqrt(det * q);
  };
  farray<double, 7> want(s.nr[0], s.nr[1], s.nr[2], 3, 3, 2, 2);
  want.fill(0.0);
  for (int t3 = -2 * s.nr[2]; t3 <= 2 * s.nr[2]; ++t3)
    for (int t2 = -2 * s.nr[1]; t2 <= 2 * s.nr[1]; ++t2)
      for (int t1 = -2 * s.nr[0]; t1 <= 2 * s.nr[0]; ++t1) {
        const int t[3] = {t1, t2, t3};
        int m[3];
        for (int p = 0; p < 3; ++p) m[p] = ((t[p] % s.nr[p]) + s.nr[p]) % s.nr[p] + 1;
        for (int b = 1; b <= 2; ++b)
          for (int a = 1; a <= 2; ++a) {
            std::array<double, 3> d{};
            for (int c = 0; c < 3; ++c)
              d[c] = (t1 * s.at(c + 1, 1) + t2 * s.at(c + 1, 2) + t3 * s.at(c + 1, 3) -
                      s.tau(c + 1, a) + s.tau(c + 1, b)) *
                     s.alat;
            if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
            const double h = 1e-3 * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            mat3 hess{};
            for (int k = 0; k < 3; ++k)
              for (int l = 0; l < 3; ++l) {
                auto at_shift = [&](double sk, double sl) {
                  auto e = d;
                  e[k] += sk * h, e[l] += sl * h;
                  return g(e);
                };
                hess[k][l] =
                    (at_shift(1, 1) - at_shift(1, -1) - at_shift(-1, 1) + at_shift(-1, -1)) /
                    (4.0 * h * h);
              }
            for (int j = 1; j <= 3; ++j)
              for (int i = 1; i <= 3; ++i) {
                double v = 0.0;
                for (int k = 1; k <= 3; ++k)
                  for (int l = 1; l <= 3; ++l)
                    v -= 2.0 * s.zeu(k, i, a) * s.zeu(l, j, b) * hess[k - 1][l - 1];
                want(m[0], m[1], m[2], i, j, a, b) += v;
              }
          }
      }
  double scale = 0.0, worst = 0.0;
  for (long k = 0; k < static_cast<long>(want.size()); ++k) {
    scale = std::max(scale, std::abs(want.data()[k]));
    worst = std::max(worst, std::abs(want.data()[k] - frc.data()[k]));
  }
  EXPECT_GT(scale, 1e-3);
  EXPECT_LT(worst / scale, 1e-5);
}

TEST(DipoleIfc, ScalarChargesAndDielectricConstant) {
  const setup s = make(true);
  const farray<double, 7> frc = run(s);
  const double e = s.eps(1, 1);
  // Grid point (1, 1, 1) of the pair (1, 2): the images t with t_p mod nr_p = 0.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double want = 0.0;
      for (int t3 = -6; t3 <= 6; t3 += 3)
        for (int t2 = -2; t2 <= 2; ++t2)
          for (int t1 = -4; t1 <= 4; t1 += 2) {
            double d[3];
            for (int c = 0; c < 3; ++c)
              d[c] = (t1 * s.at(c + 1, 1) + t2 * s.at(c + 1, 2) + t3 * s.at(c + 1, 3) -
                      s.tau(c + 1, 1) + s.tau(c + 1, 2)) *
                     s.alat;
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double z = s.zeu(1, 1, 1) * s.zeu(1, 1, 2) / e;
            want += 2.0 * z / std::pow(r, 3) * (i == j) -
                    6.0 * z * d[i - 1] * d[j - 1] / std::pow(r, 5);
          }
      EXPECT_NEAR(frc(1, 1, 1, i, j, 1, 2), want, 1e-12 * (1.0 + std::abs(want)));
    }
}

TEST(DipoleIfc, RefusesADielectricTensorThatIsNotPositive) {
  setup s = make(true);
  s.eps(1, 1) = -1.0;
  const auto previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    run(s);
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "add_dipole_ifc");
    EXPECT_EQ(e.info.message, "dielectric tensor not positive definite");
  }
  set_fatal_stop_handler(previous);
}
