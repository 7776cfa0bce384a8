// The blip accuracy test: the random generator against Knuth's published check value, the
// mean-and-error texts, and the overlaps of converted orbitals (constant, complex, two real).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "groundstate/casino/blip_accuracy.hpp"
#include "groundstate/casino/tarvel2blip.hpp"
#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

using namespace sorvane;
namespace tb = sorvane::tarvel2blip;
namespace ba = sorvane::blip_accuracy;
using cplx = std::complex<double>;

namespace {

TEST(BlipRandom, MatchesTheCheckValueOfTheReferenceGenerator) {
  // Knuth's rng-double.c: after ranf_start(310952) and 2009 arrays of 1009 (or 1009 of 2009),
  // the first state element is 0.36410514377569680455.
  for (const auto [count, length] : {std::pair{2009, 1009}, std::pair{1009, 2009}}) {
    // Each pass reseeds, so the two shapes start from the same state. Both then draw 2009 * 1009 =
    // 2,027,081 numbers, and the outcome must not depend on how the stream was cut into arrays.
    ba::init_rng(310952);
    std::vector<double> a(length + 1);
    for (int m = 0; m < count; ++m) ba::gen_ran_array(a, length);
    ba::gen_ran_array(a, length);  // its first element is the state element
    // Doubles near 0.364 are about 5.6e-17 apart, so this bound lets the last bit differ by one
    // step but not by two.
    EXPECT_NEAR(a[0], 0.36410514377569680455, 1e-16) << count;
  }
  // ranx: values in [0, 1), the same sequence after the same seed.
  ba::init_rng(12345678);
  std::vector<double> first;
  for (int i = 0; i < 250; ++i) {
    first.push_back(ba::ranx());
    ASSERT_GE(first.back(), 0.0);
    ASSERT_LT(first.back(), 1.0);
  }
  ba::init_rng(12345678);
  // Compared exactly, without a tolerance: a reseed has to discard everything left from the first
  // 250 draws.
  for (int i = 0; i < 250; ++i) ASSERT_EQ(ba::ranx(), first[i]);
  double mean = 0.0;
  for (double x : first) mean += x / first.size();
  // The mean of 250 uniform draws has a standard deviation of about 0.289 / sqrt(250) = 0.018, so
  // 0.06 is a little over three of them. The seed is fixed, so the result does not vary from run
  // to run.
  EXPECT_NEAR(mean, 0.5, 0.06);
}

// The error is rounded to one significant digit, which sets the last digit kept in the mean:
// 0.000096 becomes 0.0001, so 0.5 is written with four decimals as 0.5000(1), and 56 becomes 60,
// so 1234 is cut to 1230. A non-negative mean has a blank where the minus sign would stand. A zero
// error or too many digits gives a message in place of a number.
TEST(BlipRandom, MeanAndErrorTexts) {
  struct Case {
    double mean, error;
    const char* text;
  };
  for (const Case c :
       {Case{0.999912, 0.000023, " 0.99991(2)"}, Case{0.5, 0.000096, " 0.5000(1)"},
        Case{12.3, 4.0, " 12(4)"}, Case{1234.0, 56.0, " 1230(60)"}, Case{-0.25, 0.03, "-0.25(3)"},
        Case{0.05, 0.002, " 0.050(2)"}, Case{1.0, 0.0, "ERROR: NON-POSITIVE ERROR BAR!!!"},
        Case{1e12, 1.0, "ERROR: NUMBERS ARE TOO LARGE IN WRITE_MEAN!"}})
    EXPECT_EQ(ba::write_mean(c.mean, c.error), c.text) << c.mean << " " << c.error;
}

// Fixture around the module-wide cell, gamma flag and blip grid. A test calls make_list first,
// since smooth takes its length and decay from the list, then transforms the orbital, runs the
// accuracy test and only then reads overlap_mean or printed.
struct BlipAccuracy : testing::Test {
  fatal_stop_handler previous;
  // millers, gvec and g2 describe the same vectors in the same order; gvec counts its columns from
  // 1, the other two from 0.
  std::vector<std::array<int, 3>> millers;
  farray<double, 2> gvec;
  std::vector<double> g2;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // Face-centred cubic cell.
    const double a[3][3] = {{-0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {-0.5, 0.5, 0.0}};
    for (int v = 1; v <= 3; ++v)
      for (int i = 1; i <= 3; ++i) cell_base::at(i, v) = a[v - 1][i - 1];
    // The reciprocal vectors of the cell above: the dot product of a[i] and b[j] is 1 for i = j
    // and 0 otherwise. The two tables have to be changed together.
    const double b[3][3] = {{-1.0, -1.0, 1.0}, {1.0, 1.0, 1.0}, {-1.0, 1.0, -1.0}};
    for (int v = 1; v <= 3; ++v)
      for (int i = 1; i <= 3; ++i) cell_base::bg(i, v) = b[v - 1][i - 1];
    cell_base::alat = 10.2;
    ba::n_points_for_test = 40;
  }
  void TearDown() override {
    // A test may already have released the grid itself, or have stopped before setting it up.
    if (tb::initialized) tb::tarvel2blip_cleanup();
    control_flags::gamma_only = false;
    ba::n_points_for_test = 0;
    set_fatal_stop_handler(previous);
  }
  void make_list(int mmax, bool half, double multiplicity) {
    control_flags::gamma_only = half;
    millers.clear();
    for (int i = -mmax; i <= mmax; ++i)
      for (int j = -mmax; j <= mmax; ++j)
        for (int k = -mmax; k <= mmax; ++k) {
          // Keeps one vector of each pair G, -G, and G = 0 once: with mmax = 2, 63 of the 125
          // triples. This suffices for real orbitals, whose coefficient at -G is the conjugate of
          // that at G.
          const bool positive = i > 0 || (i == 0 && (j > 0 || (j == 0 && k >= 0)));
          if (!half || positive) millers.push_back({i, j, k});
        }
    const long n = static_cast<long>(millers.size());
    gvec = farray<double, 2>(3, n);
    g2.assign(n, 0.0);
    for (long ig = 0; ig < n; ++ig)
      for (int x = 1; x <= 3; ++x) {
        // Miller indices times reciprocal vectors: (1, 0, 0) gives (-1, -1, 1), so its g2 is 3.
        gvec(x, ig + 1) = millers[ig][0] * cell_base::bg(x, 1) +
                          millers[ig][1] * cell_base::bg(x, 2) +
                          millers[ig][2] * cell_base::bg(x, 3);
        g2[ig] += gvec(x, ig + 1) * gvec(x, ig + 1);
      }
    tb::tarvel2blip_init(static_cast<int>(n), gvec.view(), multiplicity);
  }
  // A smooth orbital: coefficients decaying with |G|.
  std::vector<cplx> smooth(unsigned seed, bool real) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd;
    std::vector<cplx> c(millers.size());
    for (std::size_t ig = 0; ig < c.size(); ++ig) {
      c[ig] = cplx(nd(gen), nd(gen)) * std::exp(-0.3 * g2[ig]);
      // G = 0 is its own opposite, so a real orbital needs a real coefficient there.
      if (real && millers[ig] == std::array<int, 3>{0, 0, 0}) c[ig] = c[ig].real();
    }
    return c;
  }
  std::vector<std::string> printed(int o) {
    testing::internal::CaptureStdout();
    ba::print_overlap(0, o, 0, 0, MPI_COMM_NULL);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> fields;
    // An orbital that is not held prints nothing, which callers see as an empty list.
    if (out.empty()) return fields;
    EXPECT_EQ(out.size(), 2 * 13 + 2 + 3 * 13 + 1) << out;  // "(2(1x,a),2x,3(1x,a))"
    // Every field is 12 characters after one blank; the two extra blanks after the second field
    // move the third from 27 to 29.
    for (std::size_t p : {1, 14, 29, 42, 55}) fields.push_back(out.substr(p, 12));
    return fields;
  }
};

TEST_F(BlipAccuracy, AConstantOrbitalHasOverlapExactlyOne) {
  make_list(2, true, 1.0);
  std::vector<cplx> c(millers.size(), cplx(0.0));
  for (std::size_t ig = 0; ig < c.size(); ++ig)
    if (millers[ig] == std::array<int, 3>{0, 0, 0}) c[ig] = 0.8;
  tb::tarvel2blip_transform(c);
  ba::blip_accuracy_test(g2, c, {});
  // A ratio of sums over the sample points of FFT-built values: rounding of those sums.
  EXPECT_NEAR(ba::overlap_mean(1, 1), 1.0, 1e-13);
  const auto f = printed(1);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], " 1.000000000");
  // The plane-wave gradient and Laplacian of a constant vanish: the overlap rule gives 0.
  for (int q = 1; q < 5; ++q) EXPECT_EQ(f[q], " 0.000000000") << q;
  EXPECT_TRUE(printed(2).empty());  // one orbital in psic: no second line
}

TEST_F(BlipAccuracy, OverlapsApproachOneAsTheGridIsRefined) {
  std::array<double, 5> coarse{}, fine{};
  for (const double mult : {1.0, 3.0}) {
    make_list(2, false, mult);
    // The same seed and the same list give the same orbital in both passes, so only the grid
    // multiplicity differs.
    const auto c = smooth(4, false);
    tb::tarvel2blip_transform(c);
    ba::blip_accuracy_test(g2, c, {});
    for (int q = 1; q <= 5; ++q) (mult == 1.0 ? coarse : fine)[q - 1] = ba::overlap_mean(1, q);
    const auto f = printed(1);
    ASSERT_EQ(f.size(), 5u);
    for (const auto& t : f) EXPECT_NE(t.find_first_of("0123456789"), std::string::npos) << t;
    // Releases the grid so that the next pass can set it up with the other multiplicity.
    tb::tarvel2blip_cleanup();
  }
  for (int q = 0; q < 5; ++q) {
    EXPECT_GT(fine[q], 0.999) << q;
    // The small excess over one is room for rounding.
    EXPECT_LE(fine[q], 1.0 + 1e-12) << q;
    EXPECT_GT(fine[q], coarse[q]) << q;
  }
}

TEST_F(BlipAccuracy, TwoRealOrbitalsAreTestedSeparately) {
  make_list(2, true, 3.0);
  const auto c1 = smooth(7, true), c2 = smooth(8, true);
  // The two real orbitals share one complex array, the first as its real part and the second as
  // its imaginary part, which is why the half list is used.
  tb::tarvel2blip_transform2(c1, c2);
  ba::blip_accuracy_test(g2, c1, c2);
  for (int o = 1; o <= 2; ++o)
    for (int q = 1; q <= 5; ++q) EXPECT_GT(ba::overlap_mean(o, q), 0.999) << o << " " << q;
  // Against a wrong partner (the second orbital's statistics computed from the first's sums)
  // the overlap drops well below one.
  ba::blip_accuracy_test(g2, c1, c1);
  // The blip values still hold the orbital of seed 8, while the plane-wave side now uses that of
  // seed 7; their random coefficients are unrelated.
  EXPECT_LT(ba::overlap_mean(2, 1), 0.9);
  EXPECT_EQ(printed(2).size(), 5u);
}

}  // namespace
