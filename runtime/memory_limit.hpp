// The memory one process may hold, for the counts that are checked against it before allocating.
#pragma once

#include <string_view>

namespace sorvane {

// Bytes: the physical memory, or the address-space limit of the process when that is smaller.
double process_memory_limit();

// Stops (errore of routine) when `bytes` exceed process_memory_limit(): "<what> need about X GB,
// more than the about Y GB one process can hold".
void require_process_memory(std::string_view routine, std::string_view what, double bytes);

}  // namespace sorvane
