/*
 * Fixes the sizes and index tables from which the response arrays and files are laid out.
 * lr_init_nfo branches on ls::eels, and both branches leave their results in shared module state.
 * Order counts inside a branch: qpoint::nksq is set before set_record_lengths multiplies by it,
 * and the optical branch calls setup_nbnd_occ before it reads nbnd_occ(1).
 */
#include "tdresponse/library/lr_init_nfo.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tdresponse/library/lr_smallgq.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace kps = kpoint_set;

std::span<const double, 3> xk_of(int ik) { return std::span<const double, 3>(&kps::xk(1, ik), 3); }

// The record lengths of the d0psi and restart files: one polarization slice of d0psi.
void set_record_lengths(int bands) {
  // The 2L counts the two reals of a complex number and makes the whole product long;
  // wfc_record_words has no such factor and counts complex numbers. With nksq = 1, 4 bands, npwx =
  // 1000 and npol = 1 the result is 8000.
  const long words = 2L * qpoint::nksq * bands * kpoint_basis::npwx * noncollin_module::npol;
  ls::d0psi_record_words = words;
  ls::restart_record_words = words;
}

void optical() {
  const int nks = kps::nks;
  if (!kps::igk_k.allocated()) kps::igk_k.allocate(kpoint_basis::npwx, nks);
  if (!kps::ngk.allocated()) kps::ngk.allocate(nks);
  if (!ls::real_space) {
    if (!kpoint_basis::igk.allocated()) kpoint_basis::igk.allocate(kpoint_basis::npwx);
    if (!kpoint_basis::g2kin.allocated()) kpoint_basis::g2kin.allocate(kpoint_basis::npwx);
    for (int ik = 1; ik <= nks; ++ik) {
      // gk_sort leaves its result in the shared npw, igk and g2kin, so it is saved under ik before
      // the next pass overwrites it. Entries of the column past ngk(ik) do not belong to the list.
      gk_sort(xk_of(ik), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, kpoint_basis::npw,
              kpoint_basis::igk.view(), kpoint_basis::g2kin.view());
      kps::ngk(ik) = kpoint_basis::npw;
      std::copy_n(kpoint_basis::igk.data(), kpoint_basis::npwx, &kps::igk_k(1, ik));
    }
  }
  qpoint::nksq = nks;
  ls::wfc_record_words =
      static_cast<long>(kpoint_basis::npwx) * band_set::nbnd * noncollin_module::npol;
  setup_nbnd_occ();
  // With nbnd = 10 and nbnd_occ(1) = 4 the records take 4 bands.
  set_record_lengths(std::min(band_set::nbnd, control_lr::nbnd_occ(1)));
  setup_alpha_pv();
}

void loss() {
  const int nksq = kps::nks / 2;
  qpoint::nksq = nksq;
  lr_allocate(qpoint::ikks, "ikks", nksq);
  lr_allocate(qpoint::ikqs, "ikqs", nksq);
  // For nks = 6 this gives ikks = 1, 3, 5 and ikqs = 2, 4, 6.
  for (int i = 1; i <= nksq; ++i) {
    qpoint::ikks(i) = 2 * i - 1;
    qpoint::ikqs(i) = 2 * i;
  }
  ls::wfc_record_words =
      static_cast<long>(band_set::nbnd) * kpoint_basis::npwx * noncollin_module::npol;
  if (ls::restart) io_files::wfc_dir = fixed_text(ls::loss_tmp_dir, io_files::name_length);
  auto& wfc = work_buffers::wfc;
  bool file_existed = false;
  const bool held = buffers::open_buffer(wfc.unit, wfc.extension, ls::wfc_record_words,
                                         control_flags::disk_level, &file_existed);
  wfc.opened = true;
  // Fatal only when open_buffer returns false and also reports no existing file.
  if (!held && !file_existed)
    errore("lr_init_nfo", "file " + std::string(trim_trailing(io_files::prefix)) + ".wfc not found",
           1);
  ls::orbital_block_size =
      static_cast<long>(nksq) * band_set::nbnd * kpoint_basis::npwx * noncollin_module::npol;
  if (ls::restart) lr_smallgq(qpoint::xq);
  if (uspp::okvan) {
    const int nat = ions_base::nat;
    lr_allocate(qpoint::eigqts, "eigqts", nat);
    constexpr double tpi = 6.283185307179586;
    for (int na = 1; na <= nat; ++na) {
      const double arg =
          tpi * (qpoint::xq[0] * ions_base::tau(1, na) + qpoint::xq[1] * ions_base::tau(2, na) +
                 qpoint::xq[2] * ions_base::tau(3, na));
      // The phase exp(-i 2 pi q.tau) of atom na: q = (0.5, 0, 0) and tau = (0.5, 0, 0) give arg =
      // pi/2 and the value -i.
      qpoint::eigqts(na) = {std::cos(arg), -std::sin(arg)};
    }
    if (phus::becp1.allocated()) lr_allocation_fault("becp1");
    phus::becp1.allocate(nksq);
    if (!kpoint_basis::igk.allocated()) kpoint_basis::igk.allocate(kpoint_basis::npwx);
    if (!kpoint_basis::g2kin.allocated()) kpoint_basis::g2kin.allocate(kpoint_basis::npwx);
    for (int i = 1; i <= nksq; ++i) {
      becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, phus::becp1(i));
      const int ik = qpoint::ikks(i);
      // The plane-wave list comes first because init_us_2 and calbec take npw and igk from it. The
      // orbitals are read from record ik, the place in the pool's list, not from i: i = 2 reads
      // record 3. evc and vkb are reused by every pass, so the projections must be taken before
      // the next one.
      gk_sort(xk_of(ik), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, kpoint_basis::npw,
              kpoint_basis::igk.view(), kpoint_basis::g2kin.view());
      buffers::get_buffer(
          std::span(wavefunctions_module::evc.data(), wavefunctions_module::evc.size()),
          ls::wfc_record_words, wfc.unit, ik);
      init_us_2(kpoint_basis::npw, kpoint_basis::igk.view(), xk_of(ik), uspp::vkb.view());
      becmod::calbec(kpoint_basis::npw, uspp::vkb.view(), wavefunctions_module::evc.view(),
                     phus::becp1(i));
    }
  }
  setup_nbnd_occ();
  set_record_lengths(band_set::nbnd);
  control_lr::alpha_pv = 0.0;
}

}  // namespace

void lr_init_nfo() {
  if (ls::eels)
    loss();
  else
    optical();
}

}  // namespace sorvane
