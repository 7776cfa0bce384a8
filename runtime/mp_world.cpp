/*
 * Brackets the run: mp_world_start stores the communicator and whether MPI was already running,
 * and mp_world_end relies on both.
 */
#include "runtime/mp_world.hpp"

#include "runtime/allocation_failure.hpp"
#include "runtime/mp.hpp"

namespace sorvane::mp_world {

void mp_world_start(MPI_Comm world) {
  allocation_failure::install();
  run_comm = world;
  int started = 0;
  if (MPI_Initialized(&started) != MPI_SUCCESS) mp::mp_stop(8000);
  mpi_preinitialized = started != 0;
  if (!started && MPI_Init(nullptr, nullptr) != MPI_SUCCESS) mp::mp_stop(8001);
  mp::mp_start(nproc, world_rank, run_comm);
  io_roles.run_io_rank = world_root;
  // Must follow mp_start: world_rank begins as 0, which equals world_root on every process.
  io_roles.run_io = world_rank == world_root;
}

void mp_world_end() {
  mp::mp_barrier(run_comm);
  mp::mp_end(run_comm);
  if (!mpi_preinitialized && MPI_Finalize() != MPI_SUCCESS) mp::mp_stop(8002);
}

}  // namespace sorvane::mp_world
