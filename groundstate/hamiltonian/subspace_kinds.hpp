// The two coefficient layouts of the iterative band solvers, as used inside them.
//
// kpoint_kind: complex coefficients of a general k point; products run over kdim rows (npw
// with one spinor component, all npwx*npol rows with two), columns kdmx apart.
// gamma_kind: the half sphere of the Gamma point seen as 2*npwx reals per column, 2*npw of them
// active; scalar products are doubled and the G = 0 term (row 1 on the process with gfirst = 2)
// counted once. The subspace matrices are then real.
#pragma once

#include <cblas.h>

#include <algorithm>
#include <complex>

#include "groundstate/hamiltonian/cdiaghg.hpp"

namespace sorvane::subspace {

using cplx = std::complex<double>;

struct kpoint_kind {
  using scalar = cplx;
  int npw = 0, npwx = 0, npol = 1;
  int kdim = 0, kdmx = 0;
  kpoint_kind(int npw_, int npwx_, int npol_)
      : npw(npw_),
        npwx(npwx_),
        npol(npol_),
        kdim(npol_ == 1 ? npw_ : npwx_ * npol_),
        kdmx(npwx_ * npol_) {}
  int ld() const { return std::max(kdmx, 1); }
  // Entries of a column that carry coefficients.
  int nact() const { return npol == 1 ? npw : kdmx; }
  // c(1..m, 1..n) = a(:, 1..m)^H b(:, 1..n).
  void overlap(int m, int n, const cplx* a, const cplx* b, cplx* c, int ldc) const {
    if (m <= 0 || n <= 0) return;
    const cplx one = 1.0, zero = 0.0;
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, m, n, kdim, &one, a, ld(), b, ld(),
                &zero, c, ldc);
  }
  // y(:, 1..n) = x(:, 1..k) v(1..k, 1..n) + beta y(:, 1..n) on the kdim rows.
  void rotate(int n, int k, const cplx* x, const cplx* v, int ldv, double beta, cplx* y) const {
    if (n <= 0) return;
    const cplx one = 1.0, b = beta;
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, kdim, n, k, &one, x, ld(), v,
                std::max(ldv, 1), &b, y, ld());
  }
  // Squared Euclidean norm of a column: the npw rows of each spinor block.
  double norm2(const cplx* col) const {
    double s = cblas_ddot(2 * npw, reinterpret_cast<const double*>(col), 1,
                          reinterpret_cast<const double*>(col), 1);
    if (npol == 2)
      s += cblas_ddot(2 * npw, reinterpret_cast<const double*>(col + npwx), 1,
                      reinterpret_cast<const double*>(col + npwx), 1);
    return s;
  }
  // Re <a|b> over kdim rows.
  double dot(const cplx* a, const cplx* b) const {
    return cblas_ddot(2 * kdim, reinterpret_cast<const double*>(a), 1,
                      reinterpret_cast<const double*>(b), 1);
  }
  // c(1..m) = psi(:, 1..m)^H x.
  void project(int m, const cplx* psi, const cplx* x, cplx* c) const {
    if (m <= 0) return;
    const cplx one = 1.0, zero = 0.0;
    cblas_zgemv(CblasColMajor, CblasConjTrans, kdim, m, &one, psi, ld(), x, 1, &zero, c, 1);
  }
  // x -= psi(:, 1..m) c(1..m) on all rows.
  void subtract(int m, const cplx* psi, const cplx* c, cplx* x) const {
    if (m <= 0) return;
    const cplx minus = -1.0, one = 1.0;
    cblas_zgemv(CblasColMajor, CblasNoTrans, kdmx, m, &minus, psi, ld(), c, 1, &one, x, 1);
  }
  void fix_g0(cplx*) const {}
  static double modulus2(cplx c) { return std::norm(c); }
};

struct gamma_kind {
  using scalar = double;
  int npw = 0, npwx = 0, gfirst = 1;
  int kdmx = 0;  // complex rows of a column
  gamma_kind(int npw_, int npwx_, int gfirst_)
      : npw(npw_), npwx(npwx_), gfirst(gfirst_), kdmx(npwx_) {}
  int ld2() const { return std::max(2 * npwx, 1); }
  int nact() const { return npw; }
  static const double* re(const cplx* p) { return reinterpret_cast<const double*>(p); }
  static double* re(cplx* p) { return reinterpret_cast<double*>(p); }
  void overlap(int m, int n, const cplx* a, const cplx* b, double* c, int ldc) const {
    if (m <= 0 || n <= 0) return;
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, n, 2 * npw, 2.0, re(a), ld2(), re(b),
                ld2(), 0.0, c, ldc);
    if (gfirst == 2) cblas_dger(CblasColMajor, m, n, -1.0, re(a), ld2(), re(b), ld2(), c, ldc);
  }
  void rotate(int n, int k, const cplx* x, const double* v, int ldv, double beta, cplx* y) const {
    if (n <= 0) return;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, n, k, 1.0, re(x), ld2(), v,
                std::max(ldv, 1), beta, re(y), ld2());
  }
  double norm2(const cplx* col) const {
    double s = 2.0 * cblas_ddot(2 * npw, re(col), 1, re(col), 1);
    if (gfirst == 2) s -= col[0].real() * col[0].real() - col[0].imag() * col[0].imag();
    return s;
  }
  double dot(const cplx* a, const cplx* b) const {
    double s = 2.0 * cblas_ddot(2 * npw, re(a), 1, re(b), 1);
    if (gfirst == 2) s -= (a[0] * b[0]).real();
    return s;
  }
  void project(int m, const cplx* psi, const cplx* x, double* c) const {
    if (m <= 0) return;
    cblas_dgemv(CblasColMajor, CblasTrans, 2 * npw, m, 2.0, re(psi), ld2(), re(x), 1, 0.0, c, 1);
    if (gfirst == 2)
      for (int j = 0; j < m; ++j) c[j] -= (psi[static_cast<std::size_t>(j) * npwx] * x[0]).real();
  }
  void subtract(int m, const cplx* psi, const double* c, cplx* x) const {
    if (m <= 0) return;
    cblas_dgemv(CblasColMajor, CblasNoTrans, 2 * npwx, m, -1.0, re(psi), ld2(), c, 1, 1.0, re(x),
                1);
  }
  void fix_g0(cplx* col) const {
    if (gfirst == 2) col[0].imag(0.0);
  }
  static double modulus2(double c) { return c * c; }
};

// The dense solvers of each scalar type.
inline void diaghg(int n, int m, cplx* h, cplx* s, int ldh, double* e, cplx* v) {
  cdiaghg(n, m, h, s, ldh, e, v);
}
inline void diaghg(int n, int m, double* h, double* s, int ldh, double* e, double* v) {
  rdiaghg(n, m, h, s, ldh, e, v);
}
inline void pdiaghg(int n, const cplx* h, const cplx* s, int ldh, double* e, cplx* v,
                    const la_descriptor& desc) {
  pcdiaghg(n, h, s, ldh, e, v, desc);
}
inline void pdiaghg(int n, const double* h, const double* s, int ldh, double* e, double* v,
                    const la_descriptor& desc) {
  prdiaghg(n, h, s, ldh, e, v, desc);
}

inline double real_part(cplx x) { return x.real(); }
inline double real_part(double x) { return x; }
inline cplx conj_of(cplx x) { return std::conj(x); }
inline double conj_of(double x) { return x; }

}  // namespace sorvane::subspace
