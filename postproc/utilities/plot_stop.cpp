/*
 * Ends a plotting tool: pending output is flushed before the message is written, and plain_stop
 * then receives the routine and message.
 */
#include "postproc/utilities/plot_stop.hpp"

#include <string>

#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane {

void plot_stop(std::string_view routine, std::string_view message) {
  file_units::flush(6);
  if (!message.empty()) {
    file_units::write_formatted(0, "STOP " + std::string(message));
    file_units::flush(0);
  }
  plain_stop(std::string(routine), std::string(message));
}

}  // namespace sorvane
