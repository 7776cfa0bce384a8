/*
 * Computes scalar products and column scalings for vectors stored on half of the G sphere. Both
 * routines pass their arrays through check_sizes before touching elements; pw_dot then works
 * locally and sums over the pool on request.
 */
#include "numeric/gamma_vectors.hpp"

#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;

void check_sizes(const char* routine, int n, int m, long rows, long cols) {
  if (n < 0 || m < 0) errore(routine, "negative number of rows or columns", 1);
  // With m = 0 the extents are not examined, so empty views pass.
  if (m > 0 && (rows < n || cols < m)) errore(routine, "arrays smaller than n x m", 1);
}
}  // namespace

void pw_dot(char sum_over_nodes, int n, int m, fview<const cplx, 2> a, fview<const cplx, 2> b,
            fview<double, 1> c) {
  check_sizes("pw_dot", n, m, a.extent(1), a.extent(2));
  check_sizes("pw_dot", n, m, b.extent(1), b.extent(2));
  if (m > 0 && c.extent(1) < m) errore("pw_dot", "result array shorter than m", 1);
  const bool g0_here = gvect::first_nonzero_g == 2 && n > 0;
  for (int i = 1; i <= m; ++i) {
    const cplx* pa = &a(1, i);
    const cplx* pb = &b(1, i);
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += pa[j].real() * pb[j].real() + pa[j].imag() * pb[j].imag();
    s *= 2.0;
    // Doubling counts the G = 0 term twice, so one copy is removed. For a = b = (3, 1+2i), s goes
    // from 14 to 28 and then 19, which is 9 + 2 * 5.
    if (g0_here) s -= pa[0].real() * pb[0].real();
    c(i) = s;
  }
  if (sum_over_nodes == 'Y' || sum_over_nodes == 'y') {
    if (m > 0)
      mp::mp_sum(fview<double, 1>(c.data(), m), mp_pools::pool_comm);
    else {
      // A collective call with no data: every process of the pool takes part.
      double none = 0.0;
      mp::mp_sum(none, mp_pools::pool_comm);
    }
  }
}

void zvscal(int n, int m, fview<const double, 1> v, fview<const cplx, 2> zin, fview<cplx, 2> zout) {
  check_sizes("zvscal", n, m, zin.extent(1), zin.extent(2));
  check_sizes("zvscal", n, m, zout.extent(1), zout.extent(2));
  if (m > 0 && v.extent(1) < n) errore("zvscal", "factor array shorter than n", 1);
  // Each element is read and written at the same index, which is why zout may be zin.
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) zout(j, i) = v(j) * zin(j, i);
}

}  // namespace sorvane
