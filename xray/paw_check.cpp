/*
 * Prints numerical checks of one species' reconstruction data to unit 6, working from the radial
 * waves and projectors held in its record. Channel counts come first, then integrals cut at each
 * channel's radius, and last one overlap matrix per angular momentum. Each matrix of more than one
 * channel goes through the diagonalizer, which ends in broadcasts over the band group, so all
 * ranks of that group must make the same calls in the same order. No result is returned or
 * compared with a tolerance: the reader judges the numbers.
 */
#include "xray/paw_check.hpp"

#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "linalg/lapack_aux.hpp"
#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/ions_base.hpp"
#include "xray/gipaw_projectors.hpp"
#include "xray/paw_gipaw.hpp"
#include "xray/radin_mod.hpp"

namespace sorvane::absorbix {

namespace {

using paw_gipaw::recon;

void line(const std::string& text) { edit::writef(6, "(8x,a)", text); }
void empty() { listio::writel(6); }

// Zero stands for "no channels" when the counts are not allocated or l lies above their range, so
// callers may loop to an l that this species does not reach.
int count_l(const paw_gipaw::Paw_recon_type& rec, int l) {
  if (!rec.paw_count_l.allocated() || l > rec.paw_count_l.ubound(1)) return 0;
  return rec.paw_count_l(l);
}

}  // namespace

void rdiagh(int n, const double* h, int ldh, double* e, double* v) {
  start_clock("diagh");
  const int nb = lapack::ilaenv(1, "DSYTRD", "U", n, -1, -1, -1);
  // DSYEV needs at least 3n - 1 work entries; the blocked size (nb + 2) n is used only when a
  // block is smaller than the matrix. With nb = 32, n = 100 gives 3400 and n = 4 gives 12.
  const int lwork = (nb >= 1 && nb < n) ? (nb + 2) * n : 3 * n;
  const bool root =
      mp_bands::bgrp_comm == MPI_COMM_NULL || mp_bands::bgrp_rank == mp_bands::bgrp_root;
  if (root) {
    // DSYEV overwrites its matrix with the eigenvectors, so it works on the copy in v and h stays
    // intact. v must therefore hold ldh * n entries, not just n * n.
    std::copy(h, h + static_cast<std::size_t>(ldh) * n, v);
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    int info = 0;
    // With 'U' only the upper triangle (row <= column) is read; the lower one has no influence on
    // the result.
    const char jobz = 'V', uplo = 'U';
    LAPACK_dsyev(&jobz, &uplo, &n, v, &ldh, e, work.data(), &lwork, &info);
    if (info != 0) errore("rdiagh", "diagonalization (DSYEV) failed", std::abs(info));
  }
  // The other ranks hold nothing useful in e and v until these broadcasts. Without a band group
  // the caller has computed them itself.
  if (mp_bands::bgrp_comm != MPI_COMM_NULL) {
    MPI_Bcast(e, n, MPI_DOUBLE, mp_bands::bgrp_root, mp_bands::bgrp_comm);
    MPI_Bcast(v, ldh * n, MPI_DOUBLE, mp_bands::bgrp_root, mp_bands::bgrp_comm);
  }
  stop_clock("diagh");
}

void check_paw_projectors(int xiabs) {
  const paw_gipaw::Paw_recon_type& rec = recon(xiabs);
  const auto& grid = read_pseudo_mod::rgrid(xiabs);
  const int nr = read_pseudo_mod::msh(xiabs);
  const std::span<const double> r(grid.r.data(), static_cast<std::size_t>(nr));
  const int nch = rec.paw_nchannels;
  auto lof = [&](int n) { return rec.paw_ae_waves[n - 1].label.l; };
  // Number of mesh points with r <= rc, at most nr. Callers use it as the length of a leading
  // stretch of the mesh, which relies on r increasing.
  auto nc = [&](int n) {
    const double rc = rec.paw_ps_waves[n - 1].label.rc;
    int c = 0;
    for (int i = 0; i < nr; ++i)
      if (r[i] <= rc) ++c;
    return c;
  };
  // Channel and mesh indices are both 1-based here; the projector table takes the mesh index
  // first.
  auto ps = [&](int n, int i) { return rec.paw_ps_waves[n - 1].psi(i); };
  auto ae = [&](int n, int i) { return rec.paw_ae_waves[n - 1].psi(i); };
  auto proj = [&](int n, int i) { return rec.paw_proj_radial(i, n); };
  const std::string dashes73(73, '-'), dashes54(54, '-'), dashes40(40, '-');

  edit::writef(6, "(/,5x,a)", dashes73);
  edit::writef(6, "(5x,a)",
               std::string("                         Verification of the PAW relations "));
  edit::writef(6, "(5x,a,/)", dashes73);

  line("atom type   total number of projectors");
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    edit::writef(6, "(13x,i4,3x,i4)", nt, recon(nt).paw_nchannels);
  empty();

  // The largest l of the absorbing species alone also bounds the table for the other species.
  int lmax = 0;
  for (int n = 1; n <= nch; ++n) lmax = std::max(lmax, lof(n));
  line("atom type    l   number of projectors per ang. mom.");
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int l = 0; l <= lmax; ++l)
      edit::writef(6, "(13x,i4,3x,i2,3x,i4)", nt, l, count_l(recon(nt), l));
  empty();

  line("Overlaps between partial waves and projectors (radial)");
  line(dashes54);
  empty();
  line("< \\tilde{phi}_{l,n} | \\tilde{p}_{l,nn} > = delta_{n,nn}  ?");
  empty();
  std::vector<double> a(static_cast<std::size_t>(nr));
  for (int n = 1; n <= nch; ++n)
    for (int nn = 1; nn <= nch; ++nn) {
      // Channels of different l are orthogonal through their angular parts, so their radial
      // overlap is no test of duality.
      if (lof(nn) != lof(n)) continue;
      const int c = nc(n);
      // The integrand is zeroed beyond the radius of wave n, while the integral still runs over
      // the whole mesh.
      for (int i = 1; i <= nr; ++i) a[i - 1] = i <= c ? ps(n, i) * proj(nn, i) : 0.0;
      edit::writef(6, "(8x,\"<tilde{phi}_\",2i2,10X,\"|tilde{p}_\",2i2,\">=\",1f14.8)", n, lof(n),
                   nn, lof(nn), radin_mod::para_radin(a, r, nr));
    }
  empty();

  line("Checking normalization of pseudo,ae wfc and projectors");
  line("(radial part only, integral up to r_c)");
  line(dashes54);
  empty();
  line("l,   n, |proj|^2, |pswf|^2 , |aewf|^2");
  for (int l = 0; l <= lmax; ++l)
    for (int n = 1; n <= nch; ++n) {
      if (lof(n) != l) continue;
      const int c = nc(n);
      std::vector<double> p2(c), s2(c), e2(c);
      for (int i = 1; i <= c; ++i) {
        p2[i - 1] = proj(n, i) * proj(n, i);
        s2[i - 1] = ps(n, i) * ps(n, i);
        e2[i - 1] = ae(n, i) * ae(n, i);
      }
      const auto rc = r.first(static_cast<std::size_t>(c));
      edit::writef(6, "(8x,2i4,3f14.8)", l, n, radin_mod::para_radin(p2, rc, c),
                   radin_mod::para_radin(s2, rc, c), radin_mod::para_radin(e2, rc, c));
    }
  empty();

  line("Checking linear dependence of projectors");
  line(dashes40);
  empty();
  std::vector<double> f(static_cast<std::size_t>(nr)), f2(static_cast<std::size_t>(nr));
  for (int l = 0; l <= paw_gipaw::paw_lmaxkb; ++l) {
    const int nl = count_l(rec, l);
    if (nl < 1) continue;
    // Turns the k-th channel of this l into its number among all channels.
    auto c = [&](int k) { return rec.paw_channel_of_l(l, k); };
    std::vector<double> S(static_cast<std::size_t>(nl * nl)), e(nl), v(nl * nl);
    for (int k1 = 1; k1 <= nl; ++k1)
      for (int k2 = 1; k2 <= nl; ++k2) {
        const auto& w1 = rec.paw_ps_waves[c(k1) - 1];
        for (int i = 1; i <= nr; ++i) f[i - 1] = ps(c(k1), i) * ps(c(k2), i);
        paw_gipaw::step_f(f2, f, r, w1.label.nrs, w1.label.nrc, 1.0, nr);
        double s = 0.0;
        simpson(nr, fview<const double, 1>(f2.data(), fbounds(nr)),
                fview<const double, 1>(grid.rab.data(), fbounds(nr)), s);
        // Column-major storage as LAPACK expects: for nl = 2, the pair k1 = 1, k2 = 2 lands in
        // S[2].
        S[(k1 - 1) + (k2 - 1) * nl] = s;
      }
    edit::writef(6, "(8x,\"atom type:\",1i4)", xiabs);
    edit::writef(6, "(8x,\"number of projectors projector  =\",1i3, \" angular momentum=\",1i4)",
                 nl, l);
    for (int k1 = 1; k1 <= nl; ++k1) {
      std::vector<double> row(nl);
      for (int k2 = 1; k2 <= nl; ++k2) row[k2 - 1] = S[(k1 - 1) + (k2 - 1) * nl];
      edit::writef(6, "(8x,10f14.8)", row);
    }
    line("Eigenvalues S matrix:");
    // A 1 x 1 matrix is its own eigenvalue, so no diagonalization is needed.
    if (nl == 1) {
      edit::writef(6, "(10x,1i4,1f14.8)", 1, S[0]);
    } else {
      rdiagh(nl, S.data(), nl, e.data(), v.data());
      for (int k = 1; k <= nl; ++k) edit::writef(6, "(10x,1i4,1f14.8)", k, e[k - 1]);
    }
    empty();
    file_units::flush(6);
  }
}

}  // namespace sorvane::absorbix
