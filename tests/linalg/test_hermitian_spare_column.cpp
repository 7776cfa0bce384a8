// The complex Hermitian solvers on a matrix that ends right before an inaccessible page: the
// library's tridiagonal reduction reads past the last column, so without the spare column these
// calls fault for most sizes above 32. The results are checked against the closed-form spectrum
// of a tridiagonal matrix with complex off-diagonal elements.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "linalg/lapack_aux.hpp"

namespace {

using cplx = std::complex<double>;

// n x n column-major storage whose last element is followed by a PROT_NONE page.
class guarded_matrix {
 public:
  explicit guarded_matrix(int n) : n_(n) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = sizeof(cplx) * static_cast<std::size_t>(n) * n;
    pages_ = (bytes + page - 1) / page + 1;
    base_ = static_cast<char*>(
        mmap(nullptr, pages_ * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + (pages_ - 1) * page, page, PROT_NONE), 0);
    a_ = reinterpret_cast<cplx*>(base_ + (pages_ - 1) * page - bytes);
    page_ = page;
  }
  ~guarded_matrix() { munmap(base_, pages_ * page_); }
  guarded_matrix(const guarded_matrix&) = delete;
  guarded_matrix& operator=(const guarded_matrix&) = delete;
  cplx* data() { return a_; }
  cplx& operator()(int i, int j) { return a_[i + static_cast<std::size_t>(j) * n_]; }

 private:
  int n_;
  std::size_t pages_ = 0, page_ = 0;
  char* base_ = nullptr;
  cplx* a_ = nullptr;
};

// 2 on the diagonal, -exp(i t) above, -exp(-i t) below: eigenvalues 2 - 2 cos(k pi / (n + 1)).
std::vector<cplx> tridiagonal(int n) {
  std::vector<cplx> a(static_cast<std::size_t>(n) * n, 0.0);
  const cplx off = -std::polar(1.0, 0.7);
  for (int j = 0; j < n; ++j) {
    a[j + static_cast<std::size_t>(j) * n] = 2.0;
    if (j + 1 < n) {
      a[j + static_cast<std::size_t>(j + 1) * n] = off;
      a[j + 1 + static_cast<std::size_t>(j) * n] = std::conj(off);
    }
  }
  return a;
}

double exact(int n, int k) { return 2.0 - 2.0 * std::cos(k * std::numbers::pi / (n + 1)); }

// max |A v - lambda v| over the first m eigenpairs held in v (leading dimension n).
double residual(const std::vector<cplx>& a, int n, const cplx* v, const double* w, int m) {
  double worst = 0.0;
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) {
      cplx s = -w[k] * v[i + static_cast<std::size_t>(k) * n];
      for (int j = 0; j < n; ++j)
        s += a[i + static_cast<std::size_t>(j) * n] * v[j + static_cast<std::size_t>(k) * n];
      worst = std::max(worst, std::abs(s));
    }
  return worst;
}

void fill(guarded_matrix& g, const std::vector<cplx>& a) {
  std::copy(a.begin(), a.end(), g.data());
}

TEST(HermitianSpareColumn, SolversNextToAnInaccessiblePage) {
  for (int n : {40, 101, 177}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<cplx> a = tridiagonal(n);
    std::vector<double> w(n), rwork(7 * n);
    std::vector<int> iwork(5 * n), ifail(n);
    const int lwork = 64 * n;
    std::vector<cplx> work(lwork), z(static_cast<std::size_t>(n) * n);

    guarded_matrix g(n);
    fill(g, a);
    ASSERT_EQ(sorvane::lapack::zheev('V', 'U', n, g.data(), n, w.data(), work.data(), lwork,
                                     rwork.data()),
              0);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], exact(n, k + 1), 1e-12);
    EXPECT_LT(residual(a, n, g.data(), w.data(), n), 1e-12);

    // Value range (0, 0.9].
    fill(g, a);
    int m = 0;
    ASSERT_EQ(sorvane::lapack::zheevx('V', 'V', 'U', n, g.data(), n, 0.0, 0.9, 1, n, 0.0, m,
                                      w.data(), z.data(), n, work.data(), lwork, rwork.data(),
                                      iwork.data(), ifail.data()),
              0);
    int below = 0;
    while (below < n && exact(n, below + 1) <= 0.9) ++below;
    EXPECT_EQ(m, below);
    for (int k = 0; k < m; ++k) EXPECT_NEAR(w[k], exact(n, k + 1), 1e-12);
    EXPECT_LT(residual(a, n, z.data(), w.data(), m), 1e-12);

    // A x = lambda B x with B = 2: half the spectrum; zhegvx for the lowest five.
    std::vector<cplx> b(static_cast<std::size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j) b[j + static_cast<std::size_t>(j) * n] = 2.0;
    fill(g, a);
    std::vector<cplx> bb = b;
    ASSERT_EQ(sorvane::lapack::zhegv(1, 'V', 'U', n, g.data(), n, bb.data(), n, w.data(),
                                     work.data(), lwork, rwork.data()),
              0);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], exact(n, k + 1) / 2.0, 1e-12);
    fill(g, a);
    bb = b;
    ASSERT_EQ(sorvane::lapack::zhegvx(1, 'V', 'I', 'U', n, g.data(), n, bb.data(), n, 0.0, 0.0, 1,
                                      5, 0.0, m, w.data(), z.data(), n, work.data(), lwork,
                                      rwork.data(), iwork.data(), ifail.data()),
              0);
    ASSERT_EQ(m, 5);
    for (int k = 0; k < m; ++k) EXPECT_NEAR(w[k], exact(n, k + 1) / 2.0, 1e-12);
  }
}

}  // namespace
