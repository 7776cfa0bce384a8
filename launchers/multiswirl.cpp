// multiswirl: one Car-Parrinello run per image, as swirl runs it.
#include "datafile/xml_input.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "launchers/launcher.hpp"
#include "md/driver/cpr_loop.hpp"
#include "md/driver/input_transfer.hpp"
#include "runtime/check_stop.hpp"

namespace sorvane::launchers {

int multiswirl_main() {
  // Every reading of a Car-Parrinello input writes its description "sv_input.xml".
  read_input_calls::xml_input_dump = xml_input::xml_input_dump;
  start_image(multiswirl_kind);
  input::iosys_pseudo();
  input::iosys();
  check_stop::check_stop_init(input_parameters::max_seconds);
  swirl::cpr_loop(1);
  swirl::stop_run();
  swirl::do_stop(true);
}

}  // namespace sorvane::launchers
