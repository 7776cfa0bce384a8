// The set-up of exact exchange: the refusals of radii, tolerance and task layouts with their
// messages; the sphere shells of the default radii against a brute-force count; the orbital
// distribution; clm; the pair list (a pair across a cell boundary, neighbour order, the copies of
// states on more tasks than states, the stops); the product helpers vvprod and getrhol.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "md/exx/exx_module.hpp"
#include "md/exx/exx_pair_list.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
namespace xm = sorvane::exx_module;
namespace xl = sorvane::exx_pair_list;

namespace {

class ExxInit : public ::testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    xm::exx_finalize();
  }
};

// The message of the fatal stop of f ("returned" when it returns), routine checked.
template <class F>
std::string stop_message(F&& f, const char* routine = "exx_module") {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.code, 1);
    return e.info.message;
  }
  return "returned";
}

const std::string E = "EXX calculation error :  ";

TEST_F(ExxInit, RadiiAndToleranceRefusals) {
  struct row {
    xm::exx_parameters p;
    std::string message;
  };
  auto with = [](double ps_self, double ps_pair, double me_self, double me_pair, double eps) {
    xm::exx_parameters p;
    p.exx_ps_rcut_self = ps_self;
    p.exx_ps_rcut_pair = ps_pair;
    p.exx_me_rcut_self = me_self;
    p.exx_me_rcut_pair = me_pair;
    p.exx_poisson_eps = eps;
    return p;
  };
  const row rows[] = {
      {with(5, 6, 10, 7, 1e-6),
       E + " The exx_ps_rcut_pair should be set smaller than or equal to the exx_ps_rcut_self"},
      {with(6, 5, 10, 5, 1e-6),
       E + " The exx_ps_rcut_pair should be set smaller than the exx_me_rcut_pair"},
      {with(6, 5, 5, 4, 1e-6),
       E + " The exx_ps_rcut_pair should be set smaller than the exx_me_rcut_pair"},
      {with(6, 5, 10, 11, 1e-6),
       E + " The exx_me_rcut_pair should be set smaller than or equal to the exx_me_rcut_self"},
      {with(6, 5, 6, 6, 1e-6),
       E + " The exx_ps_rcut_self should be set smaller than the exx_me_rcut_self"},
      {with(6, 5, 10, 7, 0.0),
       E + " The exx_poisson_eps should be set larger than 0 and smaller than 1"},
      {with(6, 5, 10, 7, -1e-6),
       E + " The exx_poisson_eps should be set larger than 0 and smaller than 1"},
      {with(6, 5, 10, 7, 1.0),
       E + " The exx_poisson_eps should be set larger than 0 and smaller than 1"},
      {with(6, 5, 10, 7, 1e-6), "returned"},
      {with(6, 6, 10, 7, 1e-6), "returned"},   // equal Poisson radii are accepted
      {with(6, -1, 10, 7, 1e-6), "returned"},  // a pair sphere with no interior point
  };
  for (const auto& r : rows) EXPECT_EQ(stop_message([&] { xm::check_radii(r.p); }), r.message);
}

TEST_F(ExxInit, LayoutRefusals) {
  auto lay = [](int nbsp, int nproc, int nr3, int ntg, int nnr, int la_n, int ndiag, bool nscf) {
    xm::exx_layout l;
    l.nbsp = nbsp;
    l.nproc = nproc;
    l.nr3 = nr3;
    l.ntg = ntg;
    l.nnr_smooth = nnr;
    l.la_n = la_n;
    l.ndiag = ndiag;
    l.nscf = nscf;
    return l;
  };
  std::string ndiag_text =
      "   EXX calculation error : use -ndiag N option in the execution of swirl.x.  Set N to any "
      "perfect square number which is equal to or less than the number of electronic states  "
      "***** Use -ndiag       4";
  ndiag_text.resize(300, ' ');
  const std::pair<xm::exx_layout, std::string> rows[] = {
      {lay(2, 3, 8, 1, 100, 2, 1, false),
       E + " number of MPI tasks has to be integer multiple of number of electronic states "},
      {lay(3, 6, 8, 1, 100, 3, 1, false),
       E + "for systems with few electronic states (less than nr3x) the number of MPI tasks has "
           "to be less or equal to the number of electronic states "},
      {lay(3, 6, 4, 1, 100, 3, 1, false),
       E + " for odd number of electronic states the number of MPI tasks has to be less or equal "
           "to the number of electronic states "},
      {lay(8, 16, 16, 2, 100, 5, 0, false), ndiag_text},
      {lay(8, 4, 16, 2, 100, 8, 1, false),
       E + " use taskgroup (-ntg) = 1 when number of MPI tasks is less or equal to the number of "
           "electronic states"},
      {lay(8, 16, 8, 3, 100, 8, 1, false),
       E + "(nr1x * nr2x) is not integer multiple of the number of task groups. Change task "
           "groups such that  (nr1x * nr2x) becomes integer multiple of the number of task "
           "groups. Otherwise restrict number of MPI tasks  up to the number of electronic "
           "states."},
      {lay(8, 16, 8, 1, 101, 8, 1, false),
       E + "(nr1x * nr2x) is an odd number. The calculation will work when the number of MPI "
           "tasks is smaller than or equal to the electronic bands. Otherwise, change ecutwfc to "
           "make (nr1x * nr2x) an even number."},
      {lay(6, 12, 8, 2, 100, 6, 1, false),
       E + "number of electronic states is not integer multiple of two times the number of task "
           "groups.  Either change the number of taskgroups or restrict number of MPI tasks up "
           "to the number of electronic states."},
      {lay(8, 16, 8, 1, 100, 8, 1, false),
       E + "One needs number of task groups =  2^n where n is a positive integer when number of "
           "MPI tasks is greater than  the number of electronic states. See above for Possible "
           "Solutions"},
      {lay(12, 24, 8, 6, 120, 12, 1, false),
       E + "One needs number of task groups =  2^n where n is a positive integer when number of "
           "MPI tasks is greater than  the number of electronic states."},
      {lay(8, 16, 12, 2, 100, 8, 1, false),
       E + "(nr3x * number of taskgroups) is greater than the number of MPI tasks. Change the "
           "number of MPI tasks or the number  of taskgroups or both. To estimate ntg, find the "
           "value of nr3x in the output and compute (MPI task/nr3x) and take  the integer "
           "value."},
      {lay(8, 8, 16, 1, 100, 8, 0, true),
       "Non self-consistent EXX calculation is possibly not working"},
      {lay(8, 8, 16, 1, 100, 8, 0, false), "returned"},
      {lay(10, 4, 16, 1, 100, 10, 0, false), "returned"},
      {lay(8, 16, 8, 2, 100, 8, 1, false), "returned"},
  };
  for (const auto& [l, message] : rows) {
    SCOPED_TRACE("nbsp " + std::to_string(l.nbsp) + " nproc " + std::to_string(l.nproc));
    EXPECT_EQ(stop_message([&] { xm::check_layout(l); }), message);
  }
}

TEST_F(ExxInit, DefaultShellsAgainstBruteForce) {
  xm::params = {};
  xm::exx_cell = {{{24, 0, 0}, {0, 24, 0}, {0, 0, 24}}};
  xm::exx_nr1 = xm::exx_nr2 = xm::exx_nr3 = 50;  // h = 0.48: no point on a radius
  const auto& p = xm::params;
  xm::getnpinsp(p.exx_ps_rcut_self, p.exx_me_rcut_self, xm::np_ps_self, xm::np_me_self);
  xm::getnpinsp(p.exx_ps_rcut_pair, p.exx_me_rcut_pair, xm::np_ps_pair, xm::np_me_pair);
  xm::exx_setup();
  // Brute force: distances of the grid points from the cell centre point (25, 25, 25).
  int count[4] = {0, 0, 0, 0};
  const double radii[] = {5.0, 6.0, 7.0, 10.0};
  for (int k = 1; k <= 50; ++k)
    for (int j = 1; j <= 50; ++j)
      for (int i = 1; i <= 50; ++i) {
        const double d =
            0.48 *
            std::sqrt(double((i - 25) * (i - 25) + (j - 25) * (j - 25) + (k - 25) * (k - 25)));
        int shell = -1;
        for (int s = 3; s >= 0; --s)
          if (d <= radii[s]) shell = s;
        const int q = xm::sp_of_grid(i, j, k);
        if (shell < 0) {
          ASSERT_EQ(q, 0);
          continue;
        }
        ++count[shell];
        const int lo = shell == 0 ? 0
                                  : (shell == 1 ? xm::np_ps_pair
                                                : (shell == 2 ? xm::np_ps_self : xm::np_me_pair));
        const int hi = shell == 0 ? xm::np_ps_pair
                                  : (shell == 1 ? xm::np_ps_self
                                                : (shell == 2 ? xm::np_me_pair : xm::np_me_self));
        ASSERT_GT(q, lo);
        ASSERT_LE(q, hi);
        ASSERT_EQ(xm::sp_ijk(1, q), i);
        ASSERT_NEAR(xm::sp_x(q), 0.48 * (i - 25), 1e-12);
        ASSERT_EQ(xm::grid_of_ijk(i, j, k), i + (j - 1) * 50 + (k - 1) * 50 * 50);
      }
  EXPECT_EQ(count[0], xm::np_ps_pair);
  EXPECT_EQ(count[0] + count[1], xm::np_ps_self);
  EXPECT_EQ(count[0] + count[1] + count[2], xm::np_me_pair);
  EXPECT_EQ(count[0] + count[1] + count[2] + count[3], xm::np_me_self);
  EXPECT_GT(count[1], 0);
  // A second set-up without finalize stops.
  EXPECT_NE(stop_message([] { xm::exx_setup(); }), "returned");
}

// The stencil of a Poisson sphere must stay within its expansion sphere and inside the cell.
TEST_F(ExxInit, StencilMarginAndCellSize) {
  auto attempt = [](double cell, int nr, double ps_self, double me_self, double ps_pair,
                    double me_pair) {
    xm::exx_finalize();
    xm::params = {};
    xm::params.exx_ps_rcut_self = ps_self;
    xm::params.exx_me_rcut_self = me_self;
    xm::params.exx_ps_rcut_pair = ps_pair;
    xm::params.exx_me_rcut_pair = me_pair;
    xm::exx_cell = {{{cell, 0, 0}, {0, cell, 0}, {0, 0, cell}}};
    xm::exx_nr1 = xm::exx_nr2 = xm::exx_nr3 = nr;
    xm::getnpinsp(ps_self, me_self, xm::np_ps_self, xm::np_me_self);
    xm::getnpinsp(ps_pair, me_pair, xm::np_ps_pair, xm::np_me_pair);
    return stop_message([] { xm::exx_setup(); });
  };
  EXPECT_EQ(attempt(24, 48, 6, 10, 5, 7), "returned");
  // h = 0.5: the stencil of the points near radius 6 reaches 6 + 3 h = 7.5 > 7.
  EXPECT_EQ(attempt(24, 48, 6, 7, 5, 7),
            "EXX calculation error :   the stencil of the self Poisson sphere reaches beyond its "
            "multipole-expansion sphere: increase the expansion radius or the grid");
  // 2 (6 + 1.5) = 15 > 14.
  EXPECT_EQ(attempt(14, 28, 6, 10, 5, 7),
            "EXX calculation error :   the cell is too small for the self Poisson sphere: each "
            "width of the cell has to be at least 2 (exx_ps_rcut_self + 3 grid steps)");
}

TEST_F(ExxInit, OrbitalDistribution) {
  const std::vector<int> planes = {4, 4, 4, 4};
  xm::distribute_orbitals(10, 6, 5, planes);
  EXPECT_EQ(xm::my_nbsp, (std::vector<int>{3, 3, 2, 2}));
  EXPECT_EQ(xm::max_my_nbsp, 3);
  EXPECT_EQ(xm::nproc_per_state, 1);
  EXPECT_EQ(xm::rk_of_obtl[7 - 1], 2);
  EXPECT_EQ(xm::lindex_of_obtl[7 - 1], 1);
  EXPECT_EQ(xm::index_my_nbsp(3, 3), 11);
  EXPECT_EQ(xm::index_my_nbsp(1, 3), 7);
  EXPECT_EQ(xm::my_nxyz[2], 4 * 6 * 5);
  int total = 0;
  for (int v : xm::my_nbsp) total += v;
  EXPECT_EQ(total, 10);
  for (int s = 1; s <= 10; ++s) {
    const int p = xm::rk_of_obtl[s - 1] + 1;
    ASSERT_EQ(xm::index_my_nbsp(xm::lindex_of_obtl[s - 1], p), s);
  }
  // One state per task, and copies of states on more tasks.
  xm::distribute_orbitals(4, 6, 5, planes);
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(xm::rk_of_obtl[s - 1], s - 1);
  const std::vector<int> eight(8, 2);
  xm::distribute_orbitals(4, 6, 5, eight);
  EXPECT_EQ(xm::nproc_per_state, 2);
  EXPECT_EQ(xm::max_my_nbsp, 1);
  EXPECT_EQ(xm::index_my_nbsp(1, 6), 6);
  EXPECT_EQ(xm::rk_of_obtl[3], 3);
}

TEST_F(ExxInit, MultipoleNormalisation) {
  farray<double, 2> c;
  xm::setclm(6, c);
  EXPECT_EQ(c(0, 0), 1.0);
  EXPECT_EQ(c(1, 1), 0.5);
  EXPECT_DOUBLE_EQ(c(2, 1), 1.0 / 6);
  EXPECT_DOUBLE_EQ(c(2, 2), 1.0 / 24);
  EXPECT_DOUBLE_EQ(c(6, 6), 1.0 / 479001600.0);
  for (int l = 0; l <= 6; ++l) EXPECT_EQ(c(l, 0), 1.0);
}

xl::pair_input cubic_input(double length, int nbsp, int nproc = 1) {
  xl::pair_input in;
  in.nbsp = nbsp;
  in.nproc = nproc;
  in.h = {{{length, 0, 0}, {0, length, 0}, {0, 0, length}}};
  in.ainv = {{{1 / length, 0, 0}, {0, 1 / length, 0}, {0, 0, 1 / length}}};
  return in;
}

TEST_F(ExxInit, PairAcrossCellBoundary) {
  auto in = cubic_input(20.0, 2);
  const std::vector<xl::vec3> wc = {{0.5, 10, 10}, {19.0, 10, 10}};
  EXPECT_NEAR(xl::get_pair_dist(wc[0], wc[1], in.h, in.ainv), 1.5, 1e-12);
  const auto mid = xl::getmiddlewc(wc[0], wc[1], in.h, in.ainv);
  EXPECT_NEAR(mid[0], -0.25, 1e-12);  // between them, across the face x = 0
  const auto t = xl::exx_index_pair(in, wc);
  EXPECT_EQ(t.nj_max, 1);
  EXPECT_EQ(t.overlap(1, 1), 2);
  EXPECT_EQ(t.overlap(1, 2), 0);
  // The shift of the sphere onto a point: the nearest grid point, halves away from zero (a
  // 16-bohr cell of 32 points, where -0.25 bohr is exactly half a step).
  const auto c16 = cubic_input(16.0, 2);
  const auto s = xl::getsftv(32, 32, 32, c16.ainv, {-0.25, 8.0, 0.25});
  EXPECT_EQ(s[0], 17);  // 32 (-0.25 / 16) = -0.5 goes to -1
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 15);
}

// State 1 owns the pairs with all three others (its neighbours are taken in the order 4, 3, 2
// while 2 and 3 take their other pairs first); on 8 tasks it keeps 2 and gives 1 to its copy.
TEST_F(ExxInit, NeighbourOrderAndCopies) {
  auto in = cubic_input(40.0, 4, 8);
  in.exx_dis_cutoff = 3.0;
  const std::vector<xl::vec3> wc = {{9, 10, 10}, {11.2, 11.6, 10}, {11, 9.5, 10}, {10, 10, 10}};
  const auto t = xl::exx_index_pair(in, wc);
  ASSERT_EQ(t.nj.size(), 8u);
  EXPECT_EQ(t.nj, (std::vector<int>{2, 1, 1, 0, 1, 1, 0, 0}));
  EXPECT_EQ(t.overlap(1, 1), 4);
  EXPECT_EQ(t.overlap(2, 1), 3);
  EXPECT_EQ(t.overlap(1, 5), 2);
  EXPECT_EQ(t.overlap(1, 2), 4);
  EXPECT_EQ(t.overlap(1, 6), 3);
  EXPECT_EQ(t.overlap(1, 3), 4);
  EXPECT_EQ(t.nj_max, 2);
  EXPECT_EQ(t.nj_min, 0);
  EXPECT_NEAR(t.nj_avg, 6.0 / 8, 1e-12);
  // On one task the same pairs stay together: state 1 owns three.
  in.nproc = 1;
  const auto one = xl::exx_index_pair(in, wc);
  EXPECT_EQ(one.nj, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(one.overlap(3, 1), 2);
}

TEST_F(ExxInit, EqualDistancesAndSpins) {
  // States 2, 3 and 4 at the same distance from 1: each is appended after the last entry, so
  // state 1 takes 2 first.
  auto in = cubic_input(40.0, 4);
  in.exx_dis_cutoff = 2.5;
  const std::vector<xl::vec3> wc = {{10, 10, 10}, {12, 10, 10}, {10, 12, 10}, {10, 10, 12}};
  const auto t = xl::exx_index_pair(in, wc);
  EXPECT_EQ(t.overlap(1, 1), 2);
  EXPECT_EQ(t.nj, (std::vector<int>{1, 0, 1, 1}));
  // 2 at 2 bohr, 3 at 3 bohr, then 4 at 2 bohr: 4 goes before the earlier 2, since 3 is last.
  const std::vector<xl::vec3> wd = {{10, 10, 10}, {12, 10, 10}, {10, 13, 10}, {10, 10, 12}};
  in.exx_dis_cutoff = 3.5;
  const auto u = xl::exx_index_pair(in, wd);
  EXPECT_EQ(u.overlap(1, 1), 4);
  // Two spins: no pair across the blocks {1, 2} and {3, 4}.
  in.nspin = 2;
  in.first_down = 3;
  in.exx_dis_cutoff = 3.0;
  const auto s = xl::exx_index_pair(in, wc);
  EXPECT_EQ(s.nj, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(s.overlap(1, 1), 2);
  EXPECT_EQ(s.overlap(1, 3), 4);
}

TEST_F(ExxInit, PairListStops) {
  auto in = cubic_input(40.0, 3);
  in.exx_dis_cutoff = 5.0;
  in.exx_neigh = 1;
  const std::vector<xl::vec3> wc = {{10, 10, 10}, {12, 10, 10}, {14, 10, 10}};
  std::string text =
      "   EXX calculation error : maximum non-unique pairs found     2increase the value of "
      "exx_neigh at least to     2";
  text.resize(300, ' ');
  EXPECT_EQ(stop_message([&] { xl::exx_index_pair(in, wc); }, "exx_pair"), text);
  // exx_neigh = 2: one pass; state 2 has two partners, 1 takes 2, 2 takes 3, 3 has nothing left:
  // every pair is owned.
  in.exx_neigh = 2;
  in.exx_dis_cutoff = 2.5;
  const auto t = xl::exx_index_pair(in, wc);
  EXPECT_EQ(t.nj_max, 1);
  auto star = cubic_input(40.0, 3);
  star.exx_neigh = 2;
  star.exx_dis_cutoff = 5.0;
  const std::vector<xl::vec3> tri = {{10, 10, 10}, {12, 10, 10}, {11, 11.7, 10}};
  // Three pairs within the cut-off, one pass: one pair is left without an owner and is simply
  // not computed.
  const auto u = xl::exx_index_pair(star, tri);
  EXPECT_EQ(u.nj[0] + u.nj[1] + u.nj[2], 2);
}

// exx_neigh = 1: no pair rows, so every state keeps its self term only; one neighbour within
// the cut-off is allowed (two stop the run, above).
TEST_F(ExxInit, OneNeighbourKeepsSelfTerms) {
  auto in = cubic_input(40.0, 3);
  in.exx_neigh = 1;
  in.exx_dis_cutoff = 3.0;
  const std::vector<xl::vec3> wc = {{10, 10, 10}, {12, 10, 10}, {30, 30, 30}};
  const auto t = xl::exx_index_pair(in, wc);
  EXPECT_EQ(t.nj, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(t.nj_max, 0);
  EXPECT_EQ(t.nj_min, 0);
  EXPECT_EQ(t.nj_avg, 0.0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(t.overlap(1, i), 0) << i;
}

// vvprod and getrhol, which nothing calls: a dot product of known value, the product density
// scaled by f with its leading part, and the stops on short arrays.
TEST_F(ExxInit, ProductHelpers) {
  const int n = 7;
  std::vector<double> a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = i + 1;
    b[i] = i % 2 ? -1.0 : 2.0;
  }
  // 2 (1 + 3 + 5 + 7) - (2 + 4 + 6) = 20.
  EXPECT_EQ(xl::vvprod(n, a, b), 20.0);
  EXPECT_EQ(xl::vvprod(0, a, b), 0.0);
  std::vector<double> rho(n, -9.0), rho_m(3, -9.0);
  xl::getrhol(n, 3, a, b, rho, rho_m, 0.5);
  for (int i = 0; i < n; ++i) EXPECT_EQ(rho[i], 0.5 * a[i] * b[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rho_m[i], rho[i]) << i;
  EXPECT_NE(stop_message([&] { xl::vvprod(n + 1, a, b); }, "vvprod"), "returned");
  EXPECT_NE(stop_message([&] { xl::getrhol(n, 4, a, b, rho, rho_m, 1.0); }, "getrhol"), "returned");
  EXPECT_NE(stop_message([&] { xl::getrhol(n + 1, 2, a, b, rho, rho_m, 1.0); }, "getrhol"),
            "returned");
}

}  // namespace
