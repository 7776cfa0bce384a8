// The k points of a run over pools (every pool layout the process count allows): the blocks of
// the division rule, the compaction at set-up, the gathers and the scatter, the pool-local to
// global numbering, and the plain division of items over a group.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/fatal_stop.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;

namespace {

int nproc() { return mp_world::nproc; }
int me() { return mp_world::world_rank; }

void free_comm(MPI_Comm& c) {
  if (c != MPI_COMM_NULL && c != MPI_COMM_WORLD) MPI_Comm_free(&c);
  c = MPI_COMM_NULL;
}

// One image over the whole run cut into npool pools; freed and reset to one pool at the end.
struct pools {
  explicit pools(int npool, int kunit = 1) {
    mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_pools::mp_start_pools(npool, mp_images::image_comm);
    mp_pools::kunit = kunit;
  }
  ~pools() {
    free_comm(mp_pools::pool_comm);
    free_comm(mp_pools::pool_cross_comm);
    mp_pools::npool = 1;
    mp_pools::pool_index = mp_pools::pool_rank = 0;
    mp_pools::kunit = 1;
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

// The pool counts this run can be cut into.
std::vector<int> pool_counts() {
  std::vector<int> v;
  for (int n = 1; n <= nproc(); ++n)
    if (nproc() % n == 0) v.push_back(n);
  return v;
}

// The blocks of the rule written out by dealing kunit-point blocks: every pool first gets
// (nkstot/kunit)/npool blocks, the left-over blocks go one each to the lowest pools.
std::vector<std::pair<int, int>> dealt_blocks(int nkstot, int npool, int kunit) {
  const int blocks = nkstot / kunit;
  std::vector<int> count(npool, blocks / npool);
  for (int p = 0; p < blocks % npool; ++p) ++count[p];
  std::vector<std::pair<int, int>> ranges;
  int next = 1;
  for (int p = 0; p < npool; ++p) {
    ranges.push_back({next, next + count[p] * kunit - 1});
    next += count[p] * kunit;
  }
  return ranges;
}

// A value that names the k point and the entry: 100 k + i.
double tag(int k, int i) { return 100.0 * k + i; }

}  // namespace

// 10 k points over 4 pools: 1-3, 4-6, 7-8, 9-10; local point 1 is global 1, 4, 7, 9. Every
// layout: the compaction moves exactly the pool's block, and isk only with the spin flag.
TEST(KpointPools, DivideEtImperaGivesTheRuleBlocks) {
  for (int npool : pool_counts())
    for (int kunit : {1, 2})
      for (bool lsda : {false, true}) {
        SCOPED_TRACE("npool " + std::to_string(npool) + " kunit " + std::to_string(kunit));
        const int nkstot = 10;
        if ((nkstot / kunit) / npool == 0) continue;
        pools layout(npool, kunit);
        farray<double, 2> xk(3, 12);
        farray<double, 1> wk(12);
        farray<int, 1> isk(12);
        for (int k = 1; k <= 12; ++k) {
          for (int i = 1; i <= 3; ++i) xk(i, k) = tag(k, i);
          wk(k) = k;
          isk(k) = 1000 + k;
        }
        int nks = -1;
        divide_et_impera(xk.view(), wk.view(), isk.view(), lsda, nkstot, nks);
        const auto [first, last] = dealt_blocks(nkstot, npool, kunit)[mp_pools::pool_index];
        ASSERT_EQ(nks, last - first + 1);
        for (int ik = 1; ik <= nks; ++ik) {
          for (int i = 1; i <= 3; ++i) EXPECT_EQ(xk(i, ik), tag(first + ik - 1, i));
          EXPECT_EQ(wk(ik), first + ik - 1);
          EXPECT_EQ(isk(ik), lsda ? 1000 + first + ik - 1 : 1000 + ik);
          EXPECT_EQ(find_current_k(ik, nkstot, nks), first + ik - 1);
        }
        // Entries after nks keep their old values.
        for (int k = nks + 1; k <= 12; ++k) EXPECT_EQ(wk(k), k);
        if (npool == 4 && kunit == 1) {
          const int expected_first[4] = {1, 4, 7, 9}, expected_nks[4] = {3, 3, 2, 2};
          EXPECT_EQ(find_current_k(1, nkstot, nks), expected_first[mp_pools::pool_index]);
          EXPECT_EQ(nks, expected_nks[mp_pools::pool_index]);
        }
        if (npool == 2 && kunit == 2) {
          EXPECT_EQ(nks, mp_pools::pool_index == 0 ? 6 : 4);
        }
      }
}

// Too few points for the pools, or a count that is not a multiple of kunit, stop every process
// alike; so does a pool count that disagrees with the rule.
TEST(KpointPools, DivisionErrors) {
  farray<double, 2> xk(3, 8);
  farray<double, 1> wk(8);
  farray<int, 1> isk(8);
  int nks = 0;
  {
    pools layout(nproc());
    if (nproc() == 4) {
      try {
        divide_et_impera(xk.view(), wk.view(), isk.view(), false, 3, nks);
        ADD_FAILURE() << "3 k points on 4 pools accepted";
      } catch (const fatal_stop_error& e) {
        EXPECT_EQ(e.info.routine, "divide_et_impera");
        EXPECT_EQ(e.info.message, " some nodes have no k-points");
        EXPECT_EQ(e.info.code, 1);
      }
    }
    try {
      find_current_k(1, 8, 8 / nproc() + 1);
      ADD_FAILURE() << "a pool count off the rule accepted";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "isk_ngk_collect");
      EXPECT_EQ(e.info.message, "problems with nks1");
    }
  }
  pools layout(1, 2);
  try {
    divide_et_impera(xk.view(), wk.view(), isk.view(), false, 7, nks);
    ADD_FAILURE() << "7 k points in blocks of 2 accepted";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "divide_et_impera");
    EXPECT_EQ(e.info.message, " nkstot/kunit is not an integer");
    EXPECT_EQ(e.info.code, 7);
  }
}

// Each pool fills only its own columns; poolrecover completes the array on the root of pool 0
// only, poolcollect and xk_collect on every process; poolscatter hands every process its pool's
// columns of the root's array.
TEST(KpointPools, GathersAndScatterReturnTheFullList) {
  const int nkstot = 11, length = 2;
  for (int npool : pool_counts()) {
    SCOPED_TRACE("npool " + std::to_string(npool));
    pools layout(npool);
    const auto [first, last] = dealt_blocks(nkstot, npool, 1)[mp_pools::pool_index];
    const int nks = last - first + 1;
    const bool root0 = mp_pools::pool_index == 0 && mp_pools::pool_rank == 0;

    // The pool's own columns first, garbage after them.
    auto pool_form = [&] {
      farray<double, 2> a(length, nkstot);
      a.fill(-1.0);
      for (int ik = 1; ik <= nks; ++ik)
        for (int i = 1; i <= length; ++i) a(i, ik) = tag(first + ik - 1, i);
      return a;
    };
    auto is_full = [&](const farray<double, 2>& a) {
      for (int k = 1; k <= nkstot; ++k)
        for (int i = 1; i <= length; ++i)
          if (a(i, k) != tag(k, i)) return false;
      return true;
    };

    farray<double, 2> rec = pool_form();
    const farray<double, 2> before = rec;
    poolrecover(rec.view(), length, nkstot, nks);
    // With one pool nothing moves; with more only the root of pool 0 changes.
    if (!root0 || npool == 1) {
      EXPECT_TRUE(std::equal(rec.begin(), rec.end(), before.begin())) << "changed off the root";
    }
    if (root0 && npool > 1) {
      EXPECT_TRUE(is_full(rec));
    }

    farray<int, 2> irec(length, nkstot);
    irec.fill(-1);
    for (int ik = 1; ik <= nks; ++ik)
      for (int i = 1; i <= length; ++i) irec(i, ik) = 100 * (first + ik - 1) + i;
    ipoolrecover(irec.view(), length, nkstot, nks);
    if (root0) {
      for (int k = 1; k <= nkstot; ++k) EXPECT_EQ(irec(2, k), 100 * k + 2);
    }

    farray<double, 2> col = pool_form();
    poolcollect(col.view(), length, nkstot, nks);
    EXPECT_TRUE(is_full(col)) << "poolcollect on rank " << me();

    farray<double, 2> xk_pool(3, std::max(nks, 1)), xk_full(3, nkstot);
    xk_full.fill(-5.0);
    for (int ik = 1; ik <= nks; ++ik)
      for (int i = 1; i <= 3; ++i) xk_pool(i, ik) = tag(first + ik - 1, i);
    xk_collect(xk_full.view(), xk_pool.view(), nkstot, nks);
    for (int k = 1; k <= nkstot; ++k)
      for (int i = 1; i <= 3; ++i) EXPECT_EQ(xk_full(i, k), tag(k, i));

    // Only the root of pool 0 has the real array; the others hold garbage that must not leak.
    farray<double, 2> full(length, nkstot);
    for (int k = 1; k <= nkstot; ++k)
      for (int i = 1; i <= length; ++i) full(i, k) = root0 ? tag(k, i) : -7.0;
    const farray<double, 2> full_before = full;
    farray<double, 2> local(length, std::max(nks, 1));
    local.fill(0.0);
    poolscatter(length, nkstot, full.view(), nks, local.view());
    for (int ik = 1; ik <= nks; ++ik)
      for (int i = 1; i <= length; ++i) EXPECT_EQ(local(i, ik), tag(first + ik - 1, i));
    EXPECT_TRUE(std::equal(full.begin(), full.end(), full_before.begin()));
  }
}

// divide: 10 items over 4 ranks give 1-3, 4-6, 7-8, 9-10; 2 items give 1-1, 2-2 and the empty
// 3-2 twice. divide2 over 2 x 2: the outer rank 1 holds 6-10, its inner ranks 6-8 and 9-10.
// Any count: the ranges tile the items in rank order.
TEST(KpointPools, DivideShares) {
  for (int items : {0, 1, 2, 7, 10, 23}) {
    int first = -99, last = -99;
    divide(MPI_COMM_WORLD, items, first, last);
    std::vector<int> all(2 * nproc());
    int mine[2] = {first, last};
    MPI_Allgather(mine, 2, MPI_INT, all.data(), 2, MPI_INT, MPI_COMM_WORLD);
    int next = 1;
    for (int p = 0; p < nproc(); ++p) {
      EXPECT_EQ(all[2 * p], next) << items << " items, rank " << p;
      const int n = all[2 * p + 1] - all[2 * p] + 1;
      EXPECT_TRUE(n == items / nproc() + (p < items % nproc() ? 1 : 0)) << items << " items";
      next += n;
    }
    EXPECT_EQ(next, items + 1);
  }
  if (nproc() == 4) {
    int first = 0, last = 0;
    divide(MPI_COMM_WORLD, 10, first, last);
    const int f10[4] = {1, 4, 7, 9}, l10[4] = {3, 6, 8, 10};
    EXPECT_EQ(first, f10[me()]);
    EXPECT_EQ(last, l10[me()]);
    divide(MPI_COMM_WORLD, 2, first, last);
    const int f2[4] = {1, 2, 3, 3}, l2[4] = {1, 2, 2, 2};
    EXPECT_EQ(first, f2[me()]);
    EXPECT_EQ(last, l2[me()]);

    MPI_Comm outer, inner;
    MPI_Comm_split(MPI_COMM_WORLD, me() % 2, me(), &outer);  // outer rank me / 2
    MPI_Comm_split(MPI_COMM_WORLD, me() / 2, me(), &inner);  // inner rank me % 2
    divide2(outer, inner, 10, first, last);
    const int f[4] = {1, 4, 6, 9}, l[4] = {3, 5, 8, 10};
    EXPECT_EQ(first, f[me()]);
    EXPECT_EQ(last, l[me()]);
    MPI_Comm_free(&outer);
    MPI_Comm_free(&inner);
  }
  int first = 5, last = 6;
  divide(MPI_COMM_NULL, 10, first, last);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(last, 6);
}
