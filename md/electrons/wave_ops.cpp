// Multipliers, rotations, random start and band-group packing (see wave_ops.hpp).
#include "md/electrons/wave_ops.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "linalg/dspev_module.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/electrons/wave_base.hpp"
#include "numeric/gvect.hpp"
#include "numeric/random_numbers.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/electrons_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace eb = electrons_base;

// Falls back to MPI_COMM_SELF while no band-group communicator is set, so the reductions below act
// on one process and need no serial branch.
MPI_Comm group() {
  return mp_bands::bgrp_comm == MPI_COMM_NULL ? MPI_COMM_SELF : mp_bands::bgrp_comm;
}
bool several_groups() { return mp_bands::nbgrp > 1 && mp_bands::bgrp_cross_comm != MPI_COMM_NULL; }
bool gzero() { return gvect::first_nonzero_g == 2; }

// The pointer and length form relies on the rows of a column being contiguous; a negative ngw
// gives an empty span.
std::span<const cplx> col(fview<const cplx, 2> c, int j, int ngw) {
  return {&c(1, j), std::size_t(std::max(ngw, 0))};
}

// A real factor scales real and imaginary parts alike, so ngw complex numbers are handled as 2 ngw
// doubles.
void axpy_column(double a, const cplx* x, cplx* y, int ngw) {
  if (ngw > 0)
    cblas_daxpy(2 * ngw, a, reinterpret_cast<const double*>(x), 1, reinterpret_cast<double*>(y), 1);
}

}  // namespace

void interpolate_lambda_x(fview<double, 3> lambdap, fview<double, 3> lambda,
                          fview<double, 3> lambdam) {
  // One flat index runs through all three arrays, so they must share the same shape.
  const std::size_t n = lambda.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The order matters: lambdap needs the old lambda and lambdam, and lambdam needs the old
    // lambda. With lambdam = 1 and lambda = 3 the step leaves lambdap = 5, lambdam = 3, lambda =
    // 5.
    lambdap.data()[k] = 2.0 * lambda.data()[k] - lambdam.data()[k];
    lambdam.data()[k] = lambda.data()[k];
    lambda.data()[k] = lambdap.data()[k];
  }
}

void update_lambda_x(int i, fview<double, 2> lambda, fview<const cplx, 2> c0,
                     std::span<const cplx> c2, int n, int noff, bool distributed) {
  const int ngw = gvecw::ngw;
  std::vector<double> prod(std::size_t(std::max(n, 1)));
  wave_base::hpsi_gamma(prod, gzero(), c0, ngw, c2, n, noff);
  // Each process has only its own plane waves in prod, so the whole group must join this sum,
  // including processes that store nothing afterwards.
  MPI_Allreduce(MPI_IN_PLACE, prod.data(), n, MPI_DOUBLE, MPI_SUM, group());
  if (distributed) {
    if (electrons_module::ib_owner(i) == mp_bands::bgrp_rank) {
      const int ibl = electrons_module::ib_local(i);
      for (int j = 1; j <= n; ++j) lambda(j, ibl) = prod[j - 1];
    }
  } else {
    for (int j = 1; j <= n; ++j) lambda(j, i) = prod[j - 1];
  }
}

double elec_fakekine_x(fview<const double, 1> ema0bg, double emass, fview<const cplx, 2> c0,
                       fview<const cplx, 2> cm, int ngw, int n, int noff, double dt) {
  std::vector<double> emainv(std::size_t(std::max(ngw, 0)));
  for (int g = 1; g <= ngw; ++g) emainv[g - 1] = 1.0 / ema0bg(g);
  // G = 0 has no separate -G partner, so its weight of one half cancels the factor 2 applied to
  // each state below.
  const double f0 = gzero() ? 0.5 : 1.0;
  double ekinc = 0.0;
  for (int i = noff; i <= noff + n - 1; ++i)
    ekinc += 2.0 * wave_base::wave_speed2(col(c0, i, ngw), col(cm, i, ngw), emainv, f0);
  ekinc = ekinc * emass / (dt * dt);
  // The first sum completes the plane waves of this group's states, the second adds the states of
  // the other groups; every process returns the same value.
  MPI_Allreduce(MPI_IN_PLACE, &ekinc, 1, MPI_DOUBLE, MPI_SUM, group());
  if (several_groups())
    MPI_Allreduce(MPI_IN_PLACE, &ekinc, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_cross_comm);
  return ekinc;
}

double bandsum(fview<const cplx, 2> c, int ngw, bool bgrp) {
  // With bgrp false the columns are the full set of nbsp states, so the cross-group sum is
  // skipped: it would count each state once per group.
  const int n = bgrp ? eb::nbsp_bgrp : eb::nbsp;
  double s = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= ngw; ++g) s += std::norm(c(g, j));
  MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, group());
  if (bgrp && several_groups())
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_cross_comm);
  return s;
}

void protate_x(fview<const cplx, 2> c0, fview<const double, 2> bec, fview<cplx, 2> c0rot,
               fview<double, 2> becrot, int ngw, int nss, int noff, fview<const double, 2> lambda,
               int /*nrl*/, std::span<const int> na, int nsp, std::span<const int> ish,
               std::span<const int> nh, int np, int me) {
  // Leaves before the clock starts, so that start and stop stay paired.
  if (nss < 1) return;
  start_clock("protate");
  // The targets are cleared first because the loops below only accumulate; c0rot and becrot must
  // therefore not share storage with c0 and bec.
  for (int k = 1; k <= nss; ++k) {
    for (int g = 1; g <= ngw; ++g) c0rot(g, noff + k - 1) = 0.0;
    for (long r = 1; r <= becrot.extent(1); ++r) becrot(r, noff + k - 1) = 0.0;
  }
  // Each process in turn broadcasts its rows of the matrix, and all of them add those rows'
  // contributions to their own plane waves. This needs np and me to be the size and rank of the
  // band group.
  for (int p = 0; p < np; ++p) {
    // The first nss % np processes get one row more: 10 states over 4 processes give 3, 3, 2, 2.
    const int rows = nss / np + (p < nss % np ? 1 : 0);
    std::vector<double> u(std::size_t(std::max(rows, 1)) * nss);
    // Only the root copies its rows, packed with leading dimension rows, since lambda may have
    // more rows than are in use.
    if (p == me)
      for (int k = 1; k <= nss; ++k)
        for (int r = 1; r <= rows; ++r)
          u[std::size_t(r - 1) + std::size_t(k - 1) * rows] = lambda(r, k);
    if (np > 1) MPI_Bcast(u.data(), int(u.size()), MPI_DOUBLE, p, group());
    for (int r = 1; r <= rows; ++r) {
      // Local row r of process p is a cyclic global row: with noff = 1, np = 4, p = 1 and r = 2
      // the source state is 6.
      const int gs = noff + p + (r - 1) * np;
      for (int k = 1; k <= nss; ++k) {
        const double a = u[std::size_t(r - 1) + std::size_t(k - 1) * rows];
        axpy_column(a, &c0(1, gs), &c0rot(1, noff + k - 1), ngw);
        for (int is = 1; is <= nsp; ++is)
          for (int row = ish[is - 1] + 1; row <= ish[is - 1] + na[is - 1] * nh[is - 1]; ++row)
            becrot(row, noff + k - 1) += a * bec(row, gs);
      }
    }
  }
  stop_clock("protate");
}

void crot_gamma2(fview<cplx, 2> c0rot, fview<const cplx, 2> c0, int ngw, int n, int noffr, int noff,
                 fview<const double, 2> lam, int nx, std::span<double> eig) {
  if (nx < 1) return;
  // nx is the leading dimension of the eigenvector array and must be at least n, while ap holds
  // just the n (n + 1) / 2 elements of one triangle.
  std::vector<double> ap(std::size_t(n) * (n + 1) / 2), vv(std::size_t(nx) * nx);
  std::size_t k = 0;
  // Packs the lower triangle column by column; for n = 3 the order is (1,1), (2,1), (3,1), (2,2),
  // (3,2), (3,3). The upper triangle of lam is not read.
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) ap[k++] = lam(j, i);
  dspev_module::dspev_drv('V', 'L', n, ap.data(), eig.data(), vv.data(), nx);
  // Cleared because the sums below accumulate, so the target columns must not overlap the source
  // columns in c0.
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= ngw; ++g) c0rot(g, noffr + j - 1) = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      axpy_column(vv[std::size_t(i - 1) + std::size_t(j - 1) * nx], &c0(1, noff + i - 1),
                  &c0rot(1, noffr + j - 1), ngw);
}

void proj_gamma(fview<cplx, 2> a, fview<const cplx, 2> b, int ngw, int n, int noff,
                fview<double, 2>* mtx) {
  int np = 1, me = 0;
  MPI_Comm_size(group(), &np);
  MPI_Comm_rank(group(), &me);
  std::vector<double> e(std::size_t(std::max(n, 1)));
  for (int i = 1; i <= n; ++i) {
    cplx* ai = &a(1, noff + i - 1);
    const std::span<const cplx> as(ai, std::size_t(std::max(ngw, 0)));
    // All overlaps of state i are taken before it changes, so each e(j) refers to the incoming
    // a_i. Each product is reduced over the group, so all its processes must run these loops with
    // the same n.
    for (int j = 1; j <= n; ++j)
      e[j - 1] = -wave_base::dotp_gamma(gzero(), ngw, col(b, noff + j - 1, ngw), as, group());
    // Columns are dealt cyclically: with 4 processes, i = 6 goes to rank 1 as its local column 2.
    if (mtx && (i - 1) % np == me)
      for (int j = 1; j <= n; ++j) (*mtx)(j, (i - 1) / np + 1) = e[j - 1];
    for (int j = 1; j <= n; ++j) axpy_column(e[j - 1], &b(1, noff + j - 1), ai, ngw);
  }
}

void wave_rand_init_x(fview<cplx, 2> cm, bool global) {
  const int ngw = gvecw::ngw;
  if (cm.extent(1) < ngw) errore(" wave_rand_init ", " wrong dimensions ", 3);
  cm.fill(cplx(0.0));
  const MPI_Comm comm = group();
  if (!global) {
    // The bounds are reduced over the group so that all processes build tables of the same size
    // and draw equally many random numbers. Starting at 0 keeps the range valid on a process
    // without G vectors.
    double gmax = 0.0;
    int kmin = 0, kmax = 0;
    for (int g = 1; g <= ngw; ++g) {
      gmax = std::max(gmax, gvect::gg(g));
      for (int d = 1; d <= 3; ++d) {
        kmin = std::min(kmin, gvect::mill(d, g));
        kmax = std::max(kmax, gvect::mill(d, g));
      }
    }
    MPI_Allreduce(MPI_IN_PLACE, &gmax, 1, MPI_DOUBLE, MPI_MAX, comm);
    MPI_Allreduce(MPI_IN_PLACE, &kmin, 1, MPI_INT, MPI_MIN, comm);
    MPI_Allreduce(MPI_IN_PLACE, &kmax, 1, MPI_INT, MPI_MAX, comm);
    // Real coefficients alone give states even under r -> -r, and the dynamics keeps that
    // parity: in a cell symmetric about the origin the odd states would never be reached.
    // A second table gives the imaginary parts, the odd components.
    farray<double, 2> R(3, fbounds{kmin, kmax}), S(3, fbounds{kmin, kmax});
    // The tables are drawn for every global state, even one this band group does not hold, so the
    // random sequence does not depend on how states are dealt out. Moving the skip above the draws
    // would break that.
    for (int i = 1; i <= eb::nbsp; ++i) {
      for (int k = kmin; k <= kmax; ++k)
        for (int d = 1; d <= 3; ++d) R(d, k) = 0.5 - random_numbers::randy();
      for (int k = kmin; k <= kmax; ++k)
        for (int d = 1; d <= 3; ++d) S(d, k) = 0.5 - random_numbers::randy();
      const int ib = eb::ibgrp_g2l.allocated() ? eb::ibgrp_g2l(i) : i;
      if (ib <= 0 || ib > cm.extent(2)) continue;
      for (int g = 1; g <= ngw; ++g)
        if (gvect::gg(g) < gmax / 2.519) {
          const int m1 = gvect::mill(1, g), m2 = gvect::mill(2, g), m3 = gvect::mill(3, g);
          // The coefficient depends only on the state's tables and the Miller indices, not on the
          // local position g; the denominator damps high |G|^2.
          cm(g, ib) = 0.01 * cplx(R(1, m1) * R(2, m2) * R(3, m3), S(1, m1) * S(2, m2) * S(3, m3)) /
                      (1.0 + gvect::gg(g));
        }
    }
  } else {
    const int ngw_g = gvecw::ngw_g;
    // Random entries fill the first quarter of the global list, or all of it when cm has more
    // columns than that: for ngw_g = 1000, 250 entries, but 1000 with 300 columns.
    int ntest = ngw_g / 4;
    if (cm.extent(2) > ntest) ntest = ngw_g;
    std::vector<cplx> z(std::size_t(std::max(ngw_g, 1)));
    for (int i = 1; i <= eb::nbsp; ++i) {
      std::fill(z.begin(), z.end(), cplx(0.0));
      // Entries 1 and 2 of the global list stay zero. The full list is drawn on every process,
      // which then picks its own entries through ig_l2g.
      for (int g = 3; g <= ntest; ++g) {
        const double r1 = 0.5 - random_numbers::randy();
        const double r2 = random_numbers::randy();
        z[g - 1] = 0.01 * cplx(r1, r2);
      }
      const int ib = eb::ibgrp_g2l.allocated() ? eb::ibgrp_g2l(i) : i;
      if (ib <= 0 || ib > cm.extent(2)) continue;
      for (int g = 1; g <= ngw; ++g) cm(g, ib) = z[gvect::ig_l2g(g) - 1];
    }
  }
  // In the Miller-index branch G = 0 passes the cutoff test, so its coefficient is removed here.
  if (gzero() && ngw > 0)
    for (long j = 1; j <= cm.extent(2); ++j) cm(1, j) = 0.0;
}

void c_bgrp_pack_x(fview<cplx, 2> c) {
  if (mp_bands::nbgrp <= 1) return;
  const long ng = c.extent(1);
  for (int s = 0; s < eb::nspin; ++s) {
    const int from = eb::first_updwn[s] + eb::first_global_bgrp[s] - 1,
              to = eb::first_updwn_bgrp[s];
    // Columns move towards the front, so ascending order reads each source before it can be
    // overwritten.
    for (int k = 0; k < eb::nupdwn_bgrp[s]; ++k)
      for (long g = 1; g <= ng; ++g) c(g, to + k) = c(g, from + k);
  }
}

void c_bgrp_expand_x(fview<cplx, 2> c) {
  if (mp_bands::nbgrp <= 1) return;
  const long ng = c.extent(1);
  // Columns move towards the back, so spins and states run in descending order. Moving 1..3 to
  // 3..5 must write 5 first, since writing 3 first would destroy the third source.
  for (int s = eb::nspin - 1; s >= 0; --s) {
    const int to = eb::first_updwn[s] + eb::first_global_bgrp[s] - 1,
              from = eb::first_updwn_bgrp[s];
    for (int k = eb::nupdwn_bgrp[s] - 1; k >= 0; --k)
      for (long g = 1; g <= ng; ++g) c(g, to + k) = c(g, from + k);
  }
  // Every column this group does not hold (padding included) is cleared before the sum.
  std::vector<char> held(std::size_t(c.extent(2)) + 1, 0);
  // The copies above leave the packed originals behind; columns not marked here would otherwise be
  // added to other groups' states.
  for (int s = 0; s < eb::nspin; ++s) {
    const int held0 = eb::first_updwn[s] + eb::first_global_bgrp[s] - 1;
    for (int k = 0; k < eb::nupdwn_bgrp[s]; ++k)
      if (held0 + k <= c.extent(2)) held[std::size_t(held0 + k)] = 1;
  }
  for (long j = 1; j <= c.extent(2); ++j)
    if (!held[std::size_t(j)])
      for (long g = 1; g <= ng; ++g) c(g, j) = 0.0;
  // With each state held by one group, the sum simply gathers the columns. The count is in
  // doubles, twice the number of coefficients, and must fit in an int.
  MPI_Allreduce(MPI_IN_PLACE, c.data(), int(2 * c.size()), MPI_DOUBLE, MPI_SUM,
                mp_bands::bgrp_cross_comm);
}

void pair_spin_states(fview<cplx_wo, 2> c) {
  namespace eb = electrons_base;
  if (eb::nspin < 2) return;
  // Index 1 is spin 2; its count must not exceed that of spin 1, or the copy would read beyond the
  // spin-1 columns.
  const int n2 = eb::nupdwn[1], first2 = eb::first_updwn[1];
  if (first2 + n2 - 1 > c.extent(2)) errore("pair_spin_states", " wrong dimensions ", 1);
  // The spin-2 columns start after every spin-1 column: source and target never overlap.
  for (int j = 1; j <= n2; ++j)
    for (long g = 1; g <= c.extent(1); ++g) c(g, first2 + j - 1) = c(g, j);
}

void pair_spin_blocks(fview<double, 3> a) {
  if (a.extent(3) < 2) return;
  for (long j = 1; j <= a.extent(2); ++j)
    for (long i = 1; i <= a.extent(1); ++i) a(i, j, 2) = a(i, j, 1);
}

}  // namespace sorvane
