// gwmodel: the test tool that invents a small exact model of the prepared data of quasiel (see
// gwmodel.hpp) and writes every layout the program reads.
//
//   gwmodel write DIR PREFIX [NSPIN [NUMPW]]
//       the files under DIR (created), with prefix PREFIX, one or two spin channels, a basis of
//       NUMPW vectors (8 when not given).
//   gwmodel check --stage K [--out FILE] < INPUT
//       the dense direct-sum references of the results of stage K on the prepared files of the
//       run that the inputquasiel namelist INPUT describes (gwmodel_check.hpp).
//   gwmodel --help
//       the usage, the formulas of the references and their line format.
#include "tests/gw/gwmodel.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "tests/gw/gwmodel_check.hpp"

using namespace sorvane;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  const std::string kind = argc > 1 ? argv[1] : "";
  int status = 0;
  if (kind == "write" && argc >= 4 && argc <= 6) {
    const int nspin = argc >= 5 ? std::atoi(argv[4]) : 1;
    if (nspin != 1 && nspin != 2) errore("gwmodel", "NSPIN must be 1 or 2", 1);
    const int numpw = argc == 6 ? std::atoi(argv[5]) : 8;
    if (numpw < 8 || numpw > 64) errore("gwmodel", "NUMPW must lie in 8..64", 1);
    std::string dir = argv[2];
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (mp_world::world_rank == 0) {
      std::filesystem::create_directories(dir);
      gwmodel::write_model(gwmodel::make_model(nspin, 7, numpw), dir, argv[3]);
      std::printf("gwmodel: wrote the model under %s\n", dir.c_str());
    }
  } else if (kind == "check" && (argc == 4 || argc == 6) && std::string(argv[2]) == "--stage" &&
             (argc == 4 || std::string(argv[4]) == "--out")) {
    char* end = nullptr;
    const long stage = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0')
      errore("gwmodel", std::string("--stage needs a number, not \"") + argv[3] + "\"", 1);
    gwmodel::check_stage(static_cast<int>(stage), argc == 6 ? argv[5] : "-");
  } else if (kind == "--help") {
    if (mp_world::world_rank == 0)
      std::printf("gwmodel write DIR PREFIX [NSPIN [NUMPW]]\n%s\n", gwmodel::check_help());
  } else {
    if (mp_world::world_rank == 0)
      std::printf(
          "usage: gwmodel write DIR PREFIX [NSPIN [NUMPW]] | gwmodel check --stage K [--out FILE] "
          "< "
          "INPUT | gwmodel --help\n");
    status = 1;
  }
  std::fflush(stdout);
  mp_world::mp_world_end();
  MPI_Finalize();
  return status;
}
