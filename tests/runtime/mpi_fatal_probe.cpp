// A test run under mpiexec in which one rank stops fatally where nobody expects it while the
// others wait in a collective; run by test_mpi_fatal.cpp, which looks at how the run ends.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdlib>

#include "runtime/error_handler.hpp"

TEST(FatalProbe, OneRankStopsTheOthersWait) {
  if (!std::getenv("SORVANE_FATAL_PROBE")) GTEST_SKIP() << "run by test_mpi_fatal";
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 1) sorvane::errore("probe_routine", "unexpected stop", 1);
  MPI_Barrier(MPI_COMM_WORLD);
}
