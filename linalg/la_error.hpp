// The fatal-error exit of the linear-algebra routines, and the stop of the index maps.
#pragma once

#include <string_view>

namespace sorvane {

// code <= 0: returns at once. Otherwise prints the framed message on unit 6 of the calling
// process and aborts every process of the run with the code as the abort code; it does not
// return.
void lax_error(std::string_view routine, std::string_view message, int code);

// An index map called with an argument out of its range: prints the one-line message
// " ** <map>: arg no. <argument> out of range " and aborts every process of the run with
// status 1 (a stop of the calling process alone would leave the others waiting).
[[noreturn]] void index_map_range_stop(std::string_view map, int argument);

}  // namespace sorvane
