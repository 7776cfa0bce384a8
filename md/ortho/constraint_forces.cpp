/*
 * Adds the ionic forces that come from the orthonormality constraints, and moves the matrices
 * involved between distributed and full form. A la_descriptor tells which rows and columns of a
 * matrix a process holds. The collect routines zero the full matrix, copy in the local part and
 * sum over the band group, so the whole group must call them, inactive processes too. The
 * distribute routines only copy out of a full matrix that each process already has. The rest are a
 * printed overlap check, the projector table and the periodic wrapping of a vector.
 */
#include "md/ortho/constraint_forces.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "md/electrons/nonlocal_projections.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

namespace eb = electrons_base;
using cplx = cplx_cf;

// Entries of uspp::qq up to this magnitude are left out of the forces; dotcsc_x uses them all.
constexpr double qq_small = 9.999999747378752e-06;

// Sums in place, and does nothing for an empty array or a null communicator. The count is narrowed
// to int, so n must fit in one.
void sum_over(double* x, std::size_t n, MPI_Comm comm) {
  if (n > 0 && comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, int(n), MPI_DOUBLE, MPI_SUM, comm);
}

}  // namespace

// For each direction and atom the force is 2 * sum over i, j of lambda(i, j) * becdr(p, i) * qq(p,
// q) * bec(q, j), also summed over the projectors p and q. Each process handles its own block of
// lambda, then the parts are added up.
void nlfl_bgrp_x(fview<const double, 2> bec_bgrp, fview<const double, 3> becdr_bgrp,
                 fview<const double, 3> lambda, std::span<const la_descriptor> descla,
                 fview<double, 2> fion) {
  start_clock("nlfl");
  const int nspin = eb::nspin, nat = ions_base::nat, nkb = int(bec_bgrp.extent(1));
  const int nhm = std::max(uspp_param::nh_max, 1);
  // One block size for all spins, so that the same buffers and leading dimensions serve each of
  // them.
  int B = 1;
  for (int s = 0; s < nspin; ++s) B = std::max(B, descla[std::size_t(s)].nrcx);
  farray<double, 2> fion_tmp(3, std::max(nat, 1));
  farray<double, 3> bec(nkb, B, nspin);
  farray<double, 4> becdr(nkb, B, nspin, 3);
  for (int s = 1; s <= nspin; ++s) {
    const la_descriptor& d = descla[std::size_t(s - 1)];
    if (d.active <= 0) continue;
    // Shifts an index within the spin to one over all states: with first_updwn = 5, the first
    // state of this spin is global state 5.
    const int off = eb::first_updwn[s - 1] - 1;
    for (int j = 1; j <= d.nc; ++j) {
      // An index below 1 means this band group does not hold the state; the sum across groups
      // further down supplies it.
      const int b = eb::ibgrp_g2l(d.first_col + j - 1 + off);
      if (b >= 1)
        for (int r = 1; r <= nkb; ++r) bec(r, j, s) = bec_bgrp(r, b);
    }
    // bec follows the columns of the lambda block and becdr its rows, as the product with
    // lambda(i, j) needs the derivative at i and the projection at j.
    for (int i = 1; i <= d.nr; ++i) {
      const int b = eb::ibgrp_g2l(d.first_row + i - 1 + off);
      if (b >= 1)
        for (int k = 1; k <= 3; ++k)
          for (int r = 1; r <= nkb; ++r) becdr(r, i, s, k) = becdr_bgrp(r, b, k);
    }
  }
  if (mp_bands::nbgrp > 1) {
    sum_over(bec.data(), bec.size(), mp_bands::bgrp_cross_comm);
    sum_over(becdr.data(), becdr.size(), mp_bands::bgrp_cross_comm);
  }
  farray<double, 2> weight(nhm, B), deriv(B, nhm), prod(B, B);
  for (int k = 1; k <= 3; ++k)
    for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
      const int nh = uspp_param::nh(is);
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
        const int A = cp_uspp::atom_of(is, ia);
        for (int s = 1; s <= nspin; ++s) {
          const la_descriptor& d = descla[std::size_t(s - 1)];
          if (d.active <= 0 || nh < 1) continue;
          // weight is built up with += and would otherwise keep the previous atom's or spin's
          // terms.
          weight.fill(0.0);
          deriv.fill(0.0);
          const int nr = d.nr, nc = d.nc;
          for (int p = 1; p <= nh; ++p)
            for (int q = 1; q <= nh; ++q) {
              const double qv = uspp::qq(p, q, is);
              if (!(std::abs(qv) > qq_small)) continue;
              const int rq = cp_uspp::proj_row(is, q, ia);
              for (int j = 1; j <= nc; ++j) weight(p, j) += qv * bec(rq, j, s);
            }
          for (int p = 1; p <= nh; ++p) {
            const int rp = cp_uspp::proj_row(is, p, ia);
            for (int i = 1; i <= nr; ++i) deriv(i, p) = becdr(rp, i, s, k);
          }
          if (nr < 1 || nc < 1) continue;
          // The leading dimensions are the allocated B and nhm, not nr and nh, because the blocks
          // may fill only part of the buffers.
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nr, nc, nh, 1.0, deriv.data(), B,
                      weight.data(), nhm, 0.0, prod.data(), B);
          double t = 0.0;
          // For a symmetric lambda the factor 2 covers the mirrored term, where the derivative
          // acts on j instead of i.
          for (int j = 1; j <= nc; ++j)
            for (int i = 1; i <= nr; ++i) t += 2.0 * prod(i, j) * lambda(i, j, s);
          fion_tmp(k, A) += t;
        }
      }
    }
  // The sum runs on a separate array, because reducing fion itself would count the forces already
  // in it once per process.
  sum_over(fion_tmp.data(), fion_tmp.size(), mp_bands::bgrp_comm);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) fion(k, a) += fion_tmp(k, a);
  stop_clock("nlfl");
}

// Prints, for up to 12 states, the lower triangle of their overlap including the qq term, last
// state first. Orthonormal states show 1 on the diagonal and 0 elsewhere.
void dotcsc_x(fview<const cplx, 2> eigr, fview<const cplx, 2> c, int ngw, int n) {
  if (mp_bands::nbgrp > 1)
    errore(" dotcsc ", " parallelization over bands not yet implemented ", 1);
  const int u = io_roles.out_unit;
  if (n <= 0) {
    listio::writel(u);
    return;
  }
  const int m = std::min(12, n), nkb = std::max(uspp::nkb, 1);
  std::vector<double> csc(static_cast<std::size_t>(n));
  farray<double, 2> becp(nkb, n);
  const bool g0 = gvect::first_nonzero_g == 2;
  for (int i = m; i >= 1; --i) {
    if (uspp_param::n_ultrasoft > 0) nlsm1_x(i, 1, uspp_param::n_ultrasoft, eigr, c, becp.view());
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      // At the Gamma point c(-G) is the conjugate of c(G), so half the G vectors are enough: the
      // real part is doubled, and G = 0, which has no partner, is taken off once.
      for (int g = 1; g <= ngw; ++g) s += (std::conj(c(g, j)) * c(g, i)).real();
      s *= 2.0;
      if (g0 && ngw > 0) s -= (std::conj(c(1, j)) * c(1, i)).real();
      csc[std::size_t(j - 1)] = s;
    }
    // Only the plane-wave part is summed over processes. The qq term is added afterwards and so
    // enters once.
    sum_over(csc.data(), std::size_t(i), mp_bands::bgrp_comm);
    for (int j = 1; j <= i; ++j)
      for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
        for (int p = 1; p <= uspp_param::nh(is); ++p)
          for (int q = 1; q <= uspp_param::nh(is); ++q)
            for (int a = 1; a <= ions_base::na[is - 1]; ++a)
              csc[std::size_t(j - 1)] += uspp::qq(p, q, is) * becp(cp_uspp::proj_row(is, p, a), i) *
                                         becp(cp_uspp::proj_row(is, q, a), j);
    edit::writef(u, "('dotcsc =',12f18.15)", std::span<const double>(csc.data(), std::size_t(i)));
  }
  listio::writel(u);
}

// Wraps a vector to its periodic image with crystal coordinates between -0.5 and 0.5. ainv must be
// the inverse of the matrix whose columns are a1, a2, a3. rin is fully read before rout is
// written, so both may be the same array. In a strongly skewed cell the result need not be the
// shortest image.
void pbc(const double rin[3], const double a1[3], const double a2[3], const double a3[3],
         const double ainv[3][3], double rout[3]) {
  double s[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = ainv[i][0] * rin[0] + ainv[i][1] * rin[1] + ainv[i][2] * rin[2];
    // 0.7 becomes -0.3, and 0.5 becomes -0.5.
    s[i] -= std::round(s[i]);  // nearest integer, halves away from zero
  }
  for (int k = 0; k < 3; ++k) rout[k] = s[0] * a1[k] + s[1] * a2[k] + s[2] * a3[k];
}

void prefor_x(fview<const cplx, 2> eigr, fview<cplx, 2> vkb) {
  start_clock("prefor");
  const int ngw = gvecw::ngw;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int p = 1; p <= uspp_param::nh(is); ++p) {
      // The phase is (-i) to the power nhtol: 1 gives -i, 2 gives -1. It does not depend on the
      // atom, so it is formed outside that loop.
      const cplx ph = std::pow(cplx(0.0, -1.0), uspp::nhtol(p, is));
      for (int a = 1; a <= ions_base::na[is - 1]; ++a) {
        const int row = cp_uspp::proj_row(is, p, a), A = cp_uspp::atom_of(is, a);
        for (int g = 1; g <= ngw; ++g) vkb(g, row) = ph * cp_uspp::beta(g, p, is) * eigr(g, A);
      }
    }
  stop_clock("prefor");
}

// Elements held elsewhere stay zero here, so the sum puts each block in its place. With first_row
// = 5, local row 2 lands in row 6.
void collect_lambda_x(fview<double, 2> full, fview<const double, 2> block, const la_descriptor& d) {
  full.fill(0.0);
  if (d.active > 0)
    for (int j = 1; j <= d.nc; ++j)
      for (int i = 1; i <= d.nr; ++i) full(d.first_row + i - 1, d.first_col + j - 1) = block(i, j);
  sum_over(full.data(), full.size(), mp_bands::bgrp_comm);
}

// Elements of block beyond nr and nc are left as they were.
void distribute_lambda_x(fview<const double, 2> full, fview<double, 2> block,
                         const la_descriptor& d) {
  if (d.active > 0)
    for (int j = 1; j <= d.nc; ++j)
      for (int i = 1; i <= d.nr; ++i) block(i, j) = full(d.first_row + i - 1, d.first_col + j - 1);
}

// i and j are global indices; a process that does not hold the element does nothing. With
// first_row = 5 and nr = 4, row 7 is local row 3.
void setval_lambda_x(fview<double, 2> block, int i, int j, double value, const la_descriptor& d) {
  if (d.active > 0 && d.first_row <= i && i < d.first_row + d.nr && d.first_col <= j &&
      j < d.first_col + d.nc)
    block(i - d.first_row + 1, j - d.first_col + 1) = value;
}

void print_lambda_x(fview<const double, 3> lambda, std::span<const la_descriptor> descla, int n,
                    int nshow, double fact, std::optional<int> unit) {
  const int u = unit.value_or(6), nudx = eb::nudx;
  const int k = std::min(nudx, nshow);
  farray<double, 2> repl(std::max(nudx, 1), std::max(nudx, 1));
  if (io_roles.image_io) listio::writel(u);
  for (int s = 1; s <= int(lambda.extent(3)); ++s) {
    const fview<const double, 2> blk(&lambda(1, 1, s), lambda.extent(1), lambda.extent(2));
    // Comes before the output test because the sum inside needs all processes, not just the one
    // that prints.
    collect_lambda_x(repl.view(), blk, descla[std::size_t(s - 1)]);
    if (!io_roles.image_io) continue;
    edit::writef(u, "(26x,a,2i4)", "    lambda   nudx, spin = ", nudx, s);
    if (k < n) edit::writef(u, "(26x,a,2i4)", "    print only first ", k);
    std::vector<double> row(std::size_t(std::max(k, 0)));
    for (int i = 1; i <= k; ++i) {
      for (int j = 1; j <= k; ++j) row[std::size_t(j - 1)] = repl(i, j) * fact;
      edit::writef(u, "(9f8.4)", row);
    }
  }
}

void collect_bec_x(fview<double, 2> full, fview<const double, 2> dist,
                   std::span<const la_descriptor> descla, int nspin) {
  full.fill(0.0);
  const long rows = dist.extent(1);
  const la_descriptor& d1 = descla[0];
  // Only the first column of the process grid contributes; distribute_bec_x gives the same copy to
  // each column, and summing them all would multiply the result.
  if (d1.active > 0 && d1.my_col == 0) {
    for (int i = 1; i <= d1.nr; ++i)
      for (long r = 1; r <= rows; ++r) full(r, d1.first_row + i - 1) = dist(r, i);
    if (nspin == 2) {
      const la_descriptor& d2 = descla[1];
      // The second spin starts after nrcx columns locally but after n in the full array: with nrcx
      // = 4, n = 10 and first_row = 6, local column 5 goes to column 16.
      for (int i = 1; i <= d2.nr; ++i)
        for (long r = 1; r <= rows; ++r)
          full(r, d1.n + d2.first_row + i - 1) = dist(r, d1.nrcx + i);
    }
  }
  sum_over(full.data(), full.size(), mp_bands::bgrp_comm);
}

void distribute_bec_x(fview<const double, 2> full, fview<double, 2> dist,
                      std::span<const la_descriptor> descla, int nspin) {
  const la_descriptor& d1 = descla[0];
  if (d1.active <= 0) return;
  // Clears the unused columns between nr and nrcx as well. An inactive process has already
  // returned with dist untouched.
  dist.fill(0.0);
  const long rows = dist.extent(1);
  for (int i = 1; i <= d1.nr; ++i)
    for (long r = 1; r <= rows; ++r) dist(r, i) = full(r, d1.first_row + i - 1);
  if (nspin == 2) {
    const la_descriptor& d2 = descla[1];
    for (int i = 1; i <= d2.nr; ++i)
      for (long r = 1; r <= rows; ++r) dist(r, d1.nrcx + i) = full(r, d1.n + d2.first_row + i - 1);
  }
}

void collect_zmat_x(fview<double, 2> full, fview<const double, 2> dist, const la_descriptor& d) {
  full.fill(0.0);
  const int np = d.grid_rows * d.grid_cols;
  // Rows are dealt out cyclically: with np = 4, the process of grid_rank 1 holds rows 2, 6, 10 and
  // so on.
  if (d.active > 0 && d.n > 0)
    for (int j = 1; j <= d.n; ++j)
      for (int i = 1; i <= d.nrl; ++i) full((d.grid_rank + 1) + (i - 1) * np, j) = dist(i, j);
  sum_over(full.data(), full.size(), mp_bands::bgrp_comm);
}

// Uses the same cyclic row rule as collect_zmat_x; the two must change together, or a round trip
// would shuffle rows.
void distribute_zmat_x(fview<const double, 2> full, fview<double, 2> dist, const la_descriptor& d) {
  const int np = d.grid_rows * d.grid_cols;
  if (d.active > 0 && d.n > 0)
    for (int j = 1; j <= d.n; ++j)
      for (int i = 1; i <= d.nrl; ++i) dist(i, j) = full((d.grid_rank + 1) + (i - 1) * np, j);
}

}  // namespace sorvane
