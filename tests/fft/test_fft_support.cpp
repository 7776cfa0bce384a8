/*
 * Checks which FFT lengths are accepted, how a length is rounded up to an accepted one, and how
 * fftx_error reports and stops. The length rules are compared with a plain factorization over wide
 * ranges. capture_unit6 collects the printed error frame so its text can be compared, and stop_of
 * returns the details of the stop so the test continues.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fft/fft_error.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Independent truth: n >= 1 with no prime factor but 2, 3, 5.
bool smooth235(int n) {
  // Zero has to be turned away here: 0 % 2 is 0 for ever, so the division loop would not end.
  if (n < 1) return false;
  for (int p : {2, 3, 5})
    while (n % p == 0) n /= p;
  // Whatever is left after removing 2, 3 and 5 is a foreign factor: 14 leaves 7, 2160 leaves 1.
  return n == 1;
}

const std::string pct = " " + std::string(78, '%');

}  // namespace

TEST(Allowed, ListedLengths) {
  for (int n : {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 15, 16, 2048})
    EXPECT_TRUE(fft_support::allowed(n)) << n;
  for (int n : {7, 11, 13, 14, 22, 49, 2049, 0, -1, -8}) EXPECT_FALSE(fft_support::allowed(n)) << n;
}

TEST(Allowed, AgreesWithFactorizationUpTo5000) {
  for (int n = -3; n <= 5000; ++n) ASSERT_EQ(fft_support::allowed(n), smooth235(n)) << n;
}

TEST(GoodFftOrder, ListedValues) {
  EXPECT_EQ(fft_support::good_fft_order(7), 8);
  EXPECT_EQ(fft_support::good_fft_order(97), 100);
  EXPECT_EQ(fft_support::good_fft_order(97, 4), 100);
  // Multiples of 3 from 97 on are 99, 102, 105 and 108; the first three contain 11, 17 and 7.
  EXPECT_EQ(fft_support::good_fft_order(97, 3), 108);
  EXPECT_EQ(fft_support::good_fft_order(97, -3), 108);  // the multiples of its magnitude
  EXPECT_EQ(fft_support::good_fft_order(2047), 2048);
  EXPECT_EQ(fft_support::good_fft_order(2048), 2048);
}

TEST(GoodFftOrder, SmallestAcceptableMultipleByBruteForce) {
  // Keeps the many error frames of this loop out of the test output.
  capture_unit6 out;
  for (int np : {0, 1, 2, 3, 4, 6}) {
    for (int n = 1; n <= 2000; ++n) {
      // The np == 0 test comes first so that want % np never divides by zero. Here 0 stands for a
      // call without the second argument.
      int want = n;
      while (!(smooth235(want) && (np == 0 || want % np == 0))) ++want;
      auto call = [&] {
        return np == 0 ? fft_support::good_fft_order(n) : fft_support::good_fft_order(n, np);
      };
      // For n = 1945 and np = 6 the next fit is 2160, but the search stops at 2050 and reports
      // that number.
      if (want <= 2049) {
        ASSERT_EQ(call(), want) << n << " np " << np;
      } else {
        // The search gives up as soon as it passes 2049.
        ASSERT_EQ(stop_of(call).code, 2050) << n << " np " << np;
      }
    }
  }
}

TEST(GoodFftOrder, TooLargeIsFatalWithTheCandidate) {
  capture_unit6 out;
  // 2160 = 2^4 3^3 5 is acceptable but above the bound.
  for (auto [n, code] : {std::pair{2049, 2050}, {2050, 2050}, {2160, 2160}}) {
    // 2049 = 3 * 683 is not acceptable, so the search moves on to 2050 and stops there. The other
    // two are above the bound at once and are reported as given.
    auto info = stop_of([&] { fft_support::good_fft_order(n); });
    EXPECT_EQ(info.source, "fftx_error");
    EXPECT_EQ(info.routine, " good_fft_order ");
    EXPECT_EQ(info.message, " fft order too large ");
    EXPECT_EQ(info.code, code) << n;
  }
  EXPECT_NE(out.text().find("     Error in routine  good_fft_order (2160):\n"
                            "      fft order too large\n"),
            std::string::npos)
      << out.text();
}

TEST(GoodFftDimension, Identity) {
  // Even 7, which is no accepted order, comes back unchanged.
  for (int n : {1, 7, 36, 2048}) EXPECT_EQ(fft_support::good_fft_dimension(n), n);
}

TEST(FftxError, NonPositiveCodePrintsNothingAndReturns) {
  capture_unit6 out;
  fftx_error(" r ", " m ", 0);
  fftx_error(" r ", " m ", -3);
  EXPECT_EQ(out.text(), "");
}

TEST(FftxError, FrameAndAbortOfTheWholeRun) {
  capture_unit6 out;
  auto info = stop_of([] { fftx_error(" allowed ", " what ?!? ", 1); });
  EXPECT_EQ(info.code, 1);
  EXPECT_EQ(info.abort_code, 1);
  EXPECT_EQ(info.comm, MPI_COMM_WORLD);
  // Leading blanks stay, trailing ones go.
  EXPECT_EQ(out.text(), "\n" + pct + "\n     Error in routine  allowed (1):\n      what ?!?\n" +
                            pct + "\n\n     stopping ...\n");
  // A seven-digit code does not fit the six-character field and prints as stars, while the abort
  // still receives the full number.
  auto big = stop_of([] { fftx_error("r", "m", 1234567); });
  EXPECT_EQ(big.abort_code, 1234567);
  EXPECT_NE(out.text().find("     Error in routine r (******):\n"), std::string::npos);
}

TEST(FftxError, OffRootTheFrameAlsoReachesStandardError) {
  // The rank is a global that other tests also see, so it is saved and then put back before the
  // checks run.
  const int saved = mp_world::world_rank;
  for (int rank : {0, 1}) {
    capture_unit6 out;  // unit 6 is a file, as /dev/null is off the root
    mp_world::world_rank = rank;
    testing::internal::CaptureStderr();
    auto info = stop_of([] { fftx_error(" fft_box_set ", " ibig3 wrong ", 7); });
    const std::string err = testing::internal::GetCapturedStderr();
    mp_world::world_rank = saved;
    EXPECT_EQ(info.code, 7);
    const std::string frame = "     Error in routine  fft_box_set (7):\n      ibig3 wrong\n";
    EXPECT_NE(out.text().find(frame), std::string::npos);
    // On rank 0 the frame goes to unit 6 alone; on rank 1 it must appear in both places.
    if (rank == 0)
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(frame), std::string::npos) << err;
  }
}
