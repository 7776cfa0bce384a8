// The k-point list of the band calculation at k and k+q (setup_nscf) for diamond silicon: the
// (k, k+q) pairs, the weights, the small group of q and the symmetry-reduced k set against an
// independent enumeration of the orbits of the full grid under that group; q = 0, explicit
// lists, the full grid, spin doubling, pools of pairs and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/lattice_vectors.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_symm_base.hpp"
#include "response/setup_nscf.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using vec3 = std::array<double, 3>;
namespace kps = kpoint_set;

// Diamond silicon (fcc, alat units) with its 48 operations, one species with s and p atomic
// wavefunctions, 8 electrons in 8 bands, unpolarized, a grid n^3 with offset `shift`.
class SetupNscf : public testing::Test {
 protected:
  void SetUp() override {
    const std::array<vec3, 3> a{{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};
    cell_base::alat = 10.2;
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 3; ++i) cell_base::at(i + 1, v + 1) = a[v][i];
    vec3 b1, b2, b3;
    recips(a[0], a[1], a[2], b1, b2, b3);
    for (int i = 0; i < 3; ++i) {
      cell_base::bg(i + 1, 1) = b1[i];
      cell_base::bg(i + 1, 2) = b2[i];
      cell_base::bg(i + 1, 3) = b3[i];
    }
    ions_base::nat = 2;
    ions_base::nsp = 1;
    ions_base::tau.allocate(3, 2);
    ions_base::ityp.allocate(2);
    ions_base::ityp.fill(1);
    for (int i = 1; i <= 3; ++i) ions_base::tau(i, 1) = 0.0, ions_base::tau(i, 2) = 0.25;
    symm_base::accept_tol = 1.0e-5;
    symm_base::t_rev.fill(0);
    symm_base::set_sym_bl();
    farray<double, 2> m_loc(3, 2);
    symm_base::find_sym(2, ions_base::tau.view(), ions_base::ityp.view(), 24, 24, 24, false,
                        m_loc.view());
    symm_base::inverse_s();
    symm_base::s_axis_to_cart();
    ASSERT_EQ(symm_base::nsym, 48);

    pseudo_types::pseudo_upf u;
    u.number_of_wfc = 2;
    u.lchi.allocate(2);
    u.oc.allocate(2);
    u.lchi(1) = 0, u.lchi(2) = 1;
    u.oc(1) = 2.0, u.oc(2) = 2.0;
    uspp_param::upf.allocate(1);
    uspp_param::upf(1) = u;

    kps::nelec = 8.0;
    band_set::nbnd = 8;
    band_set::natomwfc = 0;
    noncollin_module::noncolin = noncollin_module::domag = false;
    spin_layout::nspin = 1;
    spin_layout::lsda = false;
    pw_restart::saved_time_reversal = true;
    lr_symm_base::modenum = 0;
    mp_pools::npool = 1, mp_pools::pool_index = 0;
    start_k::start_nks = 0;
    grid(4, 0);
  }
  void TearDown() override {
    ions_base::tau.deallocate();
    ions_base::ityp.deallocate();
    uspp_param::upf.deallocate();
    if (ions_mover::force.allocated()) ions_mover::force.deallocate();
    mp_pools::npool = 1, mp_pools::pool_index = 0, mp_pools::kunit = 1;
    spin_layout::nspin = 1;
    spin_layout::lsda = false;
    noncollin_module::noncolin = false;
    start_k::start_nks = 0;
    lr_symm_base::nsymq = 0;
    lr_symm_base::minus_q = false;
  }

  static void grid(int n, int shift) {
    start_k::nk1 = start_k::nk2 = start_k::nk3 = n;
    start_k::k1 = start_k::k2 = start_k::k3 = shift;
  }

  // Cartesian k of crystal components c (along the reciprocal vectors).
  static vec3 cart(const vec3& c) {
    vec3 k{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) k[i - 1] += cell_base::bg(i, j) * c[j - 1];
    return k;
  }
  // Crystal components a_i . k.
  static vec3 cryst(const vec3& k) {
    vec3 c{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) c[i - 1] += cell_base::at(j, i) * k[j - 1];
    return c;
  }
  static bool same_mod_g(const vec3& k1, const vec3& k2) {
    const vec3 d = cryst({k1[0] - k2[0], k1[1] - k2[1], k1[2] - k2[2]});
    for (double x : d)
      if (std::abs(x - std::round(x)) > 1.0e-6) return false;
    return true;
  }
  static vec3 rotate(int isym, const vec3& k) {
    vec3 r{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) r[i - 1] += symm_base::s_cart(i, j, isym) * k[j - 1];
    return r;
  }
  static vec3 xk_of(int ik) { return {kps::xk(1, ik), kps::xk(2, ik), kps::xk(3, ik)}; }

  struct wpoint {
    vec3 k;
    double w;
  };
  static void add_point(std::vector<wpoint>& pts, const vec3& k, double w) {
    for (auto& p : pts)
      if (same_mod_g(p.k, k)) {
        p.w += w;
        return;
      }
    pts.push_back({k, w});
  }
  // The n^3 grid with offset shift (half a step when 1), weights 1/n^3; with symmetrized, its
  // average over the 48 operations of the crystal (a shifted grid of the fcc lattice is not
  // invariant under all of them, and the ground state stands for the symmetric average).
  static std::vector<wpoint> grid_points(int n, int shift, bool symmetrized = true) {
    std::vector<wpoint> pts;
    const int nops = symmetrized ? 48 : 1;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          const vec3 p =
              cart({(i + 0.5 * shift) / n, (j + 0.5 * shift) / n, (k + 0.5 * shift) / n});
          for (int isym = 1; isym <= nops; ++isym)
            add_point(pts, rotate(isym, p), 1.0 / (n * n * n * nops));
        }
    return pts;
  }
  // The distinct images (mod G) of k under the 48 operations, with equal weights.
  static std::vector<wpoint> star(const vec3& k) {
    std::vector<wpoint> out;
    for (int isym = 1; isym <= 48; ++isym) add_point(out, rotate(isym, k), 1.0 / 48);
    return out;
  }
  struct orbit {
    std::vector<vec3> members;
    double w = 0.0;
  };
  // The orbits of the points pts under the Cartesian operations 1..nops of symm_base (and their
  // negatives when with_minus), with their summed weights, built point by point without the
  // code under test.
  static std::vector<orbit> orbits(const std::vector<wpoint>& pts, int nops, bool with_minus) {
    std::vector<int> orbit_of(pts.size(), -1);
    std::vector<orbit> out;
    for (std::size_t p = 0; p < pts.size(); ++p) {
      if (orbit_of[p] >= 0) continue;
      const int id = static_cast<int>(out.size());
      out.emplace_back();
      for (int isym = 1; isym <= nops; ++isym)
        for (int sign : {1, -1}) {
          if (sign < 0 && !with_minus) continue;
          vec3 r = rotate(isym, pts[p].k);
          for (double& x : r) x *= sign;
          for (std::size_t o = 0; o < pts.size(); ++o)
            if (orbit_of[o] < 0 && same_mod_g(r, pts[o].k)) {
              orbit_of[o] = id;
              out[id].members.push_back(pts[o].k);
              out[id].w += pts[o].w;
            }
        }
    }
    return out;
  }

  // The k points of the list (every stride-th point) lie one in each orbit, each with the
  // orbit's weight times 2 (the spin degeneracy of an unpolarized run).
  static void expect_one_point_per_orbit(const std::vector<orbit>& orb, int stride) {
    ASSERT_EQ(kps::nkstot, stride * static_cast<int>(orb.size()));
    std::vector<bool> seen(orb.size(), false);
    for (int ik = 1; ik <= kps::nkstot; ik += stride) {
      const vec3 k = xk_of(ik);
      int found = -1;
      for (std::size_t o = 0; o < orb.size() && found < 0; ++o)
        for (const vec3& p : orb[o].members)
          if (same_mod_g(p, k)) found = static_cast<int>(o);
      ASSERT_GE(found, 0) << "k point " << ik << " is not one of the points";
      EXPECT_FALSE(seen[found]) << "two k points in one orbit, at " << ik;
      seen[found] = true;
      EXPECT_NEAR(kps::wk(ik), 2.0 * orb[found].w, 1e-12) << ik;
    }
  }
};

TEST_F(SetupNscf, SiliconAtXPairsWeightsAndSmallGroup) {
  const vec3 xq{1.0, 0.0, 0.0};  // X
  for (int shift : {0, 1}) {
    SCOPED_TRACE(shift);
    grid(4, shift);
    capture_unit6 out;
    setup_nscf(false, xq, false);

    // The small group of X in the diamond structure (D4h, 16 operations) comes first; X is
    // equivalent to -X.
    EXPECT_EQ(lr_symm_base::nsymq, 16);
    EXPECT_TRUE(lr_symm_base::minus_q);
    for (int isym = 1; isym <= 48; ++isym)
      EXPECT_EQ(same_mod_g(rotate(isym, xq), xq), isym <= 16) << isym;

    // Pairs (k, k+q), k+q with weight 0; the k weights hold the spin degeneracy.
    ASSERT_EQ(kps::nkstot % 2, 0);
    EXPECT_EQ(kps::nks, kps::nkstot);
    EXPECT_EQ(mp_pools::kunit, 2);
    double wsum = 0.0;
    for (int ik = 1; ik <= kps::nkstot; ik += 2) {
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(kps::xk(i, ik + 1), kps::xk(i, ik) + xq[i - 1], 0);
      EXPECT_EQ(kps::wk(ik + 1), 0.0);
      EXPECT_GT(kps::wk(ik), 0.0);
      wsum += kps::wk(ik);
    }
    EXPECT_NEAR(wsum, 2.0, 1e-12);
    for (int ik = 1; ik <= kps::nkstot; ++ik) EXPECT_EQ(spin_layout::kpoint_spin(ik), 1);

    // One k point per orbit of the full grid under the small group, weighted by its size.
    const auto orb = orbits(grid_points(4, shift), 16, true);
    expect_one_point_per_orbit(orb, 2);
    // More points than the full group needs: X lowers the symmetry.
    EXPECT_GT(orb.size(), orbits(grid_points(4, shift), 48, true).size());
  }
  // The settings of the band calculation.
  EXPECT_DOUBLE_EQ(control_flags::ethr, 1.0e-9 / 8.0);
  EXPECT_EQ(electronic_algorithms::diag_kind, 0);
  EXPECT_EQ(electronic_algorithms::david_ndim, 4);
  EXPECT_EQ(electronic_algorithms::nbnd_basis, 32);
  EXPECT_EQ(electronic_algorithms::cg_maxiter, 20);
  EXPECT_EQ(band_set::natomwfc, 8);
  ASSERT_TRUE(ions_mover::force.allocated());
  EXPECT_EQ(ions_mover::force.extent(1), 3);
  EXPECT_EQ(ions_mover::force.extent(2), 2);
}

TEST_F(SetupNscf, GammaKeepsTheIrreducibleGridUnpaired) {
  capture_unit6 out;
  setup_nscf(false, {0.0, 0.0, 0.0}, false);
  EXPECT_EQ(lr_symm_base::nsymq, 48);
  EXPECT_TRUE(lr_symm_base::minus_q);
  EXPECT_EQ(mp_pools::kunit, 1);
  const auto orb = orbits(grid_points(4, 0), 48, true);
  EXPECT_EQ(orb.size(), 8u);  // the 8 special points of the unshifted 4x4x4 fcc grid
  expect_one_point_per_orbit(orb, 1);
}

TEST_F(SetupNscf, ListsGridsAndTheFullGrid) {
  const vec3 xq{0.5, 0.5, 0.5};  // L
  // An explicit ground-state list of one point is taken and split by the small group of L
  // (D3d, 12 operations): the star of (1/4, 1/4, 0) has 12 members, in two orbits of L.
  const vec3 k0{0.25, 0.25, 0.0};
  start_k::start_nks = 1;
  start_k::start_xk = farray<double, 2>(3, 1);
  start_k::start_wk = farray<double, 1>(1);
  for (int i = 1; i <= 3; ++i) start_k::start_xk(i, 1) = k0[i - 1];
  start_k::start_wk(1) = 1.0;
  {
    capture_unit6 out;
    setup_nscf(false, xq, false);
  }
  EXPECT_EQ(lr_symm_base::nsymq, 12);
  const auto star0 = star(k0);
  ASSERT_EQ(star0.size(), 12u);
  const auto split = orbits(star0, 12, true);
  EXPECT_EQ(split.size(), 2u);
  expect_one_point_per_orbit(split, 2);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(kps::xk(i, 1), k0[i - 1], 1e-14);

  // newgrid: the grid of the input instead of the list.
  {
    capture_unit6 out;
    setup_nscf(true, xq, false);
  }
  expect_one_point_per_orbit(orbits(grid_points(4, 0), 12, true), 2);

  // no_reduction: every grid point, paired, with equal weights.
  {
    capture_unit6 out;
    setup_nscf(true, xq, true);
  }
  ASSERT_EQ(kps::nkstot, 128);
  for (int ik = 1; ik <= 128; ik += 2) {
    EXPECT_NEAR(kps::wk(ik), 2.0 / 64, 1e-14);
    EXPECT_EQ(kps::wk(ik + 1), 0.0);
  }
  expect_one_point_per_orbit(orbits(grid_points(4, 0, false), 1, false), 2);
}

TEST_F(SetupNscf, SpinPolarizedListsAndPoolsOfPairs) {
  const vec3 xq{1.0, 0.0, 0.0};
  spin_layout::nspin = 2;
  spin_layout::lsda = true;
  {
    capture_unit6 out;
    setup_nscf(false, xq, false);
  }
  const int half = kps::nkstot / 2;
  ASSERT_EQ(half % 2, 0);
  for (int ik = 1; ik <= half; ++ik) {
    EXPECT_EQ(spin_layout::kpoint_spin(ik), 1);
    EXPECT_EQ(spin_layout::kpoint_spin(ik + half), 2);
    EXPECT_EQ(kps::wk(ik), kps::wk(ik + half));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(kps::xk(i, ik), kps::xk(i, ik + half));
  }
  double w = 0.0;
  for (int ik = 1; ik <= kps::nkstot; ++ik) w += kps::wk(ik);
  EXPECT_NEAR(w, 2.0, 1e-12);  // no degeneracy factor: each spin carries weight 1

  // The second of two pools starts on a k point and keeps its k+q.
  spin_layout::nspin = 1;
  spin_layout::lsda = false;
  mp_pools::npool = 2, mp_pools::pool_index = 1;
  {
    capture_unit6 out;
    setup_nscf(false, xq, false);
  }
  const int pairs = kps::nkstot / 2;
  EXPECT_EQ(kps::nks, 2 * (pairs / 2));
  for (int ik = 1; ik <= kps::nks; ik += 2) {
    EXPECT_GT(kps::wk(ik), 0.0);
    EXPECT_EQ(kps::wk(ik + 1), 0.0);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(kps::xk(i, ik + 1), kps::xk(i, ik) + xq[i - 1], 1e-14);
  }
}

TEST_F(SetupNscf, Errors) {
  struct row {
    const char* what;
    bool lsda, noncolin;
    int nspin, n;
    bool no_reduction;
    vec3 xq;
    const char* routine;
    const char* message;
    int code;
  };
  const row rows[] = {
      {"lsda without two components",
       true,
       false,
       1,
       4,
       false,
       {1, 0, 0},
       "setup_nscf",
       "nspin should be 2; check iosys",
       1},
      {"noncollinear without four",
       false,
       true,
       2,
       4,
       false,
       {1, 0, 0},
       "setup_nscf",
       "nspin should be 4; check iosys",
       1},
      {"unpolarized with two",
       false,
       false,
       2,
       4,
       false,
       {1, 0, 0},
       "setup_nscf",
       "nspin should be 1; check iosys",
       1},
      {"no room for k+q",
       false,
       false,
       1,
       28,
       true,
       {1, 0, 0},
       "set_kplusq",
       "too many k points",
       21952},
      {"no room for the spin doubling",
       true,
       false,
       2,
       28,
       true,
       {0, 0, 0},
       "setup_nscf",
       "too many k points",
       43904},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    spin_layout::lsda = r.lsda;
    noncollin_module::noncolin = r.noncolin;
    spin_layout::nspin = r.nspin;
    grid(r.n, 0);
    capture_unit6 out;
    const auto s = stop_of([&] { setup_nscf(false, r.xq, r.no_reduction); });
    EXPECT_EQ(s.routine, r.routine);
    EXPECT_EQ(s.message, r.message);
    EXPECT_EQ(s.code, r.code);
  }
}

}  // namespace

// A ground state saved with nosym: only the identity (no lattice rotations either), the grid
// reduced by time reversal alone to 36 of its 64 points. Where -q is not q + G the pairs (k, k+q)
// and (-k, -k+q) differ, so the list must hold every point of the grid; at X (-X = X + G) the 36
// points stay, time reversal folding -k onto k through -q.
TEST_F(SetupNscf, NosymSaveCompletesTimeReversedPointsWhereMinusQIsNotQ) {
  symm_base::nrot = symm_base::nsym = 1;
  struct q_case {
    vec3 xq;
    bool minus_q;
    std::size_t pairs;
  };
  const q_case cases[] = {{{0.25, 0.25, 0.25}, false, 64},
                          {{0.5, 0.0, 0.25}, false, 64},
                          {{1.0, 0.0, 0.0}, true, 36},
                          {{0.5, 0.5, 0.5}, true, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xq[0] << " " << c.xq[1] << " " << c.xq[2]);
    {
      capture_unit6 out;
      setup_nscf(false, c.xq, false);
    }
    EXPECT_EQ(lr_symm_base::nsymq, 1);
    EXPECT_EQ(lr_symm_base::minus_q, c.minus_q);
    const auto orb = orbits(grid_points(4, 0, false), 1, c.minus_q);
    ASSERT_EQ(orb.size(), c.pairs);
    expect_one_point_per_orbit(orb, 2);
    for (int ik = 1; ik <= kps::nkstot; ik += 2)
      for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(kps::xk(i, ik + 1), kps::xk(i, ik) + c.xq[i - 1], 1e-14);
  }
}
