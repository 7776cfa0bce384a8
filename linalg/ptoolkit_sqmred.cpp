// Redistribution of a block-distributed matrix into the blocks of a larger order: rows move
// inside each grid column into a work array (rows in the new layout, columns still in the old),
// then columns move inside each grid row straight into the new local array.
#include <algorithm>
#include <vector>

#include "linalg/la_error.hpp"
#include "linalg/ptoolkit.hpp"
#include "linalg/ptoolkit_util.hpp"

namespace sorvane::parallel_toolkit {

namespace {

using namespace ptoolkit_util;

struct sqmred_names {
  const char* routine;
  // Phase 1 (rows) has its own texts in each form; phase 2 shares them.
  const char* isend1;
  const char* wait1;
  const char* recv1;
  const char* get_count1;
};

// Where a source block of A and a target block of B overlap along one dimension: k indices,
// from local index a_first of A's block and b_first of B's block.
struct overlap {
  int k = 0;
  int a_first = 1;
  int b_first = 1;
};

overlap overlap_of(int na, int nxa, int nb, int nxb, int P, int s, int t) {
  int fs = 0, cs = 0, ft = 0, ct = 0;
  descla_local_dims(fs, cs, na, nxa, P, s);
  descla_local_dims(ft, ct, nb, nxb, P, t);
  overlap o;
  if (cs <= 0 || ct <= 0) return o;
  // The plain intersection of the two ranges, which also holds when A's block is the longer.
  const int lo = std::max(fs, ft);
  const int hi = std::min(fs + cs - 1, ft + ct - 1);
  if (hi < lo) return o;
  o.k = hi - lo + 1;
  o.a_first = lo - fs + 1;
  o.b_first = lo - ft + 1;
  return o;
}

MPI_Comm split_checked(const char* routine, MPI_Comm comm, int color, int key,
                       const char* split_message, const char* rank_message,
                       const char* build_message) {
  MPI_Comm sub = MPI_COMM_NULL;
  check_mpi(routine, split_message, MPI_Comm_split(comm, color, key, &sub));
  int rank = -1;
  check_mpi(routine, rank_message, MPI_Comm_rank(sub, &rank));
  if (rank != key) lax_error(routine, build_message, rank);
  return sub;
}

template <class T>
void sqmred(const sqmred_names& names, int na, const T* a, int lda, const la_descriptor& desca,
            int nb, T* b, int ldb, const la_descriptor& descb) {
  const char* routine = names.routine;
  if (desca.active <= 0) return;
  if (nb < na) lax_error(routine, " nb < na, this sub. work only with nb >= na ", nb);
  if (nb != descb.n) lax_error(routine, " wrong global dim nb ", nb);
  if (na != desca.n) lax_error(routine, " wrong global dim na ", na);
  if (ldb != descb.nrcx) lax_error(routine, " wrong leading dim ldb ", ldb);
  if (lda != desca.nrcx) lax_error(routine, " wrong leading dim lda ", lda);

  const int p = desca.grid_rows, q = desca.grid_cols;
  const int r = desca.my_row, c = desca.my_col;
  const int La = desca.nrcx, Lb = descb.nrcx;
  const int ncA = desca.nc;
  const MPI_Datatype type = mpi_type<T>();

  MPI_Comm col_comm = split_checked(routine, desca.grid_comm, c, r, " in MPI_Comm_split 1 ",
                                    " in MPI_Comm_rank 2 ", " building col_comm ");
  MPI_Comm row_comm = split_checked(routine, desca.grid_comm, r, c, " in MPI_Comm_split 2 ",
                                    " in MPI_Comm_rank 3 ", " building row_comm ");

  std::vector<T> buf(static_cast<std::size_t>(Lb) * std::max(La, Lb));
  std::vector<T> w(static_cast<std::size_t>(Lb) * La, T(0));
  for (int j = 1; j <= descb.nc; ++j)
    for (int i = 1; i <= descb.nr; ++i) at(b, ldb, i, j) = T(0);

  // Phase 1: rows of A into the rows of W that B's row layout gives them.
  for (int t = 0; t < p; ++t) {
    const int tag = t + 1;
    MPI_Request req = MPI_REQUEST_NULL;
    const overlap mine = overlap_of(na, desca.nx, nb, descb.nx, p, r, t);
    // Nothing travels for an empty count (no columns here): the receiver expects no message.
    if (mine.k > 0 && ncA > 0) {
      if (t == r) {
        for (int j = 1; j <= ncA; ++j)
          for (int i = 0; i < mine.k; ++i)
            at(w.data(), Lb, mine.b_first + i, j) = at(a, lda, mine.a_first + i, j);
      } else {
        int ip = 0;
        for (int j = 1; j <= ncA; ++j)
          for (int i = 0; i < mine.k; ++i) buf[ip++] = at(a, lda, mine.a_first + i, j);
        check_mpi(routine, names.isend1, MPI_Isend(buf.data(), ip, type, t, tag, col_comm, &req));
      }
    }
    if (r == t) {
      for (int s = 0; s < p; ++s) {
        if (s == t) continue;
        const overlap o = overlap_of(na, desca.nx, nb, descb.nx, p, s, t);
        const int expected = o.k * ncA;
        if (expected <= 0) continue;
        MPI_Status status;
        check_mpi(routine, names.recv1,
                  MPI_Recv(buf.data(), expected, type, s, tag, col_comm, &status));
        int got = 0;
        check_mpi(routine, names.get_count1, MPI_Get_count(&status, type, &got));
        if (got != expected) lax_error(routine, " somthing wrong with row 3 ", got);
        int ip = 0;
        for (int j = 1; j <= ncA; ++j)
          for (int i = 0; i < o.k; ++i) at(w.data(), Lb, o.b_first + i, j) = buf[ip++];
      }
    } else if (req != MPI_REQUEST_NULL) {
      check_mpi(routine, names.wait1, MPI_Wait(&req, MPI_STATUS_IGNORE));
    }
  }

  // Phase 2: whole columns of W (Lb elements each, contiguous) into the columns of b; they land
  // in place because ldb = Lb.
  for (int t = 0; t < q; ++t) {
    const int tag = t + 1;
    MPI_Request req = MPI_REQUEST_NULL;
    const overlap mine = overlap_of(na, desca.nx, nb, descb.nx, q, c, t);
    if (mine.k > 0) {
      const T* cols = w.data() + static_cast<std::size_t>(mine.a_first - 1) * Lb;
      if (t == c) {
        std::copy(cols, cols + static_cast<std::size_t>(mine.k) * Lb, &at(b, ldb, 1, mine.b_first));
      } else {
        check_mpi(routine, " in mpi_isend 2 ",
                  MPI_Isend(cols, mine.k * Lb, type, t, tag, row_comm, &req));
      }
    }
    if (c == t) {
      for (int s = 0; s < q; ++s) {
        if (s == t) continue;
        const overlap o = overlap_of(na, desca.nx, nb, descb.nx, q, s, t);
        const int expected = o.k * Lb;
        if (expected <= 0) continue;
        MPI_Status status;
        check_mpi(routine, " in mpi_recv 2 ",
                  MPI_Recv(&at(b, ldb, 1, o.b_first), expected, type, s, tag, row_comm, &status));
        int got = 0;
        check_mpi(routine, " in MPI_GET_COUNT 2 ", MPI_Get_count(&status, type, &got));
        if (got != expected) lax_error(routine, " somthing wrong with col 3 ", got);
      }
    } else if (req != MPI_REQUEST_NULL) {
      check_mpi(routine, " in MPI_Wait 2 ", MPI_Wait(&req, MPI_STATUS_IGNORE));
    }
  }

  check_mpi(routine, " in mpi_comm_free 1 ", MPI_Comm_free(&col_comm));
  check_mpi(routine, " in mpi_comm_free 2 ", MPI_Comm_free(&row_comm));
}

}  // namespace

void dsqmred(int na, const double* a, int lda, const la_descriptor& desca, int nb, double* b,
             int ldb, const la_descriptor& descb) {
  static const sqmred_names names{" dsqmred ", " in mpi_isend ", " in MPI_Wait ", " in mpi_recv ",
                                  " in mpi_get_count "};
  sqmred(names, na, a, lda, desca, nb, b, ldb, descb);
}

void zsqmred(int na, const std::complex<double>* a, int lda, const la_descriptor& desca, int nb,
             std::complex<double>* b, int ldb, const la_descriptor& descb) {
  static const sqmred_names names{" zsqmred ", " in mpi_isend 1 ", " in MPI_Wait 1 ",
                                  " in mpi_recv 1 ", " in MPI_GET_COUNT 1 "};
  sqmred(names, na, a, lda, desca, nb, b, ldb, descb);
}

}  // namespace sorvane::parallel_toolkit
