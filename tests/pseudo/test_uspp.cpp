// The Clebsch-Gordan table of real spherical harmonics, and the count of atomic wavefunctions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <span>

#include "numeric/random_numbers.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

// Fatal stops are turned into exceptions for the length of a test, which is what lets expect_fatal
// catch them. TearDown clears the handler and the global species table, so neither carries over
// into the next test.
struct Uspp : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    uspp_param::upf.deallocate();
  }
};

// The routine name is fixed to aainit, so this helper serves only stops raised there. An f that
// returns normally counts as a failure.
void expect_fatal(const std::function<void()>& f, const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no fatal stop, expected " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "aainit");
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// Maps the 1-based combined index to l, with l*l+1 to (l+1)*(l+1) belonging to l. The half offset
// keeps the root clear of whole numbers before truncation: lm = 4 gives sqrt(3.5) = 1.87, so 1,
// and lm = 5 gives sqrt(4.5) = 2.12, so 2.
int l_of(int lm) { return static_cast<int>(std::sqrt(lm - 1.0 + 0.5)); }

}  // namespace

TEST_F(Uspp, ProductsOfHarmonicsExpandExactly) {
  random_numbers::randy(12345);  // a reproducible start of the shared sequence
  uspp::aainit(4);
  // Directions unrelated to the ones the table was built from.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 20;
  // Argument 4 covers l = 0 to 3, or 16 harmonics. A product of two l = 3 harmonics reaches l = 6,
  // hence 7*7 = 49 columns here.
  farray<double, 2> g(3, n), ylm(n, 49);
  farray<double, 1> gg(n);
  for (int k = 1; k <= n; ++k) {
    for (int c = 1; c <= 3; ++c) g(c, k) = u(gen);
    gg(k) = g(1, k) * g(1, k) + g(2, k) * g(2, k) + g(3, k) * g(3, k);
  }
  ylmr2(49, n, g.view(), gg.view(), ylm.view());
  double worst = 0.0;
  for (int li = 1; li <= 16; ++li) {
    for (int lj = 1; lj <= 16; ++lj) {
      EXPECT_LE(uspp::lm_count(li, lj), uspp::mx);
      for (int k = 1; k <= n; ++k) {
        double sum = 0.0;
        // The sum runs over all 49 coefficients and not just those in lm_list, so it tests ap
        // independently of the list.
        for (int lm = 1; lm <= 49; ++lm) sum += uspp::ap(lm, li, lj) * ylm(k, lm);
        worst = std::max(worst, std::abs(sum - ylm(k, li) * ylm(k, lj)));
      }
    }
  }
  EXPECT_LT(worst, 1e-12);
}

TEST_F(Uspp, TableFollowsTheSelectionRules) {
  random_numbers::randy(54321);
  uspp::aainit(4);
  for (int li = 1; li <= 16; ++li) {
    for (int lj = 1; lj <= 16; ++lj) {
      const int l1 = l_of(li), l2 = l_of(lj);
      int listed = 0;
      for (int lm = 1; lm <= 49; ++lm) {
        const int L = l_of(lm);
        // Triangle rule plus parity: for l1 = l2 = 1, L = 0 and 2 are allowed while L = 1 is not.
        const bool allowed = L >= std::abs(l1 - l2) && L <= l1 + l2 && (l1 + l2 + L) % 2 == 0;
        // Forbidden coefficients vanish up to the rounding of the inversion.
        if (!allowed) {
          EXPECT_NEAR(uspp::ap(lm, li, lj), 0.0, 1e-10) << li << " " << lj << " " << lm;
        }
        // Entries above the threshold must appear in lm_list in ascending lm without gaps; listed
        // is raised first because the list is 1-based.
        if (std::abs(uspp::ap(lm, li, lj)) > 1e-3) {
          ++listed;
          EXPECT_EQ(uspp::lm_list(li, lj, listed), lm);
        }
      }
      EXPECT_EQ(uspp::lm_count(li, lj), listed);
      // The lm = 1 harmonic is the constant 1/sqrt(4 pi), so by orthonormality its coefficient is
      // that constant for equal harmonics and zero otherwise.
      EXPECT_NEAR(uspp::ap(1, li, lj), li == lj ? 1.0 / std::sqrt(4.0 * std::numbers::pi) : 0.0,
                  1e-12);
    }
  }
}

TEST_F(Uspp, OneHarmonic) {
  uspp::aainit(1);
  EXPECT_NEAR(uspp::ap(1, 1, 1), 1.0 / std::sqrt(4.0 * std::numbers::pi), 1e-14);
  EXPECT_EQ(uspp::lm_count(1, 1), 1);
  EXPECT_EQ(uspp::lm_list(1, 1, 1), 1);
}

TEST_F(Uspp, TableLimits) {
  // The message is compared exactly, trailing blank included.
  expect_fatal([] { uspp::aainit(5); }, "nlx is too small ", 25);
  // A negative size must stop the run: its code is made positive.
  expect_fatal([] { uspp::aainit(-2); }, "lli not allowed", 2);
}

TEST_F(Uspp, AtomicWavefunctionCount) {
  // l and oc need equal lengths; j may be empty, which sets every jchi to 0.
  auto species = [](bool so, std::vector<int> l, std::vector<double> j, std::vector<double> oc) {
    pseudo_types::pseudo_upf u;
    u.has_so = so;
    u.number_of_wfc = static_cast<int>(l.size());
    u.lchi.allocate(u.number_of_wfc);
    u.jchi.allocate(u.number_of_wfc);
    u.oc.allocate(u.number_of_wfc);
    for (int w = 1; w <= u.number_of_wfc; ++w) {
      u.lchi(w) = l[w - 1];
      u.jchi(w) = j.empty() ? 0.0 : j[w - 1];
      u.oc(w) = oc[w - 1];
    }
    return u;
  };
  uspp_param::upf.allocate(3);
  uspp_param::upf(1) = species(false, {0, 1}, {}, {2.0, 2.0});
  uspp_param::upf(2) = species(true, {0, 1, 1}, {0.5, 0.5, 1.5}, {1.0, 1.0, 1.0});
  // Zero occupation still counts, a slightly negative one does not: s gives 1, d gives 5, p is
  // skipped, total 6.
  uspp_param::upf(3) = species(false, {0, 1, 2}, {}, {2.0, -1.0e-8, 0.0});
  const int one[] = {1}, two[] = {2}, three[] = {3}, mixed[] = {1, 3, 1, 2};

  struct wfc_case {
    std::span<const int> ityp;
    // An empty optional must give the same count as false for species 1.
    std::optional<bool> noncolin;
    int expected;
  };
  for (const wfc_case& c : {
           wfc_case{one, std::nullopt, 4},  // s + p
           wfc_case{one, false, 4},
           wfc_case{one, true, 8},     // two spinor components each
           wfc_case{two, true, 8},     // j = 1/2 s (2), j = 1/2 p (2), j = 3/2 p (4)
           wfc_case{two, false, 7},    // spin-orbit data ignored without noncollinearity
           wfc_case{three, false, 6},  // the negative occupation is not counted
           wfc_case{mixed, false, 4 + 6 + 4 + 7},
       }) {
    const int nat = static_cast<int>(c.ityp.size());
    fview<const int, 1> ityp(c.ityp.data(), nat);
    EXPECT_EQ(uspp_param::n_atom_wfc(nat, ityp, c.noncolin), c.expected) << c.ityp[0];
  }
  // With no atoms the count is 0, even with a default-constructed view.
  EXPECT_EQ(uspp_param::n_atom_wfc(0, fview<const int, 1>(), false), 0);
}

TEST_F(Uspp, ReleaseKeepsTheTableAndTheCounts) {
  uspp::nkb = 12;
  uspp::indv.allocate(4, 2);
  uspp::vkb.allocate(10, 12);
  uspp::deeq.allocate(4, 4, 3, 1);
  uspp::deallocate_uspp();
  EXPECT_FALSE(uspp::indv.allocated());
  EXPECT_FALSE(uspp::vkb.allocated());
  EXPECT_FALSE(uspp::deeq.allocated());
  // The count survives although the 12-column vkb is gone.
  EXPECT_EQ(uspp::nkb, 12);
  EXPECT_TRUE(uspp::ap.allocated());
}
