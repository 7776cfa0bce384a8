// The dipole right-hand side and its constrained solver (see bse_dipole.hpp).
#include "gw/excitor/bse_dipole.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hamiltonian/vloc_psi.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gamma_vectors.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::bse {

namespace {

using cplx = std::complex<double>;

// Row 1 is G = 0 only on the process whose first nonzero vector has index 2. Elsewhere row 1 is an
// ordinary plane wave whose imaginary part must be kept.
bool g0_here() { return gvect::first_nonzero_g == 2; }

// Gives one number for all m bands together, so cgsolve has a single step length and a single
// convergence test for the whole block instead of one per band.
double band_sum(int npw, int m, fview<const cplx, 2> a, fview<const cplx, 2> b) {
  std::vector<double> c(std::max(m, 1));
  pw_dot('Y', npw, m, a, b, fview<double, 1>(c.data(), m));
  double s = 0.0;
  for (int i = 0; i < m; ++i) s += c[i];
  return s;
}

// out(1..npw, :) = P in (or a copy); rows beyond npw zero.
void apply_p(int npw, int m, bool precondition, fview<const double, 1> p, fview<const cplx, 2> in,
             fview<cplx, 2> out) {
  const long rows = out.extent(1);
  for (int ib = 1; ib <= m; ++ib) {
    for (int ig = 1; ig <= npw; ++ig) out(ig, ib) = precondition ? p(ig) * in(ig, ib) : in(ig, ib);
    for (long ig = npw + 1; ig <= rows; ++ig) out(ig, ib) = cplx{};
  }
}

// A function that is real in space has a real G = 0 coefficient. h_h clears the imaginary part
// before and after applying H so that rounding cannot build one up over the iterations.
void zero_g0_imaginary(int m, fview<cplx, 2> h) {
  if (!g0_here()) return;
  for (int ib = 1; ib <= m; ++ib) h(1, ib) = cplx(h(1, ib).real(), 0.0);
}

// u -= evc L' with L = evc^T (P u) and overlap L' = L: afterwards P u is orthogonal to evc.
void constrain(int npw, fview<const cplx, 2> evc, int m, fview<const double, 2> overlap,
               bool orthonormal, bool precondition, fview<const double, 1> diagonal,
               fview<cplx, 2> u, fview<cplx, 2> pu) {
  // m is both the number of states in evc and the number of columns of u, which makes L a square
  // matrix.
  if (m <= 0) return;
  // pu is left holding P u from before the correction, so whoever needs the new P u must call
  // apply_p again, as cgsolve does.
  apply_p(npw, m, precondition, diagonal, u, pu);
  farray<double, 2> lambda(m, m);
  becmod::calbec_gamma(npw, evc, fview<const cplx, 2>(pu), lambda.view(), m, mp_pools::pool_comm);
  // overlap is the upper Cholesky factor of S = evc^T P evc, not S itself, and dpotrs turns L into
  // S^-1 L. Then evc^T P (u - evc S^-1 L) = L - L = 0. Skipping the solve fits only S = 1.
  if (!orthonormal) {
    const int info = LAPACKE_dpotrs(LAPACK_COL_MAJOR, 'U', m, m, overlap.data(),
                                    static_cast<int>(overlap.extent(1)), lambda.data(), m);
    if (info != 0) errore("cgsolve", "error in potrs", std::abs(info));
  }
  // L' is real, so the complex columns are passed as real ones with 2 * npw rows and a doubled
  // leading dimension. A process without plane waves skips this product, but only after its call
  // to calbec_gamma.
  if (npw > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, m, m, -1.0,
                reinterpret_cast<const double*>(evc.data()), 2 * static_cast<int>(evc.extent(1)),
                lambda.data(), m, 1.0, reinterpret_cast<double*>(u.data()),
                2 * static_cast<int>(u.extent(1)));
}

}  // namespace

// Changes psi too, by clearing the imaginary part of its G = 0 row. g2kin and e must be in the
// same unit, which is why dvpsi_e converts g2kin to Ry before the solve.
void h_h(fview<const double, 1> e, fview<cplx, 2> psi, fview<cplx, 2> hpsi) {
  start_clock("h_h");
  const int npw = kpoint_basis::npw, lda = static_cast<int>(hpsi.extent(1));
  const int m = static_cast<int>(psi.extent(2));
  zero_g0_imaginary(m, psi);
  for (int ib = 1; ib <= m; ++ib) {
    for (int ig = 1; ig <= npw; ++ig)
      hpsi(ig, ib) = (kpoint_basis::g2kin(ig) - e(ib)) * psi(ig, ib);
    for (int ig = npw + 1; ig <= lda; ++ig) hpsi(ig, ib) = cplx{};
  }
  vloc_psi_gamma(lda, npw, m, fview<const cplx, 2>(psi), local_potential::vrs.column(1), hpsi);
  if (uspp::nkb > 0) {
    auto& becp = becmod::becp;
    // dvpsi_e allocates becp for nbnd bands. If n_val is smaller, the first call replaces it by
    // one for m bands and later calls reuse that.
    if (becmod::is_allocated_bec_type(becp) && becp.nbnd != m) becmod::deallocate_bec_type(becp);
    if (!becmod::is_allocated_bec_type(becp)) becmod::allocate_bec_type(uspp::nkb, m, becp);
    becmod::calbec(npw, std::as_const(uspp::vkb).view(), fview<const cplx, 2>(psi), becp, m);
    add_vuspsi(lda, npw, m, hpsi);
  }
  zero_g0_imaginary(m, hpsi);
  stop_clock("h_h");
}

void cgsolve(const band_operator& a_op, int npw, fview<const cplx, 2> evc, int m,
             fview<const double, 2> overlap, bool orthonormal, bool precondition,
             fview<const double, 1> diagonal, bool startwith0, fview<const double, 1> e,
             fview<cplx, 2> b, fview<cplx, 2> u, fview<cplx, 2> h, fview<cplx, 2> Ah,
             fview<cplx, 2> pu, int niter, double tol, int& iter, fview<cplx, 2> x) {
  start_clock("cgsolve");
  const long rows = u.extent(1);
  // h_h takes the number of bands from the extent of psi, so the arrays are cut to m columns
  // before they reach the operator.
  const auto cols = [m](fview<cplx, 2> a) { return a.columns(1, m); };
  // With startwith0 the residual is formed as if x were zero, but x itself is not cleared. The
  // steps below only subtract from x, so the caller must zero it first, as dvpsi_e does with
  // dvpsi.
  if (startwith0)
    for (int ib = 1; ib <= m; ++ib)
      for (long ig = 1; ig <= rows; ++ig) u(ig, ib) = cplx{};
  else
    a_op(e, cols(x), cols(u));
  // u becomes A x - b, so the steps subtract. For scalars with P = 1 and no constraint, A = 2, b =
  // 4 and x = 0 give u = h = -4, g0 = 16, Ah = -8, alpha = 16 / 32 = 0.5, then x = 2 and u = 0. b
  // is not read after this loop, so it may share its array with Ah.
  for (int ib = 1; ib <= m; ++ib)
    for (long ig = 1; ig <= rows; ++ig) u(ig, ib) -= b(ig, ib);
  // Each search direction is a combination of constrained P u, so from a zero start x stays
  // orthogonal to evc up to rounding.
  constrain(npw, evc, m, overlap, orthonormal, precondition, diagonal, u, pu);
  apply_p(npw, m, precondition, diagonal, u, h);
  double g0 = band_sum(npw, m, u, h);
  iter = 1;
  // No component of the right-hand side outside evc: the start is the solution.
  if (g0 == 0.0 || niter < 1) {
    stop_clock("cgsolve");
    return;
  }
  a_op(e, cols(h), cols(Ah));
  for (;;) {
    apply_p(npw, m, precondition, diagonal, u, pu);
    // P u can stand in for h in the denominator: h is P u plus a multiple of the previous
    // direction, and that direction is conjugate to h, so both products are equal in exact
    // arithmetic.
    const double alpha = g0 / band_sum(npw, m, pu, Ah);
    for (int ib = 1; ib <= m; ++ib)
      for (long ig = 1; ig <= rows; ++ig) {
        x(ig, ib) -= alpha * h(ig, ib);
        u(ig, ib) -= alpha * Ah(ig, ib);
      }
    // A h can have components along evc, and the step has just carried them into u; without this
    // call the next direction would leave the constrained space.
    constrain(npw, evc, m, overlap, orthonormal, precondition, diagonal, u, pu);
    apply_p(npw, m, precondition, diagonal, u, pu);
    const double g1 = band_sum(npw, m, u, pu);
    // tol bounds <u|P u> summed over the bands, a squared quantity, so 1.0e-12 corresponds to a
    // norm of 1.0e-6.
    if (g1 <= tol) break;
    // iter starts at 1, so niter = 50 allows 50 updates of x. At the limit a message is printed
    // and the last x is returned. iter also equals niter when the final allowed step converges, so
    // it does not tell the two cases apart.
    if (iter == niter) {
      edit::writef(6,
                   "(\"   *** Conjugate Gradient minimization\",\" not converged after \",i3,"
                   "\" iterations\"/\" residual norm |Ax-b|^2 : \",e10.4)",
                   iter, g1);
      break;
    }
    // If the residual product falls from g0 = 16 to g1 = 4, the old direction enters with weight
    // 0.25. Rows beyond npw need no update, since apply_p set them to zero in h.
    for (int ib = 1; ib <= m; ++ib)
      for (int ig = 1; ig <= npw; ++ig) h(ig, ib) = pu(ig, ib) + (g1 / g0) * h(ig, ib);
    ++iter;
    a_op(e, cols(h), cols(Ah));
    g0 = g1;
  }
  stop_clock("cgsolve");
}

void dvpsi_e(int ik, int ipol, fview<cplx, 2> dvpsi) {
  constexpr const char* routine = "dvpsi_e";
  start_clock(routine);
  namespace kb = kpoint_basis;
  if (ipol < 1 || ipol > 3)
    errore(routine, "direction " + std::to_string(ipol) + " is not 1..3", 1);
  const int n_val = input.num_nbndv(1), nbnd = band_set::nbnd, npwx = kb::npwx;
  const int nkb = uspp::nkb;
  if (n_val < 1 || n_val > nbnd)
    errore(routine, "num_nbndv(1) = " + std::to_string(n_val) + " is outside 1 .. nbnd", 1);
  if (dvpsi.extent(1) < npwx || dvpsi.extent(2) < n_val)
    errore(routine, "the result array is smaller than npwx x num_nbndv(1)", 1);
  auto& evc = wavefunctions_module::evc;
  // evc serves as the read buffer and is released at the end together with becp, so a caller must
  // not keep wavefunctions in it.
  if (evc.allocated()) errore(routine, "the wavefunction buffer evc is already allocated", 1);

  // 1. The basis of ik.
  const std::span<const double, 3> xk(&kpoint_set::xk(1, ik), 3);
  int npw = npwx;
  gk_sort(xk, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npw, kb::igk.view(), kb::g2kin.view());
  // h_h takes npw, g2kin and vkb from module data and not from arguments, so they must be set for
  // ik before the solve. They keep these values after the return, as does gamma_only.
  kb::npw = npw;
  if (nkb > 0) init_us_2(npw, kb::igk.view(), xk, uspp::vkb.view());
  control_flags::gamma_only = true;

  // 2-3. The bands; the valence copy.
  evc = farray<cplx, 2>(std::max(npwx, 1), std::max(nbnd, 1));
  for (int s = 1; s <= spin_layout::nspin; ++s)
    io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, s, -1);
  farray<cplx, 2> psi(std::max(npwx, 1), n_val);
  for (int v = 1; v <= n_val; ++v)
    for (int ig = 1; ig <= npwx; ++ig) psi(ig, v) = evc(ig, v);
  becmod::allocate_bec_type(nkb, nbnd, becmod::becp);

  // 4-5. k+G (bohr^-1), |k+G|^2 in Ry, and the kinetic part -2i (k+G)_ipol psi_v.
  const double tpiba = cell_base::tpiba;
  farray<double, 2> gk(3, std::max(npwx, 1));
  gk.fill(0.0);
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) {
      gk(c, ig) = (kpoint_set::xk(c, ik) + gvect::g(c, kb::igk(ig))) * tpiba;
      s += gk(c, ig) * gk(c, ig);
    }
    // Replaces the value left by gk_sort with |k+G|^2 including tpiba squared, the unit of the
    // band energies that h_h subtracts.
    kb::g2kin(ig) = s;
  }
  farray<cplx, 2> comm(std::max(npwx, 1), n_val);
  comm.fill(cplx{});
  for (int v = 1; v <= n_val; ++v)
    for (int ig = 1; ig <= npw; ++ig) comm(ig, v) = cplx(0.0, -2.0) * gk(ipol, ig) * psi(ig, v);
  // 6.
  for (int ig = 1; ig <= npw; ++ig)
    if (kb::g2kin(ig) > 1.0e-10)
      for (int c = 1; c <= 3; ++c) gk(c, ig) /= std::sqrt(kb::g2kin(ig));

  // 7-10. The non-local part: -i d beta / dk_ipol (the angular derivative of gen_us_dy is per
  // 2 pi/alat), D on the projections, the two products.
  if (nkb > 0) {
    farray<cplx, 2> dproj(std::max(npwx, 1), nkb), dproj_ang(std::max(npwx, 1), nkb);
    dproj.fill(cplx{});
    dproj_ang.fill(cplx{});
    gen_us_dj(ik, dproj.view());
    const std::array<double, 3> u{ipol == 1 ? 1.0 : 0.0, ipol == 2 ? 1.0 : 0.0,
                                  ipol == 3 ? 1.0 : 0.0};
    gen_us_dy(ik, std::span<const double, 3>(u), dproj_ang.view());
    // gk now holds unit vectors, since the kinetic part that needed the full k+G is done. A vector
    // with |k+G|^2 of at most 1.0e-10 was not divided, which avoids a division by zero and leaves
    // its radial term close to zero.
    for (int j = 1; j <= nkb; ++j)
      for (int ig = 1; ig <= npw; ++ig)
        dproj(ig, j) = cplx(0.0, -1.0) * (dproj(ig, j) * gk(ipol, ig) + dproj_ang(ig, j) / tpiba);
    becmod::calbec(npw, std::as_const(uspp::vkb).view(), std::as_const(evc).view(), becmod::becp,
                   nbnd);
    farray<double, 2> dbec(nkb, nbnd);
    becmod::calbec_gamma(npw, std::as_const(dproj).view(), std::as_const(evc).view(), dbec.view(),
                         nbnd, mp_pools::pool_comm);
    farray<double, 2> dd(nkb, n_val), db(nkb, n_val);
    int ijkb0 = 0;
    // Projectors are counted type by type and atom by atom within a type. With one atom each of
    // two types having 4 and 8 projectors, the offsets are 0 and 4 and the final count 12 must
    // equal nkb.
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int na = 1; na <= ions_base::nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
          const double d = uspp::dvan(ih, ih, nt);
          for (int v = 1; v <= n_val; ++v) {
            dd(ijkb0 + ih, v) = d * dbec(ijkb0 + ih, v);
            db(ijkb0 + ih, v) = d * becmod::becp.r(ijkb0 + ih, v);
          }
        }
        ijkb0 += uspp_param::nh(nt);
      }
    if (ijkb0 != nkb) errore(routine, "unexpected error", 1);
    // The two products add -|beta> D <dbeta|psi> and +|dbeta> D <beta|psi> to the kinetic part,
    // where dbeta already carries the factor -i.
    if (npw > 0) {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, n_val, nkb, -1.0,
                  reinterpret_cast<const double*>(uspp::vkb.data()),
                  2 * static_cast<int>(uspp::vkb.extent(1)), dd.data(), nkb, 1.0,
                  reinterpret_cast<double*>(comm.data()), 2 * static_cast<int>(comm.extent(1)));
      file_units::flush(6);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, n_val, nkb, 1.0,
                  reinterpret_cast<const double*>(dproj.data()),
                  2 * static_cast<int>(dproj.extent(1)), db.data(), nkb, 1.0,
                  reinterpret_cast<double*>(comm.data()), 2 * static_cast<int>(comm.extent(1)));
    }
  }

  // 11-12. The preconditioner and the Cholesky factor of the preconditioned valence overlap.
  farray<double, 1> h_diag(std::max(npwx, 1));
  h_diag.fill(1.0);
  // The diagonal is 1 / max(1, |k+G|^2): a value of 4 gives 0.25 and a value of 0.5 gives 1. The
  // floor keeps small vectors, G = 0 among them, from getting huge weights.
  for (int ig = 1; ig <= npw; ++ig) h_diag(ig) = kb::g2kin(ig) > 1.0 ? 1.0 / kb::g2kin(ig) : 1.0;
  farray<cplx, 2> pu(std::max(npwx, 1), n_val);
  pu.fill(cplx{});
  zvscal(npw, n_val, h_diag.view(), std::as_const(psi).view(), pu.view());
  farray<double, 2> overlap(n_val, n_val);
  becmod::calbec_gamma(npw, std::as_const(pu).view(), std::as_const(psi).view(), overlap.view(),
                       n_val, mp_pools::pool_comm);
  // From here overlap holds the factor and no longer the products. 'U' must match the dpotrs call
  // in constrain. The factorization fails when the valence states are linearly dependent.
  const int info = LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', n_val, overlap.data(), n_val);
  if (info != 0) errore(routine, "cannot factorize", std::abs(info));

  // 13. (H - e_v) x_v = [H, r_ipol] v from x = 0.
  for (int v = 1; v <= n_val; ++v)
    for (long ig = 1; ig <= dvpsi.extent(1); ++ig) dvpsi(ig, v) = cplx{};
  farray<cplx, 2> u(std::max(npwx, 1), n_val), h(std::max(npwx, 1), n_val);
  u.fill(cplx{});
  h.fill(cplx{});
  farray<double, 1> e_v(n_val);
  for (int v = 1; v <= n_val; ++v) e_v(v) = band_set::et(v, 1);
  int iter = 0;
  // comm is passed both as b and as Ah, so the right-hand side is lost in the solve. orthonormal
  // is false because the preconditioner makes the overlap differ from the unit matrix even for
  // orthonormal bands.
  cgsolve(h_h, npw, std::as_const(psi).view(), n_val, std::as_const(overlap).view(), false, true,
          std::as_const(h_diag).view(), true, std::as_const(e_v).view(), comm.view(), u.view(),
          h.view(), comm.view(), pu.view(), 50, 1.0e-12, iter, dvpsi.columns(1, n_val));

  // 14.
  evc.deallocate();
  becmod::deallocate_bec_type(becmod::becp);
  stop_clock(routine);
}

}  // namespace sorvane::bse
