// The diagonalization grid: a square grid of processes (the "ortho group") inside a parent
// group, with row and column communicators and one BLACS context per parent group, on which
// the distributed dense linear algebra runs.
#pragma once

#include <mpi.h>

#include <array>

namespace sorvane::mp_diag {

inline std::array<int, 2> grid_dims = {1, 1};  // rows, columns (always equal)
inline int nproc_ortho = 1;                    // rows x columns
inline int grid_stride = 1;  // members are the parent ranks 0, stride, 2*stride, ...: 1, 2 or 4
inline int in_grid = 0;      // 1 on members
// The members; on the other processes of the parent, the communicator of all non-members.
inline MPI_Comm grid_comm = MPI_COMM_NULL;
inline int grid_member_rank = 0;                 // rank in grid_comm
inline std::array<int, 2> grid_coords = {0, 0};  // row, column; non-members: grid_member_rank
inline MPI_Comm grid_col_comm = MPI_COMM_NULL;   // members of this grid column, by row
inline MPI_Comm grid_row_comm = MPI_COMM_NULL;   // members of this grid row, by column
inline MPI_Comm grid_parent_comm = MPI_COMM_NULL;
inline int grid_context = -1;  // BLACS context of this process's grid; -1 when none
inline int run_context = -1;   // BLACS context of one row holding every process of the run
inline int run_grid_size = 1;  // processes of the run, the columns of run_context
inline int run_grid_rank = 0;  // rank in run_comm, the column in run_context
inline bool grid_first_call = true;

// Creates run_context and builds the grid inside `parent`. `asked` <= 0 lets the grid take
// half the parent; `nparent` parent groups build their grids together, this process's being
// `parent_id` (from 0). Collective over the whole run.
void mp_start_diag(int asked, MPI_Comm parent, int nparent, int parent_id);
// Builds the grid of at most `size` processes (releasing an earlier one first). Collective over
// the whole run: every parent group builds its grid in the same call.
void init_ortho_group(int size, MPI_Comm parent, int nparent, int parent_id);
// Releases the grid's communicators and its BLACS context.
void clean_ortho_group();
// Releases the grid and run_context: the end of what mp_start_diag made.
void mp_end_diag();

}  // namespace sorvane::mp_diag
