/*
 * Checks the two k-point generators, one for paths and one for plane grids, against points and
 * weights worked out here from the corners alone. Tests hand corner lists to run, which copies
 * them into 1-based arrays, gives the generator room for exactly the requested count and returns
 * plain vectors. On a path the weight of a point is the length travelled so far; on a plane it is
 * one over the number of points. Wrong input ends in a fatal stop, which the fixture turns into an
 * exception and stop_of into comparable values.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crystal/k_paths.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

using vec3 = std::array<double, 3>;

// Entry n of both vectors belongs to the same point, counted from 0, whereas the generators count
// from 1.
struct generated {
  std::vector<vec3> points;
  std::vector<double> weights;
};

// One corner per column. An empty list gives an array with no columns, which the "no vertex" case
// needs.
farray<double, 2> corners_of(const std::vector<vec3>& v) {
  farray<double, 2> a(3, static_cast<long>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i)
    for (int k = 0; k < 3; ++k) a(k + 1, static_cast<long>(i + 1)) = v[i][k];
  return a;
}

farray<int, 1> counts_of(const std::vector<int>& w) {
  farray<int, 1> a(static_cast<long>(w.size()));
  for (std::size_t i = 0; i < w.size(); ++i) a(static_cast<long>(i + 1)) = w[i];
  return a;
}

using generator = void (*)(int, fview<const double, 2>, fview<const int, 1>, fview<double, 2>,
                           fview<double, 1>, int);

// Runs a generator with output arrays of exactly nkstot points.
generated run(generator g, const std::vector<vec3>& v, const std::vector<int>& w, int nkstot) {
  // The arrays are named because the views passed below refer to their storage during the call.
  const auto xin = corners_of(v);
  const auto win = counts_of(w);
  // A negative count, as in one of the failure cases, must not become an array size; the copy loop
  // below then runs zero times.
  farray<double, 2> xk(3, std::max(nkstot, 0));
  farray<double, 1> wk(std::max(nkstot, 0));
  g(static_cast<int>(v.size()), xin.view(), win.view(), xk.view(), wk.view(), nkstot);
  generated out;
  for (int n = 1; n <= nkstot; ++n) {
    out.points.push_back({xk(1, n), xk(2, n), xk(3, n)});
    out.weights.push_back(wk(n));
  }
  return out;
}

// The caller's count rule for a path, computed independently of the generator.
int path_count(const std::vector<int>& w) {
  // The first vertex counts once, then a segment adds its weight, or 1 for a jump; the last weight
  // is not used. {2, 0, 1, 7} gives 1 + 2 + 1 + 1 = 5.
  int n = 1;
  for (std::size_t i = 0; i + 1 < w.size(); ++i) n += w[i] > 0 ? w[i] : 1;
  return n;
}

// routine starts as "none", so a call that returns without a stop shows up as a mismatch of the
// routine name.
struct stop_facts {
  std::string routine = "none", message;
  int code = 0;
};
stop_facts stop_of(const std::function<void()>& f) {
  stop_facts s;
  try {
    f();
  } catch (const fatal_stop_error& e) {
    s = {e.info.routine, e.info.message, e.info.code};
  }
  return s;
}

// stop_of depends on this handler, since it can catch a stop only if the stop throws.
class KPaths : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler({}); }
};

// A tolerance of 0 demands equal values, which the first vertex of a path has to meet.
void expect_near(const vec3& a, const vec3& b, double tol, const std::string& what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << what << " component " << k;
}

TEST_F(KPaths, PathOfFourVerticesWithAJump) {
  // Segments of weight 2 and 1 along unit edges, a jump of weight 0 between them.
  const std::vector<vec3> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  // Weight 2 places (0.5, 0, 0) and (1, 0, 0), weight 0 jumps to (1, 1, 0) without adding length,
  // and weight 1 goes straight to (1, 1, 1). The final 7 has no segment after it.
  const auto g = run(generate_k_along_lines, v, {2, 0, 1, 7}, 5);
  const std::vector<vec3> points = {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  const std::vector<double> lengths = {0, 0.5, 1, 1, 2};
  for (int n = 0; n < 5; ++n) {
    expect_near(g.points[n], points[n], 1e-15, "point " + std::to_string(n + 1));
    EXPECT_NEAR(g.weights[n], lengths[n], 1e-15) << n + 1;
  }
  // A jump places the vertex itself, bit for bit.
  EXPECT_EQ(g.points[3], v[2]);
}

TEST_F(KPaths, SingleVertexAndDegenerateSegments) {
  // With one vertex its weight 9 has no segment to divide, so the path is that vertex at length 0.
  const auto one = run(generate_k_along_lines, {{0.3, -0.2, 0.7}}, {9}, 1);
  EXPECT_EQ(one.points[0], (vec3{0.3, -0.2, 0.7}));
  EXPECT_EQ(one.weights[0], 0.0);

  // Weight 1: only the end vertex; equal vertices: repeated points, no length gained.
  const auto g = run(generate_k_along_lines, {{0, 0, 0}, {0, 0, 2}, {0, 0, 2}}, {1, 3, 0}, 5);
  expect_near(g.points[1], {0, 0, 2}, 1e-15, "end of weight-1 segment");
  for (int n = 2; n < 5; ++n) {
    expect_near(g.points[n], {0, 0, 2}, 1e-15, "repeated vertex");
    EXPECT_NEAR(g.weights[n], 2.0, 1e-15);
  }
}

TEST_F(KPaths, RandomPathsLieOnTheirSegmentsAndMeasureThem) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> coord(-1.5, 1.5);
  // Zero is included so that jumps occur among the ordinary segments.
  std::uniform_int_distribution<int> weight(0, 6);
  for (int trial = 0; trial < 20; ++trial) {
    const int nv = 2 + trial % 5;
    std::vector<vec3> v(nv);
    std::vector<int> w(nv);
    for (auto& p : v)
      for (auto& x : p) x = coord(rng);
    for (auto& x : w) x = weight(rng);
    const int nkstot = path_count(w);
    const auto g = run(generate_k_along_lines, v, w, nkstot);
    // Walk the path independently: point j of m at fraction j/m, lengths from the geometry.
    int n = 0;
    double length = 0.0;
    expect_near(g.points[n], v[0], 0.0, "first vertex");
    for (int i = 1; i < nv; ++i) {
      // The weight belongs to the vertex where the segment starts.
      const int m = w[i - 1];
      const double seg =
          std::sqrt(std::pow(v[i][0] - v[i - 1][0], 2) + std::pow(v[i][1] - v[i - 1][1], 2) +
                    std::pow(v[i][2] - v[i - 1][2], 2));
      // A jump has m = 0 but still places one point, its end vertex, at t = 1.
      for (int j = 1; j <= std::max(m, 1); ++j) {
        ++n;
        const double t = m > 0 ? double(j) / m : 1.0;
        // Jumps add no length, and skipping them also avoids a division by zero.
        if (m > 0) length += seg / m;
        vec3 expected;
        for (int k = 0; k < 3; ++k) expected[k] = v[i - 1][k] + t * (v[i][k] - v[i - 1][k]);
        expect_near(g.points[n], expected, 1e-14, "trial " + std::to_string(trial));
        EXPECT_NEAR(g.weights[n], length, 1e-13) << "trial " << trial << " point " << n + 1;
      }
    }
    // The walk must end on the last point, which ties path_count to the same rule.
    EXPECT_EQ(n + 1, nkstot);
  }
}

TEST_F(KPaths, PointsCommuteWithALinearChangeOfCoordinates) {
  // Crystal to Cartesian and back: the same points, whichever coordinates the vertices are in.
  const double m[3][3] = {{1.0, 0.5, 0.0}, {0.0, 0.8660254037844386, 0.0}, {0.0, 0.0, 1.6}};
  const std::vector<vec3> v = {{0, 0, 0}, {0.5, 0, 0}, {1. / 3, 1. / 3, 0}, {0, 0, 0.5}};
  const std::vector<int> w = {7, 5, 0, 1};
  // Points are linear interpolations of the vertices, so mapping before or after the generator
  // must agree. The path lengths are not compared, because the map changes them.
  auto apply = [&](const vec3& p) {
    vec3 q{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) q[r] += m[r][c] * p[c];
    return q;
  };
  std::vector<vec3> vm;
  for (const auto& p : v) vm.push_back(apply(p));
  const int n = path_count(w);
  const auto a = run(generate_k_along_lines, v, w, n);
  const auto b = run(generate_k_along_lines, vm, w, n);
  for (int i = 0; i < n; ++i) expect_near(b.points[i], apply(a.points[i]), 1e-14, "point");
  // The grid has 4 * 3 = 12 points.
  const auto pa = run(generate_k_in_plane, v, {0, 4, 3}, 12);
  const auto pb = run(generate_k_in_plane, vm, {0, 4, 3}, 12);
  for (int i = 0; i < 12; ++i) expect_near(pb.points[i], apply(pa.points[i]), 1e-14, "plane");
}

TEST_F(KPaths, PlaneGridOrderAndWeights) {
  // The first count is ignored. The other two give 3 points towards corner 2 and 2 towards corner
  // 3, and the direction of corner 3 runs fastest.
  const auto g = run(generate_k_in_plane, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {-5, 3, 2}, 6);
  const std::vector<vec3> points = {{0, 0, 0},   {0, 1, 0}, {0.5, 0, 0},
                                    {0.5, 1, 0}, {1, 0, 0}, {1, 1, 0}};
  for (int n = 0; n < 6; ++n) {
    expect_near(g.points[n], points[n], 1e-15, "point " + std::to_string(n + 1));
    EXPECT_DOUBLE_EQ(g.weights[n], 1.0 / 6);
  }

  // A skew parallelogram: point n sits at i = (n-1)/N2 + 1, j = n - (i-1) N2, and the four
  // corners k1, k2, k3, k2 + k3 - k1 are grid points.
  const vec3 k1{0.1, 0.2, 0.3}, k2{1.1, -0.4, 0.5}, k3{-0.3, 0.9, 1.2};
  const int n1 = 4, n2 = 5;
  const auto s = run(generate_k_in_plane, {k1, k2, k3}, {1, n1, n2}, n1 * n2);
  double sum = 0.0;
  for (int n = 1; n <= n1 * n2; ++n) {
    // Integer division gives the row: with n2 = 5, point 7 has i = 6/5 + 1 = 2 and j = 7 - 5 = 2.
    const int i = (n - 1) / n2 + 1, j = n - (i - 1) * n2;
    vec3 expected;
    for (int k = 0; k < 3; ++k)
      expected[k] =
          k1[k] + (i - 1) * (k2[k] - k1[k]) / (n1 - 1) + (j - 1) * (k3[k] - k1[k]) / (n2 - 1);
    expect_near(s.points[n - 1], expected, 1e-15, "grid point " + std::to_string(n));
    sum += s.weights[n - 1];
  }
  EXPECT_NEAR(sum, 1.0, 1e-15);
  // The last point has i = 4 and j = 5, both edges in full: (0.7, 0.3, 1.4).
  expect_near(s.points[n1 * n2 - 1],
              {k2[0] + k3[0] - k1[0], k2[1] + k3[1] - k1[1], k2[2] + k3[2] - k1[2]}, 1e-15,
              "far corner");
}

TEST_F(KPaths, WrongCountsStop) {
  const std::vector<vec3> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const std::vector<vec3> plane = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The lambdas capture v and plane by reference and run in the loop below, while both are still
  // alive.
  struct row {
    const char* what;
    std::function<void()> call;
    const char* routine;
    const char* message;
    int code;
  };
  const std::vector<row> rows = {
      {"path count one too large",
       [&] {
         // The path {2, 3, 0} has 1 + 2 + 3 = 6 points, the value expected as the code.
         run(generate_k_along_lines, v, {2, 3, 0}, 7);
       },
       "generate_k_along_lines", "internal error 3: wrong nkstot", 6},
      {"path count one too small",
       [&] {
         run(generate_k_along_lines, v, {2, 3, 0}, 5);
       },
       "generate_k_along_lines", "internal error 1: wrong nkstot", 3},
      {"too small, last segment a jump",
       [&] {
         // Here 1 + 2 + 1 = 4 points are needed, so the array is full when the jump is due.
         run(generate_k_along_lines, v, {2, 0, 0}, 3);
       },
       "generate_k_along_lines", "internal error 2: wrong nkstot", 3},
      {"negative weight",
       [&] {
         // A count of 4 would fit if -1 were taken as a jump, so the weight itself has to be
         // refused.
         run(generate_k_along_lines, v, {2, -1, 0}, 4);
       },
       "generate_k_along_lines", "wrong number of points", 3},
      {"count below 1",
       [&] {
         // -1 is the plain sum 1 - 3 + 1, so the count agrees with the weights and is still
         // invalid.
         run(generate_k_along_lines, v, {-3, 1, 0}, -1);
       },
       "generate_k_along_lines", "wrong number of points", 1},
      {"no vertex", [&] { run(generate_k_along_lines, {}, {}, 1); }, "generate_k_along_lines",
       "a path needs at least one vertex", 1},
      {"plane count too small",
       [&] {
         run(generate_k_in_plane, plane, {0, 3, 2}, 5);
       },
       "generate_k_in_plane", "internal error : wrong nstot", 3},
      {"plane count too large",
       [&] {
         run(generate_k_in_plane, plane, {0, 3, 2}, 7);
       },
       "generate_k_in_plane", "internal error : wrong nstot", 6},
      {"plane of one row",
       [&] {
         // The grid step divides by the number of points minus one, which would be zero here.
         run(generate_k_in_plane, plane, {0, 1, 4}, 4);
       },
       "generate_k_in_plane", "at least 2 points are needed along the edge to corner 2", 2},
      {"plane of one column",
       [&] {
         run(generate_k_in_plane, plane, {0, 4, 1}, 4);
       },
       "generate_k_in_plane", "at least 2 points are needed along the edge to corner 3", 3},
      {"plane of negative counts",
       [&] {
         // The product of -2 and -3 is 6 and matches the count, so comparing the product alone
         // would let this through.
         run(generate_k_in_plane, plane, {0, -2, -3}, 6);
       },
       "generate_k_in_plane", "at least 2 points are needed along the edge to corner 2", 2},
      {"plane of two corners",
       [&] {
         run(generate_k_in_plane, {{0, 0, 0}, {1, 0, 0}}, {0, 2}, 4);
       },
       "generate_k_in_plane", "a plane needs three corners", 1},
  };
  // The text in what names the failing row, since all rows share these three checks.
  for (const auto& r : rows) {
    const auto s = stop_of(r.call);
    EXPECT_EQ(s.routine, r.routine) << r.what;
    EXPECT_EQ(s.message, r.message) << r.what;
    EXPECT_EQ(s.code, r.code) << r.what;
  }
}

TEST_F(KPaths, OutputArraysSmallerThanTheCountAreRefused) {
  const auto xin = corners_of({{0, 0, 0}, {1, 0, 0}});
  const auto win = counts_of({4, 0});
  // The count 1 + 4 = 5 is right and wk has room for it, so the three columns of xk are the only
  // shortage. The generator is called directly because run sizes both arrays to the count.
  farray<double, 2> xk(3, 3);
  farray<double, 1> wk(5);
  const auto s =
      stop_of([&] { generate_k_along_lines(2, xin.view(), win.view(), xk.view(), wk.view(), 5); });
  EXPECT_EQ(s.message, "point arrays smaller than the number of points");
  EXPECT_EQ(s.code, 5);
}

}  // namespace
