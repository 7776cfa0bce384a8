/*
 * Checks matrix inversion, LU factorisation and small vector products against results worked out
 * from their definitions. The helpers build a matrix, and the tests multiply it by the computed
 * inverse, measure the distance from the identity and compare 3x3 determinants with a direct
 * expansion. Singular input to the invmat routines must end in a fatal stop, which expect_fatal
 * catches as an exception, while zgefa reports a zero pivot through info. Indices start at 1, and
 * several matrices set only their nonzero entries, so the tests count on a new farray holding
 * zeros.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <string>

#include "numeric/basic_algebra_routines.hpp"
#include "numeric/complex_lu.hpp"
#include "numeric/matrix_inversion.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using namespace sorvane::matrix_inversion;
using cplx = std::complex<double>;

namespace {

// Routine and message are compared exactly, so the blanks around names such as " invmat " are part
// of the expected text. An exception of another type is not caught here and fails the test.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  // The stop has to throw so that control returns to the test. Nothing here puts the previous
  // handler back, so this one stays installed after the call.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

template <class T>
farray<T, 2> diag(std::initializer_list<T> d) {
  const int n = static_cast<int>(d.size());
  farray<T, 2> a(n, n);
  int i = 1;
  for (T x : d) {
    a(i, i) = x;
    ++i;
  }
  return a;
}

// A well-conditioned matrix with no zero entries.
template <class T>
farray<T, 2> test_matrix(int n) {
  farray<T, 2> a(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      // Adding n to the diagonal keeps the real matrix invertible: the n - 1 other entries of a
      // row are sines, so their sizes add up to less than n - 1, while the diagonal entry is
      // larger than n - 1.
      a(i, j) = T(std::sin(1.3 * i + 0.7 * j)) + (i == j ? T(n) : T(0));
      if constexpr (!std::is_same_v<T, double>) a(i, j) += cplx(0, std::cos(0.4 * i - 1.1 * j));
    }
  return a;
}

// Largest absolute entry of a b - 1. The product is taken in this order only, which is enough
// because a right inverse of a square matrix is also its left inverse.
template <class T>
double off_identity(const farray<T, 2>& a, const farray<T, 2>& b) {
  const int n = static_cast<int>(a.extent(1));
  double worst = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      T s = 0;
      for (int k = 1; k <= n; ++k) s += a(i, k) * b(k, j);
      worst = std::max(worst, std::abs(s - T(i == j ? 1 : 0)));
    }
  return worst;
}

// Determinant of a 3x3 matrix by the rule of Sarrus.
cplx sarrus(const farray<cplx, 2>& a) {
  return a(1, 1) * a(2, 2) * a(3, 3) + a(1, 2) * a(2, 3) * a(3, 1) + a(1, 3) * a(2, 1) * a(3, 2) -
         a(1, 3) * a(2, 2) * a(3, 1) - a(1, 1) * a(2, 3) * a(3, 2) - a(1, 2) * a(2, 1) * a(3, 3);
}

}  // namespace

TEST(InvmatR, DiagonalWithDeterminant) {
  const auto a = diag<double>({2, 4, 0.5});
  farray<double, 2> inv(3, 3);
  double da = 0;
  invmat_r(3, a.view(), inv.view(), &da);
  EXPECT_DOUBLE_EQ(da, 4.0);
  EXPECT_DOUBLE_EQ(inv(1, 1), 0.5);
  EXPECT_DOUBLE_EQ(inv(2, 2), 0.25);
  EXPECT_DOUBLE_EQ(inv(3, 3), 2.0);
  EXPECT_EQ(inv(1, 2), 0.0);
  EXPECT_EQ(a(1, 1), 2.0);  // input untouched
}

TEST(InvmatR, GeneralMatricesInPlaceAndCopied) {
  for (int n : {2, 3, 7}) {
    const auto a = test_matrix<double>(n);
    farray<double, 2> inv(n, n);
    // Starts nonzero so that the zero expected below for n other than 3 must have been written by
    // the routine; the determinant is computed for order 3 only.
    double da = -1;
    invmat_r(n, a.view(), inv.view(), &da);
    EXPECT_LT(off_identity(a, inv), 1e-13) << n;
    if (n != 3) {
      EXPECT_EQ(da, 0.0);
    }
    // The overload without an output matrix overwrites its argument, so it works on a copy and
    // must reproduce the separate result.
    auto b = a;
    invmat_r(n, b.view());
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) EXPECT_DOUBLE_EQ(b(i, j), inv(i, j));
  }
  // A 3x3 determinant against the product of eigenvalues of a triangular matrix.
  farray<double, 2> t(3, 3);
  t(1, 1) = 2;
  t(2, 2) = -3;
  t(3, 3) = 0.5;
  t(1, 2) = 7;
  t(1, 3) = -1;
  t(2, 3) = 4;
  double da = 0;
  invmat_r(3, t.view(), &da);
  EXPECT_DOUBLE_EQ(da, -3.0);
}

// The same matrix stops in two ways. With a determinant requested, the zero determinant is
// reported with code 1; without one, the LAPACK factorisation fails and the code is the index of
// the zero pivot, here 3.
TEST(InvmatR, SingularMatricesAreFatal) {
  expect_fatal(
      [] {
        auto a = diag<double>({2, 4, 0});
        double da;
        invmat_r(3, a.view(), &da);
      },
      " invmat ", " singular matrix ", 1);
  expect_fatal(
      [] {
        auto a = diag<double>({2, 4, 0});
        invmat_r(3, a.view());
      },
      "invmat", "error in DGETRF", 3);
}

TEST(InvmatC, GeneralAndSingular) {
  for (int n : {1, 3, 5}) {
    const auto a = test_matrix<cplx>(n);
    farray<cplx, 2> inv(n, n);
    cplx da;
    invmat_c(n, a.view(), inv.view(), &da);
    EXPECT_LT(off_identity(a, inv), 1e-13) << n;
    if (n == 3) {
      EXPECT_LT(std::abs(da - sarrus(a)), 1e-12);
    } else {
      EXPECT_EQ(da, cplx(0));
    }
  }
  expect_fatal(
      [] {
        auto a = diag<cplx>({cplx(1, 1), cplx(0, 0), cplx(2, 0)});
        cplx da;
        invmat_c(3, a.view(), &da);
      },
      " invmat ", " singular matrix ", 1);
  // The zero is the second diagonal entry, so the factorisation reports 2.
  expect_fatal(
      [] {
        auto a = diag<cplx>({cplx(1, 1), cplx(0, 0), cplx(2, 0)});
        invmat_c(3, a.view());
      },
      "invmat", "error in ZGETRF", 2);
}

TEST(Zgefa, InverseAndDeterminantOfGeneralMatrix) {
  const auto a0 = test_matrix<cplx>(3);
  // zgefa replaces the matrix by its factors and zgedi replaces those by the inverse, so a0 is
  // kept for the comparisons.
  auto a = a0;
  farray<int, 1> ipvt(3);
  farray<cplx, 1> work(3);
  int info = -1;
  zgefa(a.view(), 3, ipvt.view(), info);
  EXPECT_EQ(info, 0);
  std::array<cplx, 2> det;
  // Job 11 asks for determinant and inverse, job 10 for the determinant alone. The determinant
  // comes back as det[0] times 10 to the power det[1].
  zgedi(a.view(), 3, ipvt.view(), det, work.view(), 11);
  // The scaling uses |re| + |im| rather than the modulus, so the range 1 to 10 is checked in that
  // measure.
  const double mant = std::abs(det[0].real()) + std::abs(det[0].imag());
  EXPECT_GE(mant, 1.0);
  EXPECT_LT(mant, 10.0);
  EXPECT_EQ(det[1].real(), std::round(det[1].real()));
  EXPECT_LT(std::abs(det[0] * std::pow(10.0, det[1].real()) - sarrus(a0)), 1e-12);
  EXPECT_LT(off_identity(a0, a), 1e-13);
}

TEST(Zgefa, ZeroPivotsAndDeterminantScaling) {
  farray<cplx, 2> a = diag<cplx>({20.0, 0.5});
  farray<int, 1> ipvt(2);
  farray<cplx, 1> work(2);
  int info;
  zgefa(a.view(), 2, ipvt.view(), info);
  EXPECT_EQ(info, 0);
  std::array<cplx, 2> det;
  zgedi(a.view(), 2, ipvt.view(), det, work.view(), 10);
  // 20 x 0.5 = 10 is held as 1 x 10^1, since the mantissa must stay below 10.
  EXPECT_EQ(det[0], cplx(1.0));
  EXPECT_EQ(det[1], cplx(1.0));

  // Zero first column: info 1, column untouched, the rest eliminated.
  farray<cplx, 2> b(3, 3);
  b(1, 2) = 1;
  b(2, 2) = 4;
  b(3, 2) = 2;
  b(1, 3) = 3;
  b(2, 3) = 1;
  b(3, 3) = 5;
  farray<int, 1> ip3(3);
  zgefa(b.view(), 3, ip3.view(), info);
  EXPECT_EQ(info, 1);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(b(i, 1), cplx(0));
  EXPECT_EQ(ip3(2), 2);  // largest of (4, 2) below the diagonal
  // Multipliers are stored negated: -2 / 4 = -0.5.
  EXPECT_EQ(b(3, 2), cplx(-0.5));
  // Only the determinant can be asked for here, as an inverse would divide by the zero pivot.
  zgedi(b.view(), 3, ip3.view(), det, work.view(), 10);
  EXPECT_EQ(det[0], cplx(0));

  // The last pivot has no rows below it to eliminate but is still tested for zero, hence info 3.
  farray<cplx, 2> c = diag<cplx>({1.0, 2.0, 0.0});
  zgefa(c.view(), 3, ip3.view(), info);
  EXPECT_EQ(info, 3);
}

TEST(BasicAlgebra, ProductsNormsAndCrossProduct) {
  using namespace sorvane::basic_algebra_routines;
  const auto id = identity(3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(id(i, j), i == j ? 1.0 : 0.0);

  farray<double, 1> u(3), v(2), w(3);
  u(1) = 1, u(2) = -2, u(3) = 0.5;
  v(1) = 3, v(2) = 4;
  w(1) = 0.25, w(2) = 2, w(3) = -1;
  const auto outer = matrix(u.view(), v.view());
  ASSERT_EQ(outer.extent(1), 3);
  ASSERT_EQ(outer.extent(2), 2);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(outer(i, j), u(i) * v(j));

  // This matrix is not symmetric, so swapping rows and columns in either product would show.
  const auto m = test_matrix<double>(3);
  const auto y1 = matrix_times_vector(m.view(), u.view());
  const auto y2 = vector_times_matrix(u.view(), m.view());
  for (int i = 1; i <= 3; ++i) {
    double s1 = 0, s2 = 0;
    for (int j = 1; j <= 3; ++j) {
      s1 += m(i, j) * u(j);
      s2 += u(j) * m(j, i);
    }
    EXPECT_NEAR(y1(i), s1, 1e-14);
    EXPECT_NEAR(y2(i), s2, 1e-14);
  }
  EXPECT_DOUBLE_EQ(norm(v.view()), 5.0);
  EXPECT_DOUBLE_EQ(dot_product_(u.view(), w.view()), 0.25 - 4.0 - 0.5);

  farray<double, 1> ex(3), ey(3), ez(3);
  ex(1) = 1, ey(2) = 1, ez(3) = 1;
  const auto z = external_product_(ex.view(), ey.view());
  // Together with ex x ey = ez this fixes the sign: reversed factors would give -1.
  const auto yv = external_product_(ez.view(), ex.view());
  EXPECT_EQ(z(1), 0.0);
  EXPECT_EQ(z(2), 0.0);
  EXPECT_EQ(z(3), 1.0);
  EXPECT_EQ(yv(2), 1.0);
  // By hand u x w = (1, 1.125, 2.5), and its product with u is 1 - 2.25 + 1.25 = 0.
  const auto uw = external_product_(u.view(), w.view());
  EXPECT_NEAR(dot_product_(uw.view(), u.view()), 0.0, 1e-15);
  EXPECT_NEAR(dot_product_(uw.view(), w.view()), 0.0, 1e-15);
}
