// Symmetrization of PAW projection sums, D coefficients and first-order sums: nothing for a
// single operation, projections (twice equals once), invariance of symmetric input, equal values
// on atoms the operations exchange, the packed storage under identity operations, and Cartesian
// field directions on a hexagonal cell.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "groundstate/paw_symmetry.hpp"
#include "structure/cell_base.hpp"
#include "structure/d_matrix.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/paw_test_dataset.hpp"

using namespace sorvane;
using namespace paw_test;
using cplx = std::complex<double>;
namespace ps = paw_symmetry;

namespace {

using vec3 = std::array<double, 3>;

// Lattice vectors (alat), atoms in crystal coordinates; the crystal operations and the rotations
// of the harmonics as the set-up makes them.
void set_crystal(const std::array<vec3, 3>& a, const std::vector<vec3>& frac,
                 std::array<int, 3> nr) {
  auto& at = cell_base::at;
  auto& bg = cell_base::bg;
  for (int i = 1; i <= 3; ++i)
    for (int c = 1; c <= 3; ++c) at(c, i) = a[i - 1][c - 1];
  const double det = at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2));
  for (int i = 1; i <= 3; ++i) {
    const int j = i % 3 + 1, k = j % 3 + 1;
    for (int c = 1; c <= 3; ++c) {
      const int c1 = c % 3 + 1, c2 = c1 % 3 + 1;
      bg(c, i) = (at(c1, j) * at(c2, k) - at(c2, j) * at(c1, k)) / det;
    }
  }
  const int nat = static_cast<int>(frac.size());
  farray<double, 2> tau(3, nat), m_loc(3, nat);
  m_loc.fill(0.0);
  for (int n = 1; n <= nat; ++n)
    for (int c = 1; c <= 3; ++c)
      tau(c, n) = frac[n - 1][0] * at(c, 1) + frac[n - 1][1] * at(c, 2) + frac[n - 1][2] * at(c, 3);
  symm_base::atom_map.allocate(48, nat);
  symm_base::t_rev.fill(0);
  symm_base::set_sym_bl();
  symm_base::find_sym(nat, tau.view(), ions_base::ityp.view(), nr[0], nr[1], nr[2], false,
                      m_loc.view());
  symm_base::s_axis_to_cart();
  symm_base::inverse_s();
  d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
}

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
