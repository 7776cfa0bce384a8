// Symmetrization of PAW first-order projection sums: projections (twice equals once) by the small
// group of q, by the operation that sends q to -q and over the field directions, the packed
// storage under identity operations, and Cartesian field directions on a hexagonal cell.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

#include "response/paw_dsymmetry.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/paw_test_inputs.hpp"

using namespace sorvane;
using namespace paw_test;
using cplx = std::complex<double>;
namespace ps = paw_symmetry;

namespace {

class PawSymmetry : public testing::Test {
 protected:
  void TearDown() override {
    symm_base::nsym = 1;
    symm_base::atom_map.deallocate();
    clear_run();
  }
};

}  // namespace

TEST_F(PawSymmetry, ResponseSymmetrizations) {
  set_run(2, "PZ", 1);
  set_crystal({{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}}, {{0, 0, 0}, {0.25, 0.25, 0.25}},
              {24, 24, 24});
  const int nsym = symm_base::nsym, npair = static_cast<int>(paw_variables::ddd_paw.extent(1));
  farray<cplx, 4> db(npair, 2, 1, 3);
  int k = 0;
  for (cplx& z : db) z = cplx(std::sin(0.3 * ++k), std::cos(0.7 * k));
  farray<double, 3> rtau(3, 48, 2);
  rtau.fill(0.0);
  const std::array<double, 3> q{0, 0, 0};
  farray<cplx, 4> patterns(1, 1, 48, 1);
  patterns.fill(cplx(1.0));
  farray<cplx, 3> patterns_mq(1, 1, 1);
  patterns_mq.fill(cplx(1.0));

  const auto twice_is_once = [&](auto&& op) {
    farray<cplx, 4> once = db;
    op(once);
    farray<cplx, 4> twice = once;
    op(twice);
    for (std::size_t n = 0; n < once.size(); ++n)
      ASSERT_LT(std::abs(once.data()[n] - twice.data()[n]), 1e-12) << n;
  };
  twice_is_once([&](farray<cplx, 4>& a) {
    ps::paw_dusymmetrize(a.view(), 1, 1, 1, nsym, rtau.view(), q, patterns.view());
  });
  twice_is_once([&](farray<cplx, 4>& a) {
    ps::paw_dumqsymmetrize(a.view(), 1, 1, 1, 1, rtau.view(), q, patterns_mq.view());
  });
  twice_is_once([&](farray<cplx, 4>& a) { ps::paw_desymmetrize(a.view()); });

  // Identity rotations, patterns and phases over two operations reproduce every packed entry.
  for (int o = 1; o <= 2; ++o) {
    for (int na = 1; na <= 2; ++na) symm_base::atom_map(o, na) = na;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) symm_base::d1(i, j, o) = i == j ? 1.0 : 0.0;
  }
  farray<cplx, 4> ident(3, 3, 48, 1);
  ident.fill(cplx(0.0));
  for (int o = 1; o <= 2; ++o)
    for (int p = 1; p <= 3; ++p) ident(p, p, o, 1) = 1.0;
  farray<cplx, 4> same = db;
  ps::paw_dusymmetrize(same.view(), 3, 1, 3, 2, rtau.view(), q, ident.view());
  for (int na = 1; na <= 2; ++na)
    for (int p = 1; p <= 15; ++p)
      for (int d = 1; d <= 3; ++d) EXPECT_LT(std::abs(same(p, na, 1, d) - db(p, na, 1, d)), 1e-14);
}

// A hexagonal crystal: the response of the p projections to a field along d, e_m . e_d with e_m
// the direction of harmonic m (z, -x, -y), is invariant and comes back unchanged.
TEST_F(PawSymmetry, FieldDirectionsAreCartesianOnAHexagonalCell) {
  set_run(1, "PZ", 1);
  const double s3 = std::sqrt(3.0);
  set_crystal({{{1, 0, 0}, {-0.5, s3 / 2, 0}, {0, 0, 1.6}}}, {{0, 0, 0}}, {24, 24, 36});
  ASSERT_EQ(symm_base::nsym, 24);
  const int npair = static_cast<int>(paw_variables::ddd_paw.extent(1));
  farray<cplx, 4> db(npair, 1, 1, 3);
  db.fill(cplx(0.0));
  const double e[3][3] = {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}};
  for (int m = 1; m <= 3; ++m)
    for (int d = 1; d <= 3; ++d) {
      db(uspp::ijtoh(1, 2 + m, 1), 1, 1, d) = e[m - 1][d - 1];
      db(uspp::ijtoh(2, 2 + m, 1), 1, 1, d) = 0.5 * e[m - 1][d - 1];
    }
  farray<cplx, 4> out = db;
  ps::paw_desymmetrize(out.view());
  for (std::size_t n = 0; n < out.size(); ++n)
    EXPECT_LT(std::abs(out.data()[n] - db.data()[n]), 1e-12) << n;
}
