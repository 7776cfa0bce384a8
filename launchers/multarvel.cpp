// multarvel: one ground-state calculation per image, as tarvel runs it.
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "launchers/launcher.hpp"

namespace sorvane::launchers {

int multarvel_main() {
  start_image(multarvel_kind);
  int exit_status = 0;
  run_tarvel(exit_status);
  stop_run(exit_status);
  do_stop(exit_status);
}

}  // namespace sorvane::launchers
