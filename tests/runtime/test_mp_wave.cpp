/*
 * Checks collective moves of wave-function data between processes: gathering to a root and
 * scattering back, scattering by lists, and switching a matrix between a split by plane waves and
 * a split by states. All processes run the same test body and derive the same layout from a fixed
 * seed or table, so each can work out its expected result without further communication. Values
 * encode where an element came from, which makes a misplaced one show up in the comparison. Stop
 * tests go through errore_code, which expects the fatal stop as an exception on each process that
 * calls it.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
using namespace sorvane::mp_wave;

namespace {
int rank() { return mp_world::world_rank; }
int size() { return mp_world::nproc; }
MPI_Comm world() { return mp_world::run_comm; }

// Runs f, which must stop through errore with the routine and message; returns the code.
template <class F>
int errore_code(const std::string& routine, const std::string& message, F f) {
  // Only fatal_stop_error is caught; an exception of another type passes through to the test
  // framework.
  try {
    f();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.source, "errore");
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    return e.info.code;
  }
  // Reached when f returned normally. The 0 also fails the callers that compare the code, since
  // they expect at least 1.
  ADD_FAILURE() << "no stop: " << routine << message;
  return 0;
}

// Takes a global index from 1, as 0 would divide by zero. Each index gives a different value: 2
// gives (1, -0.5), 4 gives (2, -0.25).
cplx coefficient(int ig) { return cplx(0.5 * ig, -1.0 / ig); }

// A random distribution of global indices 1..n over the processes, each in a random local
// order; the same on every process. Rank 1 owns nothing.
std::vector<std::vector<int>> random_maps(int n, unsigned seed) {
  // The same seed on each process gives the same maps, so the maps of the other ranks are known
  // without an exchange.
  std::mt19937 gen(seed);
  std::vector<std::vector<int>> maps(size());
  for (int ig = 1; ig <= n; ++ig) {
    int p = static_cast<int>(gen() % size());
    // The redirect needs a rank 2 to exist. With two processes it is off, and rank 1 keeps the
    // indices drawn for it.
    if (p == 1 && size() > 2) p = 2;
    maps[p].push_back(ig);
  }
  for (auto& m : maps) std::shuffle(m.begin(), m.end(), gen);
  return maps;
}
}  // namespace

TEST(MergeSplitWf, ForthAndBackOnRandomMaps) {
  const int n = 37;
  for (unsigned seed : {1u, 2u, 3u}) {
    const auto maps = random_maps(n, seed);
    const std::vector<int>& map = maps[rank()];
    const int ngwl = static_cast<int>(map.size());
    // The two extra elements keep the marker (-9, -9), so a write past ngwl can be told from real
    // data.
    std::vector<cplx> pw(ngwl + 2, cplx(-9, -9));  // room beyond the local count
    for (int i = 0; i < ngwl; ++i) pw[i] = coefficient(map[i]);
    for (int root = 0; root < size(); ++root) {
      // Positions that no map names (n + 1 .. n + 3) are left as they are.
      farray<cplx, 1> pwt(rank() == root ? n + 3 : 0);
      // The marker shows which positions the merge wrote; off the root the vector is empty and
      // nothing is set.
      pwt = cplx(7, 7);
      mergewf(pw, pwt, ngwl, map, rank(), size(), root, world());
      if (rank() == root) {
        for (int ig = 1; ig <= n; ++ig) EXPECT_EQ(pwt(ig), coefficient(ig)) << ig;
        for (int ig = n + 1; ig <= n + 3; ++ig) EXPECT_EQ(pwt(ig), cplx(7, 7));
      }
      std::vector<cplx> back(ngwl + 2, cplx(-9, -9));
      splitwf(back, pwt, ngwl, map, rank(), size(), root, world());
      // Compares the two spare elements as well, so splitwf must leave those beyond ngwl as they
      // were.
      EXPECT_EQ(back, pw);
    }
  }
}

TEST(MergeSplitWf, BadSizesAndMapsStopEveryProcess) {
  // Over all ranks the largest index is size() + 1. With 4 processes the maps are {1,2}, {1,3},
  // {1,4}, {1,5}, and small holds 4 elements where 5 are needed.
  std::vector<int> map = {1, 2 + rank()};
  std::vector<cplx> pw(2), small(1 + size() - 1);  // one short of the largest index
  EXPECT_EQ(errore_code(" mergewf ", " wrong size for pwt ",
                        [&] { mergewf(pw, small, 2, map, rank(), size(), 0, world()); }),
            static_cast<int>(small.size()));
  EXPECT_EQ(errore_code(" splitwf ", " wrong size for pwt ",
                        [&] { splitwf(pw, small, 2, map, rank(), size(), 0, world()); }),
            static_cast<int>(small.size()));
  // The root needs a global vector even when it passes an empty one.
  std::vector<cplx> empty;
  // Only rank 0, the root, passes the empty vector, yet the stop is expected on the other ranks
  // too.
  errore_code(" mergewf ", " wrong size for pwt ", [&] {
    mergewf(pw, rank() == 0 ? empty : small, 2, map, rank(), size(), 0, world());
  });
  // An index below 1 anywhere, or a local count beyond the local vectors.
  std::vector<int> zero = {rank() == size() - 1 ? 0 : 1, 2};
  // Longer than the largest index, size() + 1, so the size check passes and the fault in the map
  // or the count is what stops the call.
  std::vector<cplx> big(size() + 5);
  errore_code(" mergewf ", " wrong global index in the map ",
              [&] { mergewf(pw, big, 2, zero, rank(), size(), 0, world()); });
  errore_code(" splitwf ", " wrong local count ",
              [&] { splitwf(pw, big, 3, map, rank(), size(), 0, world()); });
}

// The length 0 on rank 1 checks that a process with nothing to give shifts no one else's part.
// With 4 processes the merged list is 0, 1, 200, 201, 202, 300.
TEST(MergeSplitIg, ListsConcatenatedInRankOrder) {
  // Lengths 2, 0, 3, 1, ... by rank.
  const int lengths[] = {2, 0, 3, 1};
  std::vector<int> expected;
  for (int r = 0; r < size(); ++r)
    for (int i = 0; i < lengths[r % 4]; ++i) expected.push_back(100 * r + i);
  const int ngl = lengths[rank() % 4];
  std::vector<int> igl(ngl);
  for (int i = 0; i < ngl; ++i) igl[i] = 100 * rank() + i;
  for (int root = 0; root < size(); ++root) {
    std::vector<int> igtot(rank() == root ? expected.size() : 0);
    mergeig(igl, igtot, ngl, rank(), size(), root, world());
    if (rank() == root) {
      EXPECT_EQ(igtot, expected);
    }
    std::vector<int> back(ngl, -1);
    splitig(back, igtot, ngl, rank(), size(), root, world());
    EXPECT_EQ(back, igl);
  }
  if (!expected.empty()) {
    // One element short of the total on each process; the expected code is the length that was
    // passed.
    std::vector<int> small(expected.size() - 1);
    EXPECT_EQ(errore_code(" mergeig ", " wrong size for igtot ",
                          [&] { mergeig(igl, small, ngl, rank(), size(), 0, world()); }),
              std::max<int>(small.size(), 1));
  }
}

namespace {
// A plan of transfers (from process, local index) -> (to process); the same on every process.
struct transfer {
  // Ranks count from 0 here, while index counts from 1.
  int from, index, to;
};
// The braced initializer evaluates its draws from left to right. Plain function arguments have no
// fixed order, and processes could then disagree on the plan if their builds differed.
std::vector<transfer> random_plan(int nlocal, int count, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<transfer> plan;
  for (int k = 0; k < count; ++k)
    plan.push_back({static_cast<int>(gen() % size()), static_cast<int>(gen() % nlocal) + 1,
                    static_cast<int>(gen() % size())});
  return plan;
}
// The real part is at least 1, so a sent element never equals the 0 expected where there is no
// source.
cplx element(int p, int i) { return cplx(p + 1, i); }
}  // namespace

TEST(Pwscatter, RandomPlanMatchesElementsInListOrder) {
  const int nlocal = 6;
  std::vector<cplx> c(nlocal);
  for (int i = 1; i <= nlocal; ++i) c[i - 1] = element(rank(), i);
  for (unsigned seed : {5u, 6u}) {
    const auto plan = random_plan(nlocal, 40, seed);
    std::vector<int> indx, dest, sour;
    std::vector<cplx> expected;
    std::vector<std::vector<int>> per_pair(size(), std::vector<int>(size(), 0));
    for (std::size_t k = 0; k < plan.size(); ++k) {
      const auto& t = plan[k];
      // Counted for all pairs, not just this rank's, because the block size below must be the same
      // on each process.
      ++per_pair[t.from][t.to];
      if (t.from == rank()) {
        indx.push_back(t.index);
        // The lists name processes from 1, so rank 0 is written as 1; this leaves 0 and below free
        // to mean no source.
        dest.push_back(t.to + 1);
      }
      if (t.to == rank()) {
        // Output elements in plan order, with elements of no source among them.
        if (k % 3 == 0) {
          // Both forms of no source occur: k = 0 puts in -1, k = 3 puts in 0.
          sour.push_back(k % 2 ? 0 : -1);
          expected.push_back(0);
        }
        // Several elements from one source are told apart by order alone. Sender and receiver walk
        // the same plan, so the n-th one taken is the n-th one sent.
        sour.push_back(t.from + 1);
        expected.push_back(element(t.from, t.index));
      }
    }
    // The largest count between two different processes; a rank's own elements are counted in ntot
    // instead. Starting from 1 keeps the block size positive on a single process.
    int ns = 1;
    for (int p = 0; p < size(); ++p)
      for (int q = 0; q < size(); ++q)
        if (p != q) ns = std::max(ns, per_pair[p][q]);
    const int ntot = per_pair[rank()][rank()];
    // One element longer than the list and filled with (5, 5), to show that the output is cleared
    // beyond the listed elements.
    std::vector<cplx> ctmp(sour.size() + 1, cplx(5, 5));
    pwscatter(c, ctmp, ntot, indx, sour, dest, static_cast<int>(sour.size()),
              static_cast<int>(indx.size()), ns, rank(), size(), world());
    expected.push_back(0);  // the whole output vector is cleared
    EXPECT_EQ(ctmp, expected);
  }
}

TEST(Pwscatter, PlansThatDoNotFitStop) {
  // Two elements to the next process with room for one: the block (or the own part, alone).
  std::vector<cplx> c = {1, 2}, ctmp(2);
  // Both elements go to the next rank, counted from 1: with 2 processes rank 0 writes 2 and rank 1
  // writes 1. A single process sends to itself, which overfills ntot instead of the block.
  std::vector<int> indx = {1, 2}, dest(2, (rank() + 1) % size() + 1), sour(2, 0);
  errore_code(" pwscatter ",
              size() > 1 ? " more elements for one process than a block holds "
                         : " own part larger than its buffer ",
              [&] { pwscatter(c, ctmp, 1, indx, sour, dest, 2, 2, 1, rank(), size(), world()); });
  // Taking from the previous process one element more than it sent.
  const int prev = (rank() + size() - 1) % size();
  // Each rank sends one element onward and asks for two from the rank before it, so the sizes fit
  // and only the count taken is too high.
  std::vector<int> one_dest = {(rank() + 1) % size() + 1}, two_sour(2, prev + 1);
  errore_code(" pwscatter ", " more elements taken than were sent ", [&] {
    pwscatter(c, ctmp, 1, indx, two_sour, one_dest, 2, 1, 1, rank(), size(), world());
  });
  // An index outside the local vector.
  std::vector<int> outside = {3};
  // The vector c has 2 elements, so 3 is the first index past its end. The output count of 0 takes
  // nothing, leaving the index as the only fault.
  errore_code(" pwscatter ", " local index out of range ", [&] {
    pwscatter(c, ctmp, 1, outside, sour, one_dest, 0, 1, 1, rank(), size(), world());
  });
}

namespace {
// The zeros fall on different ranks: rank 1 has states but no plane waves, rank 2 plane waves but
// no states. Four processes share 12 plane waves and 6 states.
const int npw_of[] = {5, 0, 3, 4};
const int nst_of[] = {2, 3, 0, 1};

template <class T>
T coefficient_of(int owner, int pw, int state) {
  // Owner 2, plane wave 3, state 1 gives 2030.5 as a real number and (2003, -1) as a complex one.
  if constexpr (std::is_same_v<T, double>)
    return 1000.0 * owner + 10.0 * pw + 0.5 * state;
  else
    return cplx(1000.0 * owner + pw, -state);
}

template <class T>
void redistribute_forth_and_back() {
  std::vector<int> npw(size()), nst(size());
  for (int p = 0; p < size(); ++p) {
    npw[p] = npw_of[p % 4];
    nst[p] = nst_of[p % 4];
  }
  const int all_pw = std::accumulate(npw.begin(), npw.end(), 0);
  const int all_st = std::accumulate(nst.begin(), nst.end(), 0);
  farray<T, 2> by_pw(npw[rank()], all_st);
  for (int i = 1; i <= npw[rank()]; ++i)
    for (int j = 1; j <= all_st; ++j) by_pw(i, j) = coefficient_of<T>(rank(), i, j);
  // One row more than needed: rows are placed by index.
  farray<T, 2> by_st(all_pw + 1, nst[rank()]);
  if constexpr (std::is_same_v<T, double>)
    redistwfr(by_pw, by_st, npw, nst, world(), 1);
  else
    redistwf(by_pw, by_st, npw, nst, world(), 1);
  // States are dealt out in rank order, so this is the number held by lower ranks. On rank 3 it is
  // 2 + 3 + 0 = 5, and its first column is state 6.
  const int first_state = std::accumulate(nst.begin(), nst.begin() + rank(), 0);
  int row = 0;
  for (int q = 0; q < size(); ++q)
    for (int i = 1; i <= npw[q]; ++i) {
      // Rows follow the owners in rank order: after the 5 of rank 0 and none of rank 1, the first
      // plane wave of rank 2 is row 6.
      ++row;
      for (int j = 1; j <= nst[rank()]; ++j)
        EXPECT_EQ(by_st(row, j), coefficient_of<T>(q, i, first_state + j));
    }
  farray<T, 2> again(npw[rank()], all_st);
  if constexpr (std::is_same_v<T, double>)
    redistwfr(again, by_st, npw, nst, world(), 0);
  else
    redistwf(again, by_st, npw, nst, world(), -1);
  // Compares the whole storage, so each local element must have come back to its place.
  EXPECT_EQ(std::vector<T>(again.begin(), again.end()), std::vector<T>(by_pw.begin(), by_pw.end()));
}
}  // namespace

TEST(Redistwf, ByStatesAndBackRestoresTheMatrix) {
  redistribute_forth_and_back<cplx>();
  redistribute_forth_and_back<double>();
}

TEST(Redistwf, MatricesOfTheWrongShapeStop) {
  std::vector<int> npw(size(), 2), nst(size(), 1);
  // Only by_pw is wrong here: it has 3 rows for 2 plane waves. The spare row that the state matrix
  // may have is refused in this one.
  farray<cplx, 2> by_pw(3, size()), by_st(2 * size(), 1);  // columns one row too long
  errore_code(" wf_redist ", " wrong shape of the plane-wave matrix ",
              [&] { redistwf(by_pw, by_st, npw, nst, world(), 1); });
  farray<cplx, 2> right(2, size()), short_st(2 * size() - 1, 1);
  errore_code(" wf_redist ", " wrong shape of the state matrix ",
              [&] { redistwf(right, short_st, npw, nst, world(), 1); });
  // One entry fewer than there are processes; on a single process the list is empty.
  std::vector<int> few(size() - 1, 2);
  errore_code(" wf_redist ", " wrong size of npw or nst ",
              [&] { redistwf(right, by_st, few, nst, world(), 1); });
}
