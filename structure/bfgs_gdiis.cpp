// GDIIS direction of the BFGS optimizer: the affine combination of the quasi-Newton corrections
// of the last points with the smallest norm, and the step towards the extrapolated point.
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <vector>

#include "runtime/error_handler.hpp"
#include "structure/bfgs_module.hpp"

namespace sorvane::bfgs_module {

void gdiis_step() {
  const int N = static_cast<int>(pos.size());
  ++gdiis_iter;
  const int k = std::min(gdiis_iter, bfgs_ndim);

  // Newest point in column 1; the history is shifted even when k restarts after a reset.
  for (int i = bfgs_ndim - 1; i >= 1; --i)
    for (int r = 1; r <= N; ++r) {
      pos_old(r, i + 1) = pos_old(r, i);
      grad_old(r, i + 1) = grad_old(r, i);
    }
  for (int r = 1; r <= N; ++r) {
    pos_old(r, 1) = pos(r);
    grad_old(r, 1) = grad(r);
  }

  // Column i of R: quasi-Newton correction of stored point i; B = R^T R bordered by ones.
  farray<double, 2> res(N, k), b(k + 1, k + 1);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, N, k, N, 1.0, inv_hess.data(), N,
              grad_old.data(), N, 0.0, res.data(), N);
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, k, k, N, 1.0, res.data(), N, res.data(), N,
              0.0, b.data(), k + 1);
  for (int j = 1; j <= k; ++j) b(k + 1, j) = b(j, k + 1) = 1.0;
  b(k + 1, k + 1) = 0.0;

  std::vector<lapack_int> ipiv(k + 1);
  std::vector<double> work(k + 1);
  lapack_int info = LAPACKE_dsytrf_work(LAPACK_COL_MAJOR, 'U', k + 1, b.data(), k + 1, ipiv.data(),
                                        work.data(), 1);
  if (info > 0) errore("gdiis_step", "error in Bunch-Kaufman inversion", static_cast<int>(info));
  info =
      LAPACKE_dsytri_work(LAPACK_COL_MAJOR, 'U', k + 1, b.data(), k + 1, ipiv.data(), work.data());
  if (info > 0) errore("gdiis_step", "error in Bunch-Kaufman inversion", static_cast<int>(info));
  for (int j = 1; j <= k + 1; ++j)
    for (int i = j + 1; i <= k + 1; ++i) b(i, j) = b(j, i);

  // Coefficients c_i = B^-1(k+1, i), which sum to 1.
  for (int r = 1; r <= N; ++r) {
    double best = 0.0, correction = 0.0;
    for (int i = 1; i <= k; ++i) {
      best += b(k + 1, i) * pos_old(r, i);
      correction += b(k + 1, i) * res(r, i);
    }
    pos_best(r) = best;
    step(r) = -correction + best - pos(r);
  }

  double slope = 0.0;
  for (int r = 1; r <= N; ++r) slope += grad(r) * step(r);
  if (slope > 0.0) {
    for (int r = 1; r <= N; ++r) {
      double s = 0.0;
      for (int c = 1; c <= N; ++c) s += inv_hess(r, c) * grad(c);
      step(r) = -s;
    }
    gdiis_iter = 0;
  }
}

}  // namespace sorvane::bfgs_module
