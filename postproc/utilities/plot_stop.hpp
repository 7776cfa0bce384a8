// The end of the plotting tools after a failure.
#pragma once

#include <string_view>

namespace sorvane {

// Flushes unit 6, writes "STOP " and the message on standard error (nothing for an empty
// message) and ends the program with status 1 through fatal_stop (source "stop", routine as
// given), so tests with a throwing handler can catch it.
[[noreturn]] void plot_stop(std::string_view routine, std::string_view message);

}  // namespace sorvane
