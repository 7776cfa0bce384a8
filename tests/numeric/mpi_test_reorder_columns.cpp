// reorderwfp_col on many columns, run on 1 to 4 processes. A global list of N entries is dealt to
// the processes in two ways:
//   - scattered: g goes to process (5 g + 3) mod N mod P, each process listing its indices in
//     descending order, its map padded with two out-of-range entries beyond the count;
//   - blocks: contiguous blocks of unequal sizes (growing with the holder) over the first P - 1
//     processes in reverse rank order, the last process holding nothing (all of it on one process).
// Column b of the coefficients holds f(g, b, run) at global index g. Every column count
// (1, 2, 13, 14, 15, P + 1, 2 (largest local count) + 1) is moved both ways and back, several
// runs in a row with fresh buffers, new values and new fill patterns each time, so that stale or
// uninitialised values, a wrong count in the last partial group of columns and values from a
// previous run all show. The rows of c1 past the count hold poison, the rows of c2 past the count
// must keep their fill. The same moves run concurrently on the two halves of the processes, each
// half with its own communicator and its own N. Arrays with fewer columns than asked for, or
// fewer rows than the count, stop with "c1 too small" / "c2 too small".
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <limits>
#include <vector>

#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

int rank_in(MPI_Comm comm) {
  int r = 0;
  MPI_Comm_rank(comm, &r);
  return r;
}
int size_in(MPI_Comm comm) {
  int n = 1;
  MPI_Comm_size(comm, &n);
  return n;
}

cplx f_of(int g, int b, int run) {
  return {1000.0 * b + g + 0.125 * run, -0.5 * g * b + 1.0 / (g + b + run)};
}

// One process's part of a distribution: map(1:local), of which the first count are used.
struct part {
  std::vector<int> map;
  int count = 0;
  int local() const { return static_cast<int>(map.size()); }
  fview<const int, 1> view() const {
    return fview<const int, 1>(map.data(), fbounds(static_cast<long>(map.size())));
  }
};

part scattered(int total, MPI_Comm comm) {
  const int p = size_in(comm), r = rank_in(comm);
  part d;
  for (int g = total; g >= 1; --g)
    if ((5 * g + 3) % total % p == r) d.map.push_back(g);
  d.count = d.local();
  d.map.push_back(-7);  // padding past the count: never read
  d.map.push_back(total + 9);
  return d;
}

part blocks(int total, MPI_Comm comm) {
  const int p = size_in(comm), r = rank_in(comm);
  const int holders = p > 1 ? p - 1 : 1;
  part d;
  if (r >= holders) return d;
  // Holder h (process holders - 1 - h) takes a share proportional to h + 1.
  const int h = holders - 1 - r;
  const int weight = holders * (holders + 1) / 2;
  const int first = h * (h + 1) / 2 * total / weight + 1;
  const int last = (h + 1) * (h + 2) / 2 * total / weight;
  for (int g = first; g <= last; ++g) d.map.push_back(g);
  d.count = d.local();
  return d;
}

int largest_count(const part& a, const part& b, MPI_Comm comm) {
  int n = std::max(a.count, b.count);
  MPI_Allreduce(MPI_IN_PLACE, &n, 1, MPI_INT, MPI_MAX, comm);
  return n;
}

// Moves ncol columns from `from` to `to` and back, runs times, and checks every value.
void check_moves(const part& from, const part& to, int total, int ncol, int runs, MPI_Comm comm,
                 const char* label) {
  const int p = size_in(comm), r = rank_in(comm);
  const cplx poison(std::numeric_limits<double>::quiet_NaN(), 7.0e300);
  for (int run = 1; run <= runs; ++run) {
    const cplx fill(-3.0 * run, 11.0 * run);
    // Leading dimensions one past the local sizes, so the column stride is not the count.
    farray<cplx, 2> c1(from.local() + 1, ncol), c2(to.local() + 1, ncol),
        back(from.local() + 1, ncol);
    c1.fill(poison);
    for (int b = 1; b <= ncol; ++b)
      for (int i = 1; i <= from.count; ++i) c1(i, b) = f_of(from.map[i - 1], b, run);
    c2.fill(fill);
    back.fill(fill);
    fft_custom::reorderwfp_col(ncol, from.count, to.count, c1.view(), c2.view(), from.local(),
                               to.local(), from.view(), to.view(), total, r, p, comm);
    int wrong = 0;
    for (int b = 1; b <= ncol; ++b) {
      for (int i = 1; i <= to.count; ++i)
        if (c2(i, b) != f_of(to.map[i - 1], b, run) && ++wrong <= 3)
          ADD_FAILURE() << label << " run " << run << " columns " << ncol << ": c2(" << i << ", "
                        << b << ") = " << c2(i, b) << " for g = " << to.map[i - 1];
      for (int i = to.count + 1; i <= to.local() + 1; ++i)
        if (c2(i, b) != fill && ++wrong <= 3)
          ADD_FAILURE() << label << " run " << run << ": row " << i << " past the count written";
    }
    fft_custom::reorderwfp_col(ncol, to.count, from.count, c2.view(), back.view(), to.local(),
                               from.local(), to.view(), from.view(), total, r, p, comm);
    for (int b = 1; b <= ncol; ++b) {
      for (int i = 1; i <= from.count; ++i)
        if (back(i, b) != f_of(from.map[i - 1], b, run) && ++wrong <= 6)
          ADD_FAILURE() << label << " run " << run << " columns " << ncol << ": back(" << i << ", "
                        << b << ") = " << back(i, b);
      for (int i = from.count + 1; i <= from.local() + 1; ++i)
        if (back(i, b) != fill && ++wrong <= 6)
          ADD_FAILURE() << label << " run " << run << ": back row " << i << " past the count";
    }
    EXPECT_EQ(wrong, 0) << label << " run " << run << " columns " << ncol << " on " << p
                        << " processes";
  }
}

void check_all_counts(int total, MPI_Comm comm, const char* label) {
  const part s = scattered(total, comm), k = blocks(total, comm);
  // Every index once in each distribution.
  std::vector<int> marks(total, 0);
  for (int i = 0; i < s.count; ++i) ++marks[s.map[i] - 1];
  for (int i = 0; i < k.count; ++i) marks[k.map[i] - 1] += 100;
  MPI_Allreduce(MPI_IN_PLACE, marks.data(), total, MPI_INT, MPI_SUM, comm);
  for (int g = 1; g <= total; ++g) ASSERT_EQ(marks[g - 1], 101) << label << " g = " << g;
  const int p = size_in(comm);
  const int odd = 2 * largest_count(s, k, comm) + 1;
  for (int ncol : {1, 2, 13, 14, 15, p + 1, odd}) {
    check_moves(s, k, total, ncol, 4, comm, label);
    check_moves(k, s, total, ncol, 4, comm, label);
  }
}

TEST(ReorderColumns, ManyColumnsBetweenTwoDistributions) {
  check_all_counts(47, MPI_COMM_WORLD, "world");
}

TEST(ReorderColumns, ConcurrentHalvesWithTheirOwnCommunicators) {
  const int colour = rank_in(MPI_COMM_WORLD) % 2;
  MPI_Comm half = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, colour, rank_in(MPI_COMM_WORLD), &half);
  check_all_counts(colour == 0 ? 31 : 38, half, colour == 0 ? "even half" : "odd half");
  MPI_Comm_free(&half);
}

// Every process holds vectors in the scattered distribution, so every one stops before any
// communication.
TEST(ReorderColumns, ShortArraysStop) {
  const MPI_Comm world = MPI_COMM_WORLD;
  const int total = 47, ncol = 5, p = size_in(world), r = rank_in(world);
  const part s = scattered(total, world);
  ASSERT_GT(s.count, 0);
  struct shape {
    int rows1, cols1, rows2, cols2;
    const char* message;
  };
  const shape cases[] = {{s.count, ncol - 1, s.count, ncol, "c1 too small"},
                         {s.count - 1, ncol, s.count, ncol, "c1 too small"},
                         {s.count, ncol, s.count, ncol - 1, "c2 too small"},
                         {s.count, ncol, s.count - 1, ncol, "c2 too small"}};
  for (const shape& c : cases) {
    farray<cplx, 2> c1(c.rows1, c.cols1), c2(c.rows2, c.cols2);
    c1.fill(cplx{});
    const auto stop = stop_of([&] {
      fft_custom::reorderwfp_col(ncol, s.count, s.count, c1.view(), c2.view(), s.local(), s.local(),
                                 s.view(), s.view(), total, r, p, world);
    });
    EXPECT_EQ(stop.routine, "reorderwfp_col");
    EXPECT_EQ(stop.message, c.message)
        << c.rows1 << "x" << c.cols1 << " " << c.rows2 << "x" << c.cols2;
  }
}

}  // namespace
