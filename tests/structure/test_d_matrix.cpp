/*
 * Checks the matrices that d_matrix builds to rotate real spherical harmonics of l = 1, 2 and 3.
 * Operations are copied into the globals of symm_base, which d_matrix reads, so use_operations
 * must run before compute. The results are tested as a group representation, against harmonics
 * evaluated at rotated points, and for the slices and stops at the edges of the input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/random_numbers.hpp"
#include "numeric/ylmr2.hpp"
#include "point_group_test_util.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/d_matrix.hpp"
#include "structure/symm_base.hpp"

using namespace sorvane;
using namespace pgtest;
using symtest::expect_fatal;

namespace {

struct dmats {
  farray<double, 3> d1{3, 3, 48}, d2{5, 5, 48}, d3{7, 7, 48};
  // The matrix for l has 2l + 1 rows, so l must be 1, 2 or 3; any other value would return d3.
  const farray<double, 3>& of(int l) const { return l == 1 ? d1 : l == 2 ? d2 : d3; }
};

// The operations become the crystal operations of symm_base.
void use_operations(const op_list& ops) {
  symm_base::nsym = ops.n;
  for (int k = 1; k <= ops.n; ++k)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) symm_base::s_cart(i, j, k) = ops.rot(i, j, k);
}

dmats compute() {
  dmats d;
  d_matrix(d.d1.view(), d.d2.view(), d.d3.view());
  return d;
}

}  // namespace

// For the 48 operations of the cube and the 24 of the hexagonal lattice: D_l is orthogonal, is a
// representation (D(S_a S_b) = D(S_a) D(S_b)), and rotates the harmonics at points other than
// the ones it was fitted on: Y_l(S r) = D_l(S) Y_l(r).
TEST(DMatrix, RepresentationOfEveryOperation) {
  for (bool hex : {false, true}) {
    const op_list ops = lattice_operations(hex);
    use_operations(ops);
    const dmats d = compute();

    const int np = 5;
    // Sixteen harmonics cover l = 0 to 3. The block of l starts after column l * l, so l = 2 takes
    // columns 5 to 9.
    farray<double, 2> r(3, np), rr(3, np), y(np, 16), yr(np, 16);
    farray<double, 1> rl(np);
    for (int p = 1; p <= np; ++p) {
      for (int i = 1; i <= 3; ++i) r(i, p) = std::sin(1.3 * p + 2.1 * i) + 0.2 * i;
      // ylmr2 takes the squared length, and the points need not be unit vectors.
      rl(p) = r(1, p) * r(1, p) + r(2, p) * r(2, p) + r(3, p) * r(3, p);
    }
    ylmr2(16, np, r.view(), rl.view(), y.view());

    for (int l = 1; l <= 3; ++l) {
      const int n = 2 * l + 1;
      const auto& D = d.of(l);
      for (int a = 1; a <= ops.n; ++a) {
        for (int m = 1; m <= n; ++m)
          for (int mp = 1; mp <= n; ++mp) {
            double dot = 0;
            for (int p = 1; p <= n; ++p) dot += D(p, m, a) * D(p, mp, a);
            EXPECT_NEAR(dot, m == mp ? 1 : 0, 1e-10);
          }
        for (int b = 1; b <= ops.n; ++b) {
          // The product table gives the index of S_a S_b, so the product of two matrices can be
          // compared with the stored matrix of that operation.
          const int c = ops.prod(a, b);
          for (int m = 1; m <= n; ++m)
            for (int mp = 1; mp <= n; ++mp) {
              double v = 0;
              for (int p = 1; p <= n; ++p) v += D(m, p, a) * D(p, mp, b);
              ASSERT_NEAR(v, D(m, mp, c), 1e-9) << l << " " << a << " " << b;
            }
        }
        for (int p = 1; p <= np; ++p)
          for (int i = 1; i <= 3; ++i) {
            rr(i, p) = 0;
            for (int j = 1; j <= 3; ++j) rr(i, p) += ops.rot(i, j, a) * r(j, p);
          }
        // The squared lengths are reused because a rotation or reflection does not change them.
        ylmr2(16, np, rr.view(), rl.view(), yr.view());
        for (int p = 1; p <= np; ++p)
          for (int m = 1; m <= n; ++m) {
            double v = 0;
            for (int mp = 1; mp <= n; ++mp) v += D(m, mp, a) * y(p, l * l + mp);
            EXPECT_NEAR(v, yr(p, l * l + m), 1e-10);
          }
      }
    }
  }
}

TEST(DMatrix, IdentityInversionAndUntouchedSlices) {
  const op_list ops = lattice_operations(false);
  use_operations(ops);
  const dmats d = compute();
  int inversion = 0;
  // The inversion is minus the identity, the one orthogonal 3 by 3 matrix with trace -3. Its
  // matrix for l is the identity times (-1)^l.
  for (int k = 1; k <= ops.n; ++k)
    if (std::abs(trace(ops, k) + 3) < 1e-12) inversion = k;
  ASSERT_GT(inversion, 0);
  for (int l = 1; l <= 3; ++l) {
    const double parity = l % 2 ? -1 : 1;
    for (int m = 1; m <= 2 * l + 1; ++m)
      for (int mp = 1; mp <= 2 * l + 1; ++mp) {
        EXPECT_NEAR(d.of(l)(m, mp, 1), m == mp ? 1 : 0, 1e-10);
        EXPECT_NEAR(d.of(l)(m, mp, inversion), m == mp ? parity : 0, 1e-10);
      }
  }

  // Another call draws other points and gives the same matrices.
  const double first = random_numbers::randy();
  const dmats again = compute();
  EXPECT_NE(random_numbers::randy(), first);
  for (int k = 1; k <= ops.n; ++k)
    for (int m = 1; m <= 7; ++m)
      for (int mp = 1; mp <= 7; ++mp) EXPECT_NEAR(again.d3(m, mp, k), d.d3(m, mp, k), 1e-10);

  symm_base::nsym = 1;
  dmats one;
  // The marker value shows which slices are written: with nsym = 1, slices 2 to 48 must still hold
  // 7.
  one.d2.fill(7.0);
  d_matrix(one.d1.view(), one.d2.view(), one.d3.view());
  EXPECT_NEAR(one.d2(1, 1, 1), 1.0, 1e-10);
  EXPECT_EQ(one.d2(1, 1, 2), 7.0);
  EXPECT_EQ(one.d2(5, 5, 48), 7.0);
}

TEST(DMatrix, NonOrthogonalOperationIsFatal) {
  const op_list ops = lattice_operations(false);
  use_operations(ops);
  symm_base::nsym = 3;
  // Operations 1 and 2 stay valid, so the stop must carry code 3, the index of the altered one.
  symm_base::s_cart(1, 2, 3) += 0.3;  // a shear, no rotation
  dmats d;
  expect_fatal([&] { d_matrix(d.d1.view(), d.d2.view(), d.d3.view()); }, "d_matrix",
               "D_S (l=1) for this symmetry operation is not orthogonal", 3);
  farray<double, 3> small(3, 3, 2);
  // Three operations need three slices and the l = 1 array has two. Operation 3 is still sheared,
  // so the size message also shows that the extents are tested first.
  symm_base::nsym = 3;
  expect_fatal([&] { d_matrix(small.view(), d.d2.view(), d.d3.view()); }, "d_matrix",
               "D_S arrays smaller than the operations need", 1);
}
