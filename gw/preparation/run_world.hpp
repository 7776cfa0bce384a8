// The run communicator of the GW preparation and its standard-output lines, for the routines of
// its stages.
#pragma once

#include <mpi.h>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::gw_run {

inline MPI_Comm world() { return mp_world::run_comm; }
inline int my_rank() {
  int r = 0;
  MPI_Comm_rank(world(), &r);
  return r;
}
inline int n_procs() {
  int n = 1;
  MPI_Comm_size(world(), &n);
  return n;
}
inline bool io_node() { return my_rank() == 0; }

// One list-directed line on standard output, flushed at once.
inline void say(const auto&... items) {
  listio::writel(6, items...);
  file_units::flush(6);
}

}  // namespace sorvane::gw_run
