// The Sternheimer operator H - e S + alpha_pv S P_v S at k+q applied to a block of bands.
#include <cblas.h>

#include <algorithm>
#include <utility>

#include "fft/fft_base.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/h_psiq.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Task groups serve the H application only when the command line asked for them; they are
// always off when the operator returns.
struct task_groups_for_call {
  // The destructor sets the flag to false and does not restore an earlier value.
  explicit task_groups_for_call(bool on) { fft_base::dffts.use_tg = on; }
  ~task_groups_for_call() { fft_base::dffts.use_tg = false; }
  task_groups_for_call(const task_groups_for_call&) = delete;
  task_groups_for_call& operator=(const task_groups_for_call&) = delete;
};

// kpoint_basis::igk replaced by the k+q list (storage exchanged) for the duration of a scope.
struct igk_as_igkq {
  // Stays null when nothing was exchanged, which tells the destructor to leave the lists alone.
  // That covers an inactive guard, an unset k+q list and one that is the same object as igk.
  farray<int, 1>* other = nullptr;
  explicit igk_as_igkq(bool active) {
    if (active && eqv::igkq != nullptr && eqv::igkq != &kpoint_basis::igk) {
      other = eqv::igkq;
      // Both lists change places, so inside the scope eqv::igkq holds the former igk; the second
      // swap puts both back.
      std::swap(kpoint_basis::igk, *other);
    }
  }
  ~igk_as_igkq() {
    if (other != nullptr) std::swap(kpoint_basis::igk, *other);
  }
  igk_as_igkq(const igk_as_igkq&) = delete;
  igk_as_igkq& operator=(const igk_as_igkq&) = delete;
};

// Each process holds part of the plane waves, so a projection is complete only after this sum. A
// null communicator means there is nothing to add.
void sum_over_band_group(farray<cplx, 2>& p) {
  if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(p, mp_bands::bgrp_comm);
}

}  // namespace

// Forms H x - e S x in ax first and then adds the projector term. By then the two work blocks are
// free, and they are used again for the projected block and its S. Moving the projector term ahead
// of the first part would destroy H x before it is used.
void ch_psi_all(int n, fview<cplx, 2> x, fview<cplx, 2> ax, fview<const double, 1> e, int ik,
                int m) {
  start_clock("ch_psi");
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int ld = kpoint_basis::npwx;
  const long rows = long(ld) * npol;
  task_groups_for_call tg(mp_bands::ntask_groups > 1);

  // H x and S x in work blocks kept between calls (the solver calls with ever fewer bands).
  static farray<cplx, 2> hx_store, sx_store;
  const int mcols = std::max(m, 1);
  // A block is reused when its rows match and it has enough columns: after a call with 8 bands one
  // with 5 keeps it, one with 10 replaces it. Being static, the blocks serve one call at a time.
  if (hx_store.extent(1) != rows || hx_store.extent(2) < mcols) {
    hx_store = farray<cplx, 2>(rows, mcols);
    sx_store = farray<cplx, 2>(rows, mcols);
  }
  fview<cplx, 2> hx(hx_store.data(), rows, mcols), sx(sx_store.data(), rows, mcols);
  if (mp_bands::ntask_groups > 1) {
    // The guard must span both calls, as they work at k+q through kpoint_basis::igk. With lgamma
    // set no exchange is made.
    igk_as_igkq swap(!qpoint::lgamma);
    h_psi(ld, n, m, x, hx);
    s_psi(ld, n, m, x, sx);
  } else {
    h_psiq(ld, n, m, x, hx, sx);
  }

  start_clock("last");
  for (int j = 1; j <= m; ++j) {
    // Clears the whole column, since the loop below writes only the active rows and the spare ones
    // must be zero.
    std::fill(&ax(1, j), &ax(1, j) + rows, cplx{});
    for (int s = 0; s < npol; ++s)
      for (int i = 1; i <= n; ++i) ax(i + s * ld, j) = hx(i + s * ld, j) - e(j) * sx(i + s * ld, j);
  }

  const double alpha = control_lr::alpha_pv;
  if (!control_flags::gamma_only) {
    const farray<cplx, 2>* evq = eqv::evc_kq;
    int ikq = 0;
    // This mode takes the bands from evc at ik itself; otherwise ikqs turns ik into the position
    // of k+q, which also selects the number of occupied bands.
    if (control_lr::eels_mode) {
      evq = &wavefunctions_module::evc;
      ikq = ik;
    } else {
      if (evq == nullptr) errore("ch_psi_all", "the bands at k+q are not set", 1);
      ikq = qpoint::ikqs(ik);
    }
    const int nocc = control_lr::nbnd_occ(ikq);
    if (nocc > 0 && m > 0) {
      // p = alpha_pv <psi_kq,v|S x_j>, then S P_v S x = S sum_v psi_kq,v p(v, j).
      const int lda_ev = static_cast<int>(evq->extent(1));
      // For spinors the product runs over both components including the spare rows between them,
      // which add nothing because they are zero.
      const int nr = noncolin ? static_cast<int>(rows) : n;
      farray<cplx, 2> p(nocc, m);
      const cplx one(1.0), zero(0.0), a(alpha);
      // alpha is folded into p here, so the second product needs no further factor.
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nocc, m, nr, &a, evq->data(), lda_ev,
                  sx.data(), static_cast<int>(rows), &zero, p.data(), nocc);
      sum_over_band_group(p);
      // The product below writes only nr rows, so without this the rows after them would keep
      // values of H x.
      std::fill(hx.data(), hx.data() + rows * m, cplx{});
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nr, m, nocc, &one, evq->data(), lda_ev,
                  p.data(), nocc, &zero, hx.data(), static_cast<int>(rows));
      // S of the projected block; S is the identity without ultrasoft species.
      fview<cplx, 2> sp = hx;
      if (uspp::okvan) {
        // The projections of the new block replace those in becp before S is applied to that
        // block.
        if (uspp::nkb > 0)
          becmod::calbec(n, uspp::vkb.view(), fview<const cplx, 2>(hx.data(), rows, m),
                         becmod::becp, m);
        s_psi(ld, n, m, hx, sx);
        sp = sx;
      }
      for (int j = 1; j <= m; ++j)
        for (int s = 0; s < npol; ++s)
          for (int i = 1; i <= n; ++i) ax(i + s * ld, j) += sp(i + s * ld, j);
    }
  } else {
    if (noncolin) errore("ch_psi_all", "non collin in gamma point not implemented", 1);
    const auto& ev = wavefunctions_module::evc;
    const int nocc = control_lr::nbnd_occ(ik);
    if (nocc > 0 && m > 0) {
      // Real projections on the half sphere: p = 2 Re <psi|S x> minus the G = 0 term.
      const int lda_ev = static_cast<int>(2 * ev.extent(1));
      // Seen as real numbers a complex column is twice as long, so the leading dimensions and the
      // row count n are all doubled.
      const int ldr = static_cast<int>(2 * rows);
      const double* evr = reinterpret_cast<const double*>(ev.data());
      farray<double, 2> p(nocc, m);
      // The factor 2 stands for the half of the sphere that is not stored.
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nocc, m, 2 * n, 2.0 * alpha, evr, lda_ev,
                  reinterpret_cast<const double*>(sx.data()), ldr, 0.0, p.data(), nocc);
      // Takes one copy of the G = 0 term off again. The strides step from band to band along the
      // first real number of each column, so only real parts enter, and alpha appears once where
      // the product had 2 alpha. This must come before the sum over processes, as only the holder
      // of G = 0 corrects its share.
      if (gvect::first_nonzero_g == 2)
        cblas_dger(CblasColMajor, nocc, m, -alpha, evr, lda_ev,
                   reinterpret_cast<const double*>(sx.data()), ldr, p.data(), nocc);
      if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(p, mp_bands::bgrp_comm);
      std::fill(hx.data(), hx.data() + rows * m, cplx{});
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, m, nocc, 1.0, evr, lda_ev,
                  p.data(), nocc, 0.0, reinterpret_cast<double*>(hx.data()), ldr);
      fview<cplx, 2> sp = hx;
      if (uspp::okvan && realus::real_space_debug > 6 && uspp::nkb > 0) {
        // S in real space, two bands per transform.
        hold_real_becp(m);
        auto& becp = becmod::becp;
        // Each pass takes bands ib and ib + 1; with m = 5 the passes start at 1, 3 and 5, the last
        // with a single band. The order of the calls matters: to real space, projections into
        // becp, S, and back into sx.
        for (int ib = 1; ib <= m; ib += 2) {
          realus::invfft_orbital_gamma(hx, ib, m, false);
          realus::calbec_rs_gamma(ib, m, becp.r.view());
          realus::s_psir_gamma(ib, m);
          realus::fwfft_orbital_gamma(sx, ib, m, false);
        }
        sp = sx;
      } else if (uspp::okvan) {
        if (uspp::nkb > 0)
          becmod::calbec(n, uspp::vkb.view(), fview<const cplx, 2>(hx.data(), rows, m),
                         becmod::becp, m);
        s_psi(ld, n, m, hx, sx);
        sp = sx;
      }
      // One component is enough here because spinors were refused above.
      for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= n; ++i) ax(i, j) += sp(i, j);
    }
  }
  stop_clock("last");
  stop_clock("ch_psi");
}

}  // namespace sorvane
