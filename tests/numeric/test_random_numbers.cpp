/*
 * Checks the shuffled uniform generator randy, the Gaussian draws built on it and set_random_seed.
 * One test compares randy with a recurrence written out here, and the Gaussian tests replay the
 * same draws by hand. The generator keeps its state between calls, so tests that depend on
 * particular values reseed first, and the order of draws matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/random_numbers.hpp"

using namespace sorvane::random_numbers;

namespace {

// The shuffled congruential sequence written out directly (64-bit arithmetic), seeded with s.
std::vector<double> reference_sequence(std::int64_t s, int count) {
  const std::int64_t m = 714025, ia = 1366, ic = 150889;
  std::int64_t state = (ic - s) % m;
  std::int64_t table[98];
  for (int j = 1; j <= 97; ++j) table[j] = state = (ia * state + ic) % m;
  std::int64_t last = state = (ia * state + ic) % m;
  std::vector<double> out;
  for (int n = 0; n < count; ++n) {
    // With last in 0..m-1, j stays in 1..97: last = 0 gives 1 and last = 714024 gives 1 + 96 = 97.
    // Slot 0 is unused.
    const std::int64_t j = 1 + 97 * last / m;
    last = table[j];
    out.push_back(static_cast<double>(last) / static_cast<double>(m));
    // The slot just read is refilled at once, so the next draw may pick the new value.
    table[j] = state = (ia * state + ic) % m;
  }
  return out;
}

std::vector<double> draws(int count) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(randy());
  return v;
}

}  // namespace

TEST(Randy, FirstValuesFollowTheRecurrence) {
  // Without seeding the first call seeds with state 0: the same as randy(0).
  randy_first = true;
  randy_state = 0;
  const auto unseeded = draws(5);
  const auto ref0 = reference_sequence(0, 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(unseeded[i], ref0[i], 1e-15);
  // The seeding call itself returns the first value, so four more draws complete the five.
  std::vector<double> seeded = {randy(0)};
  for (double v : draws(4)) seeded.push_back(v);
  EXPECT_EQ(seeded, unseeded);

  const auto ref7 = reference_sequence(7, 200);
  std::vector<double> seven = {randy(7)};
  for (double v : draws(199)) seven.push_back(v);
  for (int i = 0; i < 200; ++i) EXPECT_NEAR(seven[i], ref7[i], 1e-15) << i;
}

TEST(Randy, SeedRules) {
  const double plus5 = randy(5);
  EXPECT_EQ(randy(-5), plus5);
  // Seed 150889 makes the start state (150889 - s) zero; larger magnitudes give the same sequence.
  // INT32_MIN has no positive counterpart in 32 bits, so it needs its own check.
  const double cap = randy(150889);
  EXPECT_EQ(randy(150890), cap);
  EXPECT_EQ(randy(2000000000), cap);
  EXPECT_EQ(randy(INT32_MIN), cap);
  EXPECT_NE(randy(150888), cap);
}

TEST(Randy, ValuesAreGridPointsOfTheUnitInterval) {
  (void)randy(12345);
  double sum = 0.0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double v = randy();
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    const double k = v * 714025.0;
    ASSERT_NEAR(k, std::round(k), 1e-6);
    sum += v;
  }
  EXPECT_NEAR(sum / n, 0.5, 0.01);
}

TEST(GaussDist, PairsAreDrawnAndDroppedAsStated) {
  // Expected numbers from the same draws made by hand.
  (void)randy(99);
  std::vector<double> expect;
  while (expect.size() < 4) {
    // u1 must be drawn before u2, and a rejected pair still consumes both draws.
    const double u1 = 2.0 * randy() - 1.0, u2 = 2.0 * randy() - 1.0;
    const double s = u1 * u1 + u2 * u2;
    if (s >= 1.0) continue;
    const double g = std::sqrt(-2.0 * std::log(s) / s);
    expect.push_back(u1 * g);
    expect.push_back(u2 * g);
  }
  // Records where the stream stands after two accepted pairs, rejected ones included.
  const double next_after_two_pairs = randy();

  (void)randy(99);
  const auto v3 = gauss_dist_vect(1.5, 2.0, 3);
  ASSERT_EQ(v3.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v3[i], 1.5 + 2.0 * expect[i], 1e-14);
  EXPECT_EQ(randy(), next_after_two_pairs);  // n = 3 used two accepted pairs

  (void)randy(99);
  EXPECT_NEAR(gauss_dist_scal(-1.0, 0.5), -1.0 + 0.5 * expect[0], 1e-14);
  EXPECT_EQ(gauss_dist_scal(0.0, 0.0), 0.0);

  (void)randy(99);
  const double first = randy();
  (void)randy(99);
  EXPECT_TRUE(gauss_dist_vect(0.0, 1.0, 0).empty());
  EXPECT_EQ(randy(), first);  // n = 0 draws nothing
}

TEST(GaussDist, MomentsOfALongSample) {
  (void)randy(4242);
  const auto v = gauss_dist_vect(3.0, 0.5, 40000);
  double m = 0.0, q = 0.0;
  for (double x : v) m += x;
  m /= v.size();
  for (double x : v) q += (x - m) * (x - m);
  EXPECT_NEAR(m, 3.0, 0.01);
  EXPECT_NEAR(std::sqrt(q / v.size()), 0.5, 0.01);
}

TEST(SetRandomSeed, RestartsAValidSequence) {
  // Forces the unseeded state, so the flag can only be false afterwards if the call cleared it.
  randy_first = true;
  set_random_seed();
  EXPECT_FALSE(randy_first);
  const double v = randy();
  EXPECT_GE(v, 0.0);
  EXPECT_LT(v, 1.0);
}
