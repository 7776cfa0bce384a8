// The one-process eigensolvers on packed storage, against LAPACK's divide and conquer on the
// whole matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "linalg/dspev_module.hpp"
#include "linalg/zhpev_module.hpp"
#include "linalg_test_util.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace linalg_test;

namespace {

// Runs the real and complex packed-storage eigensolvers on shared test matrices and lets measure
// compare eigenvalues, residuals and orthogonality. The drv routines get the triangle from
// packed_lower, while diagonalize_serial gets the full square. The failure test needs a fatal stop
// to arrive as a fatal_stop_error it can catch. GoogleTest owns the environment registered here.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

template <class T>
std::vector<matrix<T>> test_matrices() {
  // Orders 1 and 2 are the smallest non-empty cases. The last two matrices repeat eigenvalues (-1
  // twice, 4 four times), where eigenvectors are not unique, so the tests check residual and
  // orthogonality instead of comparing vectors.
  return {random_hermitian<T>(37, 11), random_hermitian<T>(1, 12), random_hermitian<T>(2, 13),
          diagonal<T>({3.0, -1.0, 2.5, -1.0, 0.0}),
          with_spectrum<T>({-2, -2, -2, 0.5, 1, 1, 4, 4, 4, 4, 7}, 14)};
}

// Lower triangle, column after column.
template <class T>
std::vector<T> packed_lower(const matrix<T>& a) {
  std::vector<T> ap;
  // Order 3 gives a11, a21, a31, a22, a32, a33: n(n+1)/2 = 6 elements.
  for (int j = 1; j <= a.n; ++j)
    for (int i = j; i <= a.n; ++i) ap.push_back(a(i, j));
  return ap;
}

TEST(SerialEigensolvers, DiagonalizeSerialMatchesLapack) {
  for (const auto& a : test_matrices<double>()) {
    farray<double, 2> rhos(a.n, a.n);
    // The solver overwrites its input with the eigenvectors, so it works on a copy and a stays
    // intact for measure.
    std::copy(a.v.begin(), a.v.end(), rhos.data());
    std::vector<double> w(a.n);
    dspev_module::diagonalize_serial(a.n, rhos.view(), w.data());
    matrix<double> z(a.n);
    std::copy(rhos.begin(), rhos.end(), z.v.begin());
    const eigen_errors err = measure(a, w, &z);
    EXPECT_LT(err.values, 1e-12) << a.n;
    EXPECT_LT(err.residual, 1e-11) << a.n;
    EXPECT_LT(err.orthogonality, 1e-11) << a.n;
  }
}

TEST(SerialEigensolvers, ZhpevDrvMatchesLapack) {
  for (const auto& a : test_matrices<cplx>()) {
    std::vector<cplx> ap = packed_lower(a);
    std::vector<double> w(a.n);
    matrix<cplx> z(a.n);
    zhpev_module::zhpev_drv('V', 'L', a.n, ap.data(), w.data(), z.v.data(), a.n);
    const eigen_errors err = measure(a, w, &z);
    EXPECT_LT(err.values, 1e-12) << a.n;
    EXPECT_LT(err.residual, 1e-11) << a.n;
    EXPECT_LT(err.orthogonality, 1e-11) << a.n;
  }
}

TEST(SerialEigensolvers, ValuesOnlyAndEmptyOrder) {
  const matrix<double> a = random_hermitian<double>(9, 21);
  std::vector<double> ap = packed_lower(a), w(9);
  // Without vectors z may be null, but LAPACK still requires ldz to be at least 1.
  dspev_module::dspev_drv('N', 'L', 9, ap.data(), w.data(), nullptr, 1);
  EXPECT_LT(measure(a, w, static_cast<const matrix<double>*>(nullptr)).values, 1e-12);
  // Order 0 touches nothing.
  double untouched = 42;
  dspev_module::dspev_drv('V', 'L', 0, nullptr, &untouched, nullptr, 1);
  farray<double, 2> empty(1, 1);
  dspev_module::diagonalize_serial(0, empty.view(), &untouched);
  EXPECT_EQ(untouched, 42);
}

TEST(SerialEigensolvers, LapackFailuresStop) {
  std::vector<double> ap(3), w(2), z(4);
  std::vector<cplx> zap(3), zz(4);
  // GoogleTest allows one capture per stream at a time, so both must be ended below, after the
  // exceptions are caught.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // An invalid jobz: LAPACK's status -1.
  try {
    dspev_module::dspev_drv('X', 'L', 2, ap.data(), w.data(), z.data(), 2);
    ADD_FAILURE() << "dspev_drv did not stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " dspev_drv ");
    EXPECT_EQ(e.info.message, " diagonalization failed ");
    // The stop carries the status without its sign: -1 becomes 1.
    EXPECT_EQ(e.info.code, 1);
  }
  // ldz below n with vectors: status -7.
  try {
    zhpev_module::zhpev_drv('V', 'L', 2, zap.data(), w.data(), zz.data(), 1);
    ADD_FAILURE() << "zhpev_drv did not stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " dspev_drv ");
    EXPECT_EQ(e.info.message, " diagonalization failed ");
    // ldz is the seventh argument of LAPACK's zhpev, hence 7.
    EXPECT_EQ(e.info.code, 7);
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

TEST(SerialEigensolvers, PythagIsTheHypotenuseWithoutOverflow) {
  // Squared directly, 1e300 overflows to infinity and 1e-300 underflows to zero.
  const double big = 1e300, tiny = 1e-300;
  const double cases[][2] = {{3, 4}, {-3, 4},    {4, -3},      {0, 0},   {0, -2},
                             {5, 0}, {big, big}, {tiny, tiny}, {big, 1}, {1e-320, 0}};
  for (const auto& c : cases) {
    const double h = dspev_module::pythag(c[0], c[1]);
    EXPECT_TRUE(std::isfinite(h));
    // The tolerance is relative, so for {0, 0} it is zero and the result must be exact.
    EXPECT_NEAR(h, std::hypot(c[0], c[1]), 4 * std::numeric_limits<double>::epsilon() * h)
        << c[0] << " " << c[1];
  }
}

}  // namespace
