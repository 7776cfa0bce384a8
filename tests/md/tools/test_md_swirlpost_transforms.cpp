// The frame transforms of swirlpost against closed forms: the inverse against the identity, the
// cell parameters of a cube and of a triclinic cell whose lengths and angles are known in
// advance, the standard orientation (vector 3 along z, vector 2 in the yz-plane, the metric
// unchanged), the fold, the repetition, and the resampling against a piecewise-linear periodic
// function evaluated at the real positions of the output points.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "md/tools/swirlpost_transforms.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane::swirlpost;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double deg = std::numbers::pi / 180.0;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A cell of given lengths and angles built independently of euler_to_at: vector 1 along x,
// vector 2 in the xy-plane.
mat3 cell_of(double a, double b, double c, double al, double be, double ga) {
  const double cx = c * std::cos(be * deg);
  const double cy =
      c * (std::cos(al * deg) - std::cos(be * deg) * std::cos(ga * deg)) / std::sin(ga * deg);
  return {vec3{a, 0, 0}, vec3{b * std::cos(ga * deg), b * std::sin(ga * deg), 0},
          vec3{cx, cy, std::sqrt(c * c - cx * cx - cy * cy)}};
}

TEST(SwirlpostTransforms, InverseTimesCellIsIdentity) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 5; ++trial) {
    mat3 m{};
    for (auto& col : m)
      for (double& x : col) x = u(gen);
    m[0][0] += 5;  // keep it well conditioned
    const mat3 inv = inverse(m);
    for (int j = 0; j < 3; ++j) {
      vec3 e{};
      e[j] = 1;
      const vec3 r = cell_times(m, cell_times(inv, e));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], i == j ? 1.0 : 0.0, 1e-13);
    }
  }
  const mat3 singular{vec3{1, 2, 3}, vec3{2, 4, 6}, vec3{0, 1, 0}};
  EXPECT_EQ(stop_of([&] { inverse(singular); }).routine, "inverse");
}

TEST(SwirlpostTransforms, CubeParametersAndBack) {
  const mat3 cube{vec3{5, 0, 0}, vec3{0, 5, 0}, vec3{0, 0, 5}};
  const cell_parameters p = at_to_euler(cube);
  const double want[6] = {5, 5, 5, 90, 90, 90};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(p[k], want[k], 1e-12);
  const mat3 back = euler_to_at(p);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[j][i], cube[j][i], 1e-12);
}

TEST(SwirlpostTransforms, TriclinicParametersStandardOrientationAndBack) {
  struct cas {
    double a, b, c, al, be, ga;
  };
  const cas cases[] = {{3.1, 4.7, 5.3, 77.0, 84.0, 101.0},
                       {2.0, 2.0, 7.5, 90.0, 90.0, 120.0},
                       {6.0, 5.0, 4.0, 60.0, 60.0, 60.0}};
  for (const cas& c : cases) {
    const mat3 at = cell_of(c.a, c.b, c.c, c.al, c.be, c.ga);
    const cell_parameters p = at_to_euler(at);
    const double want[6] = {c.a, c.b, c.c, c.al, c.be, c.ga};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(p[k], want[k], 1e-12) << c.a << " " << k;
    const mat3 s = euler_to_at(p);
    EXPECT_NEAR(s[2][0], 0.0, 1e-15);
    EXPECT_NEAR(s[2][1], 0.0, 1e-15);
    EXPECT_NEAR(s[1][0], 0.0, 1e-15);
    EXPECT_GT(s[0][0], 0.0);
    // Same metric as the input cell.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(s[i], s[j]), dot(at[i], at[j]), 1e-12);
    const cell_parameters q = at_to_euler(s);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(q[k], want[k], 1e-12);
  }
  // Angles no cell can have.
  EXPECT_EQ(stop_of([] { euler_to_at({1, 1, 1, 10, 10, 170}); }).routine, "euler_to_at");
}

TEST(SwirlpostTransforms, FoldIntoTheCell) {
  const double cases[][2] = {{-0.25, 0.75}, {1.0, 0.0}, {0.0, 0.0}, {2.5, 0.5}, {-1.0, 0.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(fold(c[0]), c[1]) << c[0];
}

TEST(SwirlpostTransforms, FoldRotateRepeatAndEnlarge) {
  const mat3 cell = cell_of(3.0, 4.0, 5.0, 80.0, 95.0, 105.0);
  const std::vector<vec3> scaled = {{-0.25, 0.5, 1.0}, {0.3, 1.2, 0.1}};
  std::vector<vec3> pos, force = {{1, 2, 3}, {4, 5, 6}};
  for (const vec3& s : scaled) pos.push_back(cell_times(cell, s));
  const std::vector<int> z = {14, 8};

  // np = 1, no fold, no rotation: unchanged.
  const written_structure same = frame_transform(cell, pos, {}, z, false, false, {1, 1, 1});
  ASSERT_EQ(same.pos.size(), 2u);
  EXPECT_TRUE(same.force.empty());
  for (int a = 0; a < 2; ++a)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(same.pos[a][k], pos[a][k], 1e-14);

  // Folded, rotated, repeated 2 x 1 x 3.
  const written_structure w = frame_transform(cell, pos, force, z, true, true, {2, 1, 3});
  ASSERT_EQ(w.pos.size(), 12u);
  ASSERT_EQ(w.force.size(), 12u);
  const mat3 rot = euler_to_at(at_to_euler(cell));
  const double np[3] = {2, 1, 3};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w.cell[j][i], np[j] * rot[j][i], 1e-12);
  const cell_parameters p0 = at_to_euler(cell);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(w.params[k], np[k] * p0[k], 1e-12);
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(w.params[k], p0[k], 1e-12);
  int n = 0;
  for (int i1 = 0; i1 < 2; ++i1)
    for (int i3 = 0; i3 < 3; ++i3)
      for (int a = 0; a < 2; ++a, ++n) {
        vec3 s = scaled[a];
        for (double& x : s) x -= std::floor(x);
        s[0] += i1;
        s[2] += i3;
        const vec3 r = cell_times(rot, s);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(w.pos[n][k], r[k], 1e-12) << n;
        EXPECT_EQ(w.atomic_number[n], z[a]);
        EXPECT_EQ(w.force[n], force[a]);
      }
}

TEST(SwirlpostTransforms, LinearWeightsOfOneIndex) {
  struct cas {
    int i, nr, ns, np, lower, upper;
    double f;
  };
  const cas cases[] = {
      {3, 4, 4, 1, 3, 4, 0.0},  // ns = nr: the input point itself
      {2, 4, 8, 1, 1, 2, 0.5},  // midway between 1 and 2
      {8, 4, 8, 1, 4, 1, 0.5},  // midway between 4 and 1, wrapped
      {6, 4, 8, 2, 2, 3, 0.0},  // np = 2: ((i - 1) mod 4) + 1 exactly
      {2, 3, 2, 1, 2, 3, 0.5},  // x = 2.5
  };
  for (const cas& c : cases) {
    const linear_weights w = scale_linear(c.i, c.nr, c.ns, c.np);
    EXPECT_EQ(w.lower, c.lower) << c.i << " " << c.ns;
    EXPECT_EQ(w.upper, c.upper) << c.i << " " << c.ns;
    EXPECT_DOUBLE_EQ(w.w_upper, c.f);
    EXPECT_DOUBLE_EQ(w.w_lower, 1.0 - c.f);
  }
  EXPECT_EQ(stop_of([] { scale_linear(1, 0, 4, 1); }).routine, "scale_linear");
}

// Piecewise-linear periodic interpolation of samples g at real position x (in grid steps from 0).
double pl(const std::vector<double>& g, double x) {
  const int n = static_cast<int>(g.size());
  const double xf = std::fmod(x, n);
  const int c = static_cast<int>(std::floor(xf));
  const double f = xf - c;
  return (1 - f) * g[c % n] + f * g[(c + 1) % n];
}

TEST(SwirlpostTransforms, ResamplingOfASeparableDensity) {
  const std::vector<double> gx = {1.0, 2.5, -0.5, 3.0}, gy = {0.5, 1.5, 2.0},
                            gz = {2.0, -1.0, 0.25, 1.0, 4.0};
  const std::array<int, 3> nr = {4, 3, 5};
  std::vector<double> rho;
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) rho.push_back(gx[i] * gy[j] * gz[k]);

  EXPECT_EQ(scale_charge(rho, nr, nr, {1, 1, 1}), rho);  // ns = nr, np = 1: the identity

  struct cas {
    std::array<int, 3> ns, np;
  };
  const cas cases[] = {{{8, 6, 10}, {1, 1, 1}}, {{7, 5, 3}, {2, 1, 3}}, {{4, 3, 5}, {1, 2, 1}}};
  for (const cas& c : cases) {
    const std::vector<double> out = scale_charge(rho, nr, c.ns, c.np);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(c.ns[0] * c.ns[1] * c.ns[2]));
    std::size_t n = 0;
    for (int k = 0; k < c.ns[2]; ++k)
      for (int j = 0; j < c.ns[1]; ++j)
        for (int i = 0; i < c.ns[0]; ++i, ++n) {
          const double x = double(i) * nr[0] * c.np[0] / c.ns[0];
          const double y = double(j) * nr[1] * c.np[1] / c.ns[1];
          const double zz = double(k) * nr[2] * c.np[2] / c.ns[2];
          EXPECT_NEAR(out[n], pl(gx, x) * pl(gy, y) * pl(gz, zz), 1e-12);
        }
  }
  EXPECT_EQ(stop_of([&] {
              scale_charge(std::vector<double>(5), nr, nr, {1, 1, 1});
            }).routine,
            "scale_charge");
}

}  // namespace
