/*
 * Prints a warning first, then stores its own copy in the run-wide list.
 */
#include "atomic/state/run_warnings.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane::atomic_state {

void mark_unsound(std::string_view routine, std::string_view warning) {
  infomsg(routine, warning);
  unsound_results.emplace_back(warning);
}

}  // namespace sorvane::atomic_state
