// Warnings that leave an unconverged or unsound result: the notice is printed where it happens,
// the run goes on, and the list is kept for the rest of the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::atomic_state {

// The warnings of this run, in order.
inline std::vector<std::string> unsound_results;

// Prints the notice from routine and records the warning.
void mark_unsound(std::string_view routine, std::string_view warning);

}  // namespace sorvane::atomic_state
