#include "atomic/state/run_warnings.hpp"

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::atomic_state {

void mark_unsound(std::string_view routine, std::string_view warning) {
  infomsg(routine, warning);
  unsound_results.emplace_back(warning);
}

int unsound_exit_status() {
  if (unsound_results.empty()) return 0;
  for (const std::string& w : unsound_results) edit::writef(io_roles.out_unit, "(5x,a)", w);
  return 2;
}

}  // namespace sorvane::atomic_state
