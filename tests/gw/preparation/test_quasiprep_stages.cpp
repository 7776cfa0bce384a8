// The allocation helpers of quasiprep's driver. The order of its stages and the restart table
// are checked on whole runs (check_quasiprep.sh, case restarts).
#include <gtest/gtest.h>

#include "gw/preparation/wannier_arrays.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

}  // namespace

// Allocating an array twice or freeing one that is not allocated stops the run naming it.
TEST(QuasiprepStages, AllocationStops) {
  farray<double, 2> a;
  allocate_named(a, "tmp_rot", "produce_wannier_gamma", 2, 2);
  const fatal_stop_info twice =
      stop_of([&] { allocate_named(a, "tmp_rot", "produce_wannier_gamma", 2, 2); });
  EXPECT_EQ(twice.routine, "produce_wannier_gamma");
  EXPECT_EQ(twice.message, "Attempting to allocate already allocated variable 'tmp_rot'");
  deallocate_named(a, "tmp_rot", "produce_wannier_gamma");
  const fatal_stop_info unallocated =
      stop_of([&] { deallocate_named(a, "tmp_rot", "produce_wannier_gamma"); });
  EXPECT_EQ(unallocated.message, "Attempt to DEALLOCATE unallocated 'tmp_rot'");
  farray<double, 1> huge;
  const fatal_stop_info memory =
      stop_of([&] { allocate_named(huge, "evc", "produce_wannier_gamma", 1L << 50); });
  EXPECT_EQ(memory.message, "Allocation would exceed memory limit");
  const fatal_stop_info overflow =
      stop_of([&] { allocate_named(huge, "evc", "produce_wannier_gamma", 1L << 61); });
  EXPECT_EQ(overflow.message, "Integer overflow when calculating the amount of memory to allocate");
}
