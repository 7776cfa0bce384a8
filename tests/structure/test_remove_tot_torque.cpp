#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/fatal_stop.hpp"
#include "structure/dipole_and_torque.hpp"

using namespace sorvane;

namespace {

using vec3 = std::array<double, 3>;

struct residue {
  vec3 net{}, torque{};
};

residue left_over(const farray<double, 2>& tau, const std::vector<double>& m,
                  const farray<double, 2>& f) {
  const int nat = static_cast<int>(m.size());
  double mt = 0;
  vec3 x0{};
  for (int a = 1; a <= nat; ++a) {
    mt += m[a - 1];
    for (int c = 0; c < 3; ++c) x0[c] += m[a - 1] * tau(c + 1, a);
  }
  for (double& x : x0) x /= mt;
  residue r;
  for (int a = 1; a <= nat; ++a) {
    const vec3 d{tau(1, a) - x0[0], tau(2, a) - x0[1], tau(3, a) - x0[2]};
    const vec3 t = ext_prod(d, {f(1, a), f(2, a), f(3, a)});
    for (int c = 0; c < 3; ++c) {
      r.net[c] += f(c + 1, a);
      r.torque[c] += t[c];
    }
  }
  return r;
}

// Random molecules, equal and unequal masses, one linear: no net force, no torque about the
// centre of mass; forces that already had neither are left as they were.
TEST(RemoveTotTorque, NoNetForceAndNoTorqueLeft) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct shape {
    int nat;
    bool equal_masses, linear;
  };
  for (const shape s : {shape{2, true, true},
                        {3, true, false},
                        {5, false, false},
                        {4, false, true},
                        {7, false, false}}) {
    farray<double, 2> tau(3, s.nat), f(3, s.nat);
    std::vector<double> m(static_cast<std::size_t>(s.nat));
    for (int a = 1; a <= s.nat; ++a) {
      m[a - 1] = s.equal_masses ? 12.0 : 1.0 + 15.0 * (u(gen) + 1.0);
      for (int c = 1; c <= 3; ++c) {
        tau(c, a) = s.linear ? (c == 1 ? 2.0 * a : 0.5 * a) + (c == 3 ? 1.0 : 0.0) : 4.0 * u(gen);
        f(c, a) = u(gen);
      }
    }
    remove_tot_torque(s.nat, tau.view(), m, f.view());
    const residue r = left_over(tau, m, f);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(r.net[c], 0.0, 1e-12) << s.nat;
      EXPECT_NEAR(r.torque[c], 0.0, 1e-12) << s.nat;
    }
    // Free forces again: nothing more changes.
    const auto g = f;
    remove_tot_torque(s.nat, tau.view(), m, f.view());
    for (int a = 1; a <= s.nat; ++a)
      for (int c = 1; c <= 3; ++c) EXPECT_NEAR(f(c, a), g(c, a), 1e-13);
  }
}

// The forces change only by a rigid rotation and a translation: the relative change of two atoms
// is perpendicular to the vector between them (a rigid motion keeps their distance).
TEST(RemoveTotTorque, CorrectionIsARigidMotion) {
  farray<double, 2> tau(3, 3), f(3, 3);
  const std::vector<double> m = {1.0, 16.0, 1.0};
  const double pos[3][3] = {{1.4, 1.1, 0.0}, {0.0, 0.0, 0.1}, {-1.4, 1.1, 0.3}};
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) {
      tau(c, a) = pos[a - 1][c - 1];
      f(c, a) = 0.1 * a - 0.05 * c * c + 0.02 * a * c;
    }
  const auto f0 = f;
  remove_tot_torque(3, tau.view(), m, f.view());
  // Per unit mass the change is alpha + w x d_a: the pair terms (df_a/m_a - df_b/m_b) . (d_a - d_b)
  // vanish.
  for (int a = 1; a <= 3; ++a)
    for (int b = a + 1; b <= 3; ++b) {
      double s = 0;
      for (int c = 1; c <= 3; ++c)
        s += ((f(c, a) - f0(c, a)) / m[a - 1] - (f(c, b) - f0(c, b)) / m[b - 1]) *
             (tau(c, a) - tau(c, b));
      EXPECT_NEAR(s, 0.0, 1e-13);
    }
}

TEST(RemoveTotTorque, NoAtomsOrOneAtom) {
  farray<double, 2> tau(3, 1), f(3, 1);
  f(1, 1) = 0.3;
  remove_tot_torque(0, tau.view(), std::vector<double>{1.0}, f.view());
  EXPECT_EQ(f(1, 1), 0.3);
  remove_tot_torque(1, tau.view(), std::vector<double>{1.0}, f.view());
  EXPECT_NEAR(f(1, 1), 0.0, 1e-15);  // a lone atom keeps no net force
}

}  // namespace
