// The distributed-matrix descriptor and the integer index maps of the suite.
//
// An n x n matrix is cut into square blocks on a square grid of processes, block (r, c) held by
// the process at grid row r, column c. The same matrix also has a cyclic row layout: global row
// g (from 1) lives on the process of grid rank (g - 1) mod P as its local row (g - 1) / P + 1,
// P being the number of grid processes.
//
// Index maps: N items over P processes, p the process (from 0), l and g local and global
// indices (from 1), B a block size.
#pragma once

#include <mpi.h>

#include <array>

#include "runtime/grid2d.hpp"

namespace sorvane {

struct la_descriptor {
  int first_row = 0;  // global index of this process's first block row; 0 when inactive
  int nr = 0;         // rows of this process's block (0 .. nrcx)
  int first_col = 0;  // global index of this process's first block column; 0 when inactive
  int nc = 0;         // columns of this process's block (0 .. nrcx)
  int nrcx = 0;       // leading dimension of every local block, the same on all processes
  int active = 0;     // 1 on a member of the grid, -1 elsewhere
  int n = 0;          // global order of the matrix
  int nx = 0;         // order from which the blocks are cut (>= n)
  int grid_rows = 0;
  int grid_cols = 0;                   // always grid_rows
  int my_row = 0;                      // this process's grid row, from 0
  int my_col = 0;                      // this process's grid column, from 0
  MPI_Comm grid_comm = MPI_COMM_NULL;  // the grid's processes
  int blacs_context = -1;              // BLACS context of the same grid
  int grid_rank = 0;                   // my_row * grid_rows + my_col
  int nrl = 0;                         // rows held in the cyclic row layout; 0 when inactive
  int nrlx = 0;                        // leading dimension of the cyclic row layout
};

// Fills `desc` for an n x n matrix cut from order nx on the np[0] x np[1] grid, this process at
// coordinates (row, column); member == 1 makes it active. No communication. Inconsistent
// arguments or results stop the run through lax_error (routine " descla_init ").
void descla_init(la_descriptor& desc, int n, int nx, std::array<int, 2> np,
                 std::array<int, 2> coordinates, MPI_Comm comm, int context, int member);

// First global index and count of process c along one dimension of P processes, clipped to n.
void descla_local_dims(int& first, int& count, int n, int nx, int np, int c);

// Block layout: the first N mod P processes get N / P + 1 items, the others N / P.
int ldim_block(int N, int P, int p);
int gind_block(int l, int N, int P, int p);
int lind_block(int g, int N, int P, int p);
// Cyclic layout: item g on process (g - 1) mod P.
int ldim_cyclic(int N, int P, int p);
int gind_cyclic(int l, int N, int P, int p);
int lind_cyclic(int g, int N, int P, int p);
// Blocks of ceiling(N / P) items; the last process takes what remains (possibly negative).
int ldim_block_sca(int N, int P, int p);
int gind_block_sca(int l, int N, int P, int p);
int lind_block_sca(int g, int N, int P, int p);
// Blocks of B items dealt to the processes in turn from process 0.
int ldim_block_cyclic(int N, int B, int P, int p);
int gind_block_cyclic(int l, int N, int B, int P, int p);
int lind_block_cyclic(int g, int B, int P);

// Divides N items among P processes: with P >= N every item gets a group of processes and
// key is this process's place in its group; otherwise items [first, last] in block layout.
void block_distribute(int N, int p, int P, int& first, int& last, int& key);

}  // namespace sorvane
