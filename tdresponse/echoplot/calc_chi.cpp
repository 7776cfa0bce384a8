#include "tdresponse/echoplot/calc_chi.hpp"

#include <lapacke.h>

#include <algorithm>

#include "runtime/error_handler.hpp"

namespace sorvane::echoplot {

chi_work::chi_work(int itermax)
    : a(std::max(itermax, 1)),
      b(std::max(itermax, 1)),
      c(std::max(itermax, 1)),
      r(std::max(itermax, 1)) {}

void calc_chi(double frequency, double broadening, const lanczos_chains& c, bool eels, chi_work& w,
              chi_tensor& chi) {
  const int n = c.itermax, np = c.n_ipol;
  const std::complex<double> z(frequency, broadening);
  const double sign = eels ? 1.0 : -1.0;
  for (auto& row : chi) row.fill({0.0, 0.0});
  for (int d = 1; d <= np; ++d) {
    // A chain of negative length is an order the tridiagonal solver refuses (its argument 1).
    if (n < 0) errore("calc_chi", "Unable to solve tridiagonal system", 1);
    // zgtsv overwrites the three diagonals with its factorization: rebuilt for each chain.
    std::fill(w.a.begin(), w.a.begin() + n, z);
    for (int k = 1; k < n; ++k) {
      w.b[k - 1] = -c.beta_store(d, k);
      w.c[k - 1] = -c.gamma_store(d, k);
    }
    std::fill(w.r.begin(), w.r.begin() + n, std::complex<double>(0.0, 0.0));
    if (n > 0) w.r[0] = 1.0;
    if (n > 0) {
      const lapack_int info = LAPACKE_zgtsv_work(
          LAPACK_COL_MAJOR, n, 1, reinterpret_cast<lapack_complex_double*>(w.b.data()),
          reinterpret_cast<lapack_complex_double*>(w.a.data()),
          reinterpret_cast<lapack_complex_double*>(w.c.data()),
          reinterpret_cast<lapack_complex_double*>(w.r.data()), n);
      if (info != 0) errore("calc_chi", "Unable to solve tridiagonal system", 1);
    }
    const double f = sign * 2.0 * c.spin_factor * c.norm0(d);
    for (int j = 1; j <= np; ++j) {
      // zeta(d, j, :) runs with stride n_ipol^2 through the store. A plain sum: the library's
      // strided zdotc reads one element past the end of both vectors, which crashes when the
      // store ends at the end of a mapped page.
      std::complex<double> dot(0.0, 0.0);
      for (int k = 1; k <= n; ++k) dot += std::conj(c.zeta_store(d, j, k)) * w.r[k - 1];
      chi[d - 1][j - 1] = f * dot;
    }
  }
}

}  // namespace sorvane::echoplot
