/*
 * Cuts a communicator into equal groups of consecutive ranks and links equal positions across the
 * groups.
 */
#include "runtime/mp_split.hpp"

#include <string>

#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::mp_split {

level split_parent(int count, MPI_Comm parent, const level_messages& messages) {
  level l;
  l.parent_nproc = mp::mp_size(parent);
  l.parent_rank = mp::mp_rank(parent);
  // Every process checks the same values, so all of them stop together.
  if (count <= 0 || count > l.parent_nproc) errore(messages.routine, messages.out_of_range, 1);
  if (l.parent_nproc % count != 0) errore(messages.routine, messages.divisibility, 1);
  l.nproc_group = l.parent_nproc / count;
  // With 8 processes in 2 groups, rank 5 gets group 5 / 4 = 1 and place 5 % 4 = 1.
  l.group_index = l.parent_rank / l.nproc_group;
  l.group_rank = l.parent_rank % l.nproc_group;
  mp::mp_barrier(parent);
  // The parent rank as key keeps the parent's order, so the rank in intra_comm equals group_rank.
  mp::mp_comm_split(parent, l.group_index, l.parent_rank, l.intra_comm);
  mp::mp_barrier(parent);
  mp::mp_comm_split(parent, l.group_rank, l.parent_rank, l.cross_comm);
  return l;
}

}  // namespace sorvane::mp_split
