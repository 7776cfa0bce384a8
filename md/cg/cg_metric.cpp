/*
 * Applies the overlap operator S = 1 + sum |beta> qq <beta|, its inverse and the related
 * projections to wave functions that store half of the G vectors. set_x_minus1 prepares the small
 * projector matrix that xminus1 and xminus1_state then use, so it has to run first when ultrasoft
 * projectors exist. pc2 and pcdaga2 remove components along a set of states, spin by spin. Inner
 * products go through gamma_overlap or repeat its G = 0 correction, and are summed over the band
 * group, so these routines are collective there.
 */
#include "md/cg/cg_metric.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::cg_sub {

namespace {

namespace eb = electrons_base;

// True where the G = 0 wave is stored, at local index 1: the nonzero vectors then start at 2.
bool holds_g0() { return gvect::first_nonzero_g == 2 && gvecw::ngw > 0; }

// Views complex coefficients as adjacent pairs of doubles, so that real BLAS products can run over
// 2 * ngw rows.
double* re(cplx_cg* p) { return reinterpret_cast<double*>(p); }
const double* re(const cplx_cg* p) { return reinterpret_cast<const double*>(p); }

// qq_block (m x m, column-major): qq of the species at (projector iv of atom ia, jv of ia).
std::vector<double> qq_block(int m) {
  // Entries between different atoms are never written and must stay zero: the matrix couples
  // projectors of the same atom only.
  std::vector<double> q(static_cast<std::size_t>(m) * m, 0.0);
  for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
      for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
        const double v = uspp::qq(iv, jv, is);
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          const int i = cp_uspp::proj_row(is, iv, ia), j = cp_uspp::proj_row(is, jv, ia);
          q[(i - 1) + static_cast<std::size_t>(j - 1) * m] = v;
        }
      }
  return q;
}

bool ultrasoft() { return uspp_param::n_ultrasoft > 0 && uspp::nkb_ultrasoft > 0; }

// The kinetic preconditioner 1 / (1 + 16 x^4 / (27 + 18 x + 12 x^2 + 8 x^3)).
double tpa(double x) {
  // The factor is 1 at x = 0, 65 / 81 = 0.80 at x = 1, and falls off like 1 / (2x) for large x.
  const double x2 = x * x;
  return 1.0 / (1.0 + 16.0 * x2 * x2 / (27.0 + 18.0 * x + 12.0 * x2 + 8.0 * x2 * x));
}

}  // namespace

// The coefficients at -G are the conjugates of those at G, so the full product is twice the real
// sum over the stored half. G = 0 has no partner and is taken off once: components 3 and 2 give 12
// in the doubled sum, less 6, leaving 6. The correction uses real parts, so the result is exact
// only if the G = 0 coefficients are real.
void gamma_overlap(fview<const cplx_cg, 2> a, int ia, int na, fview<const cplx_cg, 2> b, int ib,
                   int nb, double* o) {
  const int ngw = gvecw::ngw;
  std::fill(o, o + static_cast<std::size_t>(na) * nb, 0.0);
  if (na < 1 || nb < 1) return;
  if (ngw > 0) {
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, na, nb, 2 * ngw, 2.0, re(&a(1, ia)),
                2 * static_cast<int>(a.extent(1)), re(&b(1, ib)), 2 * static_cast<int>(b.extent(1)),
                0.0, o, na);
    if (holds_g0())
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < na; ++i)
          o[i + static_cast<std::size_t>(j) * na] -= a(1, ia + i).real() * b(1, ib + j).real();
  }
  // Outside the ngw test, because a process without plane waves must still join the sum.
  mp::mp_sum(std::span<double>(o, static_cast<std::size_t>(na) * nb), mp_bands::bgrp_comm);
}

void emass_precond_tpa(fview<double, 1> ema0bg, double tpiba2, double emass_cutoff) {
  start_clock("emass_p_tpa");
  for (int g = 1; g <= gvecw::ngw; ++g) {
    // The argument is the kinetic energy of the plane wave, tpiba2 * gg / 2, in units of
    // emass_cutoff, which must not be zero.
    ema0bg(g) = tpa(tpiba2 * gvect::gg(g) / (2.0 * emass_cutoff));
  }
  stop_clock("emass_p_tpa");
}

// Computes M = -(1 + qq C)^-1 qq, for which 1 + sum |beta> M <beta| is the inverse of S. With one
// projector, qq = 0.5 and C = 2 give M = -0.5 / 2 = -0.25; on beta itself S is 1 + 0.5 * 2 = 2 and
// the inverse 1 - 0.25 * 2 = 0.5. When weighted, C contains the preconditioner P, and M belongs to
// the inverse of P^-1 + sum |beta> qq <beta|; the later application must use the same flag.
void set_x_minus1(fview<const cplx_cg, 2> vkb, fview<double, 2> matrix,
                  fview<const double, 1> ema0bg, bool weighted) {
  // matrix is left unset in this case; apply_xminus1 makes the same test and does not read it.
  if (!ultrasoft()) return;
  start_clock("set_x_minus1");
  const int m = uspp::nkb_ultrasoft, ngw = gvecw::ngw;
  const std::vector<double> q = qq_block(m);
  // C = the (weighted) products of the ultrasoft projectors.
  std::vector<double> cmat(static_cast<std::size_t>(m) * m, 0.0);
  if (ngw > 0) {
    farray<cplx_cg, 2> wb(ngw, m);
    for (int i = 1; i <= m; ++i)
      for (int g = 1; g <= ngw; ++g) wb(g, i) = weighted ? ema0bg(g) * vkb(g, i) : vkb(g, i);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, m, 2 * ngw, 2.0, re(&vkb(1, 1)),
                2 * static_cast<int>(vkb.extent(1)), re(&wb(1, 1)), 2 * ngw, 0.0, cmat.data(), m);
    // Same G = 0 correction as in gamma_overlap; the weight is already inside wb and must not be
    // applied again.
    if (holds_g0())
      for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= m; ++i)
          cmat[(i - 1) + static_cast<std::size_t>(j - 1) * m] -= vkb(1, i).real() * wb(1, j).real();
  }
  mp::mp_sum(cmat, mp_bands::bgrp_comm);
  // c_matrix = qq C + 1, inverted on the root of the band group and broadcast.
  std::vector<double> cm(static_cast<std::size_t>(m) * m, 0.0);
  // The order of the factors matters: qq and C do not commute in general, and M needs qq on the
  // left.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, m, m, 1.0, q.data(), m, cmat.data(), m,
              0.0, cm.data(), m);
  for (int i = 0; i < m; ++i) cm[i + static_cast<std::size_t>(i) * m] += 1.0;
  // A singular c_matrix is reported and not fatal: the run goes on with what the routines left.
  if (mp_bands::bgrp_rank == 0) {
    std::vector<lapack_int> ipiv(static_cast<std::size_t>(m));
    const lapack_int trf = LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, cm.data(), m, ipiv.data());
    if (trf != 0)
      listio::writel(io_roles.out_unit,
                     "set_k_minus1 Problem with dgetrf :", static_cast<int>(trf));
    const lapack_int tri = LAPACKE_dgetri(LAPACK_COL_MAJOR, m, cm.data(), m, ipiv.data());
    if (tri != 0)
      listio::writel(io_roles.out_unit,
                     "set_k_minus1 Problem with dgetri :", static_cast<int>(tri));
  }
  // The other ranks still hold the matrix before inversion, so the broadcast must come before the
  // product below.
  mp::mp_bcast(cm, 0, mp_bands::bgrp_comm);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, m, m, -1.0, cm.data(), m, q.data(), m,
              0.0, &matrix(1, 1), static_cast<int>(matrix.extent(1)));
  stop_clock("set_x_minus1");
}

namespace {

// xminus1 with the preconditioner p(g, n) of plane wave g in band n (read only when weighted).
template <class Precond>
void apply_xminus1(fview<cplx_cg, 2> c, fview<const cplx_cg, 2> vkb, fview<double, 2> bec,
                   fview<const double, 2> matrix, bool weighted, const Precond& p) {
  const int ngw = gvecw::ngw, n = eb::nbsp;
  // Without ultrasoft projectors S is the identity: the preconditioner alone acts, and bec and
  // matrix are not touched.
  if (!ultrasoft()) {
    if (weighted)
      for (int i = 1; i <= n; ++i)
        for (int g = 1; g <= ngw; ++g) c(g, i) *= p(g, i);
    return;
  }
  const int m = uspp::nkb_ultrasoft;
  const int ldb = static_cast<int>(bec.extent(1));
  if (weighted) {
    // The weighted projections <beta_i|P|c_n>.
    farray<cplx_cg, 2> wc(std::max(ngw, 1), n);
    // The weighted states go into a copy because the last step needs the unweighted c again.
    for (int i = 1; i <= n; ++i)
      for (int g = 1; g <= ngw; ++g) wc(g, i) = p(g, i) * c(g, i);
    std::vector<double> o(static_cast<std::size_t>(m) * n);
    gamma_overlap(vkb, 1, m, wc.view(), 1, n, o.data());
    // Rows beyond the ultrasoft projectors are cleared. From here on bec holds projections of the
    // weighted input, not of the c returned.
    for (int i = 1; i <= n; ++i)
      for (int r = 1; r <= ldb; ++r)
        bec(r, i) = r <= m ? o[(r - 1) + static_cast<std::size_t>(i - 1) * m] : 0.0;
  }
  // q = M bec(1:m, :); w = sum_i beta_i q(i, n).
  std::vector<double> q(static_cast<std::size_t>(m) * n, 0.0);
  // When not weighted, bec is used as passed in, so it must already hold the projections of c.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, m, 1.0, &matrix(1, 1),
              static_cast<int>(matrix.extent(1)), &bec(1, 1), ldb, 0.0, q.data(), m);
  if (ngw > 0) {
    farray<cplx_cg, 2> w(ngw, n);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, n, m, 1.0, re(&vkb(1, 1)),
                2 * static_cast<int>(vkb.extent(1)), q.data(), m, 0.0, re(&w(1, 1)), 2 * ngw);
    // The weighted result is P (c + beta M <beta|P|c>): P acts once inside the projections and
    // once here on the whole sum.
    for (int i = 1; i <= n; ++i)
      for (int g = 1; g <= ngw; ++g)
        c(g, i) = weighted ? p(g, i) * (c(g, i) + w(g, i)) : c(g, i) + w(g, i);
  }
}

}  // namespace

void xminus1(fview<cplx_cg, 2> c, fview<const cplx_cg, 2> vkb, fview<const double, 1> ema0bg,
             fview<double, 2> bec, fview<const double, 2> matrix, bool weighted) {
  start_clock("xminus1");
  // One preconditioner value per plane wave is shared by all bands, so the band index is ignored.
  apply_xminus1(c, vkb, bec, matrix, weighted, [&](int g, int) { return ema0bg(g); });
  stop_clock("xminus1");
}

void xminus1_state(fview<cplx_cg, 2> c, fview<const cplx_cg, 2> vkb, fview<double, 2> bec,
                   fview<const double, 2> matrix, bool weighted, std::span<const double> ekin) {
  const int ngw = gvecw::ngw, n = eb::nbsp;
  if (weighted && ekin.size() < static_cast<std::size_t>(std::max(n, 0)))
    errore(" xminus1_state ", " one kinetic energy per band is needed ", 1);
  // p stays empty when not weighted; apply_xminus1 then never calls the lambda that reads it.
  farray<double, 2> p;
  if (weighted) {
    p = farray<double, 2>(std::max(ngw, 1), std::max(n, 1));
    for (int i = 1; i <= n; ++i) {
      const double e = ekin[static_cast<std::size_t>(i - 1)];
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // values; infinity needs the second test. The energy is a divisor below.
      if (!(e > 0.0) || !std::isfinite(e))
        errore(" xminus1_state ",
               " the kinetic energy of band " + std::to_string(i) + " is not positive ", i);
      // Each band is scaled by its own kinetic energy: tpiba2 * gg = 4 with e = 2 gives x = 1 and
      // a factor of 0.80.
      for (int g = 1; g <= ngw; ++g) p(g, i) = tpa(cell_base::tpiba2 * gvect::gg(g) / (2.0 * e));
    }
  }
  start_clock("xminus1");
  apply_xminus1(c, vkb, bec, matrix, weighted, [&](int g, int i) { return p(g, i); });
  stop_clock("xminus1");
}

// Replaces b by b - a <a|S|b> and updates becb with the same combination, so that it remains the
// projections of b without being recomputed. On entry beca and becb must match a and b. The result
// is S-orthogonal to a only if the states of a are S-orthonormal within the spin: an overlap of
// 0.3 removes 0.3 a and leaves 0.3 - 0.3 = 0.
void pc2(fview<const cplx_cg, 2> a, fview<const double, 2> beca, fview<cplx_cg, 2> b,
         fview<double, 2> becb) {
  start_clock("pc2");
  const int ngw = gvecw::ngw;
  const bool us = ultrasoft();
  const int m = us ? uspp::nkb_ultrasoft : 0;
  // All projectors, not just the m ultrasoft ones: the overlap needs the first m rows, but becb is
  // updated in every row.
  const int nkb = static_cast<int>(becb.extent(1));
  const std::vector<double> q = us ? qq_block(m) : std::vector<double>{};
  for (int s = 1; s <= eb::nspin; ++s) {
    const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
    if (n < 1) continue;
    // overlap_block = <a|S|b> over the bands of the spin.
    std::vector<double> overlap_block(static_cast<std::size_t>(n) * n);
    gamma_overlap(a, f0, n, fview<const cplx_cg, 2>(b), f0, n, overlap_block.data());
    if (us) {
      std::vector<double> bectmp(static_cast<std::size_t>(m) * n);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, m, 1.0, q.data(), m,
                  &becb(1, f0), static_cast<int>(becb.extent(1)), 0.0, bectmp.data(), m);
      // Added after the sum inside gamma_overlap, so the projector term is counted once; this
      // relies on beca and becb being complete on each process.
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, n, m, 1.0, &beca(1, f0),
                  static_cast<int>(beca.extent(1)), bectmp.data(), m, 1.0, overlap_block.data(), n);
    }
    if (ngw > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, n, n, -1.0, re(&a(1, f0)),
                  2 * static_cast<int>(a.extent(1)), overlap_block.data(), n, 1.0, re(&b(1, f0)),
                  2 * static_cast<int>(b.extent(1)));
    if (nkb > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nkb, n, n, -1.0, &beca(1, f0),
                  static_cast<int>(beca.extent(1)), overlap_block.data(), n, 1.0, &becb(1, f0),
                  static_cast<int>(becb.extent(1)));
  }
  stop_clock("pc2");
}

// Computes b - phi <a|b> with the plain overlap, without a qq term. With phi = S a this is the
// adjoint of the projection in pc2.
void pcdaga2(fview<const cplx_cg, 2> a, fview<const cplx_cg, 2> phi, fview<cplx_cg, 2> b) {
  start_clock("pcdaga2");
  const int ngw = gvecw::ngw;
  for (int s = 1; s <= eb::nspin; ++s) {
    const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
    if (n < 1) continue;
    // An imaginary part at G = 0 would survive the correction in gamma_overlap and spoil the
    // components, so it is dropped first.
    if (holds_g0())
      for (int i = f0; i < f0 + n; ++i) b(1, i) = b(1, i).real();
    // The components <a_k|b_i> of every state of the spin, then b -= phi (those components).
    std::vector<double> o(static_cast<std::size_t>(n) * n);
    gamma_overlap(a, f0, n, fview<const cplx_cg, 2>(b), f0, n, o.data());
    if (ngw > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, n, n, -1.0, re(&phi(1, f0)),
                  2 * static_cast<int>(phi.extent(1)), o.data(), n, 1.0, re(&b(1, f0)),
                  2 * static_cast<int>(b.extent(1)));
    // Subtracting phi can bring an imaginary part back at G = 0, hence the second pass.
    if (holds_g0())
      for (int i = f0; i < f0 + n; ++i) b(1, i) = b(1, i).real();
  }
  stop_clock("pcdaga2");
}

// Sums |G|^2 |c|^2 over the stored half of the G vectors; the factor 2 for the other half cancels
// the 1/2 of the kinetic energy. The values have the form xminus1_state expects in ekin.
void ave_kin(const cplx_cg* c, int ldc, int nbnd, std::span<double> ekin) {
  if (ekin.size() < std::size_t(std::max(nbnd, 0))) errore("ave_kin", "one value per band", 1);
  const int ngw = gvecw::ngw, g0 = gvect::first_nonzero_g;
  for (int n = 0; n < nbnd; ++n) {
    double s = 0.0;
    // Starting at the first nonzero G loses nothing, as G = 0 carries no kinetic energy.
    for (int g = g0; g <= ngw; ++g) s += gvect::gg(g) * std::norm(c[g - 1 + std::size_t(n) * ldc]);
    ekin[n] = s;
  }
  // ekin may be longer than nbnd, so only its first nbnd values are summed and then scaled.
  if (nbnd > 0) mp::mp_sum(ekin.subspan(0, std::size_t(nbnd)), mp_bands::bgrp_comm);
  for (int n = 0; n < nbnd; ++n) ekin[n] *= cell_base::tpiba2;
}

}  // namespace sorvane::cg_sub
