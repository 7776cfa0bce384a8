/*
 * Computes scalar products, overlap matrices and linear combinations of half-sphere vectors by
 * handing BLAS the complex arrays as real ones of twice the length. Apart from dot, which reduces
 * over its communicator, the results cover the local coefficients, so a caller must sum overlaps
 * before passing them on as combination coefficients.
 */
#include "gw/kernels/gamma_vectors.hpp"

#include <cblas.h>

#include "runtime/mp.hpp"

namespace sorvane::gamma_vectors {

namespace {
const double* re(const cplx* p) { return reinterpret_cast<const double*>(p); }
double* re(cplx* p) { return reinterpret_cast<double*>(p); }
}  // namespace

double local_dot(int n, const cplx* a, const cplx* b, int gstart) {
  if (n < 1) return 0.0;
  double s = 2.0 * cblas_ddot(2 * n, re(a), 1, re(b), 1);
  // The doubled sum counted G = 0 twice. With a = b, first coefficient 3 and second 1 + 2i, 2 * (9
  // + 5) - 9 gives 19.
  if (gstart == 2) s -= a[0].real() * b[0].real() + a[0].imag() * b[0].imag();
  return s;
}

double dot(int n, const cplx* a, const cplx* b, int gstart, MPI_Comm comm) {
  double s = local_dot(n, a, b, gstart);
  mp::mp_sum(s, comm);
  return s;
}

void local_overlaps(int n, int ma, int nb, const cplx* a, int lda, const cplx* b, int ldb,
                    int gstart, double* c, int ldc) {
  if (ma < 1 || nb < 1) return;
  if (n < 1) {
    // A process without coefficients still delivers zeros, so c can enter a reduction as it is.
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < ma; ++i) c[i + static_cast<long>(j) * ldc] = 0.0;
    return;
  }
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ma, nb, 2 * n, 2.0, re(a), 2 * lda, re(b),
              2 * ldb, 0.0, c, ldc);
  if (gstart == 2)
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < ma; ++i) {
        const cplx ai = a[static_cast<long>(i) * lda], bj = b[static_cast<long>(j) * ldb];
        c[i + static_cast<long>(j) * ldc] -= ai.real() * bj.real() + ai.imag() * bj.imag();
      }
}

void subtract_combination(int n, int ne, int nx, const cplx* e, int lde, const double* c, int ldc,
                          cplx* x, int ldx) {
  if (n < 1 || ne < 1 || nx < 1) return;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, nx, ne, -1.0, re(e), 2 * lde, c,
              ldc, 1.0, re(x), 2 * ldx);
}

}  // namespace sorvane::gamma_vectors
