// The real-space dipole-dipole force constants: the isotropic form
// e2 z_a z_b / eps (delta_ij / d^3 - 3 d_i d_j / d^5) summed over the images of a grid point, for
// scalar charges; with full tensors only zeu(1, 1, a) and epsil(1, 1) enter; a zero epsil(1, 1)
// is refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "postproc/forceconst/dipole_ifc.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

// Lattice vectors and atom positions are in units of alat. The three grid sizes differ, so
// exchanging two axes changes which images belong to a grid point.
struct setup {
  int nr[3] = {2, 1, 3};
  int nat = 2;
  double alat = 6.0;
  farray<double, 2> at{3, 3}, tau{3, 2}, eps{3, 3};
  farray<double, 3> zeu{3, 3, 2};
};

// The fixed seed makes every call return the same tensors. The isotropic case draws no random
// numbers: its charges are 2.1 and -1.3 times the identity and its dielectric tensor is 8 times
// the identity.
setup make(bool isotropic) {
  setup s;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double a[3][3] = {{1.0, 0.1, 0.0}, {0.2, 1.1, 0.1}, {0.0, -0.1, 0.9}};
  // Lattice vector v goes into column v of at, so the rows of a are the vectors.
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
  // Starting from zero leaves just the dipole term in the result.
  frc.fill(0.0);
  add_dipole_ifc(s.nr[0], s.nr[1], s.nr[2], s.nat, s.alat, s.at.view(), s.tau.view(), s.eps.view(),
                 s.zeu.view(), frc.view());
  return frc;
}

}  // namespace

TEST(DipoleIfc, OnlyTheFirstDiagonalElementsEnter) {
  const setup full = make(false);
  setup first = full;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // Every element except (1, 1) changes, for example eps(2, 2) from 8.175 to 8.35, and the
      // off-diagonal ones become zero.
      first.eps(i, j) = i == j ? full.eps(1, 1) : 0.0;
      for (int a = 1; a <= 2; ++a) first.zeu(i, j, a) = i == j ? full.zeu(1, 1, a) : 0.0;
    }
  const farray<double, 7> x = run(full), y = run(first);
  double scale = 0.0;
  for (long k = 0; k < static_cast<long>(x.size()); ++k) {
    scale = std::max(scale, std::abs(x.data()[k]));
    // Exact equality, with no tolerance: an ignored element must not alter even the last bit.
    EXPECT_EQ(x.data()[k], y.data()[k]) << k;
  }
  // Two arrays of zeros would also compare equal, so some element must be clearly nonzero.
  EXPECT_GT(scale, 1e-3);
}

TEST(DipoleIfc, ScalarChargesAndDielectricConstant) {
  const setup s = make(true);
  const farray<double, 7> frc = run(s);
  const double e = s.eps(1, 1);
  // Grid point (1, 1, 1) of the pair (1, 2): the images t with t_p mod nr_p = 0.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double want = 0.0;
      // Each index steps by its grid size and runs to twice that size on both sides, which gives 5
      // x 5 x 5 = 125 images.
      for (int t3 = -6; t3 <= 6; t3 += 3)
        for (int t2 = -2; t2 <= 2; ++t2)
          for (int t1 = -4; t1 <= 4; t1 += 2) {
            double d[3];
            for (int c = 0; c < 3; ++c)
              d[c] = (t1 * s.at(c + 1, 1) + t2 * s.at(c + 1, 2) + t3 * s.at(c + 1, 3) -
                      s.tau(c + 1, 1) + s.tau(c + 1, 2)) *
                     s.alat;
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Here z = 2.1 * (-1.3) / 8 = -0.34125; the factors 2 and 6 below are e2 = 2 (Rydberg
            // units) and 3 e2.
            const double z = s.zeu(1, 1, 1) * s.zeu(1, 1, 2) / e;
            want += 2.0 * z / std::pow(r, 3) * (i == j) -
                    6.0 * z * d[i - 1] * d[j - 1] / std::pow(r, 5);
          }
      // The tolerance is relative for large elements and absolute for those near zero.
      EXPECT_NEAR(frc(1, 1, 1, i, j, 1, 2), want, 1e-12 * (1.0 + std::abs(want)));
    }
}

TEST(DipoleIfc, RefusesAZeroDielectricConstant) {
  setup s = make(true);
  s.eps(1, 1) = 0.0;
  // The handler turns the stop into an exception, which keeps the test process alive.
  const auto previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    run(s);
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "add_dipole_ifc");
    EXPECT_EQ(e.info.message, "epsil(1,1) is zero");
  }
  // ADD_FAILURE does not leave the test, so the earlier handler is restored in that case too.
  set_fatal_stop_handler(previous);
}
