// gwmodel: the test tool that invents a small exact model of the prepared data of quasiel (see
// gwmodel.hpp) and writes every layout the program reads.
//
//   gwmodel write DIR PREFIX [NSPIN]
//       the files under DIR (created), with prefix PREFIX, one or two spin channels.
//   gwmodel check --stage K
//       the dense direct-sum references of the stages' results (not yet available).
#include "tests/gw/gwmodel.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  const std::string kind = argc > 1 ? argv[1] : "";
  int status = 0;
  if (kind == "write" && (argc == 4 || argc == 5)) {
    const int nspin = argc == 5 ? std::atoi(argv[4]) : 1;
    if (nspin != 1 && nspin != 2) errore("gwmodel", "NSPIN must be 1 or 2", 1);
    std::string dir = argv[2];
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (mp_world::world_rank == 0) {
      std::filesystem::create_directories(dir);
      gwmodel::write_model(gwmodel::make_model(nspin), dir, argv[3]);
      std::printf("gwmodel: wrote the model under %s\n", dir.c_str());
    }
  } else if (kind == "check") {
    errore("gwmodel", "gwmodel check: not yet available", 1);
  } else {
    std::printf("usage: gwmodel write DIR PREFIX [NSPIN] | gwmodel check --stage K\n");
    status = 1;
  }
  std::fflush(stdout);
  mp_world::mp_world_end();
  MPI_Finalize();
  return status;
}
