/*
 * Solves one linear system per band by preconditioned conjugate gradients, dropping each band once
 * it has converged. An iteration preconditions the residuals, tests them, builds new search
 * directions, applies the operator to the active bands as one block and steps along the
 * directions. Some arrays switch between a packed index over active bands and the band's own
 * index, so the loops must skip the same bands in the same order.
 */
#include "response/cgsolve_all.hpp"

#include <cblas.h>

#include <cmath>
#include <vector>

#include "numeric/gvect.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Re <x|y> over rows rows (the whole column); the full-sphere form with gamma_only.
double dot(long rows, const cplx* x, const cplx* y) {
  // Complex columns are read as pairs of reals, whose plain product is the real part: 1+2i with
  // 3+4i gives 3 + 8 = 11.
  const double* a = reinterpret_cast<const double*>(x);
  const double* b = reinterpret_cast<const double*>(y);
  const double s = cblas_ddot(static_cast<int>(2 * rows), a, 1, b, 1);
  if (!control_flags::gamma_only) return s;
  double r = 2.0 * s;
  // This process holds G = 0 as its first coefficient, which the doubling counted twice. Only the
  // real parts are taken off, so that coefficient is expected to be real.
  if (gvect::first_nonzero_g == 2) r -= a[0] * b[0];
  return r;
}

}  // namespace

void cgsolve_all(const lr_operator& ch_psi, const lr_preconditioner& cg_psi_op,
                 fview<const double, 1> e, fview<const cplx, 2> rhs, fview<cplx, 2> dpsi,
                 fview<const double, 2> h_diag, int ld, int n, double ethr, int ik, int& kter,
                 bool& conv_root, double& anorm, int nbnd, int npol) {
  kter = 0;
  conv_root = true;
  // anorm is left untouched on this path.
  if (nbnd <= 0) return;
  start_clock("cgsolve");
  const long rows = long(ld) * npol;
  const int maxter = 200;
  farray<cplx, 2> g(rows, nbnd), t(rows, nbnd), h(rows, nbnd), hold(rows, nbnd);
  std::vector<double> rho(nbnd), rhoold(nbnd), eu(nbnd), a(nbnd), c(nbnd);
  std::vector<int> conv(nbnd, 0);
  double kter_eff = 0.0;
  conv_root = false;
  const MPI_Comm comm = mp_bands::bgrp_comm;
  auto col = [rows](farray<cplx, 2>& m, int j) { return fview<cplx, 2>(&m(1, j), rows, 1); };
  auto dcol = [rows, &h_diag](int j) { return fview<const double, 2>(&h_diag(1, j), rows, 1); };

  for (int iter = 1; iter <= maxter; ++iter) {
    // g is A dpsi - rhs, formed once from the starting guess and afterwards only updated by the
    // steps.
    if (iter == 1) {
      ch_psi(n, dpsi, g.view(), e, ik, nbnd);
      for (int v = 1; v <= nbnd; ++v)
        for (int s = 0; s < npol; ++s)
          for (int i = 1; i <= n; ++i) g(i + s * ld, v) -= rhs(i + s * ld, v);
    }
    int lbnd = 0;
    for (int v = 1; v <= nbnd; ++v) {
      if (conv[v - 1]) continue;
      ++lbnd;
      std::copy(&g(1, v), &g(1, v) + rows, &h(1, v));
      cg_psi_op(ld, n, 1, col(h, v), dcol(v));
      rho[lbnd - 1] = dot(rows, &h(1, v), &g(1, v));
    }
    // With 4 bands, iterations with 4, 2 and 1 active add 1 + 0.5 + 0.25 = 1.75, returned as 1.
    kter_eff += double(lbnd) / double(nbnd);
    if (comm != MPI_COMM_NULL) mp::mp_sum(std::span<double>(rho.data(), lbnd), comm);
    // Spreads the packed values back to their bands, from the top down so that none is overwritten
    // before it is read. With bands 1 and 3 active, rho[2] takes rho[1] first and rho[0] stays.
    for (int v = nbnd; v >= 1; --v) {
      if (conv[v - 1]) continue;
      rho[v - 1] = rho[lbnd - 1];
      --lbnd;
      anorm = std::sqrt(rho[v - 1]);
      if (anorm < ethr) conv[v - 1] = 1;
    }
    conv_root = true;
    for (int v = 0; v < nbnd; ++v) conv_root = conv_root && conv[v] == 1;
    if (conv_root) break;

    lbnd = 0;
    for (int v = 1; v <= nbnd; ++v) {
      if (conv[v - 1]) continue;
      ++lbnd;
      cplx* hv = &h(1, v);
      for (long i = 0; i < rows; ++i) hv[i] = -hv[i];
      if (iter > 1) {
        const double dcgamma = rho[v - 1] / rhoold[v - 1];
        const cplx* ho = &hold(1, v);
        for (long i = 0; i < rows; ++i) hv[i] += dcgamma * ho[i];
      }
      // The packed column is never beyond v, so the old directions of later bands are still intact
      // when their turn comes.
      std::copy(hv, hv + rows, &hold(1, lbnd));
      eu[lbnd - 1] = e(v);
    }
    ch_psi(n, hold.columns(1, lbnd), t.columns(1, lbnd), fview<const double, 1>(eu.data(), lbnd),
           ik, lbnd);

    lbnd = 0;
    for (int v = 1; v <= nbnd; ++v) {
      if (conv[v - 1]) continue;
      ++lbnd;
      a[lbnd - 1] = dot(rows, &h(1, v), &g(1, v));
      c[lbnd - 1] = dot(rows, &h(1, v), &t(1, lbnd));
    }
    if (comm != MPI_COMM_NULL) {
      mp::mp_sum(std::span<double>(a.data(), lbnd), comm);
      mp::mp_sum(std::span<double>(c.data(), lbnd), comm);
    }
    lbnd = 0;
    for (int v = 1; v <= nbnd; ++v) {
      if (conv[v - 1]) continue;
      ++lbnd;
      // The step that minimizes along h, from slope a and curvature c.
      const double dclambda = -a[lbnd - 1] / c[lbnd - 1];
      cplx* x = &dpsi(1, v);
      cplx* gv = &g(1, v);
      const cplx* hv = &h(1, v);
      const cplx* tv = &t(1, lbnd);
      for (long i = 0; i < rows; ++i) {
        x[i] += dclambda * hv[i];
        gv[i] += dclambda * tv[i];
      }
      // Puts the direction back under the band's own column, replacing the packed copy, for the
      // next iteration's update.
      std::copy(hv, hv + rows, &hold(1, v));
      rhoold[v - 1] = rho[v - 1];
    }
  }
  kter = static_cast<int>(kter_eff);
  stop_clock("cgsolve");
}

// Only the n active rows of each spinor component are scaled; the second component starts ld rows
// below the first.
void cg_psi(int ld, int n, int m, fview<cplx, 2> x, fview<const double, 2> h_diag) {
  const int npol = noncollin_module::noncolin ? 2 : 1;
  for (int j = 1; j <= m; ++j)
    for (int s = 0; s < npol; ++s)
      for (int i = 1; i <= n; ++i) x(i + s * ld, j) *= h_diag(i + s * ld, j);
}

}  // namespace sorvane
