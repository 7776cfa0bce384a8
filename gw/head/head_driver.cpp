/*
 * Runs the phonon program with the head keys hooked into its input, and solves for the head and
 * wings at the q points that planning selects. head_main installs the key and work-file hooks,
 * reads and checks the input, then prepares, solves and cleans up one q point at a time. The file
 * openers add field buffers to the phonon files and depend on global state (keys, control_ph,
 * uspp) that must be filled before they run.
 */
#include "gw/head/head_driver.hpp"

#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/print_clock_pw.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/head/head_input.hpp"
#include "gw/head/head_wings.hpp"
#include "phonon/driver/ph_driver.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/driver/phq_readin.hpp"
#include "phonon/efield/phescf.hpp"
#include "phonon/planning/check_initial_status.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::head {

namespace {

namespace cp = control_ph;
namespace up = units_ph;

// With reduce_io the buffer is opened at io_level 0, otherwise at 1. A buffer that is neither held
// nor found existing is fatal only in a recovered run, which expects earlier contents; a fresh run
// accepts a new one.
void open_field_buffer(int unit, std::string_view ext, long nword, bool& flag) {
  bool existed = false;
  const int io_level = cp::reduce_io ? 0 : 1;
  const bool held =
      buffers::open_buffer(unit, ext, nword, io_level, &existed, trim_trailing(io_files::tmp_dir));
  flag = true;
  if (cp::recover_file_found && !held && !existed)
    errore("openfilq",
           "file " + std::string(trim_trailing(io_files::prefix)) + "." + std::string(ext) +
               " not found",
           1);
}

}  // namespace

void head_openfilq() {
  openfilq();
  if (!keys.l_head || cp::epsil || cp::zue) return;
  if (uspp::okvan) {
    up::lrcom = up::lrwfc;
    open_field_buffer(up::iucom, "com", up::lrcom, up::opened.com);
    // The max keeps the record length above zero without projectors: npwx = 1000 gives 48000 for
    // nkb = 8 and 6000 for nkb = 0.
    up::lrdvkb3 = static_cast<int>(2 * 3 * kpoint_basis::npwx * std::max(uspp::nkb, 1));
    bool exists = false;
    io_files::diropn(up::iudvkb3, "dvkb3", up::lrdvkb3, exists);
    if (cp::recover_file_found && !exists)
      errore("openfilq",
             "file " + std::string(trim_trailing(io_files::prefix)) + ".dvkb3 not found", 1);
  }
  up::lrebar = up::lrwfc;
  open_field_buffer(up::iuebar, "ebar", up::lrebar, up::opened.ebar);
}

void head_close_phq(bool flag) { close_phq(flag); }

int head_main() {
  mp_global::mp_startup({});
  environment::environment_start("VIBRAX   ");
  edit::writef(io_roles.out_unit, "(/5x,\"Ultrasoft (Vanderbilt) Pseudopotentials\")");
  // Must come before phq_readin, which reads the keys through this hook; check_head_keys has to
  // follow it, because it tests the values read.
  install_head_keys();
  q_files.open = head_openfilq;
  q_files.close = head_close_phq;
  phq_readin();
  check_head_keys();
  check_stop::check_stop_init(cp::max_seconds);
  std::string fildyn_base;
  check_initial_status(fildyn_base);
  cp::ldisp = false;
  for (int iq = 1; iq <= disp::nqs; ++iq) {
    bool need_bands = false, do_this_q = false, need_nscf = false;
    prepare_q(fildyn_base, need_bands, do_this_q, need_nscf, iq);
    // Skipping here, before any set-up, means clean_pw_ph runs only for points that went through
    // initialize_ph.
    if (!do_this_q) continue;
    if (need_nscf) run_nscf(need_bands, iq);
    initialize_ph();
    if (cp::epsil) phescf();
    if (keys.l_head) solve_head();
    clean_pw_ph(iq);
  }
  int ierr = 0;
  ph_restart::ph_writefile("init", 0, 0, ierr);
  collect_grid_files();
  ph_restart::destroy_status_run();
  if (cp::nscf_bands_computed) print_clock_pw();
  stop_ph(true);
  return 0;
}

}  // namespace sorvane::head
