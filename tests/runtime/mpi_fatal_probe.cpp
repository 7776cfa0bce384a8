// A test run under mpiexec in which one rank stops fatally where nobody expects it while the
// others wait in a collective; run by test_mpi_fatal.cpp, which looks at how the run ends.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/error_handler.hpp"

TEST(FatalProbe, OneRankStopsTheOthersWait) {
  const char* dir = std::getenv("SORVANE_FATAL_PROBE");  // where the checker looks
  if (!dir) GTEST_SKIP() << "run by test_mpi_fatal";
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Each rank's standard output and error go straight to files of its own, so what the stopping
  // rank printed (its unit 6 frame among it) survives the abort whether or not the launcher still
  // forwards it.
  const std::string tail = std::to_string(rank) + ".txt";
  if (!std::freopen((std::string(dir) + "/out." + tail).c_str(), "w", stdout)) std::abort();
  if (!std::freopen((std::string(dir) + "/err." + tail).c_str(), "w", stderr)) std::abort();
  if (rank == 1) sorvane::errore("probe_routine", "unexpected stop", 1);
  MPI_Barrier(MPI_COMM_WORLD);
}
