// Cholesky factorization and inversion of a lower-triangular matrix, both on the blocks of an
// la_descriptor, without ScaLAPACK.
#include <complex>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "linalg/la_error.hpp"
#include "linalg/ptoolkit.hpp"
#include "linalg/ptoolkit_util.hpp"

namespace sorvane {

namespace {

using namespace ptoolkit_util;

// ---- local kernels, written once for both element types ----

// Lower triangle of C = A A^H (A is n x k).
void herk_lower(int n, int k, const double* a, int lda, double* c, int ldc) {
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, 1.0, a, lda, 0.0, c, ldc);
}
void herk_lower(int n, int k, const dcomplex* a, int lda, dcomplex* c, int ldc) {
  cblas_zherk(CblasColMajor, CblasLower, CblasNoTrans, n, k, 1.0, a, lda, 0.0, c, ldc);
}

int potrf_lower(int n, double* a, int lda) {
  return LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'L', n, a, lda);
}
int potrf_lower(int n, dcomplex* a, int lda) {
  int info = 0;
  LAPACK_zpotf2("L", &n, a, &lda, &info);
  return info;
}

// B = B L^-H for the lower-triangular L (B is m x n).
void trsm_right_lower_h(int m, int n, const double* l, int ldl, double* b, int ldb) {
  cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, m, n, 1.0, l, ldl, b,
              ldb);
}
void trsm_right_lower_h(int m, int n, const dcomplex* l, int ldl, dcomplex* b, int ldb) {
  const dcomplex one(1.0);
  cblas_ztrsm(CblasColMajor, CblasRight, CblasLower, CblasConjTrans, CblasNonUnit, m, n, &one, l,
              ldl, b, ldb);
}

int trtri_lower(int n, double* a, int lda) {
  return LAPACKE_dtrtri_work(LAPACK_COL_MAJOR, 'L', 'N', n, a, lda);
}
int trtri_lower(int n, dcomplex* a, int lda) {
  return LAPACKE_ztrtri_work(LAPACK_COL_MAJOR, 'L', 'N', n, a, lda);
}

template <class T>
int local_trtri(T* block, int nb, int ldx) {
  for (int j = 2; j <= nb; ++j)
    for (int i = 1; i < j; ++i) at(block, ldx, i, j) = T(0);
  return trtri_lower(nb, block, ldx);
}

int block_size(int n, const la_descriptor& desc, int j) {
  int first = 0, count = 0;
  descla_local_dims(first, count, n, desc.nx, desc.grid_rows, j);
  return count;
}

void free_comm(const char* routine, const char* message, MPI_Comm& comm) {
  if (comm != MPI_COMM_NULL) check_mpi(routine, message, MPI_Comm_free(&comm));
}

// ---- factorization ----

struct potrf_names {
  const char* routine;
};

// Left-looking by block columns. In step j the processes (i, k) with i >= j and k <= j take
// part: the blocks L_jk of row j travel down their grid columns, products L_ik L_jk^H are summed
// along grid row i onto (i, j), the diagonal block is factored and its factor sent down column j.
template <class T>
void potrf(const char* routine, T* sll, int ldx, int n, const la_descriptor& desc) {
  if (desc.active <= 0) return;
  const int p = desc.grid_rows;
  if (p <= 0) return;
  if (desc.grid_cols != p) lax_error(routine, " only square grid are allowed ", 1);
  if (ldx != desc.nrcx) lax_error(routine, " wrong leading dimension ldx ", ldx);

  const int L = ldx;
  const int r = desc.my_row, c = desc.my_col;
  const std::size_t LL = static_cast<std::size_t>(L) * L;
  std::vector<T> prod(LL);  // this process's contribution to a sum
  std::vector<T> recv(LL);  // a received block or sum
  const MPI_Datatype type = mpi_type<T>();
  const int nr = block_size(n, desc, r);
  const int nc = block_size(n, desc, c);

  for (int j = 0; j < p; ++j) {
    const int nbj = block_size(n, desc, j);
    const bool in_step = r >= j && c <= j;
    MPI_Comm col_comm = MPI_COMM_NULL, row_comm = MPI_COMM_NULL;
    // In col_comm the process of row j has rank 0; in row_comm the one of column j rank j.
    check_mpi(routine, " in mpi_comm_split 1 ",
              MPI_Comm_split(desc.grid_comm, in_step ? c : MPI_UNDEFINED, r, &col_comm));
    check_mpi(routine, " in mpi_comm_split 2 ",
              MPI_Comm_split(desc.grid_comm, in_step ? r : MPI_UNDEFINED, c, &row_comm));

    // Diagonal block: A_jj - sum_k L_jk L_jk^H, then its factor.
    if (in_step && r == j && j > 0) {
      std::fill(prod.begin(), prod.end(), T(0));
      if (c < j) herk_lower(nbj, nc, sll, L, prod.data(), L);
      check_mpi(
          routine, " in MPI_REDUCE 1 ",
          MPI_Reduce(prod.data(), recv.data(), static_cast<int>(LL), type, MPI_SUM, j, row_comm));
      if (c == j)
        for (int jj = 1; jj <= nbj; ++jj)
          for (int i = jj; i <= nbj; ++i) at(sll, L, i, jj) -= at(recv.data(), L, i, jj);
    }
    // The diagonal process stops the run when its block is not positive definite.
    if (r == j && c == j) {
      const int info = potrf_lower(nbj, sll, L);
      if (info != 0)
        lax_error(routine, " problems computing cholesky decomposition ", std::abs(info));
    }

    if (in_step && j < p - 1) {
      // Blocks below the diagonal: A_ij - sum_k L_ik L_jk^H, with L_jk sent down column k.
      if (c < j) {
        check_mpi(routine, " in mpi_bcast 1 ", MPI_Barrier(col_comm));
        if (r == j) std::copy(sll, sll + LL, recv.begin());
        check_mpi(routine, " in mpi_bcast 2 ",
                  MPI_Bcast(recv.data(), static_cast<int>(LL), type, 0, col_comm));
      }
      if (r > j && j > 0) {
        std::fill(prod.begin(), prod.end(), T(0));
        if (c < j) gemm('N', 'C', nr, nbj, nc, T(1), sll, L, recv.data(), L, T(0), prod.data(), L);
        check_mpi(
            routine, " in mpi_reduce 2 ",
            MPI_Reduce(prod.data(), recv.data(), static_cast<int>(LL), type, MPI_SUM, j, row_comm));
        if (c == j)
          for (int jj = 1; jj <= nbj; ++jj)
            for (int i = 1; i <= nr; ++i) at(sll, L, i, jj) -= at(recv.data(), L, i, jj);
      }
      // L_jj down column j; each block below solves X L_jj^H = A_ij.
      if (c == j) {
        check_mpi(routine, " in mpi_bcast 3 ", MPI_Barrier(col_comm));
        if (r == j) std::copy(sll, sll + LL, recv.begin());
        check_mpi(routine, " in mpi_bcast 4 ",
                  MPI_Bcast(recv.data(), static_cast<int>(LL), type, 0, col_comm));
        if (r > j) trsm_right_lower_h(nr, nbj, recv.data(), L, sll, L);
      }
    }
    free_comm(routine, " in mpi_comm_free 1 ", col_comm);
    free_comm(routine, " in mpi_comm_free 2 ", row_comm);
  }
}

// ---- inversion ----

struct trtri_names {
  const char* routine;
  // the exchanges of the 2 x 2 grid
  const char* send1;
  const char* send2;
  const char* irecv3;
  const char* irecv4;
};

// The process of a diagonal block whose inversion failed stops the run.
void check_local_inversion(const char* routine, int info) {
  if (info != 0) lax_error(routine, " problem in the local inversion ", std::abs(info));
}

// X = L^-1 from X_jj = L_jj^-1 and, below the diagonal, X_ij = -sum_{k=j+1..i} X_ik B_kj with
// B_kj = L_kj X_jj. The sum is built sub-diagonal by sub-diagonal: in stage e the blocks X_ik of
// sub-diagonal e are final and are broadcast along their grid rows, while the B blocks travel
// one step south around the ring of their grid column, so that (i, j) then holds B_{i-e, j}.
template <class T>
void trtri_general(const char* routine, T* sll, int L, int n, const la_descriptor& desc) {
  const int p = desc.grid_rows;
  const int r = desc.my_row, c = desc.my_col;
  const std::size_t LL = static_cast<std::size_t>(L) * L;
  const MPI_Datatype type = mpi_type<T>();
  const bool lower_part = r >= c;

  MPI_Comm col_comm = MPI_COMM_NULL, row_comm = MPI_COMM_NULL;
  check_mpi(routine, " in MPI_Comm_split 9 ",
            MPI_Comm_split(desc.grid_comm, lower_part ? c : MPI_UNDEFINED, r, &col_comm));
  check_mpi(routine, " in MPI_Comm_split 12 ",
            MPI_Comm_split(desc.grid_comm, lower_part ? r : MPI_UNDEFINED, c, &row_comm));

  int info = 0;
  if (r == c) info = local_trtri(sll, block_size(n, desc, r), L);
  check_local_inversion(routine, info);
  if (!lower_part) {
    std::fill(sll, sll + LL, T(0));
    return;
  }

  int col_size = 0, col_rank = 0;
  check_mpi(routine, " in MPI_Comm_size 10 ", MPI_Comm_size(col_comm, &col_size));
  check_mpi(routine, " in MPI_Comm_rank 11 ", MPI_Comm_rank(col_comm, &col_rank));

  std::vector<T> travel(LL, T(0));  // B block moving down the column
  std::vector<T> spare(LL);         // receive side of the moves
  std::vector<T> xblk(LL);          // X block received along the row

  // X_jj down column j (rank 0 of col_comm); the blocks below form B_ij and restart from zero
  // as the accumulators of X_ij.
  if (r == c) std::copy(sll, sll + LL, xblk.begin());
  check_mpi(routine, " in MPI_Bcast 13 ",
            MPI_Bcast(xblk.data(), static_cast<int>(LL), type, 0, col_comm));
  if (r > c) {
    gemm('N', 'N', L, L, L, T(1), sll, L, xblk.data(), L, T(0), travel.data(), L);
    std::fill(sll, sll + LL, T(0));
  }

  for (int e = 0; e <= p - 2; ++e) {
    if (e > 0 && col_size > 1) {
      const int dest = shift(0, col_rank, 1, col_size, 'S');
      const int src = shift(0, col_rank, 1, col_size, 'N');
      check_mpi(routine, " in MPI_Sendrecv 14 ",
                MPI_Sendrecv(travel.data(), static_cast<int>(LL), type, dest, e, spare.data(),
                             static_cast<int>(LL), type, src, e, col_comm, MPI_STATUS_IGNORE));
      travel.swap(spare);
    }
    // X_{r, r-e} along row r from its column r - e (rank r - e of row_comm) to the columns west
    // of it, which use it: the nearest by a blocking pair, the others by non-blocking ones.
    const int owner = r - e, count = static_cast<int>(LL);
    if (c == owner) {
      std::vector<MPI_Request> sent(static_cast<std::size_t>(std::max(owner - 1, 0)));
      for (int k = 0; k < owner - 1; ++k)
        check_mpi(routine, " in MPI_Isend 17 ",
                  MPI_Isend(sll, count, type, k, e, row_comm, &sent[static_cast<std::size_t>(k)]));
      if (owner > 0)
        check_mpi(routine, " in MPI_Send 15 ", MPI_Send(sll, count, type, owner - 1, e, row_comm));
      for (MPI_Request& q : sent)
        check_mpi(routine, " in MPI_Wait 21 ", MPI_Wait(&q, MPI_STATUS_IGNORE));
    } else if (c == owner - 1) {
      check_mpi(routine, " in MPI_Recv 16 ",
                MPI_Recv(xblk.data(), count, type, owner, e, row_comm, MPI_STATUS_IGNORE));
    } else if (c < owner - 1) {
      MPI_Request q;
      check_mpi(routine, " in MPI_Irecv 18 ",
                MPI_Irecv(xblk.data(), count, type, owner, e, row_comm, &q));
      check_mpi(routine, " in MPI_Wait 22 ", MPI_Wait(&q, MPI_STATUS_IGNORE));
    }
    // X_ij -= X_{i, i-e} B_{i-e, j}; the block is final once e = i - j - 1.
    if (r - c > e) gemm('N', 'N', L, L, L, T(-1), xblk.data(), L, travel.data(), L, T(1), sll, L);
  }
  free_comm(routine, " in mpi_comm_free 25 ", col_comm);
  free_comm(routine, " in mpi_comm_free 25 ", row_comm);
}

// On a 2 x 2 grid the three blocks of the lower triangle meet directly:
// X_10 = -X_11 L_10 X_00.
template <class T>
void trtri_2x2(const trtri_names& names, T* sll, int L, int n, const la_descriptor& desc) {
  const char* routine = names.routine;
  const int r = desc.my_row, c = desc.my_col;
  const std::size_t LL = static_cast<std::size_t>(L) * L;
  const int count = static_cast<int>(LL);
  const MPI_Datatype type = mpi_type<T>();
  const int below = grid2d_rank('R', 2, 2, 1, 0);

  int info = 0;
  if (r == c) info = local_trtri(sll, block_size(n, desc, r), L);
  check_local_inversion(routine, info);

  if (r == 0 && c == 1) {
    std::fill(sll, sll + LL, T(0));
  } else if (r == c) {
    check_mpi(routine, r == 0 ? names.send1 : names.send2,
              MPI_Send(sll, count, type, below, r + 1, desc.grid_comm));
  } else {
    std::vector<T> x00(LL), x11(LL), tmp(LL);
    MPI_Request req[2];
    check_mpi(routine, names.irecv3,
              MPI_Irecv(x00.data(), count, type, grid2d_rank('R', 2, 2, 0, 0), 1, desc.grid_comm,
                        &req[0]));
    check_mpi(routine, names.irecv4,
              MPI_Irecv(x11.data(), count, type, grid2d_rank('R', 2, 2, 1, 1), 2, desc.grid_comm,
                        &req[1]));
    check_mpi(routine, " in MPI_Wait 5 ", MPI_Wait(&req[0], MPI_STATUS_IGNORE));
    check_mpi(routine, " in MPI_Wait 6 ", MPI_Wait(&req[1], MPI_STATUS_IGNORE));
    gemm('N', 'N', L, L, L, T(1), sll, L, x00.data(), L, T(0), tmp.data(), L);
    gemm('N', 'N', L, L, L, T(-1), x11.data(), L, tmp.data(), L, T(0), sll, L);
  }
}

template <class T>
void trtri(const trtri_names& names, T* sll, int ldx, int n, const la_descriptor& desc) {
  const char* routine = names.routine;
  if (desc.active <= 0) return;
  const int p = desc.grid_rows;
  if (p <= 0) return;
  if (desc.grid_cols != p) lax_error(routine, " only square grid are allowed ", 1);
  if (ldx != desc.nrcx) lax_error(routine, " wrong leading dimension ldx ", ldx);

  // Every process works on a full ldx x ldx block, zero outside its nr x nc part.
  const int L = ldx;
  const int nr = block_size(n, desc, desc.my_row);
  const int nc = block_size(n, desc, desc.my_col);
  for (int j = 1; j <= L; ++j)
    for (int i = (j <= nc ? nr + 1 : 1); i <= L; ++i) at(sll, L, i, j) = T(0);

  if (p == 1) {
    check_local_inversion(routine, local_trtri(sll, nr, L));
  } else if (p == 2) {
    trtri_2x2(names, sll, L, n, desc);
  } else {
    trtri_general(routine, sll, L, n, desc);
  }
}

}  // namespace

void sv_pdpotrf(double* sll, int ldx, int n, const la_descriptor& desc) {
  potrf(" pdpotrf ", sll, ldx, n, desc);
}

void sv_pzpotrf(std::complex<double>* sll, int ldx, int n, const la_descriptor& desc) {
  potrf(" pzpotrf ", sll, ldx, n, desc);
}

void sv_pdtrtri(double* sll, int ldx, int n, const la_descriptor& desc) {
  static const trtri_names names{" pdtrtri ", " in MPI_Send 1 ", " in MPI_Send 2 ",
                                 " in MPI_Irecv 3 ", " in MPI_Irecv 4 "};
  trtri(names, sll, ldx, n, desc);
}

void sv_pztrtri(std::complex<double>* sll, int ldx, int n, const la_descriptor& desc) {
  static const trtri_names names{" pztrtri ", " in mpi_send 1 ", " in mpi_send 2 ",
                                 " in mpi_irecv 3 ", " in mpi_irecv 4 "};
  trtri(names, sll, ldx, n, desc);
}

int compute_dtrtri(double* block, int nb, int ldx) { return local_trtri(block, nb, ldx); }

int compute_ztrtri(std::complex<double>* block, int nb, int ldx) {
  return local_trtri(block, nb, ldx);
}

int shift(int base, int i, int k, int p, char direction) {
  switch (direction) {
    case 'E':
    case 'S':
      return base + ((i - base + k) % p);
    case 'W':
    case 'N':
      return base + ((i - base - k + p) % p);
    default:
      return -1;
  }
}

}  // namespace sorvane
