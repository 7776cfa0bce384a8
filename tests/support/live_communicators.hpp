// How many more communicators this process could create: MPI_COMM_SELF is duplicated until
// the library refuses (it has a fixed number of context identifiers), and the copies are freed
// again. Two counts taken around some work differ by the communicators the work left alive;
// the count is local to the calling process.
#pragma once

#include <mpi.h>

#include <vector>

inline int free_communicator_slots() {
  MPI_Errhandler saved;
  MPI_Comm_get_errhandler(MPI_COMM_SELF, &saved);
  MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
  std::vector<MPI_Comm> copies;
  // Far more than any library offers: the loop ends at its refusal.
  for (int i = 0; i < (1 << 20); ++i) {
    MPI_Comm c = MPI_COMM_NULL;
    if (MPI_Comm_dup(MPI_COMM_SELF, &c) != MPI_SUCCESS || c == MPI_COMM_NULL) break;
    copies.push_back(c);
  }
  for (MPI_Comm& c : copies) MPI_Comm_free(&c);
  MPI_Comm_set_errhandler(MPI_COMM_SELF, saved);
  MPI_Errhandler_free(&saved);
  return static_cast<int>(copies.size());
}
