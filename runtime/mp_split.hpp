// One level of the process layout: a parent communicator cut into groups of consecutive ranks.
#pragma once

#include <mpi.h>

#include <string_view>

namespace sorvane::mp_split {

struct level_messages {
  std::string_view routine;       // routine named in the fatal errors
  std::string_view out_of_range;  // count <= 0 or > parent size
  std::string_view divisibility;  // parent size not a multiple of the count
};

struct level {
  int parent_nproc = 1;
  int parent_rank = 0;
  int nproc_group = 1;  // processes per group
  int group_index = 0;  // group k holds parent ranks k*nproc_group .. (k+1)*nproc_group-1
  int group_rank = 0;   // rank within the group
  MPI_Comm intra_comm = MPI_COMM_NULL;
  MPI_Comm cross_comm = MPI_COMM_NULL;  // the processes of the same group_rank in every group
};

// Checks the count on every process (fatal errors with code 1), then splits `parent` into the
// groups and the cross communicator, each split after a barrier on the parent.
level split_parent(int count, MPI_Comm parent, const level_messages& messages);

}  // namespace sorvane::mp_split
