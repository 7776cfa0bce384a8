// swirlloc: localisation of the Wannier functions of a swirl run from its stored overlap
// matrices ("fort.38"), serial, no MPI.
#include "md/tools/swirlloc_program.hpp"

int main() { return sorvane::swirlloc::run_swirlloc(); }
