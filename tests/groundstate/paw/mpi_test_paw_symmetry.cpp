// Symmetrization of PAW projection sums and D coefficients: nothing for a single operation,
// projections (twice equals once), equal values on atoms the operations exchange, and invariance
// of spherical sums.
#include <gtest/gtest.h>

#include <cmath>

#include "groundstate/paw/paw_symmetry.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/paw_test_inputs.hpp"

using namespace sorvane;
using namespace paw_test;
namespace ps = paw_symmetry;

namespace {

farray<double, 3> random_sums(int nat) {
  const int nhm = uspp_param::nh_max;
  farray<double, 3> x(nhm * (nhm + 1) / 2, nat, 1);
  int k = 0;
  for (double& v : x) v = std::sin(0.37 * ++k) + 0.1 * std::cos(1.9 * k);
  return x;
}

void expect_same(const double* a, const double* b, std::size_t n, double tol) {
  for (std::size_t k = 0; k < n; ++k) ASSERT_NEAR(a[k], b[k], tol) << k;
}

class PawSymmetry : public testing::Test {
 protected:
  void TearDown() override {
    symm_base::nsym = 1;
    symm_base::atom_map.deallocate();
    clear_run();
  }
};

}  // namespace

TEST_F(PawSymmetry, DiamondProjectionSumsAndCoefficients) {
  set_run(2, "PZ", 1);
  set_crystal({{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}}, {{0, 0, 0}, {0.25, 0.25, 0.25}},
              {24, 24, 24});
  ASSERT_EQ(symm_base::nsym, 48);
  const int nsym = symm_base::nsym;
  farray<double, 3> x = random_sums(2);

  // A single operation: untouched, bit for bit.
  symm_base::nsym = 1;
  farray<double, 3> y = x;
  ps::paw_symmetrize(y);
  ps::paw_symmetrize_ddd(y);
  for (std::size_t k = 0; k < x.size(); ++k) ASSERT_EQ(y.data()[k], x.data()[k]);
  symm_base::nsym = nsym;

  for (bool sums : {true, false}) {
    farray<double, 3> once = x;
    sums ? ps::paw_symmetrize(once) : ps::paw_symmetrize_ddd(once);
    farray<double, 3> twice = once;
    sums ? ps::paw_symmetrize(twice) : ps::paw_symmetrize_ddd(twice);
    expect_same(once.data(), twice.data(), once.size(), 1e-12);
    // The two atoms are exchanged by the inversion-like operations: equal s-s values, and no p
    // component of an s-p pair survives the tetrahedral site.
    EXPECT_NEAR(once(1, 1, 1), once(1, 2, 1), 1e-12);
    EXPECT_NEAR(once(6, 1, 1), once(6, 2, 1), 1e-12);
    for (int p : {3, 4, 5}) EXPECT_NEAR(once(p, 1, 1), 0.0, 1e-12);
  }

  // Spherical sums (the same occupation on every m of a shell, no off-diagonal pairs).
  farray<double, 3> atomic(x.extent(1), 2, 1);
  atomic.fill(0.0);
  for (int na = 1; na <= 2; ++na)
    for (int ih = 1; ih <= 5; ++ih)
      atomic(uspp::ijtoh(ih, ih, 1), na, 1) = 0.3 + 0.2 * uspp::indv(ih, 1);
  farray<double, 3> sym = atomic;
  ps::paw_symmetrize(sym);
  expect_same(sym.data(), atomic.data(), sym.size(), 1e-13);
}
