/*
 * Splits an image into pools through split_parent and copies the result into the module's
 * variables, from which the band groups and the grid take pool_comm; mp_global_end frees both
 * communicators.
 */
#include "runtime/mp_pools.hpp"

#include "runtime/mp_split.hpp"

namespace sorvane::mp_pools {

void mp_start_pools(int count, MPI_Comm parent) {
  npool = count;
  mp_split::level l =
      mp_split::split_parent(count, parent,
                             {"mp_start_pools", "invalid number of pools, out of range",
                              "invalid number of pools, parent_nproc /= nproc_pool * npool"});
  parent_nproc = l.parent_nproc;
  parent_rank = l.parent_rank;
  nproc_pool = l.nproc_group;
  pool_index = l.group_index;
  pool_rank = l.group_rank;
  pool_comm = l.intra_comm;
  pool_cross_comm = l.cross_comm;
}

}  // namespace sorvane::mp_pools
