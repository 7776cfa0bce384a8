// Warnings that leave an unconverged or unsound result: the run goes on, and at its end the
// program repeats them as its last lines and ends with status 2.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::atomic_state {

// The warnings of this run, in order.
inline std::vector<std::string> unsound_results;

// Prints the notice from routine and records the warning.
void mark_unsound(std::string_view routine, std::string_view warning);
// At the end of a run: repeats every recorded warning on the report (the last one last) and
// returns 2, or returns 0 when there is none.
int unsound_exit_status();

}  // namespace sorvane::atomic_state
