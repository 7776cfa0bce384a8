/*
 * Shares k points out among pools and gathers them again. pool_block computes the block of any
 * pool from nkstot and the mp_pools settings without communication, so a receiver knows where each
 * pool's columns belong without being told; this holds only while all processes agree on those
 * values. recover gathers by messages between pool roots, poolcollect and poolscatter add
 * broadcasts, and xk_collect sums zero-padded arrays. The collective routines must be entered by
 * every process of the image, or the others wait forever. divide and divide2 split plain item
 * ranges over communicators, independently of the pools.
 */
#include "runtime/kpoint_pools.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"

namespace sorvane {

namespace {

// The block of pool `pool` by the division rule: `count` points after the first `offset`.
struct block {
  int count = 0;
  // Points before this block, so local point ik is number offset + ik in the full list.
  int offset = 0;
};

int checked_kunit(const char* routine) {
  if (mp_pools::kunit < 1) errore(routine, "kunit must be positive", 1);
  return mp_pools::kunit;
}

// Works in whole groups of kunit points, so a group is never split between pools. For 10 points,
// kunit 2 and 2 pools, nks0 is 4 and rest is 1: pool 0 gets 6 points at offset 0, pool 1 gets 4 at
// offset 1 * 4 + 1 * 2 = 6.
block pool_block(int nkstot, int pool, const char* routine) {
  const int kunit = checked_kunit(routine);
  const int npool = std::max(mp_pools::npool, 1);
  const int nks0 = kunit * ((nkstot / kunit) / npool);
  const int rest = (nkstot - npool * nks0) / kunit;
  if (pool < rest) return {nks0 + kunit, pool * (nks0 + kunit)};
  return {nks0, pool * nks0 + rest * kunit};
}

// This pool's block, checked against the count the caller holds: a different count would put
// the pool's data in another pool's columns.
block own_block(int nkstot, int nks, const char* routine) {
  const block b = pool_block(nkstot, mp_pools::pool_index, routine);
  if (b.count != nks) errore(routine, "problems with nks1", 1);
  return b;
}

// The parameters are long so that length * columns is not formed in int.
void check_columns(long have, long length, long columns, const char* routine) {
  if (length < 0 || columns < 0 || have < length * columns)
    errore(routine, "array too small for the k points", 1);
}

template <class T>
MPI_Datatype mpi_type();
template <>
MPI_Datatype mpi_type<double>() {
  return MPI_DOUBLE;
}
template <>
MPI_Datatype mpi_type<int>() {
  return MPI_INT;
}

// Every pool root but the first sends its leading nks columns to rank 0 of pool_cross_comm, which
// stores them at the senders' offsets. Rank in that communicator is taken to be the pool index.
// Pool 0 has offset 0, so its own columns are already in place and no receive overwrites them.
template <class T>
void recover(fview<T, 2> vec, int length, int nkstot, int nks, const char* routine) {
  using namespace mp_pools;
  if (npool <= 1) return;
  if (nkstot % checked_kunit(routine) != 0)
    errore(routine, "nkstot/kunit is not an integer", nkstot);
  check_columns(vec.size(), length, nkstot, routine);
  own_block(nkstot, nks, routine);
  mp::mp_barrier(mp_images::image_comm);
  if (pool_rank != pool_root) return;
  if (pool_index > 0) {
    const int info = MPI_Send(vec.data(), length * nks, mpi_type<T>(), 0, 17, pool_cross_comm);
    if (info != MPI_SUCCESS) errore(routine, "info<>0 in send", info);
    return;
  }
  for (int ip = 1; ip < npool; ++ip) {
    const block b = pool_block(nkstot, ip, routine);
    MPI_Status status;
    // With length 3 and 10 points over 4 pools, pool 2 has offset 6 and count 2: its 6 values land
    // from element 18 on.
    const int info = MPI_Recv(vec.data() + static_cast<long>(length) * b.offset, length * b.count,
                              mpi_type<T>(), ip, 17, pool_cross_comm, &status);
    if (info != MPI_SUCCESS) errore(routine, "info<>0 in recv", info);
  }
}

}  // namespace

void divide_et_impera(fview<double, 2> xk, fview<double, 1> wk, fview<int, 1> isk, bool lsda,
                      int nkstot, int& nks) {
  const char* routine = "divide_et_impera";
  const int kunit = checked_kunit(routine);
  if (nkstot % kunit != 0) errore(routine, " nkstot/kunit is not an integer", nkstot);
  const block b = pool_block(nkstot, mp_pools::pool_index, routine);
  // Tests the smallest block rather than this pool's own, so all pools stop alike: with 3 points
  // over 4 pools, pools 0 to 2 would hold a point, yet they fail together with pool 3.
  if (kunit * ((nkstot / kunit) / std::max(mp_pools::npool, 1)) == 0)
    errore(routine, " some nodes have no k-points", 1);
  check_columns(xk.size(), 3, nkstot, routine);
  check_columns(wk.size(), 1, nkstot, routine);
  if (lsda) check_columns(isk.size(), 1, nkstot, routine);
  nks = b.count;
  // The source never lies before the destination: an ascending copy is safe.
  if (b.offset > 0 && nks > 0) {
    for (int ik = 1; ik <= nks; ++ik) {
      for (int i = 1; i <= 3; ++i) xk(i, ik) = xk(i, b.offset + ik);
      wk(ik) = wk(b.offset + ik);
      if (lsda) isk(ik) = isk(b.offset + ik);
    }
  }
}

void poolrecover(fview<double, 2> vec, int length, int nkstot, int nks) {
  recover(vec, length, nkstot, nks, "poolrecover");
}

void ipoolrecover(fview<int, 2> ivec, int length, int nkstot, int nks) {
  recover(ivec, length, nkstot, nks, "ipoolrecover");
}

void poolcollect(fview<double, 2> vec, int length, int nkstot, int nks) {
  // Needed here as well, because recover returns before its own check when there is one pool, and
  // the broadcasts below span the full array.
  check_columns(vec.size(), length, nkstot, "poolcollect");
  poolrecover(vec, length, nkstot, nks);
  std::span<double> full(vec.data(), static_cast<std::size_t>(length) * nkstot);
  mp::mp_bcast(full, mp_pools::pool_root, mp_pools::pool_comm);
  mp::mp_bcast(full, 0, mp_pools::pool_cross_comm);
}

void poolscatter(int length, int nkstot, fview<const double, 2> full, int nks,
                 fview<double, 2> local) {
  const char* routine = "poolscatter";
  check_columns(full.size(), length, nkstot, routine);
  check_columns(local.size(), length, nks, routine);
  const block b = pool_block(nkstot, mp_pools::pool_index, routine);
  // Looser than own_block: nks may differ from the block's count as long as the columns stay
  // inside the full list.
  if (nks < 0 || b.offset + nks > nkstot) errore(routine, "problems with nks", 1);
  const std::size_t n = static_cast<std::size_t>(length) * nkstot;
  if (mp_pools::pool_rank == mp_pools::pool_root) {
    // The pool roots take the full array of the root of pool 0; the caller's stays as it is.
    std::vector<double> work(full.data(), full.data() + n);
    mp::mp_bcast(work, 0, mp_pools::pool_cross_comm);
    std::copy_n(work.data() + static_cast<std::size_t>(length) * b.offset,
                static_cast<std::size_t>(length) * nks, local.data());
  }
  std::span<double> mine(local.data(), static_cast<std::size_t>(length) * nks);
  mp::mp_bcast(mine, mp_pools::pool_root, mp_pools::pool_comm);
}

void xk_collect(fview<double, 2> xk_full, fview<const double, 2> xk_pool, int nkstot, int nks) {
  const char* routine = "xk_collect";
  check_columns(xk_full.size(), 3, nkstot, routine);
  check_columns(xk_pool.size(), 3, nks, routine);
  const block b = own_block(nkstot, nks, routine);
  std::span<double> full(xk_full.data(), static_cast<std::size_t>(3) * nkstot);
  // Old contents would be added into the sum. With zeros outside the pool's own block, each column
  // receives one pool's values, since the blocks do not overlap.
  std::fill(full.begin(), full.end(), 0.0);
  if (nks > 0) std::copy_n(xk_pool.data(), 3 * nks, xk_full.data() + 3L * b.offset);
  mp::mp_sum(full, mp_pools::pool_cross_comm);
}

void xk_wk_collect(fview<double, 2> xk_full, fview<const double, 2> xk_pool, int nkstot, int nks) {
  xk_collect(xk_full, xk_pool, nkstot, nks);
}

int find_current_k(int ik, int nkstot, int nks) {
  const block b = own_block(nkstot, nks, "isk_ngk_collect");
  if (ik < 1 || ik > nks) errore("find_current_k", "k point not in this pool", ik);
  return b.offset + ik;
}

void divide(MPI_Comm comm, int items, int& first, int& last) {
  if (comm == MPI_COMM_NULL) return;
  const int nproc = mp::mp_size(comm), me = mp::mp_rank(comm);
  if (nproc < 1) return;
  const int q = items / nproc, r = items % nproc;
  if (me < r) {
    first = me * (q + 1) + 1;
    last = first + q;
  } else {
    // For 2 items over 3 ranks, q is 0 and r is 2: rank 2 gets first 3 and last 2, an empty range.
    first = r * (q + 1) + (me - r) * q + 1;
    last = first + q - 1;
  }
}

void divide2(MPI_Comm outer, MPI_Comm inner, int items, int& first, int& last) {
  if (outer == MPI_COMM_NULL || inner == MPI_COMM_NULL) return;
  int first1 = 0, last1 = -1, first2 = 0, last2 = -1;
  divide(outer, items, first1, last1);
  divide(inner, last1 - first1 + 1, first2, last2);
  // Both ranges count from 1, hence the - 1: outer range 4..6 and inner range 3..3 give item 6. An
  // empty inner range stays empty.
  first = first1 + first2 - 1;
  last = first1 + last2 - 1;
}

}  // namespace sorvane
