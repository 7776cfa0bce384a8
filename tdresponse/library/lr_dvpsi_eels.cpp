/*
 * Builds the right-hand side of the loss calculation for one pair k, k+q. The orbitals of k pass
 * through the smooth grid onto the plane waves of k+q, an augmentation term is added for ultrasoft
 * species, and a copy is kept as pert_bare before projection and S^-1 turn pert_c into the final
 * vector. eqv::dpsi serves as shared scratch between these steps, so it is cleared before each use
 * that needs zeros.
 */
#include "tdresponse/library/lr_dvpsi_eels.hpp"

#include <algorithm>
#include <span>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/lr_state.hpp"
#include "response/perturbations.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace ls = lr_state;

// A view of the three contiguous components in column ik, not a copy.
std::span<const double, 3> xk_of(int ik) {
  return std::span<const double, 3>(&kpoint_set::xk(1, ik), 3);
}

}  // namespace

void lr_dvpsi_eels(int ik, fview<cplx, 2> pert_c, fview<cplx, 2> pert_bare) {
  start_clock("lr_dvpsi_eels");
  loss_task_groups tg;
  const int npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  const long rows = static_cast<long>(npwx) * npol;
  const int nbnd = band_set::nbnd;
  farray<cplx, 2> orb_r(fft_base::dffts.nnr, npol);
  eqv::dpsi = cplx{};
  // Bands above nbnd_occ(k) are not reached by the transforms below and keep these zeros. The fill
  // assumes contiguous storage with rows values per band.
  std::fill_n(pert_c.data(), rows * nbnd, cplx{});
  std::fill_n(pert_bare.data(), rows * nbnd, cplx{});

  const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
  if (!kpoint_basis::igk.allocated()) kpoint_basis::igk.allocate(npwx);
  if (!kpoint_basis::g2kin.allocated()) kpoint_basis::g2kin.allocate(npwx);
  if (!eqv::igkq_storage.allocated()) eqv::igkq_storage.allocate(npwx);
  if (!eqv::evc_kq_storage.allocated()) eqv::evc_kq_storage.allocate(rows, nbnd);
  eqv::igkq = &eqv::igkq_storage;
  eqv::evc_kq = &eqv::evc_kq_storage;
  gk_sort(xk_of(ikk), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, kpoint_basis::npw,
          kpoint_basis::igk.view(), kpoint_basis::g2kin.view());
  // g2kin is shared by both calls, so it ends up with the values of k+q, while each point keeps
  // its own index list.
  gk_sort(xk_of(ikq), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, eqv::npw_kq,
          eqv::igkq_storage.view(), kpoint_basis::g2kin.view());

  auto& evc = wavefunctions_module::evc;
  auto& evq = eqv::evc_kq_storage;
  const long words = ls::wfc_record_words;
  const int unit = work_buffers::wfc.unit;
  // Both sets of orbitals come from the same buffer unit, with the k-point index as the record
  // number.
  buffers::get_buffer(std::span(evc.data(), evc.size()), words, unit, ikk);
  buffers::get_buffer(std::span(evq.data(), evq.size()), words, unit, ikq);

  const int nocc = control_lr::nbnd_occ(ikk);
  if (tg.on) {
    // ntg bands per transform, one in each member's slot.
    const auto& d = fft_base::dffts;
    const long v_size = std::max(long(d.tg_nnr) * d.ntg, 1L);
    farray<cplx, 2> tg_psic(v_size, npol);
    // With 10 occupied bands and ntg = 4 the batches start at bands 1, 5 and 9; the last one
    // carries two bands, which is why nocc is passed along.
    for (int b = 1; b <= nocc; b += d.ntg) {
      cft_wave_tg(evc.view(), tg_psic.view(), +1, v_size, b, nocc);
      cft_wave_tg(pert_c, tg_psic.view(), -1, v_size, b, nocc);
    }
  } else {
    for (int b = 1; b <= nocc; ++b) {
      cft_wave(evc.column(b), orb_r.view(), +1);
      cft_wave(pert_c.column(b), orb_r.view(), -1);
    }
  }
  // The transforms of the steps that follow are not done in task groups.
  fft_base::dffts.use_tg = false;

  if (uspp::okvan) {
    // The projectors have to be those of k+q before the augmentation term is formed.
    init_us_2(eqv::npw_kq, eqv::igkq_storage.view(), xk_of(ikq), uspp::vkb.view());
    lr_addus_dvpsi(ik, npwx, eqv::npw_kq, nocc, pert_c, eqv::dpsi.view());
    for (int b = 1; b <= nbnd; ++b) std::copy_n(&eqv::dpsi(1, b), rows, &pert_c(1, b));
    eqv::dpsi = cplx{};
  }
  // Taken after the augmentation and before the projection, so pert_bare has the former and not
  // the latter.
  std::copy_n(pert_c.data(), rows * nbnd, pert_bare.data());

  orthogonalize(pert_c, evq.view(), ikk, ikq, eqv::dpsi.view(), eqv::npw_kq, false);
  // orthogonalize returns the projected vector with a minus sign; this restores the sign of P_c^+
  // pert_bare.
  for (long i = 0; i < rows * nbnd; ++i) pert_c.data()[i] = -pert_c.data()[i];

  // Without ultrasoft species S is the identity and pert_c is already final.
  if (uspp::okvan) {
    eqv::dpsi = cplx{};
    lr_sm1_psiq(true, ik, npwx, eqv::npw_kq, eqv::igkq_storage.view(), nocc, pert_c,
                eqv::dpsi.view());
    for (int b = 1; b <= nbnd; ++b) std::copy_n(&eqv::dpsi(1, b), rows, &pert_c(1, b));
  }
  stop_clock("lr_dvpsi_eels");
}

}  // namespace sorvane
