/*
 * Brings the ground-state orbitals from the wavefunction file into the response arrays and derives
 * the forms later steps need: S applied to them, their projections, and band pairs in real space.
 * lr_read_wf picks a plain read or one that also splits off the empty bands. Either way the
 * records are read first, then the Gamma-point basis is set, then S and the real-space forms are
 * computed from it. The exact-exchange set-up comes last because it starts from the finished evc0.
 */
#include "tdresponse/library/lr_read_wf.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/exx_restart.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_exx_kernel.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace kps = kpoint_set;
using cplx = std::complex<double>;

void say(const char* format, std::string_view text) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, text);
}

// Opens the wavefunction file of this process. The file is looked for first and opened only
// when it is there, so that a missing one is never created empty.
void open_wavefunction_file(std::string_view fallback_line) {
  const std::string saved_tmp_dir = io_files::tmp_dir;
  io_files::wfc_dir = io_files::tmp_dir;
  // wfc_record_words counts complex numbers, while the record length is given in reals, hence the
  // factor 2.
  const int recl = static_cast<int>(2 * ls::wfc_record_words);
  bool exists = false;
  io_files::diropn(ls::wfc_unit, "wfc", -1, exists);
  if (!exists) {
    say("(/,5x,a)", fallback_line);
    io_files::tmp_dir = saved_tmp_dir;
    io_files::diropn(ls::wfc_unit, "wfc", -1, exists);
  }
  if (!exists)
    errore("lr_read_wfc", std::string(trim_trailing(io_files::prefix)) + ".wfc" + " not found", 1);
  // The earlier calls passed -1 as record length and served as probes; this one opens the file
  // with its real record length.
  io_files::diropn(ls::wfc_unit, "wfc", recl, exists);
  say("(/,5x,a)", "Gamma point algorithm");
}

void close_wavefunction_file(const std::string& saved_tmp_dir) {
  file_units::close(ls::wfc_unit, "keep");
  io_files::tmp_dir = saved_tmp_dir;
}

// Record k of the file (all nbnd_total bands); its first `bands` bands into target(:, :).
void read_record(int ik, int bands, fview<cplx, 2> target) {
  // Length of one band in the record, all spinor components included; band 3 starts at offset 2
  // ld.
  const long ld = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol;
  // The record is read whole into a temporary, so target may have room for fewer bands than the
  // file holds. bands * ld must not exceed wfc_record_words.
  std::vector<cplx> record(static_cast<std::size_t>(ls::wfc_record_words));
  io_files::davcio(std::span<cplx>(record), static_cast<int>(2 * ls::wfc_record_words),
                   ls::wfc_unit, ik, -1);
  for (int b = 1; b <= bands; ++b) std::copy_n(record.data() + (b - 1) * ld, ld, &target(1, b));
}

// The plane waves and projectors of the only k point, as every later operation expects them.
void set_gamma_point() {
  const int npw = kps::ngk(1);
  kpoint_basis::npw = npw;
  kpoint_basis::current_kpoint = 1;
  if (!kpoint_basis::igk.allocated()) kpoint_basis::igk.allocate(kpoint_basis::npwx);
  // The list was saved per k point by lr_init_nfo, and the shared igk may since describe another
  // one. It is restored before the projectors are built, because init_us_2 takes both npw and igk.
  std::copy_n(&kps::igk_k(1, 1), kpoint_basis::npwx, kpoint_basis::igk.data());
  if (!kpoint_basis::g2kin.allocated()) kpoint_basis::g2kin.allocate(kpoint_basis::npwx);
  g2_kin(1);
  if (uspp::nkb > 0)
    init_us_2(npw, kpoint_basis::igk.view(), std::span<const double, 3>(&kps::xk(1, 1), 3),
              uspp::vkb.view());
}

// S applied to `bands` orbitals of psi into spsi, their projections into bec (nkb, bands).
// becmod::becp must hold exactly `bands` columns.
void overlap_of_orbitals(int bands, fview<cplx, 2> psi, fview<cplx, 2> spsi, fview<double, 2> bec) {
  auto& becp = becmod::becp;
  // The real-space route handles two bands per pass: transform the pair, project it, apply S,
  // transform back into spsi. The shared real-space work array carries the pair between these
  // calls, so their order is fixed and nothing else may use that array in between.
  if (ls::real_space_debug > 0) {
    for (int i = 1; i <= bands; i += 2) {
      realus::invfft_orbital_gamma(psi, i, bands, false);
      realus::calbec_rs_gamma(i, bands, bec);
      // For an odd count the last pass has one band: with bands = 5 and i = 5, j stops at 5 and no
      // sixth column is touched.
      for (int j = i; j <= std::min(i + 1, bands); ++j)
        for (int p = 1; p <= uspp::nkb; ++p) becp.r(p, j) = bec(p, j);
      realus::s_psir_gamma(i, bands);
      realus::fwfft_orbital_gamma(spsi, i, bands, false);
    }
    return;
  }
  // The projections are wanted twice: bec is the caller's result, and the copy in becp is what
  // s_psi_ works with, since it gets no projections as an argument.
  becmod::calbec(kps::ngk(1), uspp::vkb.view(), psi, bec, bands);
  for (int j = 1; j <= bands; ++j)
    for (int p = 1; p <= uspp::nkb; ++p) becp.r(p, j) = bec(p, j);
  // On exactly these bands: becp holds the projections of all of them.
  s_psi_(kpoint_basis::npwx, kps::ngk(1), bands, psi, spsi);
}

// Step R: band pairs (i, i+1), i odd, to the smooth grid as one complex column i of target.
void real_space_form(int bands, fview<const cplx, 2> psi, fview<cplx, 2> target) {
  const long nnr = fft_base::dffts.nnr;
  // Clearing first leaves the even columns at zero. With 5 bands, columns 1, 3 and 5 are filled,
  // the last one by band 5 alone.
  for (long j = 1; j <= static_cast<long>(target.size()); ++j) target.data()[j - 1] = cplx{};
  for (int i = 1; i <= bands; i += 2) {
    realus::invfft_orbital_gamma(psi, i, bands, false);
    std::copy_n(wavefunctions_module::psic.data(), nnr, &target(1, i));
  }
}

// Step R with task groups: the pairs of the task group starting at i = 1, 1 + 2 ntg, ... into
// column i of tg_revc0, each process the planes of its task group for its own member's pair.
void real_space_form_tg(int bands, fview<const cplx, 2> psi) {
  const auto& d = fft_base::dffts;
  // The number of grid points in this process's share of the task-group planes, widened to long
  // before multiplying. The plane table counts from 1 and ranks from 0, hence the + 1.
  const long held = long(d.nr1x) * d.nr2x * d.tg_planes(d.my_rank + 1);
  ls::tg_revc0 = cplx{};
  // One transform serves ntg pairs, so the step is 2 ntg bands: with ntg = 2 and 8 bands, i takes
  // the values 1 and 5.
  for (int i = 1; i <= bands; i += 2 * d.ntg) {
    realus::invfft_orbital_gamma(psi, i, bands, false);
    std::copy_n(realus::tg_psic_rs.data(), held, &ls::tg_revc0(1, i, 1));
  }
}

// Gives becp the exact column count that overlap_of_orbitals requires; without projectors there is
// nothing to hold and becp is left alone.
void recreate_becp(int bands) {
  if (uspp::nkb <= 0) return;
  becmod::deallocate_bec_type(becmod::becp);
  becmod::allocate_bec_type(uspp::nkb, bands, becmod::becp);
}

void normal_read() {
  say("(/,5x,a)", "Normal read");
  const int nbnd = band_set::nbnd, npol = noncollin_module::npol;
  ls::orbital_block_size = static_cast<long>(qpoint::nksq) * nbnd * kpoint_basis::npwx * npol;
  const std::string saved_tmp_dir = io_files::tmp_dir;
  open_wavefunction_file("Attempting to read wfc from outdir instead of wfcdir");
  for (int ik = 1; ik <= kps::nks; ++ik) read_record(ik, nbnd, ls::evc0.column(ik));
  close_wavefunction_file(saved_tmp_dir);

  set_gamma_point();
  if (uspp::okvan && uspp::nkb > 0) {
    overlap_of_orbitals(nbnd, ls::evc0.column(1), ls::sevc0.column(1), ls::becp_1.view());
  } else {
    // Without ultrasoft projectors S is the identity, so the orbitals themselves serve as S psi;
    // becp_1 is not filled on this path.
    std::copy_n(ls::evc0.data(), ls::evc0.size(), ls::sevc0.data());
  }
  // The object declared in the condition lives to the end of the else branch, so it is present
  // during either transform.
  if (gamma_task_groups tg; tg.on)
    real_space_form_tg(nbnd, ls::evc0.column(1));
  else
    real_space_form(nbnd, ls::evc0.column(1), ls::revc0.column(1));
}

// Reads occupied and empty bands together into temporaries, applies S to all of them at once, and
// then deals them out. With nbnd_total = 10 and 4 occupied bands, bands 1 to 4 go to evc0 and
// bands 5 to 10 become columns 1 to 6 of evc0_virt.
void virt_read() {
  say("(/,5x,a)", "Virt read");
  if (fft_base::dffts.use_tg)
    errore("virt_read", "Task  groups not supported when there are virtual states in the  input.",
           1);
  // The virtual orbitals are kept with one spinor component.
  if (noncollin_module::npol != 1)
    errore("virt_read", "virtual states of two-component spinors are not supported", 1);
  const int nbnd_total = ls::nbnd_total, nks = kps::nks, npwx = kpoint_basis::npwx;
  const int occupied = control_lr::nbnd_occ(1);
  const int nkb = uspp::nkb;
  // The shared band count is raised to cover the empty bands while S is applied, and becp is
  // resized to match. Both go down to the occupied count afterwards, and nbnd keeps that value on
  // return.
  band_set::nbnd = nbnd_total;
  farray<cplx, 3> evc_all(npwx, nbnd_total, nks), sevc_all(npwx, nbnd_total, nks);
  farray<cplx, 3> revc_all(fft_base::dffts.nnr, nbnd_total, nks);
  lr_allocate(ls::evc0_virt, "evc0_virt", npwx, nbnd_total - occupied, nks);
  lr_allocate(ls::sevc0_virt, "sevc0_virt", npwx, nbnd_total - occupied, nks);
  recreate_becp(nbnd_total);
  farray<double, 2> becp1_all;
  if (nkb > 0) becp1_all.allocate(nkb, nbnd_total);

  ls::orbital_block_size = static_cast<long>(qpoint::nksq) * occupied * npwx;
  const std::string saved_tmp_dir = io_files::tmp_dir;
  open_wavefunction_file("Attempting to read from outdir instead of wfcdir");
  for (int ik = 1; ik <= nks; ++ik) read_record(ik, nbnd_total, evc_all.column(ik));
  close_wavefunction_file(saved_tmp_dir);

  set_gamma_point();
  if (uspp::okvan && nkb > 0)
    overlap_of_orbitals(nbnd_total, evc_all.column(1), sevc_all.column(1), becp1_all.view());
  else
    std::copy_n(evc_all.data(), evc_all.size(), sevc_all.data());

  band_set::nbnd = occupied;
  recreate_becp(occupied);
  // Transforming just the occupied bands also keeps the pairs clean: with 5 occupied bands the
  // fifth is transformed alone and not packed with the empty sixth.
  real_space_form(occupied, evc_all.column(1), revc_all.column(1));

  const int nbnd = band_set::nbnd;
  // Columns beyond the occupied bands, if the arrays have them, stay zero after the copies below.
  ls::evc0 = cplx{};
  ls::sevc0 = cplx{};
  ls::revc0 = cplx{};
  for (int ik = 1; ik <= nks; ++ik) {
    for (int b = 1; b <= nbnd; ++b) {
      std::copy_n(&evc_all(1, b, ik), npwx, &ls::evc0(1, b, ik));
      std::copy_n(&sevc_all(1, b, ik), npwx, &ls::sevc0(1, b, ik));
      std::copy_n(&revc_all(1, b, ik), fft_base::dffts.nnr, &ls::revc0(1, b, ik));
    }
    for (int b = nbnd + 1; b <= nbnd_total; ++b) {
      std::copy_n(&evc_all(1, b, ik), npwx, &ls::evc0_virt(1, b - nbnd, ik));
      std::copy_n(&sevc_all(1, b, ik), npwx, &ls::sevc0_virt(1, b - nbnd, ik));
    }
  }
  if (nkb > 0) {
    for (int b = 1; b <= nbnd_total; ++b)
      for (int p = 1; p <= nkb; ++p) {
        // Occupied projections go to becp_1. Those of the empty bands are kept only if becp1_virt
        // is allocated and wide enough for the column; the others are dropped.
        if (b <= nbnd)
          ls::becp_1(p, b) = becp1_all(p, b);
        else if (lr_allocated(ls::becp1_virt) && b - nbnd <= ls::becp1_virt.shape().ext[1])
          ls::becp1_virt(p, b - nbnd) = becp1_all(p, b);
      }
  }
}

// Exact exchange of the saved hybrid ground state switched on again, and the exchange kernel
// of the response on its grid (unless the interaction is off).
void set_up_exact_exchange() {
  if (exx::ecutfock <= 0.0)
    errore("lr_read_wf", "the saved run gives no cut-off of the exact-exchange grid (ecutfock)", 1);
  auto& wfc = work_buffers::wfc;
  wfc.nword = ls::wfc_record_words;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, control_flags::disk_level);
  // The exchange grid has to exist before lr_exx_alloc below, which sizes its arrays by it.
  exx::exx_grid_init();
  exx::exx_div_check();
  exx::exx_restart(true);
  // With the interaction off, the kernel arrays are not allocated and lr_exx is not switched on
  // here, although the exact exchange of the ground state is still restored.
  if (!ls::no_hxc) {
    ls::lr_exx = true;
    lr_exx_kernel::lr_exx_alloc();
    for (int ik = 1; ik <= kps::nks; ++ik) lr_exx_kernel::lr_exx_revc0_init(ls::evc0.view(), ik);
  }
  say("(5x,a)", "Finished exx setting.");
}

}  // namespace

void lr_read_wf() {
  if (ls::lr_verbosity > 5 && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(a)", "<lr_read_wf>");
  start_clock("read_wf");
  // A projection run takes the split read in any case, a Davidson run only when there are empty
  // bands beyond nbnd: nbnd = 4 and nbnd_total = 10 do, equal counts do not.
  if (ls::project || (ls::davidson && band_set::nbnd < ls::nbnd_total))
    virt_read();
  else
    normal_read();

  if (!ls::eels) {
    auto& evc = wavefunctions_module::evc;
    const long ld = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol;
    // virt_read may have lowered nbnd, so an evc of another shape is allocated anew. evc.size()
    // then covers exactly the first k point of evc0.
    if (!evc.allocated() || evc.shape().ext[0] != ld || evc.shape().ext[1] != band_set::nbnd)
      evc.allocate(ld, band_set::nbnd);
    std::copy_n(ls::evc0.data(), evc.size(), evc.data());
  }
  if (funct::dft_is_hybrid()) set_up_exact_exchange();
  stop_clock("read_wf");
}

}  // namespace sorvane
