#include "transport/cond_linalg.hpp"

#include <lapack.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "linalg/lapack_aux.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::cond_linalg {

namespace {
lapack_complex_double* lc(cplx* p) { return reinterpret_cast<lapack_complex_double*>(p); }
}  // namespace

void hev_ab(int n, cplx* a, int lda, double* e, cplx* z, double vl, double vu, int& m) {
  if (n <= 0) {
    m = 0;
    return;
  }
  const bool all = m == -1;
  const char jobz = 'V', range = all ? 'A' : 'V', uplo = 'U';
  const int il = 1, iu = n, ldz = n;
  const double abstol = 0.0;
  // Workspace above LAPACK's minima: lwork >= 2n, lrwork = 7n, liwork = 5n, ifail n. With this
  // lwork the reduction keeps its panel (n x (lwork/n - 1)) at the very end of work, and the
  // installed OpenBLAS matrix-vector kernel reads up to one column (n - 1 values) past the panel's
  // last column: work holds one spare column beyond the lwork the solver is told.
  const int lwork = 16 * n;
  std::vector<cplx> work(static_cast<std::size_t>(lwork) + static_cast<std::size_t>(n));
  std::vector<double> rwork(7 * static_cast<std::size_t>(n));
  std::vector<int> iwork(5 * static_cast<std::size_t>(n)), ifail(n);
  int info = 0, found = 0;
  info = lapack::zheevx(jobz, range, uplo, n, a, lda, vl, vu, il, iu, abstol, found, e, z, ldz,
                        work.data(), lwork, rwork.data(), iwork.data(), ifail.data());
  errore("hev_ab", "info =/= 0", std::abs(info));
  m = found;
}

void solve(int n, int nrhs, cplx* a, cplx* b, std::string_view who, std::string_view message) {
  if (n <= 0 || nrhs <= 0) return;
  std::vector<int> ipiv(n);
  int info = 0;
  LAPACK_zgesv(&n, &nrhs, lc(a), &n, ipiv.data(), lc(b), &n, &info);
  if (info != 0) errore(who, std::string(message), std::abs(info));
}

}  // namespace sorvane::cond_linalg
