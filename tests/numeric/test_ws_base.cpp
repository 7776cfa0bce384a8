/*
 * Checks the Wigner-Seitz routines on a cube with values worked by hand, on skewed cells against a
 * brute-force search over images, and on a cleared record that must stop. Lattice vectors pass
 * through make and ws_init into a record, which the distance, image and weight calls then read
 * together with a Cartesian vector.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "numeric/ws_base.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using namespace sorvane::ws_base;

namespace {

using vec3 = std::array<double, 3>;

// Lattice vector a[v - 1] becomes column v, so a[1][0] lands in m(1, 2). The unit cube equals its
// transpose and would not reveal swapped indices; the skewed cells do.
ws_type make(const std::array<vec3, 3>& a) {
  farray<double, 2> m(3, 3);
  for (int v = 1; v <= 3; ++v)
    for (int i = 1; i <= 3; ++i) m(i, v) = a[v - 1][i - 1];
  ws_type ws;
  ws_init(m.view(), ws);
  return ws;
}

const std::array<vec3, 3> unit_cube{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

TEST(WignerSeitz, CubicCellVectorAndWeights) {
  const ws_type ws = make(unit_cube);
  // Subtracting the lattice vector (1, 0, 0) takes 0.6 to the shorter -0.4.
  const vec3 v = ws_vect({0.6, 0.0, 0.0}, ws);
  EXPECT_NEAR(v[0], -0.4, 1e-14);
  EXPECT_NEAR(v[1], 0.0, 1e-14);
  EXPECT_NEAR(v[2], 0.0, 1e-14);
  EXPECT_NEAR(ws_dist({0.6, 0.0, 0.0}, ws), 0.4, 1e-14);
  EXPECT_NEAR(ws_dist_stupid({0.6, 0.0, 0.0}, ws), 0.4, 1e-14);
  // A boundary point is shared by the cells that meet there: two at a face give 1/2, four at an
  // edge 1/4, eight at a corner 1/8.
  const struct {
    vec3 r;
    double w;
  } cases[] = {{{0.5, 0, 0}, 0.5},  {{0.5, 0.5, 0}, 0.25}, {{0.5, 0.5, 0.5}, 0.125},
               {{0.25, 0, 0}, 1.0}, {{0.75, 0, 0}, 0.0},   {{0, 0, 0}, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ws_weight(c.r, ws), c.w) << c.r[0] << c.r[1];
}

// The minimum-image search against brute force over images, in skewed cells.
TEST(WignerSeitz, DistanceEqualsBruteForceInTriclinicCells) {
  const std::array<vec3, 3> cells[] = {
      {{{1.0, 0.0, 0.0}, {0.3, 0.9, 0.0}, {-0.2, 0.4, 1.3}}},
      {{{0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.5, 0.5, 0.0}}},     // fcc
      {{{0.5, 0.5, 0.5}, {-0.5, 0.5, 0.5}, {-0.5, -0.5, 0.5}}},  // bcc
      {{{2.0, 0.1, 0.0}, {0.9, 0.7, 0.2}, {0.4, -0.3, 0.8}}}};
  std::mt19937 gen(11);
  // Crystal coordinates within one cell of the origin, where the -3..3 images cover the nearest.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& a : cells) {
    const ws_type ws = make(a);
    for (int n = 0; n < 400; ++n) {
      const vec3 x{u(gen), u(gen), u(gen)};
      vec3 r{};
      for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c) r[c] += x[v] * a[v][c];
      const vec3 v = ws_vect(r, ws);
      EXPECT_NEAR(ws_dist(r, ws), ws_dist_stupid(r, ws), 1e-12);
      // The image differs from r by a lattice vector.
      vec3 d{};
      for (int i = 0; i < 3; ++i) d[i] = v[i] - r[i];
      // The inverse matrix gives d in crystal coordinates, which are whole numbers exactly when d
      // is a lattice vector.
      for (int i = 0; i < 3; ++i) {
        const double x =
            ws.avec_inv[i][0] * d[0] + ws.avec_inv[i][1] * d[1] + ws.avec_inv[i][2] * d[2];
        EXPECT_NEAR(x, std::round(x), 1e-10);
      }
      // A minimum image lies inside the cell or on its boundary.
      EXPECT_GT(ws_weight(v, ws), 0.0);
    }
  }
}

TEST(WignerSeitz, UninitialisedRecordStops) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  ws_type ws = make(unit_cube);
  ws_clean(ws);
  // The unary plus turns each lambda into a plain function pointer, since the braced list needs
  // one common type.
  for (auto f : {+[](const ws_type& w) {
                   ws_dist({0.1, 0, 0}, w);
                 },
                 +[](const ws_type& w) {
                   ws_weight({0.1, 0, 0}, w);
                 },
                 +[](const ws_type& w) {
                   ws_dist_stupid({0.1, 0, 0}, w);
                 }}) {
    try {
      f(ws);
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "ws_test");
      EXPECT_EQ(e.info.message, "trying to use an uninitialized ws_type variable");
      EXPECT_EQ(e.info.code, 1);
    }
  }
}

}  // namespace
