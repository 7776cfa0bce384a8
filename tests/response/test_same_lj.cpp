#include <gtest/gtest.h>

#include "pseudo/uspp.hpp"
#include "response/same_lj.hpp"

using namespace sorvane;

// A spin-orbit species with projectors (l, j, radial index):
//   1: (0, 0.5, 1)  2: (1, 0.5, 2)  3: (1, 1.5, 3)  4: (1, 1.5, 3)  5: (1, 0.5, 2)  6: (2, 1.5, 2)
// in species 2 of two.
TEST(SameLj, EqualLAndRadialIndexWhateverJ) {
  const int nh = 6;
  uspp::nhtol = farray<int, 2>(nh, 2);
  uspp::nhtoj = farray<double, 2>(nh, 2);
  uspp::indv = farray<int, 2>(nh, 2);
  const int l[] = {0, 1, 1, 1, 1, 2};
  const double j[] = {0.5, 0.5, 1.5, 1.5, 0.5, 1.5};
  const int radial[] = {1, 2, 3, 3, 2, 2};
  for (int ih = 1; ih <= nh; ++ih) {
    uspp::nhtol(ih, 2) = l[ih - 1], uspp::nhtoj(ih, 2) = j[ih - 1];
    uspp::indv(ih, 2) = radial[ih - 1];
    uspp::nhtol(ih, 1) = 0, uspp::nhtoj(ih, 1) = 0.5, uspp::indv(ih, 1) = 1;
  }
  for (int ih = 1; ih <= nh; ++ih)
    for (int jh = 1; jh <= nh; ++jh) {
      const bool expected = l[ih - 1] == l[jh - 1] && radial[ih - 1] == radial[jh - 1];
      EXPECT_EQ(same_lj(ih, jh, 2), expected) << ih << " " << jh;
      EXPECT_TRUE(same_lj(ih, jh, 1));
    }
  // Only j differs: still the same.
  uspp::nhtoj(5, 2) = 1.5;
  EXPECT_TRUE(same_lj(2, 5, 2));
  EXPECT_FALSE(same_lj(2, 6, 2));  // same radial index, other l
  EXPECT_FALSE(same_lj(2, 3, 2));  // same l, other radial index
}
