// Symmetrizing, collecting, distributing and setting block-distributed matrices.
#include <algorithm>
#include <vector>

#include "linalg/la_error.hpp"
#include "linalg/ptoolkit.hpp"
#include "linalg/ptoolkit_util.hpp"

namespace sorvane {

namespace {

using namespace ptoolkit_util;

// Where this process's block lies relative to the diagonal of the whole matrix. Rows and columns
// are split alike, so a block off the grid diagonal falls wholly in one triangle, and only
// diagonal blocks need a test per element.
enum class block_place { diagonal, upper, lower };

block_place place_of(const la_descriptor& desc) {
  if (desc.my_row == desc.my_col) return block_place::diagonal;
  return desc.my_row < desc.my_col ? block_place::upper : block_place::lower;
}

// Picks the elements from the block's place and the letter. The handled letters return from the
// switch, and those that break out fall to the loop at the end, which fills the whole nr x nc
// block.
template <class T>
void setmat(char what, T alpha, T* a, int lda, const la_descriptor& desc) {
  if (desc.active < 0) return;
  const block_place place = place_of(desc);
  const bool diagonal = place == block_place::diagonal;
  // Rows i0 to i1 of column j, 1-based and inclusive; an empty range such as fill(4, 3, 3) writes
  // nothing.
  auto fill = [&](int i0, int i1, int j) {
    for (int i = i0; i <= i1; ++i) at(a, lda, i, j) = alpha;
  };
  switch (what) {
    case 'D':
    case 'd':
      if (diagonal)
        for (int i = 1; i <= desc.nr; ++i) at(a, lda, i, i) = alpha;
      return;
    case 'H':
    case 'h':
      // Decided at compile time, because a double has no imag() to call.
      if constexpr (is_complex<T>) {
        if (diagonal)
          for (int i = 1; i <= desc.nr; ++i) at(a, lda, i, i).imag(0.0);
        return;
      }
      break;  // the real form has no Hermitian case: the whole block
    case 'L':
    case 'l':
      // With nr = nc = 3, column 1 gets rows 2 to 3, column 2 gets row 3 and column 3 gets
      // nothing.
      if (diagonal)
        for (int j = 1; j <= desc.nc; ++j) fill(j + 1, desc.nr, j);
      else if (place == block_place::lower)
        for (int j = 1; j <= desc.nc; ++j) fill(1, desc.nr, j);
      return;
    case 'U':
    case 'u':
      // Column 1 has nothing above the diagonal, so the loop starts at 2.
      if (diagonal)
        for (int j = 2; j <= desc.nc; ++j) fill(1, std::min(j - 1, desc.nr), j);
      else if (place == block_place::upper)
        for (int j = 1; j <= desc.nc; ++j) fill(1, desc.nr, j);
      return;
    default:
      break;
  }
  for (int j = 1; j <= desc.nc; ++j) fill(1, desc.nr, j);
}

}  // namespace

void sqr_dsetmat(char what, int, double alpha, double* a, int lda, const la_descriptor& desc) {
  setmat(what, alpha, a, lda, desc);
}

void sqr_zsetmat(char what, int, std::complex<double> alpha, std::complex<double>* a, int lda,
                 const la_descriptor& desc) {
  setmat(what, alpha, a, lda, desc);
}

}  // namespace sorvane

namespace sorvane::parallel_toolkit {

namespace {

using namespace ptoolkit_util;

// Error texts handed to lax_error and check_mpi, which are all that the real and complex callers
// set differently.
struct sym_names {
  const char* routine;
  const char* isend;
  const char* wait;
  const char* recv;
};

// Upper blocks go to their mirrors, which store their transposes (complex: conjugates); the
// diagonal blocks mirror their own upper triangles. Whole L x L arrays travel.
template <class T>
void sqmsym(const sym_names& names, int n, T* a, int lda, const la_descriptor& desc) {
  if (desc.active <= 0) return;
  if (n != desc.n) lax_error(names.routine, " wrong global dim n ", n);
  // Equality is required because L * L consecutive elements are sent and received, which is the
  // whole block only when columns lie exactly L apart.
  if (lda != desc.nrcx) lax_error(names.routine, " wrong leading dim lda ", lda);
  const int L = desc.nrcx;
  const int p = desc.grid_rows;
  const int r = desc.my_row, c = desc.my_col;

  // Only the upper triangle is read, so a(1,2) = 3+4i gives a(2,1) = 3-4i in the complex form. No
  // communication is needed here.
  if (r == c) {
    for (int j = 1; j <= desc.nc; ++j) {
      if constexpr (is_complex<T>) at(a, lda, j, j).imag(0.0);
      for (int i = j + 1; i <= desc.nr; ++i) at(a, lda, i, j) = conj_if(at(a, lda, j, i));
    }
    return;
  }
  // Row and column swap places: on a 2 x 2 grid (0,1), rank 1, pairs with (1,0), rank 2.
  const int mirror = grid2d_rank('R', p, p, c, r);
  if (r < c) {
    MPI_Request req;
    check_mpi(names.routine, names.isend,
              MPI_Isend(a, L * L, mpi_type<T>(), mirror, 1, desc.grid_comm, &req));
    // The send must be complete before returning, since the caller may then change a. The block
    // itself stays as it was.
    check_mpi(names.routine, names.wait, MPI_Wait(&req, MPI_STATUS_IGNORE));
    return;
  }
  check_mpi(names.routine, names.recv,
            MPI_Recv(a, L * L, mpi_type<T>(), mirror, 1, desc.grid_comm, MPI_STATUS_IGNORE));
  // The swap covers all of L x L because the received block is nc x nr, not nr x nc. With L = 3
  // and a 2 x 3 block here, a 3 x 2 one arrives, and its entry (3,1) has to reach (1,3).
  for (int j = 1; j <= L; ++j)
    for (int i = j + 1; i <= L; ++i) std::swap(at(a, lda, i, j), at(a, lda, j, i));
  if constexpr (is_complex<T>)
    for (int j = 1; j <= desc.nc; ++j)
      for (int i = 1; i <= desc.nr; ++i) at(a, lda, i, j) = std::conj(at(a, lda, i, j));
}

// ar(ldar, n) must hold the n x n matrix, or the copies would run past its end.
void check_ldar(const char* routine, int n, int ldar) {
  if (n > 0 && ldar < n) lax_error(routine, " inconsistent dimension ldar ", n);
}

// Gathers the padded blocks on grid process (0, 0), assembles the matrix there and broadcasts it
// over comm. The result is right only if that process is also rank 0 of comm, the root of the
// broadcast.
template <class T>
void sqmcll(const char* routine, int n, const T* a, int lda, T* ar, int ldar,
            const la_descriptor& desc, MPI_Comm comm) {
  // Checked before the test for active processes, as the broadcast writes to ar on inactive ones
  // too.
  check_ldar(routine, n, ldar);
  if (desc.active > 0) {
    const int L = desc.nrcx;
    const int p = desc.grid_rows, q = desc.grid_cols;
    const bool root = desc.my_row == 0 && desc.my_col == 0;
    if (lda != L) lax_error(routine, " inconsistent dimension lda ", lda);
    if (n != desc.n) lax_error(routine, " inconsistent dimension n ", n);
    // Room for every padded block on the root: n = 5 with L = 3 on a 2 x 2 grid takes 36 elements,
    // not 25. The other processes receive nothing in the gather and keep a single element.
    std::vector<T> buf(root ? static_cast<std::size_t>(L) * L * p * q : 1);
    check_mpi(
        routine, " in gather ",
        MPI_Gather(a, L * L, mpi_type<T>(), buf.data(), L * L, mpi_type<T>(), 0, desc.grid_comm));
    if (root) {
      for (int J = 0; J < q; ++J) {
        int first_col = 0, ncols = 0;
        descla_local_dims(first_col, ncols, n, desc.nx, q, J);
        for (int I = 0; I < p; ++I) {
          int first_row = 0, nrows = 0;
          descla_local_dims(first_row, nrows, n, desc.nx, p, I);
          // The gather stores blocks by rank, and ranks run row by row: with q = 2, block (1,0) is
          // the third and starts at 2 * L * L. Only its nrows x ncols part is copied, which drops
          // the padding.
          const T* blk = buf.data() + static_cast<std::size_t>(I * q + J) * L * L;
          for (int j = 1; j <= ncols; ++j)
            for (int i = 1; i <= nrows; ++i)
              at(ar, ldar, first_row + i - 1, first_col + j - 1) = at(blk, L, i, j);
        }
      }
    }
  }
  // Outside the active branch so that inactive processes of comm join the collective call;
  // otherwise it would not complete properly. The count is ldar * n, so ldar must agree on every
  // process, and rows n+1 to ldar are overwritten as well.
  if (n > 0) check_mpi(routine, " in bcast ", MPI_Bcast(ar, ldar * n, mpi_type<T>(), 0, comm));
}

// Reads only the part of ar that this block covers, starting at the 1-based (first_row,
// first_col): with first_row = 4, local row 1 comes from global row 4.
template <class T>
void sqmdst(const char* routine, int n, const T* ar, int ldar, T* a, int lda,
            const la_descriptor& desc) {
  if (desc.active <= 0) return;
  const int L = desc.nrcx;
  // A larger lda is accepted here, unlike in the routines above, because no array is sent.
  if (lda < L) lax_error(routine, " inconsistent dimension lda ", lda);
  if (n != desc.n) lax_error(routine, " inconsistent dimension n ", n);
  check_ldar(routine, n, ldar);
  for (int j = 1; j <= desc.nc; ++j) {
    for (int i = 1; i <= desc.nr; ++i)
      at(a, lda, i, j) = at(ar, ldar, desc.first_row + i - 1, desc.first_col + j - 1);
    for (int i = desc.nr + 1; i <= L; ++i) at(a, lda, i, j) = T(0);
  }
  // Columns past nc hold no matrix elements and are cleared over all L rows, completing the zero
  // padding begun below row nr.
  for (int j = desc.nc + 1; j <= L; ++j)
    for (int i = 1; i <= L; ++i) at(a, lda, i, j) = T(0);
}

}  // namespace

void dsqmsym(int n, double* a, int lda, const la_descriptor& desc) {
  static const sym_names names{" dsqmsym ", " in isend ", " in wait ", " in recv "};
  sqmsym(names, n, a, lda, desc);
}

void zsqmher(int n, std::complex<double>* a, int lda, const la_descriptor& desc) {
  static const sym_names names{" zsqmher ", " in mpi_isend ", " in MPI_Wait ", " in mpi_recv "};
  sqmsym(names, n, a, lda, desc);
}

void dsqmcll(int n, const double* a, int lda, double* ar, int ldar, const la_descriptor& desc,
             MPI_Comm comm) {
  sqmcll(" dsqmcll ", n, a, lda, ar, ldar, desc, comm);
}

void zsqmcll(int n, const std::complex<double>* a, int lda, std::complex<double>* ar, int ldar,
             const la_descriptor& desc, MPI_Comm comm) {
  sqmcll(" zsqmcll ", n, a, lda, ar, ldar, desc, comm);
}

void dsqmdst(int n, const double* ar, int ldar, double* a, int lda, const la_descriptor& desc) {
  sqmdst(" dsqmdst ", n, ar, ldar, a, lda, desc);
}

void zsqmdst(int n, const std::complex<double>* ar, int ldar, std::complex<double>* a, int lda,
             const la_descriptor& desc) {
  sqmdst(" zsqmdst ", n, ar, ldar, a, lda, desc);
}

}  // namespace sorvane::parallel_toolkit
