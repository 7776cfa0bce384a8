/*
 * Ends the run in a fixed order, with files first, then saved state, clocks and the message layer,
 * and probes for restart files by opening them and closing them again.
 */
#include "phonon/driver/ph_stop.hpp"

#include <cstdlib>

#include "phonon/driver/allocate_phq.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/check_initial_status.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/qpoint/phq_summary.hpp"
#include "platform/file_units.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"

namespace sorvane {

void stop_smoothly_ph(bool flag) {
  collect_grid_files();
  q_files.close(false);
  stop_ph(flag);
}

void stop_ph(bool flag) {
  // This needs atomo_save to be allocated, so stop_ph may be called only after
  // save_ph_input_variables has run.
  save_ph::clean_input_variables();
  ph_restart::destroy_status_run();
  deallocate_part();
  print_clock_ph();
  environment::environment_end("VIBRAX   ");
  mp_global::mp_global_end();
  file_units::flush(6);
  std::exit(flag ? 0 : 1);
}

void check_restart_recover(bool& exst_recover, bool& exst_restart) {
  io_files::seqopn(99, "recover", "unformatted", exst_recover);
  file_units::close(99, exst_recover ? "keep" : "delete");
  io_files::seqopn(98, "restart_k", "unformatted", exst_restart);
  file_units::close(98, exst_restart ? "keep" : "delete");
}

}  // namespace sorvane
