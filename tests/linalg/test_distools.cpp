// The descriptor, the index maps and the error exit of the linear algebra, on one process.
#include <gtest/gtest.h>

#include <string>

#include "linalg/distools.hpp"
#include "linalg/la_error.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership and deletes it, so the new needs no matching delete.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

TEST(IndexMaps, BlockLayoutDealsTheRemainderToTheFirstProcesses) {
  // Starting at 0 and letting P exceed N covers processes that get no items at all.
  for (int N = 0; N <= 23; ++N)
    for (int P = 1; P <= 7; ++P) {
      int next = 1;  // the blocks follow one another from item 1
      for (int p = 0; p < P; ++p) {
        const int count = ldim_block(N, P, p);
        // For 23 items on 7 processes the quotient is 3 and the remainder 2, so processes 0 and 1
        // get 4 items and the other five get 3.
        ASSERT_EQ(count, N / P + (p < N % P ? 1 : 0)) << N << " " << P << " " << p;
        for (int l = 1; l <= count; ++l) {
          // The two maps must be inverse to each other: local l on process p gives the global
          // index, and that index gives back l.
          ASSERT_EQ(gind_block(l, N, P, p), next);
          ASSERT_EQ(lind_block(next, N, P, p), l);
          ++next;
        }
      }
      // Ending at N + 1 shows that the blocks cover the items with no gap and no overlap.
      ASSERT_EQ(next, N + 1);
    }
}

TEST(IndexMaps, CyclicAndBlockCyclicLayoutsMatchTheirDefinitions) {
  for (int N = 0; N <= 23; ++N)
    for (int P = 1; P <= 5; ++P) {
      for (int p = 0; p < P; ++p) {
        // Counts the items met so far on process p, which is also the local index, from 1, of the
        // latest one. With N 10 and P 3, process 1 owns 2, 5 and 8.
        int count = 0;
        for (int g = 1; g <= N; ++g)
          if ((g - 1) % P == p) {
            ++count;
            ASSERT_EQ(gind_cyclic(count, N, P, p), g);
            ASSERT_EQ(lind_cyclic(g, N, P, p), count);
          }
        ASSERT_EQ(ldim_cyclic(N, P, p), count);
      }
      for (int B = 1; B <= 4; ++B)
        for (int p = 0; p < P; ++p) {
          int count = 0;
          // With B 2, P 3 and N 10, process 1 owns items 3, 4, 9 and 10, so item 9 has local index
          // 3. The local index does not depend on the process, so lind_block_cyclic is not given
          // one.
          for (int g = 1; g <= N; ++g)
            if (((g - 1) / B) % P == p) {  // block (g - 1) / B is dealt to process block mod P
              ++count;
              ASSERT_EQ(gind_block_cyclic(count, N, B, P, p), g);
              ASSERT_EQ(lind_block_cyclic(g, B, P), count);
            }
          ASSERT_EQ(ldim_block_cyclic(N, B, P, p), count) << N << " " << B << " " << P << " " << p;
        }
    }
}

TEST(IndexMaps, CeilingBlocksAndTheirClipping) {
  // Blocks of two items: the last of four processes is left with -1, clipped to an empty block.
  const int counts[] = {2, 2, 2, -1}, firsts[] = {1, 3, 5, 7}, clipped[] = {2, 2, 1, 0};
  for (int p = 0; p < 4; ++p) {
    // The unclipped count on the last process is what remains after the others: 5 - 3 * 2 = -1. It
    // can be negative and must not be used as a size directly.
    EXPECT_EQ(ldim_block_sca(5, 4, p), counts[p]);
    EXPECT_EQ(gind_block_sca(1, 5, 4, p), firsts[p]);
    EXPECT_EQ(lind_block_sca(firsts[p], 5, 4, p), 1);
    int first = -1, count = -1;
    // Clipping also shortens a block that runs past the order: process 2 starts at item 5, and
    // only one of its two places exists. Process 3 keeps its start at 7 with count 0.
    descla_local_dims(first, count, 5, 5, 4, p);
    EXPECT_EQ(first, firsts[p]);
    EXPECT_EQ(count, clipped[p]);
  }
  EXPECT_EQ(ldim_block_sca(12, 4, 3), 3);  // a divisible order keeps equal blocks
}

// With more processes than items, several processes share one item and key numbers the sharers
// from 0: for 2 items on 5 processes, three share item 1 and two share item 2. With enough items
// each process has its own range and key is 0.
TEST(IndexMaps, BlockDistribute) {
  struct {
    int N, p, P, first, last, key;
  } const cases[] = {
      {2, 0, 5, 1, 1, 0},   {2, 1, 5, 1, 1, 1},  {2, 2, 5, 1, 1, 2},  {2, 3, 5, 2, 2, 0},
      {2, 4, 5, 2, 2, 1},   {10, 0, 4, 1, 3, 0}, {10, 1, 4, 4, 6, 0}, {10, 2, 4, 7, 8, 0},
      {10, 3, 4, 9, 10, 0}, {3, 2, 3, 3, 3, 0},
  };
  for (const auto& c : cases) {
    int first = -1, last = -1, key = -1;
    block_distribute(c.N, c.p, c.P, first, last, key);
    EXPECT_EQ(first, c.first) << c.N << " " << c.p << " " << c.P;
    EXPECT_EQ(last, c.last) << c.N << " " << c.p << " " << c.P;
    EXPECT_EQ(key, c.key) << c.N << " " << c.p << " " << c.P;
  }
}

// 'R' uses all processes, so a prime such as 7 gives 1 x 7, though 2 gives 2 x 1. 'S' gives a
// square and may leave processes out: 6 gives 2 x 2. The letter is case sensitive, as 's' yields
// the same 3 x 2 as 'R'.
TEST(IndexMaps, GridShapes) {
  struct {
    char shape;
    int nproc, rows, cols;
  } const cases[] = {{'R', 6, 3, 2}, {'R', 2, 2, 1},  {'R', 3, 1, 3},  {'R', 4, 2, 2},
                     {'R', 8, 2, 4}, {'R', 12, 4, 3}, {'R', 20, 5, 4}, {'R', 7, 1, 7},
                     {'S', 6, 2, 2}, {'s', 6, 3, 2}};
  for (const auto& c : cases) {
    int rows = -1, cols = -1;
    grid2d_dims(c.shape, c.nproc, rows, cols);
    EXPECT_EQ(rows, c.rows) << c.shape << c.nproc;
    EXPECT_EQ(cols, c.cols) << c.shape << c.nproc;
  }
}

// Range errors stop the run: a message, then a stop that is never a success.
TEST(IndexMaps, RangeErrorsStopEveryProcessWithAFailure) {
  // Valid process numbers run from 0 to P - 1, so both P itself and -1 are refused. The
  // ceiling-block routines report under the name ldim_block.
  struct {
    std::function<void()> call;
    std::string message;
  } const cases[] = {
      {[] { ldim_block(4, 4, 4); }, " ** ldim_block: arg no. 3 out of range "},
      {[] { ldim_block(4, 4, -1); }, " ** ldim_block: arg no. 3 out of range "},
      {[] { ldim_block_sca(4, 2, 2); }, " ** ldim_block: arg no. 3 out of range "},
      {[] { gind_block_sca(1, 4, 2, -1); }, " ** ldim_block: arg no. 3 out of range "},
      {[] { ldim_cyclic(4, 3, 3); }, " ** ldim_cyclic: arg no. 3 out of range "},
      // No process count at all would divide by zero.
      {[] { gind_block(1, 4, 0, 0); }, " ** gind_block: arg no. 3 out of range "},
      {[] { ldim_block_cyclic(4, 0, 2, 0); }, " ** ldim_block_cyclic: arg no. 2 out of range "},
  };
  for (const auto& c : cases) {
    // GoogleTest allows one stdout capture at a time, so each pass closes its own before it checks
    // anything.
    testing::internal::CaptureStdout();
    const fatal_stop_info info = stop_of(c.call);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.message, c.message);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(info.abort_code, 0);
    EXPECT_EQ(info.comm, MPI_COMM_WORLD);
  }
}

// The statement runs in a child process, so removing the stop handler there does not affect the
// other tests. Process 2 of 2 is out of range and triggers the stop.
TEST(IndexMapsDeathTest, RangeErrorEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(
      {
        set_fatal_stop_handler({});
        ldim_block(3, 2, 2);
      },
      testing::ExitedWithCode(1), "");
}

TEST(Descriptor, NewDescriptorIsEmptyWithoutContext) {
  const la_descriptor d;
  EXPECT_EQ(d.blacs_context, -1);
  // Before initialization active is 0; descla_init sets 1 for a member of the grid and -1 for a
  // non-member, so a test for a block has to be active > 0.
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(d.n, 0);
  EXPECT_EQ(d.nrcx, 0);
  EXPECT_EQ(d.nrlx, 0);
}

TEST(Descriptor, BlocksOfAnOrderTenMatrixOnATwoByTwoGrid) {
  // The rows are also dealt singly over all four processes, 10 as 3, 3, 2, 2 by grid rank; these
  // counts do not depend on nx.
  const int nrl[] = {3, 3, 2, 2};
  for (int nx : {10, 12}) {
    // The block edge comes from nx, not from n: 12 over 2 gives 6, and the second block then holds
    // only 4 rows.
    const int edge = nx == 10 ? 5 : 6;
    for (int rank = 0; rank < 4; ++rank) {
      // Grid ranks run along the rows, so rank 2 is row 1, column 0.
      const int row = rank / 2, col = rank % 2;
      la_descriptor d;
      // The grid position is an argument, so one process can build the descriptors of all four.
      descla_init(d, 10, nx, {2, 2}, {row, col}, MPI_COMM_SELF, 7, 1);
      EXPECT_EQ(d.nrcx, edge);
      EXPECT_EQ(d.first_row, 1 + row * edge);
      EXPECT_EQ(d.nr, row == 0 ? edge : 10 - edge);
      EXPECT_EQ(d.first_col, 1 + col * edge);
      EXPECT_EQ(d.nc, col == 0 ? edge : 10 - edge);
      EXPECT_EQ(d.active, 1);
      EXPECT_EQ(d.grid_rank, rank);
      EXPECT_EQ(d.nrl, nrl[rank]);
      EXPECT_EQ(d.nrlx, 3);
      EXPECT_EQ(d.n, 10);
      EXPECT_EQ(d.nx, nx);
      EXPECT_EQ(d.grid_rows, 2);
      EXPECT_EQ(d.grid_cols, 2);
      EXPECT_EQ(d.my_row, row);
      EXPECT_EQ(d.my_col, col);
      EXPECT_EQ(d.grid_comm, MPI_COMM_SELF);
      EXPECT_EQ(d.blacs_context, 7);
    }
  }
}

TEST(Descriptor, NonMemberHasNoBlockButTheGridFields) {
  la_descriptor d;
  descla_init(d, 10, 10, {2, 2}, {1, 0}, MPI_COMM_SELF, 3, 0);
  EXPECT_EQ(d.active, -1);
  EXPECT_EQ(d.first_row, 0);
  EXPECT_EQ(d.nr, 0);
  EXPECT_EQ(d.first_col, 0);
  EXPECT_EQ(d.nc, 0);
  EXPECT_EQ(d.nrl, 0);
  // The block edge and the largest row count are the same as for members, so a process off the
  // grid can still size its arrays.
  EXPECT_EQ(d.nrcx, 5);
  EXPECT_EQ(d.nrlx, 3);
  EXPECT_EQ(d.grid_rank, 2);
  EXPECT_EQ(d.grid_rows, 2);
  EXPECT_EQ(d.blacs_context, 3);
}

// The order may be zero as long as nx is not: nx 4 still gives block edge 2, and nrlx is kept at 1
// instead of 0.
TEST(Descriptor, OrderZeroGivesAnEmptyDescriptor) {
  la_descriptor d;
  descla_init(d, 0, 4, {2, 2}, {1, 1}, MPI_COMM_SELF, -1, 1);
  EXPECT_EQ(d.nr, 0);
  EXPECT_EQ(d.nc, 0);
  EXPECT_EQ(d.nrl, 0);
  EXPECT_EQ(d.nrlx, 1);
  EXPECT_EQ(d.nrcx, 2);
}

TEST(Descriptor, InconsistentArgumentsStop) {
  struct {
    int n, nx, rows, cols;
    std::string message;
    int code;
  } const cases[] = {
      {4, 4, 2, 3, " only square grid of proc are allowed ", 2},
      {-1, 4, 2, 2, " dummy argument n less than 1 ", 3},
      {5, 4, 2, 2, " dummy argument nx less than n ", 4},
      {4, 4, 0, 0, " dummy argument np less than 1 ", 5},
      {0, 0, 1, 1, " wrong value for computed nrcx ", 2},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    la_descriptor d;
    const fatal_stop_info info = stop_of([&] {
      descla_init(d, c.n, c.nx, {c.rows, c.cols}, {0, 0}, MPI_COMM_SELF, -1, 1);
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.source, "lax_error");
    EXPECT_EQ(info.routine, " descla_init ");
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
  }
}

const std::string percent = " " + std::string(78, '%');

TEST(LaxError, PrintsTheFrameAndAbortsWithTheCode) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The message loses its trailing blank in the frame but keeps the leading one, which is why six
  // blanks stand before it in the expected text.
  const fatal_stop_info info = stop_of([] { lax_error(" sqmred ", " wrong dim ", 12); });
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "\n" + percent + "\n     Error in routine  sqmred (12):\n      wrong dim\n" +
                     percent + "\n\n     stopping ...\n");
  EXPECT_EQ(err.find("sqmred"), std::string::npos) << "the root reports on its output only";
  EXPECT_EQ(info.code, 12);
  // Here the abort code is the error code itself, so callers choose the exit status through it.
  EXPECT_EQ(info.abort_code, 12);
  EXPECT_EQ(info.comm, MPI_COMM_WORLD);
}

TEST(LaxError, OffTheRootTheFrameGoesToUnit6Only) {
  // io_roles is shared by the whole test program, so the flag is set back before the checks and
  // later tests see the root role again.
  io_roles.run_io = false;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  stop_of([] { lax_error(" pdpotrf ", " problems computing cholesky decomposition ", 3); });
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  io_roles.run_io = true;
  EXPECT_NE(out.find("     Error in routine  pdpotrf (3):"), std::string::npos) << out;
  EXPECT_NE(out.find(" problems computing cholesky decomposition"), std::string::npos) << out;
  EXPECT_EQ(err, "");
}

// Codes up to zero return without output or stop, so a caller can pass on a status without testing
// it first.
TEST(LaxError, CodeZeroOrNegativeDoesNothing) {
  testing::internal::CaptureStdout();
  lax_error(" x ", " y ", 0);
  lax_error(" x ", " y ", -4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
