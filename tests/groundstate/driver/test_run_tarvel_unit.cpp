// What needs no parallel layout: the process statuses of do_stop and the deviatoric stress.
#include <gtest/gtest.h>

#include "groundstate/driver/run_tarvel.hpp"

using namespace sorvane;

TEST(DoStop, ProcessStatusOfEveryExitStatus) {
  // 0 to 4, 254 and 255 pass unchanged, -1 becomes 255, and the other values tried become 128. On
  // POSIX a process status keeps 8 bits, so an unmapped 256 would read as 0, a success.
  const struct {
    int exit_status, process;
  } cases[] = {{0, 0},    {1, 1},   {2, 2},    {3, 3},     {4, 4},     {254, 254}, {255, 255},
               {-1, 255}, {5, 128}, {-2, 128}, {253, 128}, {256, 128}, {128, 128}, {1000, 128}};
  for (const auto& c : cases) EXPECT_EQ(process_status(c.exit_status), c.process) << c.exit_status;
}

TEST(DoStop, EndsTheProcessWithThatStatus) {
  // EXPECT_EXIT runs the call in a child process, so do_stop does not end the test program itself.
  EXPECT_EXIT(do_stop(2), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(do_stop(-1), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(do_stop(7), testing::ExitedWithCode(128), "");
  EXPECT_EXIT(do_stop(0), testing::ExitedWithCode(0), "");
}

TEST(DeviatoricStress, RemovesOnlyTheIsotropicPart) {
  farray<double, 2> s(3, 3), s2(3, 3);
  const double v[3][3] = {{4.0, 0.5, -1.25}, {0.5, -2.0, 3.0}, {-1.25, 3.0, 7.0}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) s(i, j) = s2(i, j) = v[i - 1][j - 1];

  // The trace is 4 - 2 + 7 = 9, so 3 is taken from each diagonal element: 1, -5 and 4.
  impose_deviatoric_stress(s);
  EXPECT_NEAR(s(1, 1) + s(2, 2) + s(3, 3), 0.0, 1e-14);
  // Differences of diagonal elements and every off-diagonal element are unchanged.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      if (i != j) {
        EXPECT_EQ(s(i, j), v[i - 1][j - 1]);
      }
      EXPECT_NEAR(s(i, i) - s(j, j), v[i - 1][i - 1] - v[j - 1][j - 1], 1e-14);
    }
  // A traceless tensor stays as it is.
  farray<double, 2> again = s;
  impose_deviatoric_stress(again);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(again(i, i), s(i, i), 1e-14);

  // The 2D form uses the in-plane trace, 4 - 2 = 2, and takes 1 from each of the first two
  // elements: 3 and -3. The third diagonal element stays at 7.
  impose_deviatoric_stress_2d(s2);
  EXPECT_NEAR(s2(1, 1) + s2(2, 2), 0.0, 1e-14);
  EXPECT_NEAR(s2(1, 1) - s2(2, 2), 6.0, 1e-14);
  EXPECT_EQ(s2(3, 3), 7.0);
  EXPECT_EQ(s2(1, 2), 0.5);
  EXPECT_EQ(s2(1, 3), -1.25);
}
