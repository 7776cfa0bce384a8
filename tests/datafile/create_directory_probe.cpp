// Every process of the run calls create_directory on the directory named by the first argument;
// run by check_create_directory_stop.cpp, which looks at how the run ends. Each rank's standard
// output goes to a file of its own (out.<rank>.txt) so what it printed survives the abort.
#include <mpi.h>

#include <cstdio>
#include <string>

#include "datafile/xml_io_base.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"

int main(int argc, char** argv) {
  using namespace sorvane;
  mp_world::mp_world_start(MPI_COMM_WORLD);
  mp_images::mp_init_image(mp_world::run_comm);
  const std::string name = "out." + std::to_string(mp_world::world_rank) + ".txt";
  if (!std::freopen(name.c_str(), "w", stdout)) return 3;
  if (argc < 2) return 3;
  xml_io_base::create_directory(argv[1]);
  std::printf("returned\n");
  std::fflush(stdout);
  mp_world::mp_world_end();
  return 0;
}
