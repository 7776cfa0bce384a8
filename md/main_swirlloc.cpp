// swirlloc: localisation of the Wannier functions of a swirl run from its stored overlap
// matrices ("fort.38"), serial, no MPI.
#include "md/tools/swirlloc_program.hpp"
#include "runtime/allocation_failure.hpp"

int main() {
  sorvane::allocation_failure::install();
  return sorvane::swirlloc::run_swirlloc();
}
