// Cannon products of block-distributed matrices, the distributed transpose and the exchange of
// whole local arrays between mirror processes.
#include <algorithm>
#include <vector>

#include "linalg/la_error.hpp"
#include "linalg/ptoolkit.hpp"
#include "linalg/ptoolkit_util.hpp"
#include "linalg/transto.hpp"

namespace sorvane {

namespace {

using namespace ptoolkit_util;

struct cannon_names {
  const char* routine;
  const char* shift_exchange;  // the exchange of shift_block
};

// Rank of grid point (row, col) taken modulo p on the p x p grid, row by row.
int grid_point(int p, int row, int col) {
  return grid2d_rank('R', p, p, ((row % p) + p) % p, ((col % p) + p) % p);
}

// An L x L copy of this process's nr x nc block, zero outside it, so that blocks of every size
// travel and multiply alike.
template <class T>
std::vector<T> padded_block(const T* a, int lda, const la_descriptor& desc) {
  const int L = desc.nrcx;
  std::vector<T> blk(static_cast<std::size_t>(L) * L, T(0));
  for (int j = 1; j <= desc.nc; ++j)
    for (int i = 1; i <= desc.nr; ++i) at(blk.data(), L, i, j) = at(a, lda, i, j);
  return blk;
}

// The Cannon shifts see the grid of one product.
struct cannon_grid {
  const cannon_names& names;
  int p, r, c, L;
  MPI_Comm comm;
};

template <class T>
void exchange(const cannon_grid& g, const char* message, std::vector<T>& blk, int dest, int src,
              int tag) {
  check_mpi(g.names.routine, message,
            MPI_Sendrecv_replace(blk.data(), g.L * g.L, mpi_type<T>(), dest, tag, src, tag, g.comm,
                                 MPI_STATUS_IGNORE));
}

template <class T>
void shift_block(const cannon_grid& g, std::vector<T>& blk, char direction, int d, int tag) {
  int dest = 0, src = 0;
  switch (direction) {
    case 'W':
      dest = grid_point(g.p, g.r, g.c - d), src = grid_point(g.p, g.r, g.c + d);
      break;
    case 'E':
      dest = grid_point(g.p, g.r, g.c + d), src = grid_point(g.p, g.r, g.c - d);
      break;
    case 'N':
      dest = grid_point(g.p, g.r - d, g.c), src = grid_point(g.p, g.r + d, g.c);
      break;
    case 'S':
      dest = grid_point(g.p, g.r + d, g.c), src = grid_point(g.p, g.r - d, g.c);
      break;
    default:
      lax_error(g.names.routine, " unknown shift direction ", 1);
  }
  exchange(g, g.names.shift_exchange, blk, dest, src, tag);
}

// Moves a block across the diagonal while skewing it: afterwards (r, c) holds the block of
// (r + c + 1, r) for "W", of (c, r + c + 1) for "N".
template <class T>
void shift_exch_block(const cannon_grid& g, std::vector<T>& blk, char direction, int tag) {
  int dest = 0, src = 0;
  switch (direction) {
    case 'W':
      dest = grid_point(g.p, g.c, g.r - g.c - 1), src = grid_point(g.p, g.r + g.c + 1, g.r);
      break;
    case 'N':
      dest = grid_point(g.p, g.c - g.r - 1, g.r), src = grid_point(g.p, g.c, g.r + g.c + 1);
      break;
    default:
      lax_error(g.names.routine, " unknown shift_exch direction ", 1);
  }
  exchange(g, " in MPI_SENDRECV_REPLACE 2 ", blk, dest, src, tag);
}

bool is_op_letter(char op) {
  return op == 'N' || op == 'n' || op == 'T' || op == 't' || op == 'C' || op == 'c';
}
bool transposes(char op) { return op != 'N' && op != 'n'; }

template <class T>
void mm_cannon(const cannon_names& names, char transa, char transb, int n, T alpha, const T* a,
               int lda, const T* b, int ldb, T beta, T* c, int ldc, const la_descriptor& desc) {
  if (desc.active < 0 || n < 1) return;
  // The local product would return without computing anything on another letter.
  if (!is_op_letter(transa) || !is_op_letter(transb))
    lax_error(names.routine, " unknown transposition letter ", 1);
  const int p = desc.grid_rows;
  if (p == 1) {
    gemm(transa, transb, n, n, n, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  if (desc.grid_cols != p) lax_error(names.routine, " works only with square processor mesh ", 1);
  check_mpi(names.routine, " in MPI_BARRIER ", MPI_Barrier(desc.grid_comm));

  const int L = desc.nrcx;
  const cannon_grid g{names, p, desc.my_row, desc.my_col, L, desc.grid_comm};
  std::vector<T> ablk = padded_block(a, lda, desc);
  std::vector<T> bblk = padded_block(b, ldb, desc);

  // Skew: (r, c) starts with the blocks of inner index k = r + c + 1 (mod p).
  if (transposes(transa))
    shift_exch_block(g, ablk, 'W', 1);  // A's block (k, r)
  else
    shift_block(g, ablk, 'W', g.r + 1, 1);  // A's block (r, k)
  if (transposes(transb))
    shift_exch_block(g, bblk, 'N', p + 1);  // B's block (c, k)
  else
    shift_block(g, bblk, 'N', g.c + 1, p + 1);  // B's block (k, c)

  // The op letters go to the local product, which transposes a transposed work block itself.
  gemm(transa, transb, desc.nr, desc.nc, L, alpha, ablk.data(), L, bblk.data(), L, beta, c, ldc);
  for (int s = 2; s <= p; ++s) {
    shift_block(g, ablk, 'E', 1, s);
    shift_block(g, bblk, 'S', 1, p + s);
    gemm(transa, transb, desc.nr, desc.nc, L, alpha, ablk.data(), L, bblk.data(), L, T(1), c, ldc);
  }
}

}  // namespace

void sqr_mm_cannon(char transa, char transb, int n, double alpha, const double* a, int lda,
                   const double* b, int ldb, double beta, double* c, int ldc,
                   const la_descriptor& desc) {
  static const cannon_names names{" sqr_mm_cannon ", " in MPI_SENDRECV_REPLACE "};
  mm_cannon(names, transa, transb, n, alpha, a, lda, b, ldb, beta, c, ldc, desc);
}

void sqr_zmm_cannon(char transa, char transb, int n, std::complex<double> alpha,
                    const std::complex<double>* a, int lda, const std::complex<double>* b, int ldb,
                    std::complex<double> beta, std::complex<double>* c, int ldc,
                    const la_descriptor& desc) {
  static const cannon_names names{" sqr_zmm_cannon ", " in MPI_SENDRECV_REPLACE 1 "};
  mm_cannon(names, transa, transb, n, alpha, a, lda, b, ldb, beta, c, ldc, desc);
}

void sqr_tr_cannon(int n, const double* a, int lda, double* b, int ldb, const la_descriptor& desc) {
  constexpr const char* routine = " sqr_tr_cannon ";
  if (desc.active < 0 || n <= 0) return;
  const int p = desc.grid_rows;
  if (p == 1) {
    mytranspose(a, lda, b, ldb, n, n);
    return;
  }
  if (desc.grid_cols != p) lax_error(routine, " works only with square processor mesh ", 1);
  if (n != desc.n) lax_error(routine, " inconsistent size n  ", 1);
  if (lda != desc.nrcx) lax_error(routine, " inconsistent size lda  ", 1);
  if (ldb != desc.nrcx) lax_error(routine, " inconsistent size ldb  ", 1);

  const int L = desc.nrcx;
  std::vector<double> blk = padded_block(a, lda, desc);
  const int mirror = grid_point(p, desc.my_col, desc.my_row);
  check_mpi(routine, " in MPI_SENDRECV_REPLACE ",
            MPI_Sendrecv_replace(blk.data(), L * L, MPI_DOUBLE, mirror, 2 * p + 1, mirror,
                                 2 * p + 1, desc.grid_comm, MPI_STATUS_IGNORE));
  check_mpi(routine, " in MPI_BARRIER ", MPI_Barrier(desc.grid_comm));
  // The mirror's block (c, r), transposed, is block (r, c) of the transpose.
  for (int j = 1; j <= desc.nc; ++j)
    for (int i = 1; i <= desc.nr; ++i) at(b, ldb, i, j) = at(blk.data(), L, j, i);
}

void redist_row2col(int n, const double* a, double* b, int rows, int cols,
                    const la_descriptor& desc) {
  constexpr const char* routine = " redist_row2col ";
  if (desc.active < 0 || n < 1) return;
  const int p = desc.grid_rows;
  const std::size_t count = static_cast<std::size_t>(std::max(rows, 0)) * std::max(cols, 0);
  if (p == 1) {
    std::copy(a, a + count, b);
    return;
  }
  if (desc.grid_cols != p) lax_error(routine, " works only with square processor mesh ", 1);
  if (n != desc.n) lax_error(routine, " inconsistent size n  ", 1);
  if (cols != desc.nrcx) lax_error(routine, " inconsistent size lda  ", 1);

  const int mirror = grid_point(p, desc.my_col, desc.my_row);
  const int tag = 2 * p + 1;
  check_mpi(routine, " in MPI_BARRIER ", MPI_Barrier(desc.grid_comm));
  check_mpi(
      routine, " in MPI_SENDRECV ",
      MPI_Sendrecv(a, static_cast<int>(count), MPI_DOUBLE, mirror, tag, b, static_cast<int>(count),
                   MPI_DOUBLE, mirror, tag, desc.grid_comm, MPI_STATUS_IGNORE));
}

}  // namespace sorvane
