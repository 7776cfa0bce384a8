/*
 * Applies the ultrasoft overlap operator S and its inverse to sets of orbitals. Both act through
 * the projectors: the orbitals are projected on them, the projections multiplied by a small
 * matrix, and the result is expanded again in plane waves. lambda_from_overlaps builds that matrix
 * for the inverse; lr_sm1_psi and lr_sm1_psiq keep it in lr_state and reuse it until a
 * recalculation is asked for. The shared projectors vkb are read by all of these, and rebuilt by
 * the loss branch of lr_apply_s and by lr_sm1_psiq, so later code must not assume they still
 * belong to an earlier k point.
 */
#include "tdresponse/library/lr_us.hpp"

#include <cblas.h>

#include <algorithm>
#include <span>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/matrix_inversion.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace kps = kpoint_set;
using cplx = std::complex<double>;

// Without projectors or ultrasoft species S is 1, and the routines below only copy their input.
bool identity_overlap() { return uspp::nkb == 0 || !uspp::okvan; }

// A view into the k-point table, not a copy.
std::span<const double, 3> xk_of(int ik) { return std::span<const double, 3>(&kps::xk(1, ik), 3); }

// The projector rows of the atoms with augmentation: first index and count.
template <class F>
void for_augmented_atoms(F&& f) {
  // Calls f(first, count, type) for each ultrasoft atom. first is the offset before the atom's
  // projectors, so they have the indices first + 1 to first + count.
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    f(uspp::indv_ijkb0(na), uspp_param::nh(nt), nt);
  }
}

// lambda = -(1 + Q B)^-1 Q from B (nkb x nkb), in place of B's storage in `lambda`.
template <class T>
void lambda_from_overlaps(farray<T, 2>& bmat, fview<T, 2> lambda) {
  // With S = 1 + sum |beta> Q <beta|, its inverse has the same form with lambda in place of Q. For
  // one projector with Q = 0.5 and B = 2, p = 1 + 0.5 * 2 = 2 and lambda = -0.5 * 0.5 = -0.25.
  // Along beta S then gives 1 + 0.5 * 2 = 2 and the inverse 1 - 0.25 * 2 = 0.5.
  const int nkb = uspp::nkb;
  farray<T, 2> p(nkb, nkb);
  for_augmented_atoms([&](int b, int nh, int nt) {
    for (int ih = 1; ih <= nh; ++ih)
      for (int c = 1; c <= nkb; ++c) {
        T s{};
        for (int jh = 1; jh <= nh; ++jh) s += uspp::qq(ih, jh, nt) * bmat(b + jh, c);
        p(b + ih, c) = s;
      }
  });
  for (int c = 1; c <= nkb; ++c) p(c, c) += T(1.0);
  if constexpr (std::is_same_v<T, double>)
    matrix_inversion::invmat_r(nkb, p.view());
  else
    matrix_inversion::invmat_c(nkb, p.view());
  // The loop below writes only the columns of augmented atoms; the others must be zero so that
  // their projectors add nothing.
  for (long j = 0; j < static_cast<long>(lambda.size()); ++j) lambda.data()[j] = T{};
  for_augmented_atoms([&](int b, int nh, int nt) {
    for (int ih = 1; ih <= nh; ++ih)
      for (int r = 1; r <= nkb; ++r) {
        T s{};
        // p holds the inverse of 1 + Q B by now.
        for (int jh = 1; jh <= nh; ++jh) s += p(r, b + jh) * uspp::qq(jh, ih, nt);
        lambda(r, b + ih) = -s;
      }
  });
}

}  // namespace

namespace lr_us {

// vect and svect must not overlap, because svect is cleared before vect is read. Outside a loss
// run only k index 1 is handled, with the current vkb and npw. A loss run goes through all k
// points and leaves vkb, npw_kq, igkq and g2kin set for the last of them.
void lr_apply_s(fview<const cplx, 3> vect, fview<cplx, 3> svect) {
  if (ls::lr_verbosity > 5 && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(a)", "<lr_apply_s>");
  if (identity_overlap()) {
    std::copy_n(vect.data(), vect.size(), svect.data());
    return;
  }
  start_clock("lr_apply_s");
  std::fill_n(svect.data(), svect.size(), cplx{});
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  auto& becp = becmod::becp;
  if (!ls::eels) {
    if (ls::real_space_debug <= 4) {
      // s_psi_ takes the projections from becp, so calbec has to come first.
      becmod::calbec(kpoint_basis::npw, uspp::vkb.view(), vect.column(1), becp, nbnd);
      s_psi_(npwx, kpoint_basis::npw, nbnd, vect.column(1), svect.column(1));
    } else {
      // At Gamma the orbitals are real in real space, so two of them share one complex transform;
      // hence the step of 2.
      for (int ib = 1; ib <= nbnd; ib += 2) {
        realus::invfft_orbital_gamma(vect.column(1), ib, nbnd, false);
        realus::calbec_rs_gamma(ib, nbnd, becp.r.view());
        realus::s_psir_gamma(ib, nbnd);
        realus::fwfft_orbital_gamma(svect.column(1), ib, nbnd, false);
      }
    }
  } else {
    if (!eqv::igkq_storage.allocated()) eqv::igkq_storage.allocate(npwx);
    eqv::igkq = &eqv::igkq_storage;
    if (!kpoint_basis::g2kin.allocated()) kpoint_basis::g2kin.allocate(npwx);
    for (int ik = 1; ik <= qpoint::nksq; ++ik) {
      const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
      // Plane waves and projectors are those of k+q, where the perturbed orbitals live, and are
      // rebuilt for each k point.
      gk_sort(xk_of(ikq), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, eqv::npw_kq,
              eqv::igkq_storage.view(), kpoint_basis::g2kin.view());
      init_us_2(eqv::npw_kq, eqv::igkq_storage.view(), xk_of(ikq), uspp::vkb.view());
      // The number of occupied bands is taken at k, not at k+q. Bands above m stay zero from the
      // clearing at the top.
      const int m = control_lr::nbnd_occ(ikk);
      becmod::calbec(eqv::npw_kq, uspp::vkb.view(), vect.column(ik), becp, m);
      s_psi_(npwx, eqv::npw_kq, m, vect.column(ik), svect.column(ik));
    }
  }
  stop_clock("lr_apply_s");
}

// Scalar product of S x with y. S is applied to a scratch array, so x stays unchanged.
cplx lr_dot_us(fview<const cplx, 3> x, fview<const cplx, 3> y) {
  start_clock("lr_dot_us");
  farray<cplx, 3> t(x.shape().ext[0], x.shape().ext[1], x.shape().ext[2]);
  lr_apply_s(x, t.view());
  const cplx result = lr_dot(t.view(), y);
  stop_clock("lr_dot_us");
  return result;
}

}  // namespace lr_us

// The variant with real projections, for Gamma. The matrix in bbg is independent of the orbitals
// and is reused between calls; if vkb has changed since it was built, the caller must pass
// recalculate = true.
void lr_sm1_psi(bool recalculate, int /*ik*/, int lda, int n, int m, fview<const cplx, 2> psi,
                fview<cplx, 2> spsi) {
  start_clock("lr_sm1_psi");
  const long ld = static_cast<long>(lda) * noncollin_module::npol;
  // The result is psi plus a correction, so psi is copied first; this is also the full answer when
  // S is 1.
  for (int j = 1; j <= m; ++j) std::copy_n(&psi(1, j), ld, &spsi(1, j));
  if (identity_overlap()) {
    stop_clock("lr_sm1_psi");
    return;
  }
  const int nkb = uspp::nkb;
  if (!ls::bbg.allocated() || recalculate || ls::sm1_first_call) {
    ls::sm1_first_call = false;
    ls::bbg.deallocate();
    ls::bbg.allocate(nkb, nkb);
    farray<double, 2> bmat(nkb, nkb);
    // Overlaps of the projectors among themselves, the matrix B of lambda_from_overlaps.
    becmod::calbec(n, uspp::vkb.view(), uspp::vkb.view(), bmat.view(), nkb);
    lambda_from_overlaps<double>(bmat, ls::bbg.view());
  }
  farray<double, 2> bec(nkb, m), ps(nkb, m);
  if (ls::real_space_debug > 3) {
    for (int ib = 1; ib <= m; ib += 2) {
      realus::invfft_orbital_gamma(psi, ib, m, false);
      realus::calbec_rs_gamma(ib, m, bec.view());
    }
  } else {
    becmod::calbec(n, uspp::vkb.view(), psi, bec.view(), m);
  }
  // ps = lambda <beta|psi>, the coefficients of the projectors in the correction.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nkb, m, nkb, 1.0, ls::bbg.data(), nkb,
              bec.data(), nkb, 0.0, ps.data(), nkb);
  // spsi += vkb ps as a real product over the 2 n real coefficients.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, m, nkb, 1.0,
              reinterpret_cast<const double*>(uspp::vkb.data()), 2 * kpoint_basis::npwx, ps.data(),
              nkb, 1.0, reinterpret_cast<double*>(spsi.data()), 2 * lda);
  stop_clock("lr_sm1_psi");
}

// The variant with complex projections for general k points. n and igkq must be the plane waves of
// the k+q point belonging to ik. The matrices of all k points are built together on the first call
// and then picked by ik.
void lr_sm1_psiq(bool recalculate, int ik, int lda, int n, fview<const int, 1> igkq, int m,
                 fview<const cplx, 2> psi, fview<cplx, 2> spsi) {
  start_clock("lr_sm1_psiq");
  if (control_flags::gamma_only) errore("lr_sm1_psiq", "gamma_only is not supported", 1);
  const long ld = static_cast<long>(lda) * noncollin_module::npol;
  for (int j = 1; j <= m; ++j) std::copy_n(&psi(1, j), ld, &spsi(1, j));
  if (identity_overlap()) {
    stop_clock("lr_sm1_psiq");
    return;
  }
  if (noncollin_module::noncolin) errore("sm1_psiq_nc", "USPP + noncolin is not implemented", 1);
  const int nkb = uspp::nkb, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  if (!ls::bbk.allocated() || recalculate) {
    ls::bbk.deallocate();
    ls::bbk.allocate(nkb, nkb, nksq);
    // Local work arrays, so that the caller's igkq is not changed while the loop runs over the
    // other k points.
    farray<int, 1> list(npwx);
    farray<double, 1> gk(npwx);
    farray<cplx, 2> bmat(nkb, nkb);
    for (int kappa = 1; kappa <= nksq; ++kappa) {
      const int ikq = qpoint::ikqs(kappa);
      int npwq = 0;
      gk_sort(xk_of(ikq), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npwq, list.view(),
              gk.view());
      init_us_2(npwq, list.view(), xk_of(ikq), uspp::vkb.view());
      becmod::calbec(npwq, uspp::vkb.view(), uspp::vkb.view(), bmat.view(), nkb);
      lambda_from_overlaps<cplx>(bmat, ls::bbk.column(kappa));
    }
  }
  // The loop above leaves vkb at its last k point, and on later calls it may belong to any other,
  // so the projectors are rebuilt here for ik each time.
  init_us_2(n, igkq, xk_of(qpoint::ikqs(ik)), uspp::vkb.view());
  farray<cplx, 2> bec(nkb, m), ps(nkb, m);
  becmod::calbec(n, uspp::vkb.view(), psi, bec.view(), m);
  const cplx one(1.0, 0.0), zero(0.0, 0.0);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nkb, m, nkb, &one, &ls::bbk(1, 1, ik), nkb,
              bec.data(), nkb, &zero, ps.data(), nkb);
  // Adds the correction to the copy of psi already in spsi (factor one on the output). vkb has the
  // leading dimension npwx, spsi that of the caller.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, nkb, &one, uspp::vkb.data(), npwx,
              ps.data(), nkb, &one, spsi.data(), lda);
  stop_clock("lr_sm1_psiq");
}

}  // namespace sorvane
