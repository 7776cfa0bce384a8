/*
 * Converts a matrix between square blocks on the process grid and rows dealt out cyclically, in
 * both directions. The exported routines fix the element type and the message texts, then hand
 * over to one template per direction. Each template runs one gather per destination process and
 * unpacks only after the last of them. No row numbers travel with the data: sender and receiver
 * walk the same global rows in the same order, so the packing and unpacking loops must change
 * together.
 */
#include "linalg/cyclic_redist.hpp"

#include <mpi.h>

#include <cstdlib>
#include <type_traits>
#include <vector>

#include "linalg/la_error.hpp"

namespace sorvane {

namespace {

// The texts of one of the four routines.
struct redist_names {
  const char* routine;
  const char* n_message;      // n <= 0
  const char* order_message;  // descriptor's n below the number of processes
  // Only cyc2blk reports under these two names, when a local index passes a leading dimension.
  const char* sndbuf_check;
  const char* rcvbuf_check;
};

// T must be double or std::complex<double>: whatever is not double is sent as a double complex.
template <class T>
MPI_Datatype mpi_type() {
  if constexpr (std::is_same_v<T, double>)
    return MPI_DOUBLE;
  else
    return MPI_C_DOUBLE_COMPLEX;
}

struct block_of {
  int first_row, nr, first_col, nc;
};

// The block of grid process k (row by row on the grid).
block_of block_of_process(const la_descriptor& desc, int k) {
  int row = 0, col = 0;
  grid2d_coords('R', k, desc.grid_rows, desc.grid_cols, row, col);
  la_descriptor other;
  // Rebuilt from n, nx and the grid shape, which all grid processes share, so nobody has to send
  // its extents. The final 1 declares a member; without it descla_init computes no block.
  descla_init(other, desc.n, desc.nx, {desc.grid_rows, desc.grid_cols}, {row, col}, desc.grid_comm,
              desc.blacs_context, 1);
  return {other.first_row, other.nr, other.first_col, other.nc};
}

// n is tested for its sign only; sizes and loops follow desc.n.
void check_arguments(const redist_names& names, int n, const la_descriptor& desc) {
  if (desc.grid_cols != desc.grid_rows)
    lax_error(names.routine, " works only with square processor mesh ", 1);
  if (n <= 0) lax_error(names.routine, names.n_message, 1);
  if (desc.n < desc.grid_rows * desc.grid_cols) lax_error(names.routine, names.order_message, 1);
}

// Every process sends R x L elements to root d; root d receives the part of process k in
// rcvbuf(:, :, k + 1). A fixed size spares any exchange of counts.
template <class T>
void gather_to(const redist_names& names, std::vector<T>& sndbuf, std::vector<T>& rcvbuf, int count,
               int d, MPI_Comm comm) {
  MPI_Barrier(comm);
  // The receive buffer counts on root d alone, so a process can pass the same one in every round
  // and have it filled once, when d is its own rank. Unused or stale elements of sndbuf travel
  // too, but the receiver does not read them.
  const int ierr =
      MPI_Gather(sndbuf.data(), count, mpi_type<T>(), rcvbuf.data(), count, mpi_type<T>(), d, comm);
  if (ierr != MPI_SUCCESS) lax_error(names.routine, " in mpi_gather ", std::abs(ierr));
}

// With desc.n = desc.nx = 10 on a 2 x 2 grid, P = 4, L = 5 and R = 3. Rank 0 gets global rows 1
// and 5 from the upper blocks and row 9 from the lower ones, and stores them as local rows 1, 2
// and 3.
template <class T>
void blk2cyc(const redist_names& names, int n, T* a, int lda, const T* b, int ldb,
             const la_descriptor& desc) {
  // Leaves ahead of the collective calls, so an inactive process must not belong to grid_comm: the
  // others would wait for it in the barrier.
  if (desc.active < 0) return;
  check_arguments(names, n, desc);
  const int P = desc.grid_rows * desc.grid_cols;
  const int L = desc.nrcx;
  // Among L consecutive rows at most L / P + 1 share a remainder modulo P, so ip stays below R.
  const int R = L / P + 2;  // rows of one process inside a block of at most L rows
  std::vector<T> sndbuf(static_cast<std::size_t>(R) * L);
  std::vector<T> rcvbuf(static_cast<std::size_t>(R) * L * P);

  for (int d = 0; d < P; ++d) {
    for (int j = 1; j <= desc.nc; ++j) {
      int ip = 0;
      for (int i = 1; i <= desc.nr; ++i) {
        const int g = desc.first_row + i - 1;
        if ((g - 1) % P == d)
          sndbuf[ip++ + (j - 1) * R] = b[(i - 1) + (j - 1) * static_cast<long>(ldb)];
      }
    }
    gather_to(names, sndbuf, rcvbuf, R * L, d, desc.grid_comm);
  }

  for (int k = 0; k < P; ++k) {
    const block_of blk = block_of_process(desc, k);
    const T* part = rcvbuf.data() + static_cast<std::size_t>(k) * R * L;
    for (int j = 1; j <= blk.nc; ++j) {
      const int jj = blk.first_col + j - 1;
      int ip = 0;
      for (int i = 1; i <= blk.nr; ++i) {
        const int g = blk.first_row + i - 1;
        // Same test and row order as the packing on process k, so ip meets the elements as they
        // were stored.
        if ((g - 1) % P == desc.grid_rank)
          a[(g - 1) / P + (jj - 1) * static_cast<long>(lda)] = part[ip++ + (j - 1) * R];
      }
    }
  }
}

// Here the destination's block extents steer the packing and the process's own extents the
// unpacking, the reverse of blk2cyc.
template <class T>
void cyc2blk(const redist_names& names, int n, const T* a, int lda, T* b, int ldb,
             const la_descriptor& desc) {
  if (desc.active < 0) return;
  check_arguments(names, n, desc);
  const int P = desc.grid_rows * desc.grid_cols;
  const int L = desc.nrcx;
  const int R = L / P + 2;
  std::vector<T> sndbuf(static_cast<std::size_t>(R) * L);
  std::vector<T> rcvbuf(static_cast<std::size_t>(R) * L * P);

  for (int d = 0; d < P; ++d) {
    const block_of blk = block_of_process(desc, d);
    for (int j = 1; j <= blk.nc; ++j) {
      const int jj = blk.first_col + j - 1;
      int ip = 0;
      for (int i = 1; i <= blk.nr; ++i) {
        const int g = blk.first_row + i - 1;
        if ((g - 1) % P != desc.grid_rank) continue;
        const int ii = (g - 1) / P + 1;
        if (ii > lda) lax_error(names.sndbuf_check, " ( ii - 1 )/nproc + 1 > SIZE(a,1) ", d + 1);
        sndbuf[ip++ + (j - 1) * R] = a[(ii - 1) + (jj - 1) * static_cast<long>(lda)];
      }
    }
    gather_to(names, sndbuf, rcvbuf, R * L, d, desc.grid_comm);
  }

  for (int k = 0; k < P; ++k) {
    const T* part = rcvbuf.data() + static_cast<std::size_t>(k) * R * L;
    for (int j = 1; j <= desc.nc; ++j) {
      int ip = 0;
      for (int i = 1; i <= desc.nr; ++i) {
        const int g = desc.first_row + i - 1;
        // Process k held just these rows, so the passes over k together fill each row of the block
        // once. With P = 4 and first_row = 6, k = 0 supplies only g = 9, local row 4.
        if ((g - 1) % P != k) continue;
        if (i > ldb) lax_error(names.rcvbuf_check, " i > ldb ", k + 1);
        if (j > ldb) lax_error(names.rcvbuf_check, " j > ldb ", k + 1);
        b[(i - 1) + (j - 1) * static_cast<long>(ldb)] = part[ip++ + (j - 1) * R];
      }
    }
  }
}

}  // namespace

void blk2cyc_redist(int n, double* a, int lda, int, const double* b, int ldb, int,
                    const la_descriptor& desc) {
  static const redist_names names{" blk2cyc_redist ", " n less or equal zero ",
                                  " nb less than the number of proc ", "", ""};
  blk2cyc(names, n, a, lda, b, ldb, desc);
}

void cyc2blk_redist(int n, const double* a, int lda, int, double* b, int ldb, int,
                    const la_descriptor& desc) {
  static const redist_names names{" cyc2blk_redist ", " incorrect first argument (n <= 0)",
                                  " number of bands < number of proc ",
                                  " check_sndbuf_index in cyc2blk_redist ",
                                  " check_rcvbuf_index in cyc2blk_redist "};
  cyc2blk(names, n, a, lda, b, ldb, desc);
}

void blk2cyc_zredist(int n, std::complex<double>* a, int lda, int, const std::complex<double>* b,
                     int ldb, int, const la_descriptor& desc) {
  static const redist_names names{" blk2cyc_zredist ", " n less or equal zero ",
                                  " nb less than the number of proc ", "", ""};
  blk2cyc(names, n, a, lda, b, ldb, desc);
}

void cyc2blk_zredist(int n, const std::complex<double>* a, int lda, int, std::complex<double>* b,
                     int ldb, int, const la_descriptor& desc) {
  static const redist_names names{
      " cyc2blk_zredist ", " n less or equal zero ", " nb less than the number of proc ",
      " check_sndbuf_index in cyc2blk_zredist ", " check_rcvbuf_index in cyc2blk_zredist "};
  cyc2blk(names, n, a, lda, b, ldb, desc);
}

}  // namespace sorvane
