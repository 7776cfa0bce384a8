// The head program's frequency grids, its blocks, its two files and the checks of its keys:
//   - grid 3 and 4 against their closed forms (omega 2, n 2: 0, 1, 2); grids 0 and 2 as roots of
//     the Legendre polynomials P_{2n+1} and P_n (by the three-term recurrence), in ascending
//     order after 0;
//   - grid 5 against the positive half of quasiel's frequency grid 5 (setup_timefreq) and against
//     the list written out for n 3, second_grid_n 2, second_grid_i 1 (nine points);
//   - the blocks: 10 frequencies by 4 give 4, 4, 2; 0 and lengths above the count give one;
//   - ".head" and ".e_head" written (the wings in two blocks, the second appended) and read back,
//     and the file layout record by record; short, long and missing files refused naming them;
//   - the refusals of check_head_keys, a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/head/head_files.hpp"
#include "gw/head/head_input.hpp"
#include "gw/head/head_wings.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::head;

namespace {

// Registered while the program's statics are initialised, so it is in place before RUN_ALL_TESTS
// starts. googletest takes ownership of the pointer, which is why nothing here deletes it.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// P_n(x) from (k + 1) P_{k+1} = (2k + 1) x P_k - k P_{k-1}, keeping the last two values. For n 2
// and x 0.5 the single step gives (3 * 0.5 * 0.5 - 1) / 2 = -0.125. n 0 has to leave early because
// p1 starts as P_1; n 1 skips the loop and returns x.
double legendre(int n, double x) {
  double p0 = 1.0, p1 = x;
  if (n == 0) return p0;
  for (int k = 1; k < n; ++k) {
    const double p2 = ((2 * k + 1) * x * p1 - k * p0) / (k + 1);
    p0 = p1, p1 = p2;
  }
  return p1;
}

// Keys that check_head_keys accepts for the ordinary grids, so a test can spoil one of them and
// know what caused a refusal. l_head has to be true because the checks are skipped without it, and
// nsteps_lanczos has to be above 1. m and i are the second-grid keys, left at 0 by the tests of
// the other grids.
head_keys grid_keys(int type, int n, double omega, int m = 0, int i = 0) {
  head_keys k;
  k.l_head = true;
  k.grid_type = type, k.n_gauss = n, k.omega_gauss = omega;
  k.second_grid_n = m, k.second_grid_i = i;
  k.nsteps_lanczos = 10;
  return k;
}

// create_directories accepts a directory that already exists, so the tests can call this in any
// order.
std::string scratch(const std::string& name) {
  const auto d = std::filesystem::temp_directory_path() / "head_grids_files";
  std::filesystem::create_directories(d);
  return (d / name).string();
}

// The record lengths of a sequential unformatted file.
std::vector<std::int32_t> record_lengths(const std::string& path) {
  // Each record is framed by its payload length as a four-byte integer before and after it. The
  // loop reads the leading length, skips the payload and requires the trailing one to agree. The
  // lengths returned exclude the frame: a record of one int counts as 4 though it takes 12 bytes
  // on disk.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::int32_t> out;
  std::int32_t a = 0, b = 0;
  while (in.read(reinterpret_cast<char*>(&a), 4)) {
    in.seekg(a, std::ios::cur);
    in.read(reinterpret_cast<char*>(&b), 4);
    EXPECT_EQ(a, b);
    out.push_back(a);
  }
  return out;
}

}  // namespace

TEST(head_grids, closed_forms) {
  {
    const auto g = head_frequency_grid(grid_keys(3, 2, 2.0));
    ASSERT_EQ(g.n_gauss, 2);
    // Exact comparison is possible here because the step omega / n = 1 and its multiples have
    // exact binary values.
    EXPECT_EQ(g.head_freq, (std::vector<double>{0.0, 1.0, 2.0}));
  }
  {
    const auto g = head_frequency_grid(grid_keys(4, 4, 2.0));
    // Grid 4 takes the midpoints of n equal intervals: with omega 2 and n 4 the width is 0.5, so
    // the points are 0.25, 0.75, 1.25 and 1.75, with the frequency 0 put in front.
    const std::vector<double> want{0.0, 0.25, 0.75, 1.25, 1.75};
    ASSERT_EQ(g.head_freq.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(g.head_freq[i], want[i], 1e-15);
  }
}

TEST(head_grids, legendre_roots) {
  for (const int n : {1, 4, 9}) {
    const double om = 3.0;
    const auto g0 = head_frequency_grid(grid_keys(0, n, om));
    ASSERT_EQ(static_cast<int>(g0.head_freq.size()), n + 1);
    EXPECT_EQ(g0.head_freq[0], 0.0);
    for (int i = 1; i <= n; ++i) {
      // P_{2n+1} is odd, with the root 0 and n positive roots below 1. Strict ascent from 0
      // together with the upper limit therefore shows that the n points are all the positive
      // roots, with none repeated. For n 1 the point is 3 * sqrt(3/5), about 2.324.
      EXPECT_GT(g0.head_freq[i], g0.head_freq[i - 1]);
      EXPECT_LT(g0.head_freq[i], om);
      EXPECT_NEAR(legendre(2 * n + 1, g0.head_freq[i] / om), 0.0, 1e-12) << n << " " << i;
    }
    const auto g2 = head_frequency_grid(grid_keys(2, n, om));
    for (int i = 1; i <= n; ++i) {
      EXPECT_GT(g2.head_freq[i], g2.head_freq[i - 1]);
      // Grid 2 maps 0 .. om onto 1 .. -1, so ascending frequencies run through the roots of P_n
      // from the largest down. For n 1 the root 0 gives the frequency 1.5.
      EXPECT_NEAR(legendre(n, 1.0 - 2.0 * g2.head_freq[i] / om), 0.0, 1e-12) << n << " " << i;
    }
  }
}

TEST(head_grids, grid5_is_the_positive_half_of_quasiel_grid5) {
  {
    const auto g = head_frequency_grid(grid_keys(5, 3, 12.0, 2, 1));
    ASSERT_EQ(g.n_gauss, 9);
    // The fine spacing omega / (2 * second_grid_n * n) = 12 / (2 * 2 * 3) = 1. The coarse points
    // 4, 8 and 12 stay; the fine ones sit at half-odd multiples of h, two above 0 (0.5, 1.5) and
    // two on either side of 4 (2.5, 3.5 and 4.5, 5.5). That makes 3 + 2 + 4 = 9 points after 0.
    const double h = 12.0 / 12.0;
    const std::vector<double> want{0.0, 0.5, 1.5, 2.5, 3.5, 4.0, 4.5, 5.5, 8.0, 12.0};
    ASSERT_EQ(g.head_freq.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(g.head_freq[i], want[i] * h, 1e-14);
  }
  struct c {
    int n, m, i;
    double omega;
  };
  // second_grid_i goes from 0 up to the full n of 4 in these rows, so both ends of its range are
  // compared as well as the middle.
  for (const c& k : {c{3, 2, 1, 12.0}, c{10, 3, 2, 20.0}, c{6, 1, 0, 5.0}, c{4, 2, 4, 8.0}}) {
    const auto g = head_frequency_grid(grid_keys(5, k.n, k.omega, k.m, k.i));
    quasiel::input_options o;
    // tau and grid_time only complete the input of setup_timefreq; the time grid is not compared.
    o.n = k.n, o.omega = k.omega, o.tau = 10.0;
    o.grid_freq = 5, o.grid_time = 3, o.second_grid_n = k.m, o.second_grid_i = k.i;
    quasiel::times_freqs tf;
    quasiel::setup_timefreq(tf, o);
    ASSERT_EQ(tf.n, g.n_gauss) << k.n << " " << k.m << " " << k.i;
    // freq_nodes is indexed from its centre: node 0 is the frequency 0 and nodes 1 .. tf.n are the
    // positive half, which lines up with head_freq index by index.
    EXPECT_EQ(tf.freq_nodes(0), 0.0);
    for (int i = 1; i <= tf.n; ++i) EXPECT_NEAR(g.head_freq[i], tf.freq_nodes(i), 1e-13) << i;
    quasiel::free_memory_times_freqs(tf);
  }
}

TEST(head_grids, blocks) {
  // Returns the block lengths and checks on the way that the blocks are contiguous from 0 and
  // cover all n frequencies. For 10 by 4 the first indices must be 0, 4 and 8.
  auto counts = [](int n, int len) {
    std::vector<int> c;
    int next = 0;
    for (const auto& b : head_blocks(n, len)) {
      EXPECT_EQ(b.first, next);
      next += b.count;
      c.push_back(b.count);
    }
    EXPECT_EQ(next, n);
    return c;
  };
  EXPECT_EQ(counts(10, 4), (std::vector<int>{4, 4, 2}));
  EXPECT_EQ(counts(10, 0), (std::vector<int>{10}));
  EXPECT_EQ(counts(4, 9), (std::vector<int>{4}));
  EXPECT_EQ(counts(4, 1), (std::vector<int>{1, 1, 1, 1}));
}

TEST(head_files, head_round_trip_and_layout) {
  head_file h;
  h.grid = head_frequency_grid(grid_keys(3, 4, 2.0));
  for (int i = 0; i < 3; ++i)
    for (int t = 0; t <= 4; ++t) h.diag[i].push_back(1.0 / (1.0 + t + i));
  const std::string path = scratch("x.head");
  write_head_file(path, h);
  // n_gauss as a four-byte int, omega_gauss as a double, then the grid and the three diagonals.
  // n_gauss 4 means five frequencies with the 0, hence 5 * 8 = 40 bytes in each of the last four.
  EXPECT_EQ(record_lengths(path), (std::vector<std::int32_t>{4, 8, 40, 40, 40, 40}));
  const head_file r = read_head_file(path);
  EXPECT_EQ(r.grid.n_gauss, 4);
  EXPECT_EQ(r.grid.omega_gauss, 2.0);
  EXPECT_EQ(r.grid.head_freq, h.grid.head_freq);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.diag[i], h.diag[i]);
  // One more record, one record short, no file.
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // The extra record is correctly framed, so the refusal comes from the record count and not
    // from a damaged frame.
    const std::int32_t n = 8;
    const double x = 1.0;
    out.write(reinterpret_cast<const char*>(&n), 4).write(reinterpret_cast<const char*>(&x), 8);
    out.write(reinterpret_cast<const char*>(&n), 4);
  }
  EXPECT_NE(stop_of([&] { read_head_file(path); }).message.find("more records"), std::string::npos);
  // The reader of quasiel skips the extra record.
  EXPECT_EQ(read_head_file(path, true).diag[2], h.diag[2]);
  // Frames included, the records take 12, 16, 48 and 3 * 48 bytes. Cutting to 172 drops the extra
  // record and the whole last diagonal, so five intact records remain and the sixth is the one
  // reported.
  std::filesystem::resize_file(path, 4 + 8 + 8 + 8 + 48 + 3 * 48 - 48);
  const auto s = stop_of([&] { read_head_file(path); });
  EXPECT_NE(s.message.find("record 6"), std::string::npos) << s.message;
  EXPECT_NE(s.message.find(path), std::string::npos) << s.message;
  std::filesystem::remove(path);
  EXPECT_NE(stop_of([&] { read_head_file(path); }).message.find(path), std::string::npos);
}

TEST(head_files, any_grid_count_the_file_holds) {
  // More than a million intervals are read back.
  head_file h;
  h.grid.n_gauss = 1000001;
  h.grid.omega_gauss = 3.0;
  // The frequencies need not fit omega_gauss: the round trip compares what was stored and does not
  // rebuild the grid.
  for (int t = 0; t <= h.grid.n_gauss; ++t) h.grid.head_freq.push_back(1e-6 * t);
  for (int i = 0; i < 3; ++i) h.diag[i].assign(h.grid.head_freq.size(), 1.0 + i);
  const std::string path = scratch("big.head");
  write_head_file(path, h);
  const head_file r = read_head_file(path);
  EXPECT_EQ(r.grid.n_gauss, h.grid.n_gauss);
  EXPECT_EQ(r.grid.head_freq.back(), h.grid.head_freq.back());
  EXPECT_EQ(r.diag[2].back(), 3.0);
  // A count beyond the file stops before anything is sized by it.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The count 2^30 fits the four-byte integer, but its grid alone would take more than 8 GiB,
    // while the file ends right after this record.
    const std::int32_t four = 4, n = 1 << 30;
    out.write(reinterpret_cast<const char*>(&four), 4).write(reinterpret_cast<const char*>(&n), 4);
    out.write(reinterpret_cast<const char*>(&four), 4);
  }
  const auto s = stop_of([&] { read_head_file(path); });
  EXPECT_NE(s.message.find("n_gauss 1073741824 needs"), std::string::npos) << s.message;
  std::filesystem::remove(path);
}

TEST(head_files, e_head_in_blocks) {
  const head_grid g = head_frequency_grid(grid_keys(3, 2, 1.0));
  const int ng = 5;
  // Values that differ with t, i and p, so a wing stored in the wrong place shows up. Element 0
  // stays zero; wing(1, 2)[3] is (1.3, -0.37).
  auto wing = [&](int t, int i) {
    std::vector<std::complex<double>> w(ng);
    for (int p = 1; p < ng; ++p) w[p] = {0.1 * p + t, -0.2 * i + 0.01 * p};
    return w;
  };
  const std::string path = scratch("x.e_head");
  {
    e_head_writer first(path, true, g, ng);
    for (int i = 1; i <= 3; ++i) first.wing(wing(0, i));
    // A wing one value short is refused. The record count checked further down also shows that the
    // attempt left nothing in the file.
    const auto s = stop_of([&] { first.wing(std::vector<std::complex<double>>(ng - 1)); });
    EXPECT_NE(s.message.find("4 values"), std::string::npos) << s.message;
  }
  {
    // The first writer's scope has ended, so its file is closed before this one appends. With
    // false no second header is written, which the count of 4 + 3 * 3 records confirms.
    e_head_writer later(path, false, g, ng);
    for (int t = 1; t <= 2; ++t)
      for (int i = 1; i <= 3; ++i) later.wing(wing(t, i));
  }
  const auto lengths = record_lengths(path);
  ASSERT_EQ(lengths.size(), 4u + 3u * 3u);
  EXPECT_EQ(lengths[0], 4);
  EXPECT_EQ(lengths[1], 8);
  EXPECT_EQ(lengths[2], 24);
  EXPECT_EQ(lengths[3], 4);
  for (std::size_t r = 4; r < lengths.size(); ++r) EXPECT_EQ(lengths[r], 16 * ng);
  const e_head_file e = read_e_head_file(path);
  EXPECT_EQ(e.grid.head_freq, g.head_freq);
  EXPECT_EQ(e.ng, ng);
  // The frequency is the outer index and i the inner one: t 2 with i 1 is element 6.
  for (int t = 0; t <= 2; ++t)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(e.wings[3 * t + i - 1], wing(t, i));
  // A later block without the file.
  std::filesystem::remove(path);
  EXPECT_NE(stop_of([&] { e_head_writer w(path, false, g, ng); }).message.find(path),
            std::string::npos);
}

TEST(head_input, refusals) {
  struct c {
    const char* name;
    void (*set)(head_keys&);
    const char* message;
  };
  const c cases[] = {
      {"grid 1", [](head_keys& k) { k.grid_type = 1; }, "grid_type 1 is not one of"},
      {"grid 6", [](head_keys& k) { k.grid_type = 6; }, "grid_type 6"},
      {"negative intervals", [](head_keys& k) { k.n_gauss = -1; }, "n_gauss must not be negative"},
      {"grid 5 without intervals", [](head_keys& k) { k.grid_type = 5, k.n_gauss = 0; },
       "n_gauss must be at least 1 with grid_type 5"},
      {"one step", [](head_keys& k) { k.nsteps_lanczos = 1; }, "nsteps_lanczos"},
      {"negative block", [](head_keys& k) { k.len_head_block_freq = -2; }, "must not be negative"},
      {"grid 5 beyond", [](head_keys& k) { k.grid_type = 5, k.second_grid_i = 9; },
       "second_grid_i must not exceed"},
      {"grid 5 negative", [](head_keys& k) { k.grid_type = 5, k.second_grid_n = -1; },
       "must not be negative"},
  };
  for (const auto& cs : cases) {
    // keys is the global that check_head_keys reads, so it is rebuilt for each case; otherwise the
    // previous case's bad value would still be there and could be the one refused.
    keys = grid_keys(3, 4, 2.0);
    cs.set(keys);
    const auto s = stop_of([] { check_head_keys(); });
    EXPECT_NE(s.message.find(cs.message), std::string::npos) << cs.name << ": " << s.message;
    EXPECT_EQ(s.routine, "head_input") << cs.name;
  }
  keys = grid_keys(3, 4, 2.0);
  EXPECT_EQ(stop_or_none([] { check_head_keys(); }).message, "");
  // One frequency (n_gauss 0) on the grids that do not divide by it: accepted, and its grid is
  // the one frequency 0; a negative range and non-finite values run as they are.
  for (int grid : {0, 2, 3, 4}) {
    keys = grid_keys(grid, 0, 2.0);
    EXPECT_EQ(stop_or_none([] { check_head_keys(); }).message, "") << grid;
    const auto g = head_frequency_grid(keys);
    EXPECT_EQ(g.head_freq, std::vector<double>{0.0}) << grid;
  }
  keys = grid_keys(3, 4, -2.0);
  keys.scissor[0] = std::nan("");
  EXPECT_EQ(stop_or_none([] { check_head_keys(); }).message, "");
  keys = grid_keys(3, 4, std::numeric_limits<double>::infinity());
  EXPECT_EQ(stop_or_none([] { check_head_keys(); }).message, "");
  keys = grid_keys(3, 4, 2.0);
  uspp::okvan = true;
  EXPECT_NE(
      stop_of([] { check_head_keys(); }).message.find("ultrasoft and PAW species are refused"),
      std::string::npos);
  // Cleared before the next check, so that the pool count is the only reason left for a refusal.
  uspp::okvan = false;
  mp_pools::npool = 2;
  EXPECT_NE(stop_of([] { check_head_keys(); }).message.find("not summed over pools"),
            std::string::npos);
  // npool is still 2 here, so acceptance shows that l_head false bypasses a check that has just
  // refused these keys.
  keys.l_head = false;  // nothing is checked without the head
  EXPECT_EQ(stop_or_none([] { check_head_keys(); }).message, "");
  // The pool count and the keys are globals of the whole test program, so they are put back for
  // whatever test runs next.
  mp_pools::npool = 1;
  keys = head_keys{};
}
