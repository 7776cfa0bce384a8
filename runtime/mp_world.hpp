// The whole run's communicator, this process's place in it, and the output and I/O roles.
#pragma once

#include <mpi.h>

namespace sorvane::mp_world {

inline MPI_Comm run_comm = MPI_COMM_WORLD;
inline int nproc = 1;
inline int world_rank = 0;
inline constexpr int world_root = 0;
inline bool mpi_preinitialized = false;

// Starts MPI unless already started and fills the run's identity and the run fields of io_roles.
void mp_world_start(MPI_Comm world);
// Barrier, then ends MPI unless it was started before mp_world_start.
void mp_world_end();

}  // namespace sorvane::mp_world

namespace sorvane {

struct io_roles_record {
  int out_unit = 6;       // unit of every report line of this process
  bool run_io = true;     // root of the whole run
  int run_io_rank = 0;    // its rank in run_comm
  bool image_io = true;   // I/O process of the image
  int image_io_rank = 0;  // its rank within the image
};
inline io_roles_record io_roles;

}  // namespace sorvane
