// multiswirl: one Car-Parrinello run per image, as swirl runs it.
#include "launchers/launcher.hpp"
#include "md/cpr_loop.hpp"
#include "md/input_transfer.hpp"
#include "runtime/check_stop.hpp"

namespace sorvane::launchers {

int multiswirl_main() {
  start_image(multiswirl_kind);
  input::iosys_pseudo();
  input::iosys();
  check_stop::check_stop_init();
  swirl::cpr_loop(1);
  swirl::stop_run();
  swirl::do_stop(true);
}

}  // namespace sorvane::launchers
