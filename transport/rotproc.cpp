/*
 * Joins the block solutions held by the processes into those of the whole region by pairwise
 * merging. At each level two neighbouring sets of ranks form a group, set up one matching system
 * from the two ranks that touch the interface, solve it on every member and recombine their own
 * columns with the result. Between levels just the first rank of a set is sure to hold the set's
 * lower-end data and just the last rank its upper-end data. The closing broadcasts and sums spread
 * the finished data to everyone.
 */
#include "transport/rotproc.hpp"

#include <mpi.h>

#include <complex>
#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_linalg.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_rotproc {

namespace cs = cond_state;
using cplx = std::complex<double>;
using cond_linalg::cmat;

namespace {

void check(int code, const char* what) {
  if (code != MPI_SUCCESS) errore("rotproc", std::string("MPI failure in ") + what, code);
}

// New columns of a set of block solutions (rows 1..nrow, columns 1..2 n2d + no) after the join:
// the left set through x = X(1..n2d, :), the right set through y = X(n2d+1..2 n2d, :).
template <class Col>
void transform(bool left, int nrow, int n2d, int no, const cmat& x, Col&& col) {
  const int n2 = 2 * n2d, ncol = n2 + no;
  // Work from a copy: new columns mix several old ones, and col writes back into the same storage.
  cmat old(nrow, ncol);
  for (int c = 1; c <= ncol; ++c)
    for (int i = 1; i <= nrow; ++i) old(i, c) = col(i, c);
  for (int c = 1; c <= ncol; ++c)
    for (int i = 1; i <= nrow; ++i) {
      cplx s = 0.0;
      if (left) {
        // The left set's first n2d coefficients are the unknowns x, so its old columns 1..n2d
        // enter through the sum alone. Joined columns 1..n2d belong to the right set's own
        // solutions, which is why the left adds no column of its own there.
        if (c > n2d) s = old(i, c);
        for (int j = 1; j <= n2d; ++j) s += old(i, j) * x(j, c);
      } else {
        if (c <= n2d || c > n2) s = old(i, c);
        for (int m = 1; m <= n2d; ++m) s += old(i, n2d + m) * x(n2d + m, c);
      }
      col(i, c) = s;
    }
}

template <class A>
void bcast_in(A& a, int root, MPI_Comm comm) {
  if (a.allocated()) mp::mp_bcast(a, root, comm);
}

}  // namespace

void rotproc(int norb, int nrzp) {
  const int nproc = mp_world::nproc;
  if (nproc == 1) return;
  const int n2d = cs::n2d, npol = noncollin_module::npol, no = npol * norb, n2 = 2 * n2d;
  const int ncol = n2 + no;
  const int p = mp_pools::pool_rank + 1;
  MPI_Comm world = mp_world::run_comm;
  // b is the 1-based rank that opens the right set of this process's group, and half is the size
  // of one set. With 4 processes b starts as 2, 2, 4, 4; after the first level it is 3 for all,
  // with half = 2.
  int half = 1, b = 2 * ((p + 1) / 2);
  auto fun_l = [&](int i, int c) -> cplx& {
    return c <= n2 ? cs::fun0(i, c) : cs::funl0(i, c - n2);
  };
  auto dfun_l = [&](int i, int c) -> cplx& {
    return c <= n2 ? cs::fund0(i, c) : cs::fundl0(i, c - n2);
  };
  auto fun_r = [&](int i, int c) -> cplx& {
    return c <= n2 ? cs::fun1(i, c) : cs::funl1(i, c - n2);
  };
  auto dfun_r = [&](int i, int c) -> cplx& {
    return c <= n2 ? cs::fund1(i, c) : cs::fundl1(i, c - n2);
  };
  auto intw = [&](int i, int c) -> cplx& {
    return c <= n2 ? cs::intw1(i, c) : cs::intw2(i, c - n2);
  };
  for (int levels = nproc / 2; levels > 0; levels /= 2) {
    check(MPI_Barrier(world), "barrier");
    // The key orders a group by rank, so group rank half - 1 is the last process of the left set
    // and group rank half the first of the right set. The broadcasts below count on these
    // positions.
    const int colour = (b + half - 1) / (2 * half), key = p + half - b;
    MPI_Comm group;
    check(MPI_Comm_split(world, colour, key, &group), "split");
    const bool left = p < b;
    int counts[2] = {left ? nrzp : 0, left ? 0 : nrzp};
    check(MPI_Allreduce(MPI_IN_PLACE, counts, 2, MPI_INT, MPI_SUM, group), "allreduce");
    if (counts[0] > 0 && counts[1] > 0) {
      cmat a(n2, n2), x(n2, ncol);
      // These two ranks alone fill a and x; the reductions assemble the system from their parts.
      // The equation is fun1 x - fun0 y = right side, in values (rows 1..n2d) and derivatives (the
      // rows after). Both ranks contribute to the orbital columns, giving funl0 - funl1.
      if (p == b - 1) {
        for (int j = 1; j <= n2d; ++j)
          for (int i = 1; i <= n2d; ++i) {
            a(i, j) = cs::fun1(i, j);
            a(n2d + i, j) = cs::fund1(i, j);
            x(i, n2d + j) = -cs::fun1(i, n2d + j);
            x(n2d + i, n2d + j) = -cs::fund1(i, n2d + j);
          }
        for (int c = 1; c <= no; ++c)
          for (int i = 1; i <= n2d; ++i) {
            x(i, n2 + c) -= cs::funl1(i, c);
            x(n2d + i, n2 + c) -= cs::fundl1(i, c);
          }
      }
      if (p == b) {
        for (int j = 1; j <= n2d; ++j)
          for (int i = 1; i <= n2d; ++i) {
            x(i, j) = cs::fun0(i, j);
            x(n2d + i, j) = cs::fund0(i, j);
            a(i, n2d + j) = -cs::fun0(i, n2d + j);
            a(n2d + i, n2d + j) = -cs::fund0(i, n2d + j);
          }
        for (int c = 1; c <= no; ++c)
          for (int i = 1; i <= n2d; ++i) {
            x(i, n2 + c) += cs::funl0(i, c);
            x(n2d + i, n2 + c) += cs::fundl0(i, c);
          }
      }
      check(MPI_Allreduce(MPI_IN_PLACE, a.data(), 2 * n2 * n2, MPI_DOUBLE, MPI_SUM, group),
            "allreduce");
      check(MPI_Allreduce(MPI_IN_PLACE, x.data(), 2 * n2 * ncol, MPI_DOUBLE, MPI_SUM, group),
            "allreduce");
      cond_linalg::solve(n2, ncol, a.data(), x.data(), "rotproc",
                         "singular matching matrix between two blocks of slabs");
      // The lower end of the joined block lies in the left set and the upper end in the right set,
      // so each side updates only its own end.
      if (left) {
        transform(true, n2d, n2d, no, x, fun_l);
        transform(true, n2d, n2d, no, x, dfun_l);
      } else {
        transform(false, n2d, n2d, no, x, fun_r);
        transform(false, n2d, n2d, no, x, dfun_r);
      }
      // Projector integrals are linear in the solutions and recombine in the same way, still as
      // partial sums over this process's slabs.
      if (no > 0) transform(left, no, n2d, no, x, intw);
      if (cs::lorb)
        for (int s = 1; s <= nrzp; ++s)
          transform(left, n2d, n2d, no, x,
                    [&](int i, int c) -> cplx& { return cs::funz0(i, c, s); });
    } else if (counts[0] > 0 || counts[1] > 0) {
      // One set is empty: the joined block is the other one, whose end data the empty set takes.
      if (counts[1] == 0) {
        bcast_in(cs::fun1, half - 1, group);
        bcast_in(cs::fund1, half - 1, group);
        bcast_in(cs::funl1, half - 1, group);
        bcast_in(cs::fundl1, half - 1, group);
      } else {
        bcast_in(cs::fun0, half, group);
        bcast_in(cs::fund0, half, group);
        bcast_in(cs::funl0, half, group);
        bcast_in(cs::fundl0, half, group);
      }
    }
    check(MPI_Comm_free(&group), "free");
    if (colour % 2 == 0)
      b -= half;
    else
      b += half;
    half *= 2;
  }
  // Rank 0 opened the left set at every level and the last rank closed the right set, so they hold
  // the region's two ends.
  bcast_in(cs::fun0, 0, world);
  bcast_in(cs::fund0, 0, world);
  bcast_in(cs::funl0, 0, world);
  bcast_in(cs::fundl0, 0, world);
  bcast_in(cs::fun1, nproc - 1, world);
  bcast_in(cs::fund1, nproc - 1, world);
  bcast_in(cs::funl1, nproc - 1, world);
  bcast_in(cs::fundl1, nproc - 1, world);
  // Adds up the per-process parts of the integrals; doing this before the last join would mix
  // parts that need different coefficients.
  if (cs::intw1.allocated()) mp::mp_sum(cs::intw1, mp_pools::pool_comm);
  if (cs::intw2.allocated()) mp::mp_sum(cs::intw2, mp_pools::pool_comm);
}

}  // namespace sorvane::cond_rotproc
