// The Brillouin zones are checked against geometry computed here from the lattice alone: every
// vertex inside every Bragg plane, the zone volume equal to that of the reciprocal cell, the
// faces equal to the Voronoi-relevant reciprocal vectors (Voronoi's criterion: G is relevant
// when +-G are the shortest vectors of the coset G + 2L), Euler's formula, special points on the
// zone surface and the axis labels on the input axes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crystal/bz_form.hpp"
#include "numeric/lattice_vectors.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"

using namespace sorvane;
using namespace sorvane::bz_form;

namespace {

using vec3 = std::array<double, 3>;

// Plain Cartesian product: both arguments must be on the same axes and in the same units, which
// matters below, where canonical and input coordinates exist side by side.
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Vectors are stored as columns and both indices start at 1: at(k, j) is component k of direct
// vector j in units of celldm[0], and bg holds the reciprocal vectors in the same layout.
struct lattice {
  farray<double, 2> at = farray<double, 2>(3, 3), bg = farray<double, 2>(3, 3);
  vec3 b(int i) const { return {bg(1, i), bg(2, i), bg(3, i)}; }
  // Integer combination n1 b1 + n2 b2 + n3 b3. The k + 1 bridges the 0-based result and the
  // 1-based columns.
  vec3 g(int n1, int n2, int n3) const {
    vec3 r;
    for (int k = 0; k < 3; ++k) r[k] = n1 * bg(k + 1, 1) + n2 * bg(k + 1, 2) + n3 * bg(k + 1, 3);
    return r;
  }
  // The triple product is negative for a left-handed set of vectors, hence the absolute value.
  double cell_volume() const { return std::abs(dot(b(1), cross(b(2), b(3)))); }
};

// celldm arrives by value, so latgen works on a copy and the caller's array keeps its numbers. The
// three direct vectors are divided by celldm[0] before recips inverts them, which puts bg in units
// of 2 pi / celldm[0].
lattice make_lattice(int ibrav, std::array<double, 6> celldm) {
  lattice l;
  std::array<double, 3> a1, a2, a3;
  double omega;
  cell_base::latgen(ibrav, celldm, a1, a2, a3, omega);
  for (int k = 1; k <= 3; ++k) {
    l.at(k, 1) = a1[k - 1] / celldm[0];
    l.at(k, 2) = a2[k - 1] / celldm[0];
    l.at(k, 3) = a3[k - 1] / celldm[0];
  }
  // A span covers three consecutive elements starting at row 1 of a column. That is one whole
  // vector as long as the first index of farray runs fastest.
  recips(std::span<const double, 3>(&l.at(1, 1), 3), std::span<const double, 3>(&l.at(1, 2), 3),
         std::span<const double, 3>(&l.at(1, 3), 3), std::span<double, 3>(&l.bg(1, 1), 3),
         std::span<double, 3>(&l.bg(1, 2), 3), std::span<double, 3>(&l.bg(1, 3), 3));
  return l;
}

// Runs the whole chain for one cell: the type found from ibrav and celldm goes into allocate_bz
// together with the vectors of that same cell, and init_bz finishes the zone. A fatal stop in one
// of these steps passes through to the caller, which the test of oblique cells uses.
bz build(int ibrav, std::array<double, 6> celldm, const char* labels = "SC") {
  int type = 0;
  find_bz_type(ibrav, celldm, type);
  const lattice l = make_lattice(ibrav, celldm);
  bz z;
  set_label_type(z, labels);
  allocate_bz(ibrav, type, z, celldm, l.at.view(), l.bg.view());
  init_bz(z);
  return z;
}

vec3 vertex(const bz& z, int v) {
  return {z.vertex_coord(1, v), z.vertex_coord(2, v), z.vertex_coord(3, v)};
}
// The reciprocal vector G whose Bragg plane carries face f. The plane itself lies at G/2, so
// points on the face satisfy v.G = |G|^2/2.
vec3 face(const bz& z, int f) {
  return {z.face_vector(1, f), z.face_vector(2, f), z.face_vector(3, f)};
}

// Takes the bare name without padding: "Y" finds the stored " Y ". An unknown name ends in a fatal
// stop, so x is returned after a match and not otherwise.
vec3 letter(const bz& z, const char* l) {
  std::array<double, 3> x;
  find_letter_coordinate(z, l, x);
  return x;
}

// The largest k.G / (|G|^2/2) over the lattice vectors in a box: 1 on the zone surface.
double bragg_ratio(const lattice& l, const vec3& k, int range = 4) {
  // A point inside all Bragg planes stays below 1 and one beyond a plane exceeds 1. For a simple
  // cubic cell k = (0.5, 0, 0) and G = (1, 0, 0) give 0.5 / 0.5 = 1. The start value lies far
  // below the ratios that occur.
  double worst = -1e300;
  for (int n1 = -range; n1 <= range; ++n1)
    for (int n2 = -range; n2 <= range; ++n2)
      for (int n3 = -range; n3 <= range; ++n3) {
        // G = 0 has no Bragg plane and would give 0/0.
        if (n1 == 0 && n2 == 0 && n3 == 0) continue;
        const vec3 g = l.g(n1, n2, n3);
        worst = std::max(worst, dot(k, g) / (0.5 * dot(g, g)));
      }
  return worst;
}

// Volume of the polyhedron from its faces, each a fan of triangles seen from the origin.
double zone_volume(const bz& z) {
  // The origin lies inside the convex zone, so the pyramids from the origin to the faces fill it
  // without overlap.
  double vol = 0.0;
  for (int f = 1; f <= z.nfaces; ++f) {
    // Entry 1 of a face column is its vertex count n; entries 2 to n + 1 are the vertex numbers in
    // order around the face.
    const int n = z.face_vertices(1, f);
    const vec3 p0 = vertex(z, z.face_vertices(2, f));
    double s = 0.0;
    // A face of n vertices gives n - 2 triangles that share p0: j = 2 takes the second and third
    // vertex, j = n - 1 the last two. The order around the face must be consistent, or triangles
    // would cancel.
    for (int j = 2; j < n; ++j)
      s += dot(p0,
               cross(vertex(z, z.face_vertices(j + 1, f)), vertex(z, z.face_vertices(j + 2, f))));
    // The absolute value comes after the sum, so a face may be listed in either sense of rotation.
    // For the unit cube a face gives s = 1, and six faces give 6 * 1/6 = 1.
    vol += std::abs(s) / 6.0;
  }
  return vol;
}

// strict holds vectors that must carry a face, weak also those tied with others for the shortest
// place. In a square lattice (1, 1) shares its length with (1, -1) and their negatives: its line
// touches the zone at a corner, so it is weak but not strict.
struct relevance {
  std::vector<vec3> strict, weak;
};

// Voronoi's criterion over the cosets G + 2L of a box of lattice vectors.
relevance voronoi_relevant(const lattice& l) {
  relevance r;
  // The same range serves n and m on purpose: m = -n turns G into -G, and with equal ranges that
  // member of the coset is always inside the box, so the count can reach 2.
  const int range = 3;
  for (int n1 = -range; n1 <= range; ++n1)
    for (int n2 = -range; n2 <= range; ++n2)
      for (int n3 = -range; n3 <= range; ++n3) {
        if (n1 == 0 && n2 == 0 && n3 == 0) continue;
        const vec3 g = l.g(n1, n2, n3);
        const double g2 = dot(g, g);
        double shortest = 1e300;
        int count = 0;
        for (int m1 = -range; m1 <= range; ++m1)
          for (int m2 = -range; m2 <= range; ++m2)
            for (int m3 = -range; m3 <= range; ++m3) {
              const vec3 h = l.g(n1 + 2 * m1, n2 + 2 * m2, n3 + 2 * m3);
              const double h2 = dot(h, h);
              // A vector replaces the shortest when it is shorter by more than the tolerance;
              // otherwise a near-equal length counts as a tie. Without the tolerance, rounding
              // would split vectors of equal length.
              if (h2 < shortest - 1e-9) {
                shortest = h2;
                count = 1;
              } else if (std::abs(h2 - shortest) <= 1e-9) {
                ++count;
              }
            }
        if (std::abs(g2 - shortest) <= 1e-9) {
          r.weak.push_back(g);
          // A count of 2 means that G and -G are alone at the shortest length. A doubled vector
          // such as 2 b1 never gets here, because its coset contains zero.
          if (count == 2) r.strict.push_back(g);
        }
      }
  return r;
}

// The tolerance applies to the sum of the three component differences, and the sign matters: -v
// does not match v.
bool contains(const std::vector<vec3>& set, const vec3& v) {
  for (const vec3& s : set)
    if (std::abs(s[0] - v[0]) + std::abs(s[1] - v[1]) + std::abs(s[2] - v[2]) < 1e-8) return true;
  return false;
}

// zone_type is the expected answer of find_bz_type, written down here and not computed.
struct cell_case {
  int ibrav;
  std::array<double, 6> celldm;
  int zone_type;
};

// Every zone type, the six orders of the orthorhombic edges, and the type boundaries.
std::vector<cell_case> all_cells() {
  std::vector<cell_case> c = {
      {1, {10, 0, 0, 0, 0, 0}, 1},           {2, {10, 0, 0, 0, 0, 0}, 2},
      {3, {10, 0, 0, 0, 0, 0}, 3},           {6, {10, 0, 1.3, 0, 0, 0}, 4},
      {7, {10, 0, 0.8, 0, 0, 0}, 5},         {7, {10, 0, 1.0, 0, 0, 0}, 5},
      {7, {10, 0, 1.5, 0, 0, 0}, 6},         {8, {10, 1.3, 1.7, 0, 0, 0}, 7},
      {8, {10, 0.7, 0.6, 0, 0, 0}, 7},       {4, {10, 0, 1.6, 0, 0, 0}, 13},
      {5, {10, 0, 0, 0.3, 0, 0}, 14},        {5, {10, 0, 0, -0.2, 0, 0}, 15},
      {5, {10, 0, 0, 0.0, 0, 0}, 15},        {9, {10, 1.4, 1.2, 0, 0, 0}, 12},
      {9, {10, 0.7, 1.2, 0, 0, 0}, 12},      {-9, {10, 1.4, 0.9, 0, 0, 0}, 12},
      {-9, {10, 0.6, 1.1, 0, 0, 0}, 12},     {12, {10, 1.3, 1.1, 0.2, 0, 0}, 16},
      {12, {10, 0.8, 1.4, -0.35, 0, 0}, 16}, {-12, {10, 1.2, 1.5, 0, 0.25, 0}, 16},
  };
  // Orthorhombic edges (1, p, q) in every order: first edge L1, then L2/L1, L3/L1.
  auto orders = [&](int ibrav, double p, double q, int type) {
    // The permutation picks which edge becomes the first, and the other two are divided by it.
    // With p = 1.5, q = 2 and the order {1, 0, 2} celldm starts 15, 1/1.5 = 0.667, 2/1.5 = 1.333.
    const std::array<double, 3> e = {1.0, p, q};
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : perm)
      c.push_back({ibrav, {10 * e[o[0]], e[o[1]] / e[o[0]], e[o[2]] / e[o[0]], 0, 0, 0}, type});
  };
  // For the three face-centred calls 1/p^2 + 1/q^2 decides: 0.444 + 0.25 = 0.694 is below 1 (type
  // 8), 0.694 + 0.444 = 1.139 above it (type 9), and 0.64 + 0.36 = 1 is the boundary (type 10).
  orders(10, 1.5, 2.0, 8);
  orders(10, 1.2, 1.5, 9);
  orders(10, 1.25, 5.0 / 3.0, 10);
  orders(11, 1.3, 1.8, 11);
  return c;
}

// The "BI" points that are not on the zone surface: M = b2 - b1 of the fcc zone lies outside,
// T and T4 of the tall body-centred tetragonal zone lie halfway along the z axis.
bool off_surface(int zone_type, const std::string& convention, const std::string& label) {
  if (convention != "BI") return false;
  // Labels are compared with their padding, in the three-character form kept in letter_label.
  return (zone_type == 2 && label == " M ") ||
         (zone_type == 6 && (label == " T " || label == " T4"));
}

// The throwing handler turns a fatal stop into an exception that fatal_of can catch. TearDown
// replaces it, so it does not outlive the test.
class BrillouinZone : public ::testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler({}); }
};

// Returns the details of the stop that f must cause. If f returns normally the test is marked as
// failed, but the empty record lets the caller's comparisons still run.
fatal_stop_info fatal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  ADD_FAILURE() << "no fatal stop";
  return {};
}

TEST_F(BrillouinZone, GeometryOfEveryZoneType) {
  for (const cell_case& cc : all_cells()) {
    for (const char* convention : {"SC", "BI"}) {
      SCOPED_TRACE("ibrav " + std::to_string(cc.ibrav) + " celldm " + std::to_string(cc.celldm[0]) +
                   " " + std::to_string(cc.celldm[1]) + " " + std::to_string(cc.celldm[2]) + " " +
                   std::to_string(cc.celldm[3]) + " " + convention);
      const bz z = build(cc.ibrav, cc.celldm, convention);
      // An ASSERT leaves the whole test, so a wrong type ends the loop over cells. The checks
      // below choose their exceptions by zone_type and would mislead with a wrong one.
      ASSERT_EQ(z.zone_type, cc.zone_type);
      const lattice input = make_lattice(cc.ibrav, cc.celldm);

      // The canonical zone: the record's lattice with the vertices before the mapping back.
      bz canon = z;
      // The recomputation is done on a copy because z must keep its returned coordinates for the
      // second half of the checks. The face lists are shared by both, so z.face_vertices also
      // indexes the vertices of canon.
      compute_vertices(canon);
      lattice cl;
      // cl.at stays unset: voronoi_relevant and cell_volume read bg alone.
      cl.bg = canon.reciprocal_vectors;
      const relevance rel = voronoi_relevant(cl);
      std::vector<vec3> faces;
      for (int f = 1; f <= z.nfaces; ++f) {
        faces.push_back(face(canon, f));
        // Tested against weak, while the reverse check below uses strict. At a type boundary a
        // face may thus shrink to zero area and still be listed, but a face with area cannot be
        // left out.
        EXPECT_TRUE(contains(rel.weak, faces.back())) << "face " << f << " is not relevant";
        for (int j = 2; j <= z.face_vertices(1, f) + 1; ++j) {
          const vec3 v = vertex(canon, z.face_vertices(j, f));
          EXPECT_NEAR(dot(v, faces.back()), 0.5 * dot(faces.back(), faces.back()), 1e-10)
              << "vertex " << z.face_vertices(j, f) << " off face " << f;
        }
      }
      for (const vec3& g : rel.strict)
        EXPECT_TRUE(contains(faces, g)) << "a relevant G has no face";
      // The volume catches errors the plane checks miss, such as a wrong vertex order in a face or
      // a missing cut. The tolerance is relative to the cell.
      EXPECT_NEAR(zone_volume(canon), cl.cell_volume(), 1e-9 * cl.cell_volume());

      // Euler's formula from the face lists.
      std::set<std::pair<int, int>> edges;
      for (int f = 1; f <= z.nfaces; ++f) {
        const int n = z.face_vertices(1, f);
        for (int j = 0; j < n; ++j) {
          // The modulo closes the polygon from the last vertex to the first. Sorting the two
          // numbers makes the edge shared by two faces one entry of the set.
          const int a = z.face_vertices(2 + j, f), b = z.face_vertices(2 + (j + 1) % n, f);
          edges.insert({std::min(a, b), std::max(a, b)});
        }
      }
      // For a cube 6 faces of 4 sides give 24 sides, stored as 12 edges, and 8 - 12 + 6 = 2.
      EXPECT_EQ(z.nvertices - static_cast<int>(edges.size()) + z.nfaces, 2);

      // The zone as returned, on the input axes and lattice parameter.
      for (int v = 1; v <= z.nvertices; ++v)
        EXPECT_NEAR(bragg_ratio(input, vertex(z, v)), 1.0, 1e-9) << "vertex " << v;
      // Canonical and input volumes are different numbers when the reordering changes the lattice
      // parameter: from 10 to 8, coordinates scale by 1.25 and the volume by 1.953. The zone is
      // therefore measured again in input units.
      EXPECT_NEAR(zone_volume(z), input.cell_volume(), 1e-9 * input.cell_volume());
      std::set<std::string> seen;
      for (int i = 1; i <= z.nletters; ++i) {
        const std::string& label = z.letter_label[i - 1];
        EXPECT_EQ(label.size(), 3u);
        // insert reports false for a label already present; a lookup by name could then not tell
        // the two points apart.
        EXPECT_TRUE(seen.insert(label).second) << "label " << label << " twice";
        const vec3 k = {z.letter_coord(1, i), z.letter_coord(2, i), z.letter_coord(3, i)};
        if (i == 1) {
          EXPECT_EQ(label, "gG ");
          // Exact equality is intended: the centre is zero, not a rounded result.
          EXPECT_EQ(dot(k, k), 0.0);
        } else if (!off_surface(cc.zone_type, convention, label)) {
          EXPECT_NEAR(bragg_ratio(input, k), 1.0, 1e-9)
              << "label " << label << " not on the surface";
        }
      }
      for (int axis = 1; axis <= 3; ++axis) {
        // Where the input axis leaves the zone: on the surface, with the other two components
        // zero.
        const vec3 p = {z.axis_point(1, axis), z.axis_point(2, axis), z.axis_point(3, axis)};
        EXPECT_NEAR(bragg_ratio(input, p), 1.0, 1e-9) << "axis point " << axis;
        for (int k = 1; k <= 3; ++k)
          if (k != axis) EXPECT_NEAR(p[k - 1], 0.0, 1e-12);
      }
      // The orthorhombic labels X, Y, Z name the input axes.
      if (cc.zone_type >= 7 && cc.zone_type <= 11) {
        const char* names[3] = {"X", "Y", "Z"};
        for (int axis = 1; axis <= 3; ++axis) {
          // The "BI" labels of type 11 have no X, so the lookup would stop.
          if (std::string(convention) == "BI" && cc.zone_type == 11) continue;
          const vec3 x = letter(z, names[axis - 1]);
          for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(x[k - 1], z.axis_point(k, axis), 1e-12) << names[axis - 1];
        }
      }
    }
  }
}

TEST_F(BrillouinZone, SpecialPointsOfTheCubicAndHexagonalZones) {
  // Used for the hexagonal M point, half of b1 = (1, 1/sqrt(3), 0), which is (0.5, sqrt(3)/6, 0).
  const double r3 = std::sqrt(3.0);
  struct point {
    int ibrav;
    double c_over_a;
    const char* convention;
    const char* label;
    vec3 at;
  };
  // Coordinates are in units of 2 pi/a. For c/a = 1.6 the top face lies at 0.5/1.6 = 0.3125, and K
  // lies at |M|/cos(30 degrees) = 0.5774/0.8660 = 2/3.
  const point points[] = {
      {1, 0, "SC", "M", {0.5, 0.5, 0}},
      {1, 0, "SC", "X", {0, 0.5, 0}},
      {1, 0, "SC", "R", {0.5, 0.5, 0.5}},
      {1, 0, "BI", "X1", {0.5, 0, 0}},
      {2, 0, "SC", "K", {0.75, 0.75, 0}},
      {2, 0, "SC", "W", {0.5, 1, 0}},
      {2, 0, "SC", "U", {0.25, 1, 0.25}},
      {2, 0, "SC", "X", {0, 1, 0}},
      {2, 0, "SC", "L", {0.5, 0.5, 0.5}},
      {2, 0, "BI", "X1", {1, 0, 0}},
      {2, 0, "BI", "W1", {1, 0.5, 0}},
      {2, 0, "BI", "U1", {1, 0.25, 0.25}},
      {2, 0, "BI", "X3", {0, 0, 1}},
      {2, 0, "BI", "W3", {0.5, 0, 1}},
      {2, 0, "BI", "L1", {0.5, 0.5, -0.5}},
      {2, 0, "BI", "M", {1, 1, 0}},
      {3, 0, "SC", "N", {0.5, 0.5, 0}},
      {3, 0, "SC", "P", {0.5, 0.5, 0.5}},
      {3, 0, "SC", "H", {0, 1, 0}},
      {3, 0, "BI", "H1", {1, 0, 0}},
      {4, 1.6, "SC", "K", {2.0 / 3, 0, 0}},
      {4, 1.6, "SC", "M", {0.5, r3 / 6, 0}},
      {4, 1.6, "SC", "A", {0, 0, 0.3125}},
      {4, 1.6, "SC", "L", {0.5, r3 / 6, 0.3125}},
      {4, 1.6, "SC", "H", {2.0 / 3, 0, 0.3125}},
      {2, 0, "BC", "K", {0.75, 0.75, 0}},
      {1, 0, "SC", "gG", {0, 0, 0}},
  };
  for (const point& p : points) {
    SCOPED_TRACE(std::string(p.label) + " ibrav " + std::to_string(p.ibrav) + " " + p.convention);
    const bz z = build(p.ibrav, {10, 0, p.c_over_a, 0, 0, 0}, p.convention);
    const vec3 x = letter(z, p.label);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], p.at[k], 1e-12);
  }
  // "BC" is "SC" label for label; an unknown convention falls back to "SC" with a notice.
  const bz sc = build(2, {10, 0, 0, 0, 0, 0}, "SC"), bc = build(2, {10, 0, 0, 0, 0, 0}, "BC");
  EXPECT_EQ(sc.letter_label, bc.letter_label);
  // The capture must begin before set_label_type, which prints the notice.
  testing::internal::CaptureStdout();
  bz lower;
  set_label_type(lower, "sc");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Label type not recognized, using default SC"), std::string::npos);
  // label_type has a fixed width of 20 characters: two letters and 18 blanks. The match is
  // case-sensitive, so "sc" counts as unknown.
  EXPECT_EQ(lower.label_type, std::string("SC") + std::string(18, ' '));
  // "G" alone never finds the centre, but names V17 of a tall body-centred tetragonal "BI" zone.
  const bz bct = build(7, {10, 0, 1.5, 0, 0, 0}, "BI");
  const vec3 g = letter(bct, "G");
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], bct.vertex_coord(k + 1, 17), 1e-14);
  EXPECT_EQ(fatal_of([&] { letter(sc, "G"); }).message, "Letter not recognized G");
}

TEST_F(BrillouinZone, OrthorhombicLabelsFollowTheInputAxes) {
  // Only the second edge shortest (b a < a < c a): swap_xy alone; V1 is where y leaves.
  const bz z = build(10, {10, 0.7, 1.4, 0, 0, 0});
  // The edges 7, 10, 14 have ratios 1.429 and 2 to the shortest, so 0.49 + 0.25 = 0.74 is below 1
  // and the type is 8.
  ASSERT_EQ(z.zone_type, 8);
  EXPECT_TRUE(z.swap_xy && !z.swap_yz && !z.cycle_xyz);
  // letter_label counts from 0, so index 2 is the third label, while the coordinate arrays count
  // from 1.
  EXPECT_EQ(z.letter_label[2], " Y ");
  const vec3 y = letter(z, "Y");
  EXPECT_NEAR(y[0], 0.0, 1e-12);
  EXPECT_NEAR(y[2], 0.0, 1e-12);
  EXPECT_NEAR(y[1], z.axis_point(2, 2), 1e-12);
  // The three kinds of reordering.
  bool xy, yz, cyc;
  // The canonical order puts the shortest edge first. Edges 10, 15, 12 need y and z exchanged; 10,
  // 8, 12 need x and y exchanged, which makes out[0] = 8; 10, 6, 8 need a cyclic shift.
  std::array<double, 6> out;
  canonical_celldm(std::array<double, 6>{10, 1.5, 1.2, 0, 0, 0}, out, xy, yz, cyc);
  EXPECT_TRUE(yz && !xy && !cyc);
  canonical_celldm(std::array<double, 6>{10, 0.8, 1.2, 0, 0, 0}, out, xy, yz, cyc);
  EXPECT_TRUE(xy && !yz && !cyc);
  EXPECT_DOUBLE_EQ(out[0], 8.0);
  canonical_celldm(std::array<double, 6>{10, 0.6, 0.8, 0, 0, 0}, out, xy, yz, cyc);
  EXPECT_TRUE(cyc && !xy && !yz);
  // The s = 1 boundary and its tolerance.
  int type = 0;
  find_bz_type(10, std::array<double, 6>{10, 1.25, 5.0 / 3.0, 0, 0, 0}, type);
  EXPECT_EQ(type, 10);
  // Stretching the second edge by 3e-9 lowers the sum from 1 to about 1 - 3.8e-9, which must still
  // count as the boundary.
  find_bz_type(10, std::array<double, 6>{10, 1.25 * (1 + 3e-9), 5.0 / 3.0, 0, 0, 0}, type);
  EXPECT_EQ(type, 10);
  // Body-centred orthorhombic with "BI" and swap_xy alone: position 9 has a label of its own.
  const bz bco = build(11, {10, 0.8, 1.3, 0, 0, 0}, "BI");
  EXPECT_TRUE(bco.swap_xy && !bco.swap_yz);
  EXPECT_EQ(bco.letter_label[8], " T ");
  EXPECT_EQ(fatal_of([&] { letter(bco, "X"); }).message, "Letter not recognized X");
}

TEST_F(BrillouinZone, CubicAndBodyCentredAxisFaces) {
  const bz sc = build(1, {10, 0, 0, 0, 0, 0});
  EXPECT_EQ(sc.vertex_faces(1, 1), 1);
  EXPECT_EQ(sc.vertex_faces(2, 1), 2);
  EXPECT_EQ(sc.vertex_faces(3, 1), 5);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(sc.vertex_coord(k, 1), 0.5, 1e-14);
  const bz bcc = build(3, {10, 0, 0, 0, 0, 0});
  // The plane of G = (1, 1, 0) passes through both (1, 0, 0) and (0, 1, 0), so one face can serve
  // the x and the y axis.
  EXPECT_EQ(bcc.axis_face, (std::array<int, 3>{1, 1, 5}));
}

TEST_F(BrillouinZone, MonoclinicSideFacesAndTooObliqueCells) {
  const bz z = build(12, {2, 1.3, 1.2, 0.3, 0, 0});
  std::array<int, 6> m1, m2;
  find_n1n2_monoclinic(m1, m2, 2, z);
  const lattice l = make_lattice(12, {2, 1.3, 1.2, 0.3, 0, 0});
  // Starts below zero so that a first angle of exactly 0 passes the strict comparison.
  double last = -1;
  for (int i = 0; i < 6; ++i) {
    const vec3 g = l.g(m1[i], m2[i], 0);
    // acos covers 0 to pi. A vector in the lower half plane is reflected to 2 pi - theta, so (0,
    // -1) gives 3 pi/2 and the six side vectors must run once around in strictly rising angle.
    double theta = std::acos(g[0] / std::sqrt(dot(g, g)));
    if (g[1] < 0) theta = 2 * M_PI - theta;
    EXPECT_GT(theta, last);
    last = theta;
  }
  // b/a = 25 needs an integer of 8, the edge of the search range.
  const auto info = fatal_of([&] { build(12, {2, 25, 1.2, 0.3, 0, 0}); });
  // The second edge projects onto the first as 25 * 0.3 = 7.5 times its length, midway between 7
  // and 8, so both integers are needed.
  EXPECT_EQ(info.routine, "find_n1n2_monoclinic");
  EXPECT_EQ(info.message, "Difficult monoclinic cell, double npx");
}

TEST_F(BrillouinZone, LabelsInPathsAndFatalPaths) {
  // Columns 1 and 3 receive the labels; column 2 keeps what the caller put there.
  farray<double, 2> xk(3, 3);
  // 7.0 is a marker that no label coordinate here equals, so an overwritten column would show.
  for (int k = 1; k <= 3; ++k) xk(k, 2) = 7.0;
  transform_label_coord(2, std::array<double, 6>{10, 0, 0, 0, 0, 0}, xk.view(), {"X  ", "L  "},
                        {1, 3}, 2, 3, "crystal", "SC");
  // Crystal components are products with the direct vectors. X = (0, 1, 0) with (-1, 0, 1)/2, (0,
  // 1, 1)/2 and (-1, 1, 0)/2 gives (0, 0.5, 0.5); L = (0.5, 0.5, 0.5) gives (0, 0.5, 0).
  const vec3 want1 = {0, 0.5, 0.5}, want3 = {0, 0.5, 0};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(xk(k, 1), want1[k - 1], 1e-14);
    EXPECT_NEAR(xk(k, 3), want3[k - 1], 1e-14);
    EXPECT_EQ(xk(k, 2), 7.0);
  }
  // "crystal_b" is not "crystal": the points stay Cartesian.
  transform_label_coord(2, std::array<double, 6>{10, 0, 0, 0, 0, 0}, xk.view(), {"X  "}, {1}, 1, 3,
                        "crystal_b", "SC");
  // The Cartesian y of X is 1, against 0.5 in crystal components, so this one value tells the two
  // cases apart.
  EXPECT_NEAR(xk(2, 1), 1.0, 1e-14);
  // No labels: the zone is built and released, nothing changes.
  transform_label_coord(1, std::array<double, 6>{10, 0, 0, 0, 0, 0}, xk.view(), {}, {}, 0, 3,
                        "tpiba", "SC");
  EXPECT_EQ(xk(1, 2), 7.0);

  struct failure {
    int ibrav;
    const char* routine;
    const char* message;
  };
  for (const failure& f :
       {failure{91, "find_bz_type", "Wrong ibrav"}, failure{0, "find_bz_type", "Wrong ibrav"},
        failure{-5, "find_bz_type", "Wrong ibrav"},
        failure{13, "find_bz_type", "This ibrav is not supported"},
        failure{14, "find_bz_type", "This ibrav is not supported"}}) {
    const auto info = fatal_of([&] {
      // Left unset because find_bz_type must stop before the value matters.
      int type;
      find_bz_type(f.ibrav, std::array<double, 6>{10, 1, 1, 0, 0, 0}, type);
    });
    EXPECT_EQ(info.routine, f.routine);
    EXPECT_EQ(info.message, f.message);
  }
  const auto info = fatal_of([&] {
    transform_label_coord(1, std::array<double, 6>{10, 0, 0, 0, 0, 0}, xk.view(), {"X1 "}, {1}, 1,
                          3, "tpiba", "SC");
  });
  // X1 belongs to the "BI" labels of the cubic zone, so under "SC" it is unknown. The message
  // shows the name without its trailing blank.
  EXPECT_EQ(info.message, "Letter not recognized X1");
  EXPECT_EQ(info.code, 1);
  bz twice;
  set_label_type(twice, "SC");
  const lattice l = make_lattice(1, {10, 0, 0, 0, 0, 0});
  // The first allocation stands outside fatal_of: it has to succeed, and the second on the same
  // record has to stop.
  allocate_bz(1, 1, twice, std::array<double, 6>{10, 0, 0, 0, 0, 0}, l.at.view(), l.bg.view());
  EXPECT_NE(fatal_of([&] {
              allocate_bz(1, 1, twice, std::array<double, 6>{10, 0, 0, 0, 0, 0}, l.at.view(),
                          l.bg.view());
            }).message.find("bz_struc"),
            std::string::npos);
}

}  // namespace
