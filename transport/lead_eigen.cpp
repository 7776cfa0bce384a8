/*
 * Reduces a lead's pencil before solving it: compbs_2 copies both matrices with the inner unknowns
 * last, folds these into the outer block and passes the smaller pencil to gep_x. It then rebuilds
 * the inner components from each eigenvector and restores the caller's order. This holds only
 * while the inner rows of B are zero and the inner block of A can be inverted.
 */
#include "transport/lead_eigen.hpp"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "transport/cond_linalg.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_lead {

namespace {

lapack_complex_double* lc(cplx* p) { return reinterpret_cast<lapack_complex_double*>(p); }

// The permutation that moves block R in front of block I: position of unknown i after it.
std::vector<int> outer_first(int n2d, int nc, int ni) {
  // With n2d = 1, nc = 1 and ni = 2 the order is local 1-2, L 3, I 4-5, R 6, which gives to[4] =
  // 5, to[5] = 6 and to[6] = 4. Entry 0 is unused, so the indices stay one-based.
  const int dim = 2 * n2d + 2 * nc + ni;
  std::vector<int> to(dim + 1);
  for (int i = 1; i <= dim; ++i) to[i] = i;
  for (int i = 1; i <= ni; ++i) to[2 * n2d + nc + i] = 2 * n2d + 2 * nc + i;
  for (int i = 1; i <= nc; ++i) to[2 * n2d + nc + ni + i] = 2 * n2d + nc + i;
  return to;
}

}  // namespace

void gep_x(int n, cplx* a, cplx* b, cplx* eigen, cplx* veigen) {
  const double delgep = cond_state::delgep;
  // The same shift on both diagonals leaves an eigenvalue of exactly 1 in place and moves the
  // others slightly.
  for (int i = 0; i < n; ++i) {
    a[i + static_cast<std::size_t>(i) * n] += delgep;
    b[i + static_cast<std::size_t>(i) * n] += delgep;
  }
  std::vector<cplx> alpha(n), beta(n);
  std::vector<double> rwork(8 * static_cast<std::size_t>(n));
  const char jobvl = 'N', jobvr = 'V';
  const int ldvl = 1;
  cplx vl_dummy, query;
  // With lwork = -1 zggev only reports its preferred workspace in query; a and b are still intact
  // for the second call, which overwrites them.
  int lwork = -1, info = 0;
  LAPACK_zggev(&jobvl, &jobvr, &n, lc(a), &n, lc(b), &n, lc(alpha.data()), lc(beta.data()),
               lc(&vl_dummy), &ldvl, lc(veigen), &n, lc(&query), &lwork, rwork.data(), &info);
  if (info != 0) errore("gep_x", "error on zggev", std::abs(info));
  // The optimal size, never below LAPACK's minimum max(1, 2n).
  lwork = std::max({1, 2 * n, static_cast<int>(std::abs(query))});
  std::vector<cplx> work(lwork);
  LAPACK_zggev(&jobvl, &jobvr, &n, lc(a), &n, lc(b), &n, lc(alpha.data()), lc(beta.data()),
               lc(&vl_dummy), &ldvl, lc(veigen), &n, lc(work.data()), &lwork, rwork.data(), &info);
  if (info != 0) errore("gep_x", "error on zggev", std::abs(info));
  for (int i = 0; i < n; ++i) {
    const double aa = std::abs(alpha[i]), bb = std::abs(beta[i]);
    if (aa == 0.0 && bb == 0.0) errore("gep_x", "singular pencil: alpha = beta = 0", i + 1);
    // beta may be zero, or so small that the quotient overflows. Both cases end at infinite_lambda
    // with the phase of alpha, and aa is nonzero there because of the stop above.
    const cplx q = bb == 0.0 ? cplx(INFINITY, 0.0) : alpha[i] / beta[i];
    eigen[i] =
        std::isfinite(q.real()) && std::isfinite(q.imag()) ? q : infinite_lambda * alpha[i] / aa;
  }
}

void compbs_2(int nc, int no, int n2d, int nt, farray<cplx, 2>& a, farray<cplx, 2>& b,
              farray<cplx, 2>& x, cplx* kval) {
  start_clock("compbs_2");
  // nt must equal 2 * (n2d + nc), so that dim = nt + ni and the inner unknowns sit at nt + 1..dim.
  const int ni = no - 2 * nc, dim = 2 * n2d + no;
  const std::vector<int> to = outer_first(n2d, nc, ni);
  // The permuted matrices: outer unknowns (local, L, R) first, the inner ones last.
  farray<cplx, 2> pa(dim, dim), pb(dim, dim);
  for (int j = 1; j <= dim; ++j)
    for (int i = 1; i <= dim; ++i) {
      pa(to[i], to[j]) = a(i, j);
      pb(to[i], to[j]) = b(i, j);
    }
  cond_linalg::cmat auxa(nt, nt), auxb(nt, nt), v(nt, nt), inv, xi;
  if (ni > 0) {
    inv = cond_linalg::cmat(ni, ni);
    cond_linalg::cmat hmat(ni, ni);
    for (int j = 1; j <= ni; ++j) {
      inv(j, j) = 1.0;
      for (int i = 1; i <= ni; ++i) hmat(i, j) = pa(nt + i, nt + j);
    }
    cond_linalg::solve(ni, ni, hmat.data(), inv.data(), "compbs_2",
                       "problems with the linear system");
    xi = cond_linalg::cmat(ni, nt);
    for (int j = 1; j <= nt; ++j)
      for (int k = 1; k <= ni; ++k) {
        cplx s = 0.0;
        for (int l = 1; l <= ni; ++l) s += inv(k, l) * pa(nt + l, j);
        xi(k, j) = s;
      }
  }
  for (int j = 1; j <= nt; ++j)
    for (int i = 1; i <= nt; ++i) {
      cplx sa = pa(i, j), sb = pb(i, j);
      for (int l = 1; l <= ni; ++l) {
        // B is reduced with the same xi as A, because the inner rows give x_inner = -xi * x_outer
        // whatever lambda is.
        sa -= pa(i, nt + l) * xi(l, j);
        sb -= pb(i, nt + l) * xi(l, j);
      }
      auxa(i, j) = sa;
      auxb(i, j) = sb;
    }
  gep_x(nt, auxa.data(), auxb.data(), kval, v.data());
  x.fill(0.0);
  std::vector<cplx> y(ni), col(dim);
  for (int n = 1; n <= nt; ++n) {
    for (int i = 1; i <= nt; ++i) col[i - 1] = v(i, n);
    for (int l = 1; l <= ni; ++l) {
      cplx s = 0.0;
      for (int j = 1; j <= nt; ++j) s += pa(nt + l, j) * v(j, n);
      y[l - 1] = s;
    }
    for (int k = 1; k <= ni; ++k) {
      cplx s = 0.0;
      for (int l = 1; l <= ni; ++l) s += inv(k, l) * y[l - 1];
      col[nt + k - 1] = -s;
    }
    // Reading through to undoes the reordering, so x has the caller's row order.
    for (int i = 1; i <= dim; ++i) x(i, n) = col[to[i] - 1];
  }
  stop_clock("compbs_2");
}

}  // namespace sorvane::cond_lead
