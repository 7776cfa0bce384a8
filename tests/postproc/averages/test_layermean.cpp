// The layers of the planar-average tool: grouping of the atoms by their third coordinate, the
// plane boundaries and the layer charges, which must tile the column exactly once.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "postproc/averages/layermean.hpp"

using namespace sorvane::layermean_tool;

namespace {

// Charges of a column holding the plane index (1-based) at each plane: which planes each layer
// took, as a sum, and how many planes in all.
std::vector<double> charges_of(const layer_set& l, const std::vector<double>& col) {
  std::vector<double> q(l.n);
  layer_charges(l, col.data(), static_cast<int>(col.size()), 1.0, q.data());
  return q;
}

}  // namespace

TEST(Layermean, LayersFromThirdCoordinates) {
  struct layer_case {
    const char* what;
    std::vector<double> z;
    double h;
    int n;
  };
  const double tol = 0.1;
  const std::vector<layer_case> cases{
      {"one atom per layer", {0.1, 0.35, 0.6, 0.85}, 1.0, 4},
      {"a whole height apart", {0.25, 1.25, -0.75}, 1.0, 1},
      {"more than the tolerance apart", {0.2, 0.31}, 1.0, 2},
      {"just inside the tolerance", {0.2, 0.2999}, 1.0, 1},
      {"near opposite faces: no periodic image", {0.01, 0.99, 0.5}, 1.0, 3},
      {"across z = 0, negative", {0.02, -0.03, 1.5, 1.52}, 2.0, 2},
  };
  for (const auto& c : cases) {
    const layer_set l = find_layers(c.z, c.h, tol, 40);
    EXPECT_EQ(l.n, c.n) << c.what;
    ASSERT_EQ(static_cast<int>(l.bounds.size()), l.n);
    for (int k = 1; k < l.n; ++k) EXPECT_LE(l.bounds[k - 1], l.bounds[k]) << c.what;
  }
}

TEST(Layermean, BoundariesHalfwayAndEveryPlaneOnce) {
  const int nr3 = 40;
  std::vector<double> ones(nr3, 1.0);
  // Layers at planes 5 and 25 (z = 0.1 and 0.6): boundaries 15 and (25 + 45) / 2 = 35.
  layer_set l = find_layers({0.1, 0.6}, 1.0, 0.05, nr3);
  ASSERT_EQ(l.n, 2);
  EXPECT_EQ(l.bounds[0], 15);
  EXPECT_EQ(l.bounds[1], 35);
  std::vector<double> q = charges_of(l, ones);
  EXPECT_EQ(q[0], 20.0);  // planes 35 ... 40 and 1 ... 14
  EXPECT_EQ(q[1], 20.0);  // planes 15 ... 34
  // Layers in the upper half: the last boundary passes nr3 and continues at plane 1.
  l = find_layers({0.7, 0.95}, 1.0, 0.05, nr3);
  ASSERT_EQ(l.n, 2);
  EXPECT_GT(l.bounds[1], nr3);
  q = charges_of(l, ones);
  EXPECT_EQ(q[0] + q[1], nr3);
  std::vector<double> idx(nr3);
  std::iota(idx.begin(), idx.end(), 1.0);
  q = charges_of(l, idx);
  EXPECT_EQ(q[0] + q[1], nr3 * (nr3 + 1) / 2.0) << "each plane exactly once";
  // One layer takes all planes; the plane spacing scales the charge.
  l = find_layers({0.3, 0.31, 0.32}, 1.0, 0.05, nr3);
  ASSERT_EQ(l.n, 1);
  std::vector<double> one(1);
  layer_charges(l, ones.data(), nr3, 0.25, one.data());
  EXPECT_DOUBLE_EQ(one[0], 10.0);
}

TEST(Layermean, LayerAcrossZeroSitsAtTheCellEdge) {
  const int nr3 = 100;
  // Atoms at -0.02 and +0.02: mean 0, plane 1; the other layer at plane 51.
  layer_set l = find_layers({-0.02, 0.02, 0.5}, 1.0, 0.1, nr3);
  ASSERT_EQ(l.n, 2);
  EXPECT_EQ(l.bounds[0], 26);  // (1 + 51) / 2
  EXPECT_EQ(l.bounds[1], 76);  // (51 + 101) / 2
  // A negative mean keeps its sign: trunc(-0.115 * 100 + 1) = -10, then + nr3 = 90.
  l = find_layers({-0.1, -0.13, 0.305}, 1.0, 0.05, nr3);
  ASSERT_EQ(l.n, 2);
  EXPECT_EQ(l.bounds[0], 60);   // (31 + 90) / 2
  EXPECT_EQ(l.bounds[1], 110);  // (90 + 131) / 2
}
