// The pieces of the band symmetry classification that need no wavefunctions: the grid map of an
// operation, the small group of k on the simple cubic lattice (the 48 signed permutations), the
// group it forms, and operations carried to Cartesian axes on the fcc lattice.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "postproc/bands/band_symmetry.hpp"
#include "structure/cell_base.hpp"
#include "structure/group_info.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/point_group.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The 48 signed permutation matrices, the identity first.
int cubic_ops(farray<int, 3>& s) {
  const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  int n = 0;
  for (const auto& p : perms)
    for (int sign = 0; sign < 8; ++sign) {
      ++n;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) s(i, j, n) = 0;
      for (int i = 0; i < 3; ++i) s(i + 1, p[i] + 1, n) = (sign >> i & 1) ? -1 : 1;
    }
  return n;
}

farray<double, 2> unit() {
  farray<double, 2> a(3, 3);
  a.fill(0.0);
  for (int i = 1; i <= 3; ++i) a(i, i) = 1.0;
  return a;
}

struct small_group_result {
  farray<int, 3> s{3, 3, 48};
  farray<int, 2> ft{3, 48}, gk{3, 48};
  farray<int, 1> t_rev{48};
  std::array<std::string, 48> names;
  int n = 0;
};

small_group_result small_group_of(std::array<double, 3> xk, const farray<int, 1>& t_rev,
                                  const farray<int, 2>& ft) {
  farray<int, 3> s(3, 3, 48);
  const int nsym = cubic_ops(s);
  std::vector<std::string> names(48);
  for (int i = 0; i < 48; ++i) names[i] = "op " + std::to_string(i + 1);
  const auto at = unit();
  small_group_result r;
  smallgk(xk, at.view(), at.view(), s.view(), ft.view(), t_rev.view(), names, nsym, r.s.view(),
          r.ft.view(), r.gk.view(), r.t_rev.view(), r.names, r.n);
  return r;
}
}  // namespace

TEST(BandSymmetry, GridMapOfIdentityTranslationAndFourFoldAxis) {
  const int n = 8;
  farray<int, 2> e(3, 3), c4(3, 3);
  e.fill(0), c4.fill(0);
  for (int i = 1; i <= 3; ++i) e(i, i) = 1;
  c4(1, 2) = 1, c4(2, 1) = -1, c4(3, 3) = 1;
  const std::array<int, 3> none = {0, 0, 0}, shift = {1, 0, 0};
  std::set<int> images;
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        int ri, rj, rk;
        ruotaijk(e.view(), none, i, j, k, n, n, n, ri, rj, rk);
        EXPECT_TRUE(ri == i && rj == j && rk == k);
        ruotaijk(e.view(), shift, i, j, k, n, n, n, ri, rj, rk);
        EXPECT_EQ(ri, i == 1 ? n : i - 1);
        // Four applications of the four-fold axis bring every point back; its map is one-to-one.
        int a = i, b = j, c = k;
        for (int t = 0; t < 4; ++t) {
          ruotaijk(c4.view(), none, a, b, c, n, n, n, ri, rj, rk);
          if (t == 0) images.insert(ri + n * (rj + n * rk));
          a = ri, b = rj, c = rk;
        }
        EXPECT_TRUE(a == i && b == j && c == k);
      }
  EXPECT_EQ(images.size(), static_cast<std::size_t>(n * n * n));
}

TEST(BandSymmetry, SmallGroupsOfTheSimpleCubicZone) {
  farray<int, 1> t_rev(48);
  t_rev.fill(0);
  farray<int, 2> ft(3, 48);
  ft.fill(0);
  struct point {
    std::array<double, 3> k;
    int order;
    bool zero_g;
  };
  // Gamma O_h, Delta C_4v, X D_4h, R O_h (on the zone border), a general point C_1.
  for (const point& p : std::vector<point>{{{0, 0, 0}, 48, true},
                                           {{0, 0.2, 0}, 8, true},
                                           {{0, 0.5, 0}, 16, false},
                                           {{0.5, 0.5, 0.5}, 48, false},
                                           {{0.1, 0.2, 0.3}, 1, true}}) {
    const auto r = small_group_of(p.k, t_rev, ft);
    EXPECT_EQ(r.n, p.order) << p.k[0] << " " << p.k[1] << " " << p.k[2];
    bool zero = true;
    for (int o = 1; o <= r.n; ++o) {
      // S k = k + G with the G returned.
      for (int i = 1; i <= 3; ++i) {
        double rk = 0.0;
        for (int j = 1; j <= 3; ++j) rk += r.s(i, j, o) * p.k[j - 1];
        EXPECT_NEAR(rk - p.k[i - 1], r.gk(i, o), 1e-12);
        zero = zero && r.gk(i, o) == 0;
      }
    }
    EXPECT_EQ(zero, p.zero_g);
    EXPECT_EQ(r.names[0], "op 1");
  }
  // With time reversal, an operation sending k to -k belongs: inversion at a general point.
  const int inversion = 8;  // identity permutation, all signs negative
  t_rev(inversion) = 1;
  const auto r = small_group_of({0.1, 0.2, 0.3}, t_rev, ft);
  ASSERT_EQ(r.n, 2);
  EXPECT_EQ(r.t_rev(2), 1);
  EXPECT_EQ(r.names[1], "op 8");
}

TEST(BandSymmetry, GroupOfXWithTranslationsCannotBeClassified) {
  noncollin_module::noncolin = false;
  cell_base::at = unit();  // the simple cubic cell
  cell_base::bg = unit();
  farray<int, 1> t_rev(48);
  t_rev.fill(0);
  farray<int, 2> ft(3, 48);
  ft.fill(0);
  ft(1, 2) = 4;  // one operation with a fractional translation
  for (const auto& [k, code_name, classify] :
       std::vector<std::tuple<std::array<double, 3>, std::string, bool>>{
           {{0, 0.5, 0}, "D_4h", false}, {{0, 0.2, 0}, "C_4v", true}, {{0, 0, 0}, "O_h", true}}) {
    auto r = small_group_of(k, t_rev, ft);
    farray<double, 3> sr(3, 3, 48);
    farray<std::complex<double>, 3> d_spin(2, 2, 48), d_spin_is(2, 2, 48);
    farray<int, 3> s_is(3, 3, 48);
    farray<int, 2> gk_is(3, 48), ft_is(3, 48);
    std::array<std::string, 48> names_is;
    int n_is = 0;
    bool symmorphic = true, can_classify = true;
    find_info_group(r.n, r.s.view(), r.t_rev.view(), r.ft.view(), sr.view(), d_spin.view(),
                    r.gk.view(), r.names, s_is.view(), d_spin_is.view(), gk_is.view(), ft_is.view(),
                    names_is, n_is, symmorphic, can_classify);
    EXPECT_EQ(group_name(point_group_info::code_group).substr(0, code_name.size()), code_name);
    bool translated = false;
    for (int o = 1; o <= r.n; ++o) translated = translated || r.ft(1, o) != 0;
    EXPECT_EQ(symmorphic, !translated);
    EXPECT_EQ(can_classify, classify);
    // Every operation sits in exactly one class.
    int members = 0;
    for (int c = 1; c <= point_group_info::n_classes; ++c)
      members += point_group_info::class_size(c);
    EXPECT_EQ(members, r.n);
  }
}

TEST(BandSymmetry, CartesianRotationOnTheFccLattice) {
  farray<double, 2> at(3, 3), bg(3, 3);
  const double a[3][3] = {{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}};
  const double b[3][3] = {{-1, -1, 1}, {1, 1, 1}, {-1, 1, -1}};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) at(c + 1, i + 1) = a[i][c], bg(c + 1, i + 1) = b[i][c];
  // The four-fold axis along z in crystal axes: s = at^T R^T bg.
  const double rz[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  farray<int, 2> s(3, 3);
  for (int l = 1; l <= 3; ++l)
    for (int k = 1; k <= 3; ++k) {
      double v = 0.0;
      for (int p = 1; p <= 3; ++p)
        for (int q = 1; q <= 3; ++q) v += at(p, l) * rz[q - 1][p - 1] * bg(q, k);
      s(l, k) = static_cast<int>(std::lround(v));
      EXPECT_NEAR(v, s(l, k), 1e-12);
    }
  farray<double, 2> sr(3, 3);
  s_axis_to_cart(s.view(), sr.view(), at.view(), bg.view());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(sr(i, j), rz[i - 1][j - 1], 1e-12) << i << j;
}

// Characters of known representations of O_h (built from the group's own classes and the table
// rows) decompose into those representations; a reducible set into its parts; characters that
// are not those of any sum of representations mark the set with 0.
TEST(BandSymmetry, DecompositionOfCharactersOfOh) {
  namespace pg = point_group_info;
  noncollin_module::noncolin = false;
  cell_base::at = unit();
  cell_base::bg = unit();
  farray<int, 1> t_rev(48);
  t_rev.fill(0);
  farray<int, 2> ft(3, 48);
  ft.fill(0);
  auto r = small_group_of({0, 0, 0}, t_rev, ft);
  farray<double, 3> sr(3, 3, 48);
  farray<std::complex<double>, 3> d_spin(2, 2, 48), d_spin_is(2, 2, 48);
  farray<int, 3> s_is(3, 3, 48);
  farray<int, 2> gk_is(3, 48), ft_is(3, 48);
  std::array<std::string, 48> names_is;
  int n_is = 0;
  bool symmorphic = true, can_classify = true;
  find_info_group(r.n, r.s.view(), r.t_rev.view(), r.ft.view(), sr.view(), d_spin.view(),
                  r.gk.view(), r.names, s_is.view(), d_spin_is.view(), gk_is.view(), ft_is.view(),
                  names_is, n_is, symmorphic, can_classify);
  ASSERT_EQ(pg::n_classes, 10);
  auto row = [&](const std::string& label) {
    for (int i = 1; i <= pg::n_classes; ++i)
      if (pg::rep_names(i).substr(0, label.size()) == label) return i;
    ADD_FAILURE() << "no representation " << label;
    return 1;
  };
  const int a1g = row("A_1g"), eg = row("E_g"), t2g = row("T_2g"), t1u = row("T_1u");
  // Sets: band 1 A_1g; bands 2-4 T_2g; bands 5-7 A_1g + E_g; band 8 half of A_1g (not valid);
  // bands 9-11 T_1u.
  const int nbnd = 11, ngroup = 5;
  farray<int, 1> istart(nbnd + 1);
  const int starts[] = {1, 2, 5, 8, 9, 12};
  for (int g = 1; g <= ngroup + 1; ++g) istart(g) = starts[g - 1];
  farray<std::complex<double>, 2> trace(48, nbnd), times(nbnd, 24);
  trace.fill(0.0);
  for (int c = 1; c <= pg::n_classes; ++c) {
    auto chi = [&](int i) { return pg::characters(i, pg::class_column(c)); };
    trace(c, 1) = chi(a1g);
    trace(c, 2) = chi(t2g);
    trace(c, 3) = chi(a1g) + chi(eg);
    trace(c, 4) = 0.5 * chi(a1g);
    trace(c, 5) = chi(t1u);
  }
  farray<int, 1> rap(nbnd);
  rap.fill(-1);
  decompose_characters(trace.view(), nbnd, ngroup, istart.view(), r.n, 1e-4, rap.view(),
                       times.view());
  const std::vector<int> want = {a1g, t2g, t2g, t2g, a1g, eg, eg, 0, t1u, t1u, t1u};
  for (int n = 1; n <= nbnd; ++n) EXPECT_EQ(rap(n), want[n - 1]) << "band " << n;
  EXPECT_NEAR(times(3, eg).real(), 1.0, 1e-12);
  EXPECT_NEAR(times(4, a1g).real(), 0.5, 1e-12);
}
