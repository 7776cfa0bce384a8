// The dense subspace eigensolvers on matrices whose storage ends exactly at an unreadable page,
// as the exactly sized subspace matrices of the band solvers may (next to the guard page of a
// thread stack): no read beyond the arrays, and the analytic eigenvalues.
//
// H is the tridiagonal matrix 2 on the diagonal, -exp(i theta) beside it (real: -1), of
// eigenvalues 2 - 2 cos(k pi / (n + 1)); the generalized problem D H D x = e D^2 x with a
// positive diagonal D has the same eigenvalues.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <type_traits>
#include <vector>

#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "tests/groundstate/subspace_model.hpp"

using namespace sorvane;
using model::cplx;

namespace {

// count elements of T ending exactly where an inaccessible page begins.
template <class T>
class page_end_array {
 public:
  explicit page_end_array(std::size_t count) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = count * sizeof(T);
    total_ = (bytes + page - 1) / page * page + page;
    void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + total_ - page, page, PROT_NONE) != 0) throw std::bad_alloc();
    data_ = reinterpret_cast<T*>(base_ + total_ - page - bytes);
    for (std::size_t k = 0; k < count; ++k) data_[k] = T(0);
  }
  page_end_array(const page_end_array&) = delete;
  page_end_array& operator=(const page_end_array&) = delete;
  ~page_end_array() { munmap(base_, total_); }
  T* data() { return data_; }
  T& operator()(int i, int j, int ld) {
    return data_[(i - 1) + static_cast<std::size_t>(j - 1) * ld];
  }

 private:
  char* base_ = nullptr;
  std::size_t total_ = 0;
  T* data_ = nullptr;
};

template <class T>
T coupling() {
  if constexpr (std::is_same_v<T, cplx>)
    return -std::polar(1.0, 0.7);
  else
    return -1.0;
}
template <class T>
T conj_of(T x) {
  if constexpr (std::is_same_v<T, cplx>)
    return std::conj(x);
  else
    return x;
}

double exact(int k, int n) { return 2.0 - 2.0 * std::cos(k * std::numbers::pi / (n + 1)); }

// D H D and D^2, D(i) = 1 + 0.3 i / n, with leading dimension ld = n.
template <class T>
void fill(int n, page_end_array<T>& h, page_end_array<T>& s) {
  auto d = [n](int i) { return 1.0 + 0.3 * i / n; };
  const T c = coupling<T>();
  for (int i = 1; i <= n; ++i) {
    h(i, i, n) = 2.0 * d(i) * d(i);
    s(i, i, n) = d(i) * d(i);
    if (i < n) {
      h(i, i + 1, n) = c * d(i) * d(i + 1);
      h(i + 1, i, n) = conj_of(c) * d(i) * d(i + 1);
    }
  }
}

template <class T>
void generalized(int n, int m) {
  model::band_group_of_world();
  page_end_array<T> h(static_cast<std::size_t>(n) * n), s(static_cast<std::size_t>(n) * n),
      v(static_cast<std::size_t>(n) * n);
  page_end_array<double> e(n);
  fill(n, h, s);
  if constexpr (std::is_same_v<T, cplx>)
    cdiaghg(n, m, h.data(), s.data(), n, e.data(), v.data());
  else
    rdiaghg(n, m, h.data(), s.data(), n, e.data(), v.data());
  double worst = 0.0, norm_error = 0.0;
  for (int k = 1; k <= m; ++k) {
    worst = std::max(worst, std::abs(e.data()[k - 1] - exact(k, n)));
    // S-normalized eigenvectors.
    double vsv = 0.0;
    for (int i = 1; i <= n; ++i) vsv += std::norm(v(i, k, n)) * std::real(s(i, i, n));
    norm_error = std::max(norm_error, std::abs(vsv - 1.0));
  }
  EXPECT_LT(worst, 1.0e-11) << "n = " << n << ", m = " << m;
  EXPECT_LT(norm_error, 1.0e-10) << "n = " << n << ", m = " << m;
  // h and s come back as given.
  EXPECT_EQ(h(1, 2, n), coupling<T>() * (1.0 + 0.3 / n) * (1.0 + 0.6 / n));
  EXPECT_DOUBLE_EQ(std::real(s(n, n, n)), 1.3 * 1.3);
}

// Orders past the blocked reduction threshold, among them the 250 and 251 of a complete
// plane-wave basis; all eigenpairs (m = n) and the lowest half.
constexpr int orders[] = {64, 250, 251};

}  // namespace

TEST(DenseSolversAtPageEnd, ComplexGeneralized) {
  for (int n : orders)
    for (int m : {n, n / 2}) generalized<cplx>(n, m);
}

TEST(DenseSolversAtPageEnd, RealGeneralized) {
  for (int n : orders)
    for (int m : {n, n / 2}) generalized<double>(n, m);
}

TEST(DenseSolversAtPageEnd, ComplexStandard) {
  model::band_group_of_world();
  for (int n : orders) {
    page_end_array<cplx> h(static_cast<std::size_t>(n) * n), s(static_cast<std::size_t>(n) * n),
        v(static_cast<std::size_t>(n) * n);
    page_end_array<double> e(n);
    for (int i = 1; i <= n; ++i) {
      h(i, i, n) = 2.0;
      if (i < n) {
        h(i, i + 1, n) = coupling<cplx>();
        h(i + 1, i, n) = std::conj(coupling<cplx>());
      }
    }
    cdiagh(n, h.data(), n, e.data(), v.data());
    double worst = 0.0;
    for (int k = 1; k <= n; ++k) worst = std::max(worst, std::abs(e.data()[k - 1] - exact(k, n)));
    EXPECT_LT(worst, 1.0e-11) << "n = " << n;
  }
}
