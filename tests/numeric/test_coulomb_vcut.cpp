// Truncated Coulomb kernels against closed forms and direct real-space sums: the spherical cut,
// the bare kernel beyond the table, the Wigner-Seitz kernel at q = 0 (the integral of 2/r over
// the cell) and at grid points q (the integral of 2 cos(q.r)/r), and the 3x3 helpers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "numeric/coulomb_vcut.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::coulomb_vcut_module;

namespace {

using vec3 = std::array<double, 3>;
constexpr double pi = std::numbers::pi;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

const mat3 cube{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
const mat3 hexagonal{{{2, 0, 0}, {-1, std::sqrt(3.0), 0}, {0, 0, 3}}};

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

vec3 grid_q(const vcut_type& v, int i1, int i2, int i3) {
  vec3 q{};
  for (int k = 0; k < 3; ++k) q[k] = i1 * v.bvec[0][k] + i2 * v.bvec[1][k] + i3 * v.bvec[2][k];
  return q;
}

// The integral over the Wigner-Seitz cell of 2 (cos(q.r) - 1)/r + 2/r, by a midpoint sum over
// the unit cell folded to the shortest image (searched over +-2 cells), the singular 2/r part
// of the cube taken from its closed form when `cube_side` is positive.
double ws_integral(const mat3& a, const vec3& q, int n, double cube_side) {
  double vol = 0.0;
  {
    const auto& x = a[0];
    const auto& y = a[1];
    const auto& z = a[2];
    vol = std::abs(x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) +
                   x[2] * (y[0] * z[1] - y[1] * z[0]));
  }
  const double dv = vol / (static_cast<double>(n) * n * n);
  double sum = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const double t[3] = {(i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n};
        vec3 r{};
        for (int c = 0; c < 3; ++c) r[c] = t[0] * a[0][c] + t[1] * a[1][c] + t[2] * a[2][c];
        vec3 best = r;
        for (int n1 = -2; n1 <= 2; ++n1)
          for (int n2 = -2; n2 <= 2; ++n2)
            for (int n3 = -2; n3 <= 2; ++n3) {
              vec3 c{};
              for (int m = 0; m < 3; ++m) c[m] = r[m] + n1 * a[0][m] + n2 * a[1][m] + n3 * a[2][m];
              if (dot(c, c) < dot(best, best)) best = c;
            }
        const double rn = std::sqrt(dot(best, best));
        if (cube_side > 0)
          sum += dv * 2.0 * (std::cos(dot(q, best)) - 1.0) / rn;
        else
          sum += dv * 2.0 * std::cos(dot(q, best)) / rn;
      }
  if (cube_side >
      0)  // integral of 1/r over a centred cube of side L: L^2 (3 ln(2 + sqrt 3) - pi/2)
    sum += 2.0 * cube_side * cube_side * (3.0 * std::log(2.0 + std::sqrt(3.0)) - pi / 2.0);
  return sum;
}

TEST(CoulombVcut, InverseAndDeterminantOfSkewMatrix) {
  const mat3 m{{{1.0, 0.2, -0.3}, {0.4, 2.0, 0.1}, {-0.5, 0.3, 1.5}}};
  const mat3 inv = num_inverse(m);
  // Direct Laplace expansion along the first row.
  auto e = [&](int i, int j) { return m[j][i]; };
  const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                     e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                     e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  EXPECT_NEAR(num_determinant(m), det, 1e-14);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double p = 0.0;
      for (int k = 0; k < 3; ++k) p += e(i, k) * inv[j][k];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-13);
    }
  const mat3 singular{{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}};
  // A singular matrix ends the run plainly after its diagnostic lines, with a failure status.
  const fatal_stop_info stop = stop_of([&] { num_inverse(singular); });
  EXPECT_EQ(stop.routine, "num_inverse");
  EXPECT_EQ(stop.source, "stop");
}

TEST(CoulombVcut, SphericalCutoffClosedFormAcrossTheSwitch) {
  vcut_type v;
  v.avec = hexagonal;  // shortest vector 2: R = 1 - 1/50
  const double r = 0.98;
  for (double k : {1e-6 * (1 - 1e-9), 1e-6 * (1 + 1e-9), 0.3, 2.0, 17.0}) {
    const vec3 q = {std::sqrt(k / 2), 0.0, std::sqrt(k / 2)};
    const double expected =
        k < 1e-6 ? 4 * pi * r * r : 8 * pi / k * (1 - std::cos(r * std::sqrt(k)));
    EXPECT_NEAR(vcut_spheric_get(v, q), expected, 1e-12 * expected) << k;
  }
  // The two branches agree to first order at the switch.
  const double below = vcut_spheric_get(v, {std::sqrt(1e-6 * 0.999999), 0, 0});
  const double above = vcut_spheric_get(v, {std::sqrt(1e-6 * 1.000001), 0, 0});
  EXPECT_NEAR(below, above, 1e-6 * below);
}

TEST(CoulombVcut, WignerSeitzKernelAgainstDirectIntegrals) {
  struct ws_case {
    const char* name;
    mat3 a;
    double cube_side;
    bool orthorhombic;
    std::array<std::array<int, 3>, 3> points;  // inside the cutoff 4.5
  };
  // The hexagonal cell has an odd number of real-space points along its first vector.
  const ws_case cases[] = {
      {"cube", cube, 2.0, true, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}},
      {"hexagonal", hexagonal, 0.0, false, {{{0, 0, 0}, {1, 0, 0}, {1, 0, -1}}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vcut_type v;
    vcut_init(v, c.a, 4.5);
    EXPECT_EQ(v.orthorhombic, c.orthorhombic);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(c.a[i], v.bvec[j]), i == j ? 2 * pi : 0, 1e-12);
    for (const auto& idx : c.points) {
      ASSERT_LE(dot(grid_q(v, idx[0], idx[1], idx[2]), grid_q(v, idx[0], idx[1], idx[2])),
                4.5 * 4.5);
      const vec3 q = grid_q(v, idx[0], idx[1], idx[2]);
      const double direct = ws_integral(c.a, q, c.cube_side > 0 ? 60 : 90, c.cube_side);
      EXPECT_NEAR(vcut_get(v, q), direct, 2e-3 * std::abs(direct)) << idx[0] << idx[1] << idx[2];
    }
    EXPECT_EQ(vcut_get(v, {0, 0, 0}), (*v.corrected)(0, 0, 0));
    // Beyond the cutoff, also outside the table: the bare kernel.
    for (int n : {3, 40}) {
      const vec3 q = grid_q(v, n, 0, 0);
      EXPECT_DOUBLE_EQ(vcut_get(v, q), 8 * pi / dot(q, q));
    }
    // Off the grid, even beyond the cutoff.
    for (double s : {0.5, 30.5}) {
      vec3 q = grid_q(v, 1, 0, 0);
      for (double& x : q) x *= s;
      const auto info = stop_of([&] { vcut_get(v, q); });
      EXPECT_EQ(info.message, "q vector out of the grid");
      EXPECT_EQ(info.code, 10);
    }
    vcut_destroy(v);
    EXPECT_EQ(stop_of([&] { vcut_destroy(v); }).message, "deallocating vcut");
  }
}

TEST(CoulombVcut, TableHalfWidthsFromTheCartesianRows) {
  vcut_type v;
  vcut_init(v, hexagonal, 3.0);
  // Rows of avec: (2, -1, 0), (0, sqrt 3, 0), (0, 0, 3).
  const auto& c = *v.corrected;
  EXPECT_EQ(c.ubound(1), static_cast<long>(std::ceil(3.0 * std::sqrt(5.0) / (2 * pi))));
  EXPECT_EQ(c.ubound(2), static_cast<long>(std::ceil(3.0 * std::sqrt(3.0) / (2 * pi))));
  EXPECT_EQ(c.ubound(3), static_cast<long>(std::ceil(9.0 / (2 * pi))));
  EXPECT_EQ(c.lbound(1), -c.ubound(1));
  // A shared copy sees the same table.
  vcut_type copy = v;
  EXPECT_EQ(copy.corrected.get(), v.corrected.get());
}

}  // namespace
