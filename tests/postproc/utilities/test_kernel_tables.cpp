// Pair sharing, the radial transform against an analytic transform, the rVV10 kernel's sign,
// and the write failure of the table writer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "postproc/utilities/kernel_tables.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using namespace sorvane::kernel_tables;

namespace {

// Each test runs with a handler that turns a fatal stop into an exception; the empty handler set
// afterwards removes it again.
class KernelTables : public ::testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler({}); }
};

TEST_F(KernelTables, PairsAreNumberedByLargerIndexThenSmaller) {
  int p = 0;
  for (int i = 1; i <= n_q; ++i)
    for (int j = 1; j <= i; ++j) {
      // The order is (1,1), (2,1), (2,2), (3,1), so pair (i, j) has number i(i - 1)/2 + j.
      ++p;
      EXPECT_EQ(pair_of(p), (std::array<int, 2>{i, j})) << p;
    }
  EXPECT_EQ(p, n_pairs);
}

TEST_F(KernelTables, PairsAreSharedInContiguousBlocks) {
  struct expect {
    int nproc;
    // Decides what ranks beyond the last pair get: pair 210 once more, or the empty range 211 to
    // 210.
    bool repeat_last;
    std::vector<std::array<int, 3>> rows;  // rank + 1, first, last
  };
  // With 13 processes, 210 = 13 x 16 + 2: the first two ranks hold 17 pairs and the others 16, so
  // the last block is 195 to 210.
  const expect cases[] = {
      {1, true, {{1, 1, 210}}},
      {2, true, {{1, 1, 105}, {2, 106, 210}}},
      {13, true, {{1, 1, 17}, {2, 18, 34}, {3, 35, 50}, {13, 195, 210}}},
      {210, true, {{1, 1, 1}, {210, 210, 210}}},
      {211, true, {{210, 210, 210}, {211, 210, 210}}},
      {250, true, {{211, 210, 210}, {250, 210, 210}}},
      {211, false, {{210, 210, 210}, {211, 211, 210}}},
      {250, false, {{250, 211, 210}}},
  };
  for (const expect& c : cases) {
    const farray<int, 2> idx = proc_indices(c.nproc, c.repeat_last);
    for (const auto& r : c.rows) {
      EXPECT_EQ(idx(r[0], 1), r[1]) << c.nproc << " rank " << r[0] - 1;
      EXPECT_EQ(idx(r[0], 2), r[2]) << c.nproc << " rank " << r[0] - 1;
    }
    // Every pair is held by exactly one of the first min(P, 210) processes, in order.
    int next = 1;
    // Surplus ranks are left out, since they hold a repeated pair or none and would break the
    // chain of blocks.
    for (int p = 1; p <= std::min(c.nproc, n_pairs); ++p) {
      EXPECT_EQ(idx(p, 1), next);
      next = idx(p, 2) + 1;
    }
    EXPECT_EQ(next, n_pairs + 1);
  }
}

TEST_F(KernelTables, RadialTransformOfAGaussian) {
  // 4 pi int r^2 exp(-r^2) sin(kr)/(kr) dr = pi^(3/2) exp(-k^2/4).
  std::vector<double> f(n_r + 1);
  // The factor r^2 removes the point r = 0 from the integral, so its sample can be 0 instead of 1.
  for (int n = 0; n <= n_r; ++n) f[n] = n == 0 ? 0.0 : std::exp(-(n * dr) * (n * dr));
  // The transform overwrites f: from here f[m] belongs to k = m dk, no longer to r = n dr.
  radial_fft(f);
  const double dk = 2 * std::numbers::pi / r_c;
  for (int m = 0; m * dk < 5.0; ++m) {
    const double k = m * dk;
    EXPECT_NEAR(f[m], std::pow(std::numbers::pi, 1.5) * std::exp(-k * k / 4), 1e-6) << k;
  }
}

TEST_F(KernelTables, RealSpaceRvv10KernelIsAttractive) {
  for (int i = 1; i <= n_q; ++i)
    for (int j = 1; j <= i; ++j)
      for (int n = 1; n <= n_r; n += 37) {
        const double v = rvv10_phi(rvv10_q_mesh[i - 1], rvv10_q_mesh[j - 1], n * dr);
        EXPECT_LT(v, 0.0);
        EXPECT_GT(v, -12.0);  // its value at r = 0
      }
}

TEST_F(KernelTables, AFullDiskStopsTheTableWriter) {
  file_units::open_spec spec;
  // On Linux this device opens normally and fails writes with "no space left", so the open must
  // succeed and the error comes later.
  spec.file = "/dev/full";
  spec.action = "write";
  spec.form = "formatted";
  ASSERT_EQ(file_units::open(21, spec), 0);
  farray<double, 2> block(fbounds(0, n_r), fbounds(1, 2));
  block = 1.5;
  try {
    write_data(21, block.view(), "nonlocmake");
    // Unlike FAIL, this does not return from the test, so unit 21 is still closed below.
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    // The routine reported is the name handed to write_data as its third argument.
    EXPECT_EQ(e.info.routine, "nonlocmake");
    EXPECT_EQ(e.info.message, "Writing table file");
    EXPECT_GT(e.info.code, 0);
  }
  file_units::close(21);
}

}  // namespace
