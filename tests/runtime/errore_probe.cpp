// Calls errore on the last rank of the run after the others reach a barrier that never ends:
// the abort must take them all down, with exit status 1.
#include <mpi.h>

#include <cstdlib>
#include <string>

#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

int main(int argc, char** argv) {
  sorvane::mp_world::mp_world_start(MPI_COMM_WORLD);
  int code = argc > 1 ? std::atoi(argv[1]) : 1;
  if (sorvane::mp_world::world_rank == sorvane::mp_world::nproc - 1) {
    sorvane::errore("probe_routine  ", "probe message  ", code);
    sorvane::mp_world::mp_world_end();
    return 0;  // code <= 0: errore returned
  }
  if (code <= 0) {
    sorvane::mp_world::mp_world_end();
    return 0;
  }
  MPI_Barrier(MPI_COMM_WORLD);  // never completes: the failing rank aborts
  return 0;
}
