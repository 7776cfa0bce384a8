/*
 * Computes, for each spin, the symmetric multiplier matrix that makes the new states
 * S-orthonormal. ortho_x projects phi and cnew while both are still in band-group packing, brings
 * the projections into row layout and their qq products into column layout, then expands the
 * states and calls ortho_gamma_x once per solved spin. ortho_gamma_x builds the overlap matrices,
 * diagonalises the symmetric part of rho and iterates in that eigenbasis. Processes outside the
 * ortho grid follow the same path with placeholder blocks, because reductions and broadcasts on
 * the way need them.
 */
#include "md/ortho/ortho_driver.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "linalg/dspev_module.hpp"
#include "linalg/ptoolkit.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/electrons/wave_ops.hpp"
#include "md/ortho/ortho_base.hpp"
#include "md/ortho/ortho_probes.hpp"
#include "md/tables/projection_rows.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

namespace eb = electrons_base;
namespace cf = control_flags;
namespace ob = orthogonalize_base;
using cplx = cplx_od;

// Entries of qq whose magnitude does not exceed this are left out of the products in qq_products.
constexpr double qq_small = 9.999999747378752e-06;

// A work array of the constraint; a failed allocation stops the run with what (routine).
template <int R, class... D>
farray<double, R> work_array(const char* routine, const char* what, D... dims) {
  try {
    return farray<double, R>(dims...);
  } catch (const std::bad_alloc&) {
    errore(routine, what, 1);
  }
  // errore is relied on not to return, so control cannot reach the end of the function without a
  // value.
  __builtin_unreachable();
}

// A NaN in the local block of a stops every process of the band group together.
void consistency_check(fview<const double, 2> a, const la_descriptor& d) {
  // Processes off the grid own no elements and keep 0, but must still enter the reduction, which
  // is collective over the band group.
  int bad = 0;
  if (d.active > 0)
    for (int j = 1; j <= d.nc && !bad; ++j)
      for (int i = 1; i <= d.nr; ++i)
        if (std::isnan(a(i, j))) {
          bad = 1;
          break;
        }
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_MAX, mp_bands::bgrp_comm);
  if (bad) errore(" ortho ", " ortho produced NaN values ", 1);
}

// q(rows of iv, i, iss) += qq(iv, jv) bcol(rows of jv, (iss-1) nrcx + i) for the ultrasoft
// species and the local columns of each active spin.
void qq_products(fview<const double, 2> bcol, fview<double, 3> q, int nrcx,
                 std::span<const la_descriptor> descla) {
  // The products are added to q, so q has to be zero on entry.
  for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
    const int na = ions_base::na[is - 1], nh = uspp_param::nh(is);
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = 1; jv <= nh; ++jv) {
        const double qv = uspp::qq(iv, jv, is);
        // Written as a negated comparison, the test also skips a NaN entry of qq.
        if (!(std::abs(qv) > qq_small)) continue;
        const int ri = cp_uspp::proj_row(is, iv, 1), rj = cp_uspp::proj_row(is, jv, 1);
        for (int iss = 1; iss <= eb::nspin; ++iss) {
          const la_descriptor& d = descla[std::size_t(iss - 1)];
          if (d.active <= 0) continue;
          for (int i = 1; i <= d.nc; ++i) {
            // bcol puts the spins side by side while q has a spin index: with nrcx = 4, state 3 of
            // spin 2 is read from column 7 and added to q(.., 3, 2). The rows of one projector are
            // consecutive over the atoms of the species, so a plain loop over na covers them.
            const double* src = &bcol(rj, (iss - 1) * nrcx + i);
            double* dst = &q(ri, i, iss);
            for (int a = 0; a < na; ++a) dst[a] += qv * src[a];
          }
        }
      }
  }
}

}  // namespace

void ortho_gamma_x(int method, fview<const cplx, 2> cnew, int ngwx, fview<const cplx, 2> phi,
                   fview<const double, 2> becp_dist, fview<const double, 2> qbecp, int nkbx,
                   fview<const double, 2> becphi, fview<const double, 2> qbephi,
                   fview<double, 2> x0, int nx0, const la_descriptor& descla, double& diff,
                   int& iter, int n, int nss, int istart) {
  const bool grid = descla.active > 0;
  int nr = 1, nc = 1;
  // nx0 is both the size and the leading dimension of every block below, so it must equal the
  // descriptor's nrcx. Off the grid 1 x 1 arrays serve as arguments to the collective calls.
  if (grid) {
    if (nx0 != descla.nrcx) errore(" ortho_gamma ", " inconsistent dimensions nx0 ", nx0);
    nr = descla.nr;
    nc = descla.nc;
  } else if (nx0 != 1) {
    errore(" ortho_gamma ", " inconsistent dimensions nx0, should be 1 ", nx0);
  }
  constexpr const char* routine = " ortho_gamma ";
  farray<double, 2> rhos = work_array<2>(routine, " allocating rhos ", nx0, nx0);
  farray<double, 2> rhoa = work_array<2>(routine, " allocating rhoa ", nx0, nx0);
  farray<double, 2> s = work_array<2>(routine, " allocating s ", nx0, nx0);
  farray<double, 2> sig = work_array<2>(routine, " allocating sig ", nx0, nx0);
  farray<double, 2> tau = work_array<2>(routine, " allocating tau ", nx0, nx0);
  farray<double, 1> rhod = work_array<1>(routine, " allocating rhod ", std::max(nss, 1));

  start_clock("rhoset");
  ob::rhoset(cnew, ngwx, phi, becphi, nkbx, qbecp, n, nss, istart, rhos.view(), nx0, descla);
  if (grid) {
    farray<double, 2> rhot = work_array<2>(routine, " allocating rhot ", nx0, nx0);
    // rhot receives the transpose of the distributed rho. It is taken before rhos is overwritten,
    // since both parts are formed from it.
    sqr_tr_cannon(nss, rhos.data(), nx0, rhot.data(), nx0, descla);
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i) rhos(i, j) = 0.5 * (rhos(i, j) + rhot(i, j));
    // rhos is already symmetrised here, so subtracting the transpose leaves (rho - rho^T) / 2.
    // With rho(i,j) = 0.9 and rho(j,i) = 0.7, rhos becomes 0.8 and rhoa 0.8 - 0.7 = 0.1.
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i) rhoa(i, j) = rhos(i, j) - rhot(i, j);
  }
  // Checked before the diagonalisation, so that no eigensolver is started on NaN input.
  consistency_check(rhos.view(), descla);
  stop_clock("rhoset");

  start_clock("rsg");
  if (ob::ortho_diag_parallel) {
    dspev_module::diagonalize_parallel(nss, rhos.view(), rhod.data(), s.view(), descla);
  } else if (grid && nss > 0) {
    // Every grid process diagonalises the whole matrix.
    farray<double, 2> wrk = work_array<2>(routine, " allocating wrk ", nss, nss);
    // Each process places its block at its global position, and the sum over the grid then
    // assembles the full matrix; this needs zeros in the rest of wrk. With first_row = 5, local
    // row 2 goes to global row 6.
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i)
        wrk(descla.first_row + i - 1, descla.first_col + j - 1) = rhos(i, j);
    MPI_Allreduce(MPI_IN_PLACE, wrk.data(), int(wrk.size()), MPI_DOUBLE, MPI_SUM, descla.grid_comm);
    dspev_module::diagonalize_serial(nss, wrk.view(), rhod.data());
    // wrk now holds the eigenvectors; each process keeps just its own block of them, the layout
    // the solvers expect for u.
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i)
        s(i, j) = wrk(descla.first_row + i - 1, descla.first_col + j - 1);
  }
  stop_clock("rsg");

  start_clock("sigset");
  ob::sigset(cnew, ngwx, becp_dist, nkbx, qbecp, n, nss, istart, sig.view(), nx0, descla);
  stop_clock("sigset");
  start_clock("tauset");
  ob::tauset(phi, ngwx, becphi, nkbx, qbephi, n, nss, istart, tau.view(), nx0, descla);
  stop_clock("tauset");

  start_clock("ortho_iter");
  // The clamp keeps a negative nss from turning into a huge unsigned length.
  const std::span<const double> d(rhod.data(), std::size_t(std::max(nss, 0)));
  if (mp_bands::bgrp_index == 0) {
    if (method == 0)
      ob::ortho_iterate(iter, diff, s.view(), nx0, d, x0, nx0, sig.view(), rhoa.view(), rhos.view(),
                        tau.view(), nss, descla);
    else
      ob::ortho_alt_iterate(iter, diff, s.view(), nx0, d, x0, nx0, sig.view(), rhoa.view(),
                            tau.view(), nss, descla);
  }
  // The other band groups have not run the solver and take X, iter and diff from group 0. The
  // count nx0 * nx0 must agree on all processes of bgrp_cross_comm, and x0 must be contiguous.
  if (mp_bands::nbgrp > 1) {
    MPI_Bcast(x0.data(), nx0 * nx0, MPI_DOUBLE, 0, mp_bands::bgrp_cross_comm);
    MPI_Bcast(&iter, 1, MPI_INT, 0, mp_bands::bgrp_cross_comm);
    MPI_Bcast(&diff, 1, MPI_DOUBLE, 0, mp_bands::bgrp_cross_comm);
  }
  stop_clock("ortho_iter");
  // Placed after the broadcast, so every band group tests its own copy and a NaN stops them all.
  consistency_check(x0, descla);
}

void ortho_x(fview<const cplx, 2> eigr, fview<cplx, 2> cnew_bgrp, fview<cplx, 2> phi_bgrp,
             fview<double, 3> x0, std::span<const la_descriptor> descla, double& diff, int& iter,
             double xscale, fview<double, 2> becphi, fview<double, 2> becp_bgrp) {
  start_clock("ortho");
  // Rows of every projection array here: those of becphi (nbeta_all).
  const int nspin = eb::nspin, nkb = std::max(int(becphi.extent(1)), 1);
  // One column stride serves both spins, so the larger nrcx is taken; spin 2 starts at column nrcx
  // + 1 even if its own block is smaller.
  int nrcx = 0;
  for (int s = 0; s < nspin; ++s) nrcx = std::max(nrcx, descla[std::size_t(s)].nrcx);
  farray<double, 2> becp_dist =
      work_array<2>(" ortho ", " allocating becp_dist ", nkb, std::max(nrcx * nspin, 1));
  const int nus = uspp_param::n_ultrasoft;
  if (nus > 0) {
    // becp_bgrp first serves as scratch for phi's projections and is then refilled from cnew,
    // whose projections the caller gets back; swapping the two would return the wrong set. nlsm1_x
    // works on the nbsp_bgrp packed columns, so this comes before the expansion.
    becp_bgrp.fill(0.0);
    nlsm1_x(eb::nbsp_bgrp, 1, nus, eigr, phi_bgrp, becp_bgrp);
    ob::bec_bgrp2ortho(becp_bgrp, becphi, nrcx, descla);
    becp_bgrp.fill(0.0);
    nlsm1_x(eb::nbsp_bgrp, 1, nus, eigr, cnew_bgrp, becp_bgrp);
    ob::bec_bgrp2ortho(becp_bgrp, becp_dist.view(), nrcx, descla);
  }
  const int nblk = int(x0.extent(1));
  farray<double, 3> qbephi = work_array<3>(" ortho ", " allocating qbephi ", nkb, nblk, nspin);
  farray<double, 3> qbecp = work_array<3>(" ortho ", " allocating qbecp ", nkb, nblk, nspin);
  if (nus > 0) {
    farray<double, 2> bec_col =
        work_array<2>(" ortho ", " allocating bec_col ", nkb, std::max(nrcx * nspin, 1));
    // Offset in elements of the spin-2 columns: nkb = 10 and nrcx = 4 give 40, the start of column
    // 5.
    const std::size_t half = std::size_t(nkb) * nrcx;
    // Pass 0 turns phi's projections into qbephi, pass 1 those of cnew into qbecp; bec_col is
    // cleared in between because both use it.
    for (int pass = 0; pass < 2; ++pass) {
      const double* src = pass == 0 ? becphi.data() : becp_dist.data();
      bec_col.fill(0.0);
      redist_row2col(eb::nupdwn[0], src, bec_col.data(), nkb, nrcx, descla[0]);
      if (nspin == 2)
        redist_row2col(eb::nupdwn[1], src + half, bec_col.data() + half, nkb, nrcx, descla[1]);
      qq_products(bec_col.view(), pass == 0 ? qbephi.view() : qbecp.view(), nrcx, descla);
    }
  }
  // From here to the packing, states are addressed by global column, as the overlap routines
  // require.
  c_bgrp_expand_x(cnew_bgrp);
  c_bgrp_expand_x(phi_bgrp);

  farray<double, 2> xloc = work_array<2>(" ortho ", " allocating xloc ", nblk, nblk);
  const int nsolve = cf::force_pairing ? 1 : nspin;
  const int ngwx = int(cnew_bgrp.extent(1));
  for (int iss = 1; iss <= nsolve; ++iss) {
    const la_descriptor& d = descla[std::size_t(iss - 1)];
    // The solver works on X itself, while x0 stores X / xscale: a stored 0.2 with xscale = 0.5
    // enters as 0.1, and a solution of 0.12 is stored as 0.24. xscale must not be zero.
    if (d.active > 0)
      for (int j = 1; j <= nblk; ++j)
        for (int i = 1; i <= nblk; ++i) xloc(i, j) = xscale * x0(i, j, iss);
    // Columns of this spin in the row layout, for example 5 to 8 for spin 2 with nrcx = 4. With
    // nrcx = 0 the range would be empty, so the whole placeholder array is passed instead.
    const long c0 = long(iss - 1) * nrcx + 1, c1 = long(iss) * nrcx;
    const fview<const double, 2> bd =
        nrcx > 0 ? fview<const double, 2>(becp_dist.columns(c0, c1)) : becp_dist.view();
    const fview<const double, 2> bp =
        nrcx > 0 ? fview<const double, 2>(becphi.columns(c0, c1)) : fview<const double, 2>(becphi);
    const fview<const double, 2> qc(&qbecp(1, 1, iss), nkb, nblk);
    const fview<const double, 2> qp(&qbephi(1, 1, iss), nkb, nblk);
    ortho_gamma_x(0, cnew_bgrp, ngwx, phi_bgrp, bd, qc, nkb, bp, qp, xloc.view(), nblk, d, diff,
                  iter, eb::nbsp, eb::nupdwn[iss - 1], eb::first_updwn[iss - 1]);
    // The stop message carries only iter, so the residual is printed first.
    if (iter > cf::ortho_max) {
      edit::writef(io_roles.out_unit, "(3X,'diff = ',D18.10,' iter = ', I5 )", diff, iter);
      errore("ortho", "max number of iterations exceeded", iter);
    }
    if (cf::iverbosity > 1)
      edit::writef(io_roles.out_unit, "(3X,'diff = ',D18.10,' iter = ', I5 )", diff, iter);
    if (d.active > 0)
      for (int j = 1; j <= nblk; ++j)
        for (int i = 1; i <= nblk; ++i) x0(i, j, iss) = xloc(i, j) / xscale;
  }
  // The copy uses global columns and must precede the packing. It takes spin 1 to start at column
  // 1 with at least nupdwn(2) states; the spin-2 block of x0 stays as it came in.
  if (cf::force_pairing && nspin == 2) {
    const int to = eb::first_updwn[1];
    for (int k = 0; k < eb::nupdwn[1]; ++k)
      for (int g = 1; g <= ngwx; ++g) cnew_bgrp(g, to + k) = cnew_bgrp(g, 1 + k);
  }
  c_bgrp_pack_x(cnew_bgrp);
  stop_clock("ortho");
}

}  // namespace sorvane
