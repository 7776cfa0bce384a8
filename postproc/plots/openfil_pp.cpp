/*
 * Manages the wavefunction file over the life of a post-processing tool. openfil_pp must run
 * first, since it sets the record length in pp_wfc and opens the unit that read_pp_kpoint then
 * reads one record at a time. stop_pp closes that unit and ends the process.
 */
#include "postproc/plots/openfil_pp.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void openfil_pp(const openfil_pp_inputs& run) {
  pp_wfc::wfc_collected = false;
  pp_wfc::wfc_record_length = run.nbnd * run.npwx * run.npol;
  pp_wfc::atwfc_record_length = run.natomwfc * run.npwx * run.npol;
  pp_wfc::hubwfc_record_length = run.nwfcU * run.npwx * run.npol;
  // Each complex number takes two 8-byte words: 8 bands, 1000 plane waves and 2 spinor components
  // give 16000 complex values and 32000 words.
  const long words = 2 * pp_wfc::wfc_record_length;
  // A record length beyond the run-time's would be cut: refused. One below 1 is diropn's error.
  if (words > 0x7fffffffL) errore("openfil_pp", "wrong wavefunction record length", 1);
  bool exists = false;
  if (words < 1)
    io_files::diropn(pp_wfc::iunwfc, "wfc", static_cast<int>(std::max(words, 0L)), exists);
  // Ask first: opening a missing file would leave an empty one behind for the next tool.
  io_files::diropn(pp_wfc::iunwfc, "wfc", -1, exists);
  if (!exists)
    errore("openfil_pp", "file " + std::string(trim_trailing(io_files::prefix)) + ".wfc not found",
           1);
  io_files::diropn(pp_wfc::iunwfc, "wfc", static_cast<int>(words), exists);
}

int read_pp_kpoint(int ik, fview<double, 1> gk, std::span<std::complex<double>> evc) {
  namespace kps = kpoint_set;
  int npw = 0;
  // Fills npw, column ik of igk_k and gk together; the count is then copied to ngk and
  // kpoint_basis so that both describe the same k point.
  gk_sort(std::span<const double, 3>(&kps::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
          gvecw::gcut_wave, npw, kps::igk_k.column(ik), gk);
  kps::ngk(ik) = npw;
  kpoint_basis::npw = npw;
  kpoint_basis::current_kpoint = ik;
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
  // The whole record is read, not just npw rows, so evc needs room for wfc_record_length complex
  // values.
  io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
  return npw;
}

void stop_pp() {
  // The unit may not have been opened, so its state is asked before closing.
  if (file_units::inquire(pp_wfc::iunwfc).opened)
    file_units::close(pp_wfc::iunwfc, pp_wfc::wfc_collected ? "delete" : "keep");
  mp_global::mp_global_end();
  file_units::flush(6);
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  std::exit(0);
}

}  // namespace sorvane
