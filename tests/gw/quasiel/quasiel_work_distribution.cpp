// The ownership tables of quasiel against a brute-force owner table (item i of a kind belongs to
// the process floor((i - first) / ceil(N / P))), for P = 1..7 and N = 0..25 with every rank;
// the tables of this process of the world, their lines, the last process, and the refusal of a
// second set-up. On 1, 3 and 4 processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gw/quasiel/work_distribution.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

// The owner of each item, by the rule alone.
std::vector<int> owners(int count, int nproc) {
  std::vector<int> o(count);
  int length = 0;
  while (length * nproc < count) ++length;
  for (int i = 0; i < count; ++i) o[i] = i / length;
  return o;
}

TEST(quasiel_work_distribution, tables_equal_the_owner_table) {
  for (int nproc = 1; nproc <= 7; ++nproc)
    for (int count = 0; count <= 25; ++count) {
      const std::vector<int> owner = owners(count, nproc);
      // The four kinds: times of n' (count odd), frequencies, states, a range from 3.
      for (int rank = 0; rank < nproc; ++rank) {
        SCOPED_TRACE("P " + std::to_string(nproc) + " N " + std::to_string(count) + " rank " +
                     std::to_string(rank));
        para_quasiel t;
        const int n_prime = count;  // 2n'+1 times, n'+1 frequencies
        {
          capture_unit6 out;
          setup_para_quasiel(t, n_prime, count, 3, 3 + count - 1, nproc, rank);
        }
        const std::vector<int> times = owners(2 * n_prime + 1, nproc),
                               freqs = owners(n_prime + 1, nproc);
        for (int i = -n_prime; i <= n_prime; ++i)
          ASSERT_EQ(t.is_my_time(i), times[i + n_prime] == rank) << "time " << i;
        for (int i = 0; i <= n_prime; ++i)
          ASSERT_EQ(t.is_my_pola(i), freqs[i] == rank) << "frequency " << i;
        ASSERT_EQ(static_cast<int>(t.is_my_state.size()), count);
        for (int i = 1; i <= count; ++i)
          ASSERT_EQ(t.is_my_state(i), owner[i - 1] == rank) << "state " << i;
        for (int i = 3; i < 3 + count; ++i)
          ASSERT_EQ(t.is_my_state_range(i), owner[i - 3] == rank) << "range " << i;
        EXPECT_EQ(t.is_my_last, rank == nproc - 1);
        free_memory_para_quasiel(t);
      }
    }
}

TEST(quasiel_work_distribution, the_lines_of_each_block) {
  // n' = 10 on 4 processes, process 3: times 8..10 in a block of 6 that runs to 13.
  para_quasiel t;
  std::string text;
  {
    capture_unit6 out;
    setup_para_quasiel(t, 10, 0, 1, 0, 4, 3);
    text = out.text();
  }
  EXPECT_NE(text.find(" min           8           3           1           6\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" max          13           3           6           6\n"), std::string::npos)
      << text;
  // No state and no range: no lines of theirs.
  EXPECT_EQ(text.find("min state"), std::string::npos);
  EXPECT_EQ(text.find("max state"), std::string::npos);
  for (int i = 8; i <= 10; ++i) EXPECT_TRUE(t.is_my_time(i));
  EXPECT_FALSE(t.is_my_time(7));
  EXPECT_TRUE(t.is_my_last);
  // n' = 0 on 2 processes: process 1 owns nothing and prints the item 1 twice.
  para_quasiel u;
  {
    capture_unit6 out;
    setup_para_quasiel(u, 0, 1, 1, 1, 2, 1);
    text = out.text();
  }
  EXPECT_FALSE(u.is_my_time(0));
  EXPECT_FALSE(u.is_my_pola(0));
  EXPECT_NE(text.find(" min           1           1           1           1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" max           1           1           1           1\n"), std::string::npos);
  EXPECT_NE(text.find(" min pola           1\n"), std::string::npos) << text;
  // A second set-up without release is refused.
  EXPECT_EQ(stop_of([&] { setup_para_quasiel(t, 10, 0, 1, 0, 4, 3); }).routine,
            "setup_para_quasiel");
  // n' = -2 on 4 processes: no time and no frequency point, nothing owned or printed.
  para_quasiel v;
  {
    capture_unit6 out;
    setup_para_quasiel(v, -2, 0, 1, 0, 4, 0);
    text = out.text();
  }
  EXPECT_EQ(v.is_my_time.size(), 0u);
  EXPECT_EQ(v.is_my_pola.size(), 0u);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(v.is_my_last);
}

TEST(quasiel_work_distribution, this_process_of_the_world) {
  {
    capture_unit6 out;
    setup_para_quasiel(9, 7, 2, 6);
  }
  // Every item is owned by exactly one process.
  auto once = [](const farray<bool, 1>& a, long lo, long hi) {
    for (long i = lo; i <= hi; ++i) {
      int mine = a(i) ? 1 : 0;
      MPI_Allreduce(MPI_IN_PLACE, &mine, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_EQ(mine, 1) << i;
    }
  };
  once(para.is_my_time, -9, 9);
  once(para.is_my_pola, 0, 9);
  once(para.is_my_state, 1, 7);
  once(para.is_my_state_range, 2, 6);
  EXPECT_EQ(para.is_my_last, world_rank() == world_size() - 1);
  free_memory_para_quasiel();
  EXPECT_FALSE(para.is_my_time.allocated());
}

}  // namespace
