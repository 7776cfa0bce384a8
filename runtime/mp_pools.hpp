// Pools: an image cut into groups of consecutive ranks (the k-points are shared among them).
#pragma once

#include <mpi.h>

namespace sorvane::mp_pools {

inline int npool = 1;       // number of pools in an image
inline int nproc_pool = 1;  // processes per pool
inline int pool_index = 0;  // this process's pool
inline int pool_rank = 0;   // rank within the pool
inline constexpr int pool_root = 0;
// k points are dealt to the pools in blocks of kunit consecutive points (kpoint_pools.hpp).
inline int kunit = 1;
inline MPI_Comm pool_comm = MPI_COMM_NULL;
inline MPI_Comm pool_cross_comm = MPI_COMM_NULL;  // the same pool_rank in every pool
inline int parent_nproc = 1;                      // size of the communicator that was split
inline int parent_rank = 0;                       // this process's rank in it

// Splits parent into `count` pools of consecutive ranks.
void mp_start_pools(int count, MPI_Comm parent);

}  // namespace sorvane::mp_pools
