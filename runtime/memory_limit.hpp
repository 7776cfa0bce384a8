// The memory one process may hold, for the counts that are checked against it before allocating.
#pragma once

namespace sorvane {

// Bytes: the physical memory, or the address-space limit of the process when that is smaller.
double process_memory_limit();

}  // namespace sorvane
