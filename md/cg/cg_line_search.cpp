/*
 * Supplies the line-search fit and the dense matrix steps that work on per-spin matrices stored in
 * cyclic rows. rotate and calcmt both start from gather_cyclic, which rebuilds the whole matrix of
 * a spin on every process of the band group, and then compute locally. Because that gather is a
 * collective sum, all processes of the group must go through the spins in the same order.
 */
#include "md/cg/cg_line_search.hpp"

#include <cblas.h>

#include <algorithm>
#include <vector>

#include "linalg/dspev_module.hpp"
#include "linalg/transto.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/electrons_base.hpp"

namespace sorvane::cg_sub {

namespace eb = electrons_base;

// The curvature a follows from E(step) = e1, so step must not be zero. With e0 = 5, slope = -4,
// step = 2 and e1 = 5, a = (5 + 8 - 5) / 4 = 2, the minimum is at 4 / 4 = 1 and the estimate is 2
// - 4 + 5 = 3. A positive slope with a > 0 puts the minimum at a negative step.
void minparabola(double e0, double slope, double e1, double step, double& step_min,
                 double& estimate) {
  const double a = (e1 - slope * step - e0) / (step * step);
  if (a > 0.0) {
    step_min = -slope / (2.0 * a);
    estimate = a * step_min * step_min + slope * step_min + e0;
  } else if (e1 < e0) {
    // No minimum along the line (a straight line included): keep the lower trial point.
    step_min = step;
    estimate = e1;
  } else {
    // The estimate here is read off the fitted curve at half the step; no energy was computed
    // there.
    step_min = 0.5 * step;
    estimate = a * step_min * step_min + slope * step_min + e0;
  }
}

std::vector<double> gather_cyclic(fview<const double, 3> m, int s, const la_descriptor& d, int n) {
  std::vector<double> full(static_cast<std::size_t>(n) * std::max(n, 1), 0.0);
  if (n < 1) return full;
  if (d.active > 0) {
    const int np = d.grid_rows * d.grid_cols, me = d.grid_rank;
    for (int i = 1; i <= d.nrl; ++i) {
      // Local row i to global row: with np = 4 and me = 1, i = 3 gives 2 * 4 + 1 + 1 = 10.
      const int g = (i - 1) * np + me + 1;
      for (int j = 1; j <= n; ++j) full[(g - 1) + static_cast<std::size_t>(j - 1) * n] = m(i, j, s);
    }
  }
  // A row is filled by its owner alone and is zero elsewhere, so the sum assembles the matrix.
  // Processes outside the grid add zeros but must still take part.
  mp::mp_sum(full, mp_bands::bgrp_comm);
  return full;
}

void rotate(int /*nrlx_max*/, fview<const double, 3> z0t, fview<const std::complex<double>, 2> c,
            fview<const double, 2> bec, fview<std::complex<double>, 2> cdiag,
            fview<double, 2> becdiag, std::span<const la_descriptor> descla) {
  start_clock("rotate");
  const int ngw = static_cast<int>(c.extent(1));
  const int nkb = static_cast<int>(bec.extent(1));
  for (int s = 1; s <= eb::nspin; ++s) {
    const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
    if (n < 1) continue;
    // Gathered before the ngw test, since a process without plane waves still has to join the sum.
    const std::vector<double> z = gather_cyclic(z0t, s, descla[s - 1], n);
    // z is real, so a complex column can be treated as 2 * ngw real rows in one real product.
    if (ngw > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, n, n, 1.0,
                  reinterpret_cast<const double*>(&c(1, f0)), 2 * ngw, z.data(), n, 0.0,
                  reinterpret_cast<double*>(&cdiag(1, f0)), 2 * static_cast<int>(cdiag.extent(1)));
    // If bec lacks the last column of this spin, f0 + n - 1, the product is skipped and becdiag
    // keeps its contents there.
    if (nkb > 0 && bec.extent(2) >= f0 + n - 1)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nkb, n, n, 1.0, &bec(1, f0), nkb,
                  z.data(), n, 0.0, &becdiag(1, f0), static_cast<int>(becdiag.extent(1)));
  }
  stop_clock("rotate");
}

void calcmt(int /*nrlx_max*/, fview<const double, 1> f, fview<const double, 3> z0t,
            fview<double, 3> fmat0, std::span<const la_descriptor> descla) {
  start_clock("calcmt");
  fmat0.fill(0.0);
  for (int s = 1; s <= eb::nspin; ++s) {
    const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
    if (n < 1) continue;
    const la_descriptor& d = descla[s - 1];
    const std::vector<double> z = gather_cyclic(z0t, s, d, n);
    // This test must follow the gather, which inactive processes also have to enter.
    if (d.active <= 0) continue;
    const int np = d.grid_rows * d.grid_cols, me = d.grid_rank;
    for (int i = 1; i <= d.nrl; ++i) {
      const int g = (i - 1) * np + me + 1;
      for (int j = 1; j <= n; ++j) {
        double v = 0.0;
        for (int l = 1; l <= n; ++l)
          v += z[(g - 1) + static_cast<std::size_t>(l - 1) * n] * f(f0 + l - 1) *
               z[(j - 1) + static_cast<std::size_t>(l - 1) * n];
        fmat0(i, j, s) = v;
      }
    }
  }
  stop_clock("calcmt");
}

void para_dgemm(char transa, char transb, int m, int n, int k, double alpha, const double* a,
                int lda, const double* b, int ldb, double beta, double* c, int ldc, MPI_Comm comm) {
  if (m == 0 || n == 0) return;
  // With beta = 1 and no product to add, C would not change. The test skips a collective call, so
  // all processes must pass the same sizes and scalars.
  if (!((alpha != 0.0 && k != 0) || beta != 1.0)) return;
  parallel_toolkit::rep_matmul_drv(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,
                                   comm);
}

void ddiag(int lda, int n, const double* a, double* w, double* z, int ldz) {
  if (n < 1) return;
  // The upper triangle column by column: (1,1), (1,2), (2,2), (1,3), ...
  std::vector<double> ap(static_cast<std::size_t>(n) * (n + 1) / 2);
  std::size_t k = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) ap[k++] = a[i + static_cast<std::size_t>(j) * lda];
  // The driver destroys its packed input, which is why a is copied. Zero-based element (i, j) sits
  // at i + j (j + 1) / 2, so (1, 2) is at 4.
  dspev_module::dspev_drv('V', 'U', n, ap.data(), w, z, ldz);
}

}  // namespace sorvane::cg_sub
