// Calls errore on the last rank of the run after the others reach a barrier that never ends:
// the abort must take them all down, with exit status 1. With the argument "alloc" the root
// instead asks for more memory than any machine has and leaves the failure unhandled; with
// "overflow" it asks for an array whose element count does not fit the index type.
#include <mpi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/farray.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

int main(int argc, char** argv) {
  sorvane::mp_world::mp_world_start(MPI_COMM_WORLD);
  if (argc > 1 && std::strcmp(argv[1], "alloc") == 0) {
    if (sorvane::mp_world::world_rank == 0) {
      volatile std::size_t huge = std::size_t(1) << 58;
      double* p = new double[huge];
      // The pointer escapes, so the allocation cannot be left out.
      asm volatile("" : : "r"(p) : "memory");
      delete[] p;
    }
    MPI_Barrier(MPI_COMM_WORLD);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "overflow") == 0) {
    if (sorvane::mp_world::world_rank == 0) {
      volatile long n = 1L << 22;
      sorvane::farray<double, 3> a(n, n, n);
      asm volatile("" : : "r"(a.data()) : "memory");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    return 0;
  }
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
