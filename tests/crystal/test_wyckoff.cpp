/*
 * Checks the expansion of inequivalent sites into a full primitive cell by
 * wyckoff::sup_spacegroup, and its rules for settings and refused input. Results land in variables
 * shared through the wyckoff namespace, so expand() makes the call, copies the atoms out and frees
 * that storage before the next call can allocate it. The stronger tests rebuild the answer
 * independently: conventional coordinates go to Cartesian and then to latgen's primitive vectors,
 * and spglib supplies the symmetry operations and identifies the group. Positions are compared
 * modulo lattice translations wherever two routes may pick different images. The fixture turns
 * fatal stops into exceptions so that refusals can be inspected.
 */
#include <gtest/gtest.h>

extern "C" {
#include <spglib.h>
}

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crystal/wyckoff.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"

using namespace sorvane;

namespace {

using vec3 = std::array<double, 3>;
using mat3 = std::array<vec3, 3>;  // three vectors

// Coordinates are fractional, but the reference vectors depend on the role: inputs to expand() use
// the axes of the chosen setting, while expanded atoms and spglib orbits use latgen's primitive
// vectors.
struct site {
  int type;
  vec3 x;
};

// Holds copies of the results, so it stays usable after clean_spacegroup has released the shared
// arrays.
struct expansion {
  int ibrav = 0;
  std::vector<site> atoms;
};

// The routine name stays "none" when nothing stopped, which lets a test assert success and failure
// through the same field.
struct stop_facts {
  std::string routine = "none", message;
};

// Relies on the throwing handler the fixture installs. Only fatal_stop_error is caught; any other
// exception passes through to gtest.
stop_facts stop_of(const std::function<void()>& f) {
  stop_facts s;
  try {
    f();
  } catch (const fatal_stop_error& e) {
    s = {e.info.routine, e.info.message};
  }
  return s;
}

// The guard is needed because clean_spacegroup on unallocated arrays is itself a fatal stop, as
// LifecycleAndRefusedInput checks.
void clean_if_allocated() {
  if (wyckoff::tautot.allocated()) wyckoff::clean_spacegroup();
}

// Runs one full allocate, read, free cycle. If sup_spacegroup stops, the exception leaves before
// the clean-up here, and the fixture's TearDown releases whatever was allocated.
expansion expand(int g, const std::vector<site>& in, bool uniqueb = false, bool rhombohedral = true,
                 int origin = 1) {
  const int nat = static_cast<int>(in.size());
  farray<double, 2> tau(3, nat), extfor(3, nat);
  farray<int, 1> ityp(nat);
  farray<int, 2> if_pos(3, nat);
  // The farray indices start at 1 and the std containers at 0, hence the i - 1 and k - 1 on the
  // input side.
  for (int i = 1; i <= nat; ++i) {
    ityp(i) = in[i - 1].type;
    for (int k = 1; k <= 3; ++k) {
      tau(k, i) = in[i - 1].x[k - 1];
      // Tags each atom so its origin can be recognised after expansion: atom 1 gets forces (1.1,
      // 2.1, 3.1) and flags (0, 1, 0), atom 2 gets (1.2, 2.2, 3.2) and (1, 0, 1).
      extfor(k, i) = 0.1 * i + k;
      if_pos(k, i) = (i + k) % 2;
    }
  }
  expansion e;
  wyckoff::sup_spacegroup(tau.view(), ityp.view(), extfor.view(), if_pos.view(), g, nat, uniqueb,
                          rhombohedral, origin, e.ibrav);
  for (int n = 1; n <= wyckoff::nat_full; ++n) {
    const int t = wyckoff::ityptot(n);
    e.atoms.push_back({t, {wyckoff::tautot(1, n), wyckoff::tautot(2, n), wyckoff::tautot(3, n)}});
    // Force and flags are those of an inequivalent atom of the same species.
    bool source = false;
    // Exact comparison of doubles works because 0.1 * i + 3 repeats the expression that filled
    // component 3, so a plainly copied force is bit for bit equal. Rotating or rescaling forces
    // during expansion would break this check.
    for (int i = 1; i <= nat; ++i)
      source |= in[i - 1].type == t && wyckoff::extfortot(3, n) == 0.1 * i + 3 &&
                wyckoff::if_postot(1, n) == (i + 1) % 2;
    EXPECT_TRUE(source) << "atom " << n;
  }
  // Must come after the last read of tautot and the other expanded arrays, and before any further
  // call, since a second allocation is refused.
  wyckoff::clean_spacegroup();
  return e;
}

// Each row of the result is one lattice vector. The parameters are taken by value, so latgen works
// on a copy and the caller's table stays as written.
mat3 lattice_of(int ibrav, std::array<double, 6> celldm) {
  std::array<double, 3> a1{}, a2{}, a3{};
  double omega = 0;
  cell_base::latgen(ibrav, celldm, a1, a2, a3, omega);
  return {a1, a2, a3};
}

// Conventional cell vectors in the frame of latgen's vectors for the same parameters.
mat3 conventional_of(int ibrav, const std::array<double, 6>& cd, const mat3& prim,
                     bool hexagonal_axes) {
  // cd[1] and cd[2] are the ratios b/a and c/a. The cubic and tetragonal test entries leave unused
  // ratios at 0, so their cases below use a in place of b instead of producing a zero vector.
  const double a = cd[0], b = cd[0] * cd[1], c = cd[0] * cd[2];
  switch (ibrav) {
    case 4:
    case 14:
      return prim;
    case 5: {
      if (!hexagonal_axes) return prim;
      // Obverse hexagonal axes: a_R = (2a + b + c)/3, b_R = (-a + b + c)/3, c_R = (-a - 2b + c)/3.
      mat3 h{};
      // The differences cancel everything but one axis: a_R - b_R = 3a/3 = a, b_R - c_R = b, and
      // the sum of all three is c. The determinant of this combination is 3, so the hexagonal cell
      // has three times the primitive volume.
      for (int i = 0; i < 3; ++i) {
        h[0][i] = prim[0][i] - prim[1][i];
        h[1][i] = prim[1][i] - prim[2][i];
        h[2][i] = prim[0][i] + prim[1][i] + prim[2][i];
      }
      return h;
    }
    case 12:
    case 13:
      // Unique axis c: cd[3] is the cosine of the angle between a and b, and the square root keeps
      // the length of the second vector at b.
      return {vec3{a, 0, 0}, vec3{b * cd[3], b * std::sqrt(1 - cd[3] * cd[3]), 0}, vec3{0, 0, c}};
    case -12:
    case -13:
      // Unique axis b: the tilt is between a and c, with cd[4] as its cosine.
      return {vec3{a, 0, 0}, vec3{0, b, 0}, vec3{c * cd[4], 0, c * std::sqrt(1 - cd[4] * cd[4])}};
    case 1:
    case 2:
    case 3:
      return {vec3{a, 0, 0}, vec3{0, a, 0}, vec3{0, 0, a}};
    case 6:
    case 7:
      return {vec3{a, 0, 0}, vec3{0, a, 0}, vec3{0, 0, c}};
    default:
      // Reached by the orthorhombic lattices 9, 91, 10 and 11. Centring does not change the
      // conventional box, so they share one result.
      return {vec3{a, 0, 0}, vec3{0, b, 0}, vec3{0, 0, c}};
  }
}

// Triple product of the rows, expanded along the first: positive for a right-handed set, with the
// cell volume as its magnitude.
double det(const mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Crystal coordinates along the vectors v of the Cartesian point r (Cramer's rule).
vec3 crystal_of(const mat3& v, const vec3& r) {
  // With r = sum of x_k v_k, replacing row k by r gives a determinant of x_k det(v), so the
  // quotient is x_k. The vectors must be linearly independent, or the division is by zero.
  vec3 x{};
  for (int k = 0; k < 3; ++k) {
    mat3 m = v;
    m[k] = r;
    x[k] = det(m) / det(v);
  }
  return x;
}

// Inverse of crystal_of for the same vectors; chaining the two with different vectors changes the
// basis of a point.
vec3 cartesian_of(const mat3& v, const vec3& x) {
  vec3 r{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) r[i] += x[k] * v[k][i];
  return r;
}

// Equality modulo lattice translations: 0.9999999 and 0.0 differ by 0.9999999, which rounds to 1
// and leaves 1e-7, so they match. The tolerance applies to each fractional coordinate, not to a
// distance.
bool same_point(const vec3& a, const vec3& b, double tol = 1e-6) {
  for (int k = 0; k < 3; ++k) {
    const double d = a[k] - b[k];
    if (std::abs(d - std::round(d)) > tol) return false;
  }
  return true;
}

// One space group number covers several Hall settings, so the choice string must match as well.
// The first match wins, and 0, which is no Hall number, reports that none was found.
int hall_of(int g, const char* choice) {
  for (int h = 1; h <= 530; ++h) {
    const SpglibSpacegroupType t = spg_get_spacegroup_type(h);
    if (t.number == g && std::strcmp(t.choice, choice) == 0) return h;
  }
  return 0;
}

// The orbit of the input sites under spglib's operations of the setting (centring included),
// referred to latgen's primitive vectors.
std::vector<site> spglib_orbit(int hall, const std::vector<site>& in, const mat3& conv,
                               const mat3& prim) {
  // 192 is the largest number of operations a space group has in its conventional cell: 48 point
  // operations times 4 face centrings.
  static int r[192][3][3];
  static double t[192][3];
  const int n = spg_get_symmetry_from_database(r, t, hall);
  std::vector<site> out;
  for (const site& s : in)
    for (int k = 0; k < n; ++k) {
      vec3 x{};
      for (int i = 0; i < 3; ++i) {
        // Applies x' = R x + t in conventional coordinates, the basis in which spglib tabulates
        // the operations. The change to primitive vectors has to follow this step.
        x[i] = t[k][i];
        for (int j = 0; j < 3; ++j) x[i] += r[k][i][j] * s.x[j];
      }
      const vec3 p = crystal_of(prim, cartesian_of(conv, x));
      bool seen = false;
      // Centring translations become whole primitive vectors, so centred copies coincide here and
      // are dropped, as are images of a site on a symmetry element. Different species at one point
      // are kept apart.
      for (const site& o : out) seen |= o.type == s.type && same_point(o.x, p);
      if (!seen) out.push_back({s.type, p});
    }
  return out;
}

struct crystal_case {
  const char* name;
  int g;
  bool uniqueb;
  // Only matters for the rhombohedral groups: false means the sites are given on hexagonal axes.
  bool rhombohedral;
  int origin;
  const char* choice;  // spglib's setting
  std::array<double, 6> celldm;
  std::vector<site> sites;
  int ibrav;
  // Expected atoms per primitive cell, not per conventional one: diamond has 8 in the cubic cell
  // and 8 / 4 = 2 here.
  int nat_full;
};

// Each test starts and ends with the shared wyckoff arrays free, so a test that aborts halfway
// cannot make the next one fail on allocation.
class Wyckoff : public testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    clean_if_allocated();
  }
  void TearDown() override {
    // Clean before removing the handler, so that a fatal stop during the clean-up would still be
    // raised as an exception.
    clean_if_allocated();
    set_fatal_stop_handler({});
  }
};

}  // namespace

TEST_F(Wyckoff, FoldsMergesAndConverts) {
  // Group 1 has only the identity, so this isolates the folding into [0, 1): 1.25 becomes 0.25 and
  // -0.25 becomes 0.75. These values are exact in binary, which permits exact comparison.
  const auto one = expand(1, {{1, {1.25, -0.25, 0.5}}, {2, {-0.5, 1.0, 0.0}}});
  EXPECT_EQ(one.ibrav, 14);
  ASSERT_EQ(one.atoms.size(), 2u);
  EXPECT_EQ(one.atoms[0].x, (vec3{0.25, 0.75, 0.5}));
  EXPECT_EQ(one.atoms[1].x, (vec3{0.5, 0.0, 0.0}));

  // Inversion maps the origin onto itself, giving one atom, while a general site gains a second
  // one.
  EXPECT_EQ(expand(2, {{1, {0, 0, 0}}}).atoms.size(), 1u);
  EXPECT_EQ(expand(2, {{1, {0.1, 0.2, 0.3}}}).atoms.size(), 2u);
  // Coinciding images within 1e-6 merge; the last in generation order stays.
  const auto near = expand(2, {{1, {0.5 + 2e-7, 0, 0}}});
  ASSERT_EQ(near.atoms.size(), 1u);
  // Inversion sends 0.5000002 to -0.5000002, folded to 0.4999998. The two are 4e-7 apart and
  // merge, and the image replaces the original.
  EXPECT_EQ(near.atoms[0].x[0], 1.0 - (0.5 + 2e-7));

  const auto fcc = expand(225, {{1, {0.5, 0.5, 0.5}}});
  EXPECT_EQ(fcc.ibrav, 2);
  ASSERT_EQ(fcc.atoms.size(), 1u);
  EXPECT_EQ(fcc.atoms[0].x, (vec3{0.5, 0.5, 0.5}));

  // The same group yields the two monoclinic lattices depending on uniqueb alone.
  EXPECT_EQ(expand(5, {{1, {0.1, 0.2, 0.3}}}, true).ibrav, -13);
  EXPECT_EQ(expand(5, {{1, {0.1, 0.2, 0.3}}}, false).ibrav, 13);
  EXPECT_EQ(expand(38, {{1, {0.1, 0.2, 0.3}}}).ibrav, 91);
}

TEST_F(Wyckoff, LifecycleAndRefusedInput) {
  farray<double, 2> tau(3, 1);
  farray<double, 2> extfor(3, 1);
  farray<int, 1> ityp(1);
  farray<int, 2> if_pos(3, 1);
  tau.fill(0.1);
  extfor.fill(0.0);
  ityp.fill(1);
  if_pos.fill(1);
  int ibrav = 0;
  auto call = [&](int g, bool ub, bool rh, int oc) {
    return stop_of([&] {
      wyckoff::sup_spacegroup(tau.view(), ityp.view(), extfor.view(), if_pos.view(), g, 1, ub, rh,
                              oc, ibrav);
    });
  };
  // Leaves the arrays allocated on purpose, so that the next call meets them and is refused.
  EXPECT_EQ(call(221, false, true, 1).routine, "none");
  const auto twice = call(221, false, true, 1);
  EXPECT_EQ(twice.routine, "sup_spacegroup");
  EXPECT_EQ(twice.message, "Attempting to allocate already allocated variable 'tautot'");
  wyckoff::clean_spacegroup();
  const auto unallocated = stop_of([] { wyckoff::clean_spacegroup(); });
  EXPECT_EQ(unallocated.routine, "clean_spacegroup");
  EXPECT_EQ(unallocated.message, "Attempt to DEALLOCATE unallocated 'tautot'");

  struct refused {
    int g;
    bool ub, rh;
    int oc;
    const char* message;
  };
  const refused cases[] = {
      {0, false, true, 1, "space group number 0 out of range 1-230"},
      {231, false, true, 1, "space group number 231 out of range 1-230"},
      {-4, false, true, 1, "space group number -4 out of range 1-230"},
  };
  for (const auto& c : cases) {
    const auto s = call(c.g, c.ub, c.rh, c.oc);
    EXPECT_EQ(s.routine, "sup_spacegroup") << c.g;
    EXPECT_EQ(s.message, c.message) << c.g;
    // The number is rejected before anything is allocated. Otherwise the following case would stop
    // with the allocation message instead of its own.
    EXPECT_FALSE(wyckoff::tautot.allocated());
  }
  // Setting 2 when any of the three variables asks for it, whatever the group.
  EXPECT_EQ(wyckoff::setting_of(14, true, true, 1), '2');
  EXPECT_EQ(wyckoff::setting_of(167, false, false, 1), '2');
  EXPECT_EQ(wyckoff::setting_of(227, false, true, 2), '2');
  EXPECT_EQ(wyckoff::setting_of(227, false, true, 1), '1');
  EXPECT_EQ(wyckoff::setting_of(194, false, true, 1), '1');
  EXPECT_EQ(wyckoff::setting_of(227, true, true, 1), '2');
  EXPECT_EQ(wyckoff::setting_of(14, false, false, 1), '2');
  EXPECT_EQ(wyckoff::setting_of(166, false, true, 2), '2');
  // Any origin_choice but 2 is origin choice 1.
  EXPECT_EQ(wyckoff::setting_of(48, false, true, 3), '1');
  EXPECT_EQ(wyckoff::setting_of(227, false, true, 0), '1');
  const vec3 x{0.11, 0.23, 0.37};
  const auto origin3 = expand(48, {{1, x}}, false, true, 3);
  const auto origin1 = expand(48, {{1, x}}, false, true, 1);
  // Group 48 is primitive with 8 operations, and a general site keeps all its images distinct.
  ASSERT_EQ(origin3.atoms.size(), 8u);
  ASSERT_EQ(origin3.atoms.size(), origin1.atoms.size());
  for (std::size_t m = 0; m < origin1.atoms.size(); ++m)
    EXPECT_EQ(origin3.atoms[m].x, origin1.atoms[m].x);
  // All three variables ask for setting 2 in a group with a single setting; the general orbit is
  // still complete, 192 operations / 4 centrings = 48 atoms.
  EXPECT_EQ(expand(225, {{1, x}}, true, false, 2).atoms.size(), 48u);
}

// The primitive coordinates of every centred lattice: centring vectors become lattice vectors
// and the conventional cell is right-handed with the volume the centring asks for.
TEST_F(Wyckoff, ConversionMatchesLatgen) {
  struct lat {
    int g, ibrav;
    bool uniqueb, rhombohedral;
    std::array<double, 6> celldm;
    std::vector<vec3> centring;
  };
  const lat cases[] = {
      {225, 2, false, true, {7, 0, 0, 0, 0, 0}, {{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}},
      {229, 3, false, true, {7, 0, 0, 0, 0, 0}, {{0.5, 0.5, 0.5}}},
      {166,
       5,
       false,
       false,
       {7, 0, 0, 0.3, 0, 0},
       {{2. / 3, 1. / 3, 1. / 3}, {1. / 3, 2. / 3, 2. / 3}}},
      {139, 7, false, true, {7, 0, 1.7, 0, 0, 0}, {{0.5, 0.5, 0.5}}},
      {65, 9, false, true, {7, 1.3, 1.7, 0, 0, 0}, {{0.5, 0.5, 0}}},
      {38, 91, false, true, {7, 1.3, 1.7, 0, 0, 0}, {{0, 0.5, 0.5}}},
      {69, 10, false, true, {7, 1.3, 1.7, 0, 0, 0}, {{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}},
      {71, 11, false, true, {7, 1.3, 1.7, 0, 0, 0}, {{0.5, 0.5, 0.5}}},
      {12, 13, false, true, {7, 1.3, 1.7, 0.2, 0, 0}, {{0.5, 0, 0.5}}},
      {12, -13, true, true, {7, 1.3, 1.7, 0, 0.2, 0}, {{0.5, 0.5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ibrav);
    // A general site and its centred copies expand to the same atoms.
    const vec3 x{0.11, 0.23, 0.37};  // on no mirror of any group
    std::vector<site> in{{1, x}};
    for (const vec3& t : c.centring) in.push_back({1, {x[0] + t[0], x[1] + t[1], x[2] + t[2]}});
    const auto e = expand(c.g, in, c.uniqueb, c.rhombohedral);
    ASSERT_EQ(e.ibrav, c.ibrav);
    const auto& atoms = e.atoms;
    // Assumes the output is grouped by input site in input order, with equally many atoms each.
    // That holds because the site is general and copies from different input sites are not merged
    // with each other.
    const std::size_t per_site = atoms.size() / in.size();
    for (std::size_t s = 1; s < in.size(); ++s)
      for (std::size_t m = 0; m < per_site; ++m)
        EXPECT_TRUE(same_point(atoms[m].x, atoms[s * per_site + m].x));
    // Cartesian positions agree with the conventional cell's.
    const mat3 prim = lattice_of(c.ibrav, c.celldm);
    const mat3 conv = conventional_of(c.ibrav, c.celldm, prim, !c.rhombohedral);
    EXPECT_GT(det(conv), 0.0);
    // Each centring vector adds one lattice point: 3 + 1 = 4 for the face-centred lattice, 2 + 1 =
    // 3 on hexagonal axes. The primitive determinant is taken as a magnitude because those vectors
    // may be left-handed.
    EXPECT_NEAR(det(conv) / std::abs(det(prim)), c.centring.size() + 1.0, 1e-9);
    // Compared with atoms[0], so the first atom generated must be the input site itself, up to a
    // lattice translation.
    const vec3 p = crystal_of(prim, cartesian_of(conv, in[0].x));
    EXPECT_TRUE(same_point(atoms[0].x, p, 1e-9))
        << atoms[0].x[0] << " " << atoms[0].x[1] << " " << atoms[0].x[2] << " vs " << p[0] << " "
        << p[1] << " " << p[2];
  }
  // On hexagonal axes the cell is the obverse triple cell: equal a and b at 120 degrees, c
  // normal to them.
  const mat3 prim = lattice_of(5, {7, 0, 0, 0.3, 0, 0});
  const mat3 h = conventional_of(5, {7, 0, 0, 0.3, 0, 0}, prim, true);
  auto dot = [](const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  EXPECT_NEAR(dot(h[0], h[0]), dot(h[1], h[1]), 1e-9);
  // The ratio is the cosine of the angle, as both vectors have equal length: cos 120 degrees =
  // -0.5.
  EXPECT_NEAR(dot(h[0], h[1]) / dot(h[0], h[0]), -0.5, 1e-12);
  EXPECT_NEAR(dot(h[0], h[2]), 0.0, 1e-9);
  EXPECT_NEAR(dot(h[1], h[2]), 0.0, 1e-9);
}

// Known crystals, one per crystal system and the centrings: spglib finds the group in the
// expanded cell, and the atoms are the orbit of the input under spglib's operations.
TEST_F(Wyckoff, ExpandedCrystalsHaveTheirGroup) {
  // Height of the second wurtzite species along c, a free parameter of its site.
  const double u = 0.38;
  const crystal_case cases[] = {
      {"diamond, origin 1",
       227,
       false,
       true,
       1,
       "1",
       {10.2, 0, 0, 0, 0, 0},
       {{1, {0, 0, 0}}},
       2,
       2},
      {"diamond, origin 2",
       227,
       false,
       true,
       2,
       "2",
       {10.2, 0, 0, 0, 0, 0},
       {{1, {0.125, 0.125, 0.125}}},
       2,
       2},
      {"rock salt",
       225,
       false,
       true,
       1,
       "",
       {10.6, 0, 0, 0, 0, 0},
       {{1, {0, 0, 0}}, {2, {0.5, 0.5, 0.5}}},
       2,
       2},
      {"rutile",
       136,
       false,
       true,
       1,
       "",
       {8.68, 0, 0.644, 0, 0, 0},
       {{1, {0, 0, 0}}, {2, {0.305, 0.305, 0}}},
       6,
       6},
      {"wurtzite",
       186,
       false,
       true,
       1,
       "",
       {6.1, 0, 1.6, 0, 0, 0},
       {{1, {1. / 3, 2. / 3, 0}}, {2, {1. / 3, 2. / 3, u}}},
       4,
       4},
      {"anatase, origin 2",
       141,
       false,
       true,
       2,
       "2",
       {7.1, 0, 2.5, 0, 0, 0},
       {{1, {0, 0.75, 0.125}}, {2, {0, 0.25, 0.083}}},
       7,
       6},
      {"triclinic",
       2,
       false,
       true,
       1,
       "",
       {7, 1.1, 1.3, 0.1, 0.2, 0.3},
       {{1, {0.1, 0.2, 0.3}}, {2, {0.5, 0, 0}}},
       14,
       3},
      {"C2/c unique b",
       15,
       true,
       true,
       1,
       "b1",
       {9, 1.2, 0.8, 0, -0.3, 0},
       {{1, {0.11, 0.23, 0.37}}, {2, {0, 0.4, 0.25}}},
       -13,
       6},
      {"P21/c unique c",
       14,
       false,
       true,
       1,
       "c3",
       {9, 1.2, 0.8, -0.3, 0, 0},
       {{1, {0.11, 0.23, 0.37}}},
       12,
       4},
      {"Amm2",
       38,
       false,
       true,
       1,
       "",
       {7, 1.3, 1.7, 0, 0, 0},
       {{1, {0, 0, 0}}, {2, {0.31, 0, 0.2}}, {3, {0.2, 0.3, 0.1}}},
       91,
       7},
      {"Aea2",
       41,
       false,
       true,
       1,
       "",
       {7, 1.3, 1.7, 0, 0, 0},
       {{1, {0.12, 0.23, 0.34}}, {2, {0, 0, 0.1}}},
       91,
       6},
      {"Cmcm",
       63,
       false,
       true,
       1,
       "",
       {7, 1.3, 1.7, 0, 0, 0},
       {{1, {0, 0.13, 0.25}}, {2, {0.21, 0.33, 0.05}}},
       9,
       10},
      {"Fddd origin 2",
       70,
       false,
       true,
       2,
       "2",
       {7, 1.3, 1.7, 0, 0, 0},
       {{1, {0.125, 0.125, 0.125}}, {2, {0.1, 0.2, 0.3}}},
       10,
       10},
      {"Ibca", 73, false, true, 1, "", {7, 1.3, 1.7, 0, 0, 0}, {{1, {0.1, 0.2, 0.3}}}, 11, 8},
      {"R3 rhombohedral",
       146,
       false,
       true,
       1,
       "R",
       {7, 0, 0, 0.3, 0, 0},
       {{1, {0.1, 0.2, 0.3}}, {2, {0.35, 0.35, 0.35}}},
       5,
       4},
      {"R-3c hexagonal (corundum)",
       167,
       false,
       false,
       1,
       "H",
       {9, 0, 0, 0.4, 0, 0},
       {{1, {0, 0, 0.352}}, {2, {0.306, 0, 0.25}}},
       5,
       10},
      {"hcp", 194, false, true, 1, "", {6, 0, 1.63, 0, 0, 0}, {{1, {1. / 3, 2. / 3, 0.25}}}, 4, 2},
      {"P4_1 32", 213, false, true, 1, "", {9, 0, 0, 0, 0, 0}, {{1, {0.1, 0.2, 0.3}}}, 1, 24},
      {"Ia-3d", 230, false, true, 1, "", {9, 0, 0, 0, 0, 0}, {{1, {0.125, 0, 0.25}}}, 3, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = expand(c.g, c.sites, c.uniqueb, c.rhombohedral, c.origin);
    ASSERT_EQ(e.ibrav, c.ibrav);
    EXPECT_EQ(static_cast<int>(e.atoms.size()), c.nat_full);
    const mat3 prim = lattice_of(c.ibrav, c.celldm);
    double lattice[3][3];
    // lattice_of stores vectors as rows while spglib reads them as columns. Without the
    // transposition, skewed cells would be misread and the group found would be wrong.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) lattice[i][k] = prim[k][i];  // vectors as columns
    const int n = static_cast<int>(e.atoms.size());
    std::vector<std::array<double, 3>> pos(n);
    std::vector<int> types(n);
    for (int i = 0; i < n; ++i) pos[i] = e.atoms[i].x, types[i] = e.atoms[i].type;
    // The cast relies on std::array<double, 3> being laid out as three contiguous doubles, so the
    // vector reads as an n by 3 table. The tolerance 1e-5 is a Cartesian distance in the units of
    // the lattice.
    SpglibDataset* d =
        spg_get_dataset(lattice, reinterpret_cast<double(*)[3]>(pos.data()), types.data(), n, 1e-5);
    ASSERT_NE(d, nullptr);
    // Non-fatal on purpose of control flow: a wrong group is recorded and execution still reaches
    // the call that frees the dataset.
    EXPECT_EQ(d->spacegroup_number, c.g);
    spg_free_dataset(d);
    const int hall = hall_of(c.g, c.choice);
    ASSERT_GT(hall, 0);
    const auto orbit = spglib_orbit(
        hall, c.sites, conventional_of(c.ibrav, c.celldm, prim, !c.rhombohedral), prim);
    // The orbit holds no duplicates, so equal sizes together with every orbit point being found
    // mean that the two sets agree, whatever their order.
    ASSERT_EQ(orbit.size(), e.atoms.size());
    for (const site& s : orbit) {
      bool found = false;
      for (const site& a : e.atoms) found |= a.type == s.type && same_point(a.x, s.x);
      EXPECT_TRUE(found) << s.x[0] << " " << s.x[1] << " " << s.x[2];
    }
  }
}

// A rhombohedral crystal given on either axes is one crystal, not its mirror image.
TEST_F(Wyckoff, RhombohedralGroupsOnBothAxesBuildTheSameCrystal) {
  const std::vector<site> rh = {
      {1, {0.1, 0.2, 0.3}}, {2, {0.35, 0.35, 0.35}}, {3, {0.4, 0.05, 0.7}}};
  // Hexagonal coordinates of the same points: x_H = P x_R with the columns of P the
  // rhombohedral vectors on hexagonal axes (2/3, 1/3, 1/3), (-1/3, 1/3, 1/3), (-1/3, -2/3, 1/3).
  std::vector<site> hex;
  for (const site& s : rh) {
    const double a = s.x[0], b = s.x[1], c = s.x[2];
    // For example, (0.1, 0.2, 0.3) becomes (-0.1, -0.1, 0.2), and (0.35, 0.35, 0.35) becomes (0,
    // 0, 0.35) on the threefold axis.
    hex.push_back({s.type, {(2 * a - b - c) / 3, (a + b - 2 * c) / 3, (a + b + c) / 3}});
  }
  // The seven space groups with a rhombohedral lattice, the ones for which the choice of axes
  // applies.
  for (int g : {146, 148, 155, 160, 161, 166, 167}) {
    SCOPED_TRACE(g);
    const auto one = expand(g, rh, false, true);
    // Both expansions return coordinates along the same primitive vectors, so atoms can be matched
    // directly. Confusing obverse with reverse axes would move the general sites and leave them
    // unmatched.
    const auto two = expand(g, hex, false, false);
    ASSERT_EQ(one.ibrav, 5);
    ASSERT_EQ(two.ibrav, 5);
    ASSERT_EQ(one.atoms.size(), two.atoms.size());
    for (const site& s : one.atoms) {
      bool found = false;
      for (const site& t : two.atoms) found |= s.type == t.type && same_point(s.x, t.x, 1e-9);
      EXPECT_TRUE(found);
    }
  }
}
