// The ionic integrators on a harmonic toy in a skew cell: atoms of two species, each in its own
// isotropic well (Cartesian force -k (r - r0)), integrated in scaled coordinates. Checked against
// the analytic orbit (second-order convergence of Verlet), the closed-form update of one step,
// the minimum of the wells (damped Verlet, steepest descent), fixed coordinates, the centre of
// mass of a force-free pair, and the starting velocities the input gives.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "md/dynamics/ion_positions.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"

using namespace sorvane;
namespace ipos = sorvane::ions_positions;
namespace ib = sorvane::ions_base;

namespace {

enum class integrator { verlet, nose, sd };

// Inverse of a 3 x 3 matrix by cofactors.
farray<double, 2> inverse3(const farray<double, 2>& h) {
  farray<double, 2> inv(3, 3);
  auto c = [&](int i, int j) {
    const int i1 = i % 3 + 1, i2 = (i + 1) % 3 + 1, j1 = j % 3 + 1, j2 = (j + 1) % 3 + 1;
    return h(i1, j1) * h(i2, j2) - h(i1, j2) * h(i2, j1);
  };
  const double det = h(1, 1) * c(1, 1) + h(1, 2) * c(1, 2) + h(1, 3) * c(1, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) inv(j, i) = c(i, j) / det;
  return inv;
}

struct toy {
  std::vector<int> na;
  std::vector<double> pmass;
  int nsp = 0, nat = 0;
  double kspring = 0.3;
  farray<double, 2> h{3, 3}, ainv{3, 3}, gamma{3, 3};
  farray<double, 2> r0, taus, tausm, tausp, vels, velsm, velsp, fion, fionm;
  farray<double, 2> vnhp{1, 1};
  farray<int, 2> iforce;
  farray<int, 1> nhp;
  double fricp = 0.0, dt = 1.0;

  toy(std::vector<int> counts, std::vector<double> masses)
      : na(std::move(counts)), pmass(std::move(masses)) {
    nsp = static_cast<int>(na.size());
    for (int n : na) nat += n;
    const double hv[3][3] = {{10.0, 1.0, 0.0}, {0.0, 9.0, 0.5}, {0.3, 0.0, 11.0}};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) h(i, j) = hv[i - 1][j - 1];
    ainv = inverse3(h);
    for (auto* a : {&r0, &taus, &tausm, &tausp, &vels, &velsm, &velsp, &fion, &fionm})
      *a = farray<double, 2>(3, nat);
    iforce = farray<int, 2>(3, nat);
    iforce.fill(1);
    nhp = farray<int, 1>(nat);
    nhp.fill(1);
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) r0(k, a) = 1.0 + 0.7 * a + 0.9 * k;
  }
  double mass_of(int a) const {
    int first = 0;
    for (int is = 0; is < nsp; ++is) {
      if (a <= first + na[is]) return pmass[is];
      first += na[is];
    }
    return 0.0;
  }
  std::array<double, 3> cart(const farray<double, 2>& s, int a) const {
    std::array<double, 3> r{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) r[i - 1] += h(i, j) * s(j, a);
    return r;
  }
  void set_cart(farray<double, 2>& s, int a, const std::array<double, 3>& r) const {
    for (int i = 1; i <= 3; ++i) {
      s(i, a) = 0.0;
      for (int j = 1; j <= 3; ++j) s(i, a) += ainv(i, j) * r[j - 1];
    }
  }
  void forces() {
    for (int a = 1; a <= nat; ++a) {
      const auto r = cart(taus, a);
      for (int k = 1; k <= 3; ++k) fion(k, a) = -kspring * (r[k - 1] - r0(k, a));
    }
  }
  void move(integrator how) {
    ipos::ions_move(tausp.view(), taus.view(), tausm.view(), iforce.view(), pmass, fion.view(),
                    ainv.view(), dt, na, nsp, fricp, gamma.view(), vels.view(),
                    how == integrator::sd, how == integrator::nose, fionm.view(), vnhp.view(),
                    velsp.view(), velsm.view(), 1, 1, nhp.view());
  }
  void shift() {
    ib::ions_shiftvar(tausp.view(), taus.view(), tausm.view());
    ib::ions_shiftvar(velsp.view(), vels.view(), velsm.view());
  }
  void run(int steps, integrator how) {
    for (int n = 0; n < steps; ++n) {
      forces();
      move(how);
      shift();
    }
  }
  // Displacement of atom a from its minimum at time t on the analytic orbit that starts at rest
  // displaced by d0.
  std::array<double, 3> orbit(int a, const std::array<double, 3>& d0, double t) const {
    const double w = std::sqrt(kspring / mass_of(a));
    std::array<double, 3> r{};
    for (int k = 1; k <= 3; ++k) r[k - 1] = r0(k, a) + d0[k - 1] * std::cos(w * t);
    return r;
  }
  std::array<double, 3> start_offset(int a) const { return {0.4 + 0.1 * a, -0.3, 0.2 * a}; }
  // taus at t = 0 and tausm at t = -dt on the analytic orbit.
  void start_on_orbit() {
    for (int a = 1; a <= nat; ++a) {
      set_cart(taus, a, orbit(a, start_offset(a), 0.0));
      set_cart(tausm, a, orbit(a, start_offset(a), -dt));
    }
  }
  double largest_distance_from_minimum() const {
    double d = 0.0;
    for (int a = 1; a <= nat; ++a) {
      const auto r = cart(taus, a);
      for (int k = 1; k <= 3; ++k) d = std::max(d, std::abs(r[k - 1] - r0(k, a)));
    }
    return d;
  }
};

// Largest Cartesian deviation from the analytic orbit after integrating to time t_end.
double verlet_error(double dt, double t_end) {
  toy t({1, 2}, {2.0, 5.0});
  t.dt = dt;
  t.start_on_orbit();
  const int steps = static_cast<int>(std::lround(t_end / dt));
  t.run(steps, integrator::verlet);
  double err = 0.0;
  for (int a = 1; a <= t.nat; ++a) {
    const auto exact = t.orbit(a, t.start_offset(a), steps * dt);
    const auto r = t.cart(t.taus, a);
    for (int k = 1; k <= 3; ++k) err = std::max(err, std::abs(r[k - 1] - exact[k - 1]));
  }
  return err;
}

TEST(IonIntegrators, VerletFollowsTheOrbitToSecondOrder) {
  const double t_end = 30.0;  // a little over one period of the heavier species
  const double e1 = verlet_error(0.2, t_end), e2 = verlet_error(0.1, t_end),
               e3 = verlet_error(0.05, t_end);
  EXPECT_LT(e1, 1.0e-2);
  EXPECT_NEAR(e1 / e2, 4.0, 0.2);
  EXPECT_NEAR(e2 / e3, 4.0, 0.2);
}

// One step of every branch against its closed form, on random data with a moving cell, with a
// fixed coordinate and an empty species in the middle.
TEST(IonIntegrators, OneStepMatchesTheClosedForms) {
  toy t({2, 0, 1}, {3.0, 100.0, 7.0});
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto* a : {&t.taus, &t.tausm, &t.vels, &t.velsm, &t.fion})
    for (int j = 1; j <= t.nat; ++j)
      for (int k = 1; k <= 3; ++k) (*a)(k, j) = u(gen);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) t.gamma(i, j) = 0.05 * u(gen);
  t.iforce(2, 2) = 0;
  t.dt = 0.7;
  t.vnhp = farray<double, 2>(1, 2);
  t.vnhp(1, 1) = 0.03, t.vnhp(1, 2) = -0.02;
  t.nhp(3) = 2;
  const double dt2 = t.dt * t.dt;
  // Scaled force and coupling of atom a, and its mass (species 2 has no atoms).
  auto f = [&](int k, int a) {
    double s = 0.0;
    for (int j = 1; j <= 3; ++j) s += t.ainv(k, j) * t.fion(j, a);
    return s;
  };
  auto g = [&](int k, int a) {
    double s = 0.0;
    for (int j = 1; j <= 3; ++j) s += t.gamma(k, j) * t.vels(j, a);
    return s;
  };
  const double m[4] = {0.0, 3.0, 3.0, 7.0};

  for (double fricp : {0.0, 0.25}) {
    t.fricp = fricp;
    t.move(integrator::verlet);
    for (int a = 1; a <= 3; ++a)
      for (int k = 1; k <= 3; ++k) {
        const double acc = t.iforce(k, a) * (f(k, a) / m[a] - g(k, a));
        EXPECT_NEAR(t.tausp(k, a),
                    (2.0 * t.taus(k, a) - (1.0 - fricp) * t.tausm(k, a) + dt2 * acc) / (1 + fricp),
                    1e-14);
        EXPECT_NEAR(t.velsp(k, a), t.velsm(k, a) - 4.0 * fricp * t.vels(k, a) + 2.0 * t.dt * acc,
                    1e-14);
      }
  }

  t.move(integrator::nose);
  for (int a = 1; a <= 3; ++a)
    for (int k = 1; k <= 3; ++k) {
      const double uchain = a == 3 ? -0.02 : 0.03;
      const double fm = f(k, a) - m[a] * uchain * t.vels(k, a) - m[a] * g(k, a);
      EXPECT_NEAR(t.fionm(k, a), fm, 1e-14);
      EXPECT_NEAR(t.tausp(k, a),
                  2.0 * t.taus(k, a) - t.tausm(k, a) + t.iforce(k, a) * dt2 * fm / m[a], 1e-14);
      EXPECT_NEAR(t.velsp(k, a), t.velsm(k, a) + 2.0 * t.dt * fm / m[a], 1e-14);  // no iforce
    }

  // Steepest descent takes the step plain Verlet takes from rest, in the same units whatever
  // the mass, and leaves the velocities alone.
  farray<double, 2> tausm_keep = t.tausm, velsp_keep = t.velsp;
  t.tausm = t.taus;
  t.fricp = 0.0;
  t.move(integrator::verlet);
  const farray<double, 2> from_rest = t.tausp;
  t.velsp = velsp_keep;
  t.move(integrator::sd);
  for (int a = 1; a <= 3; ++a)
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(t.tausp(k, a), from_rest(k, a), 1e-14);
      EXPECT_EQ(t.velsp(k, a), velsp_keep(k, a));
    }
  // Doubling the mass and the force changes nothing (the coupling is an acceleration).
  for (double& pm : t.pmass) pm *= 2.0;
  for (int a = 1; a <= 3; ++a)
    for (int k = 1; k <= 3; ++k) t.fion(k, a) *= 2.0;
  t.move(integrator::sd);
  for (int a = 1; a <= 3; ++a)
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(t.tausp(k, a), from_rest(k, a), 1e-14);
  EXPECT_EQ(t.tausp(2, 2), t.taus(2, 2));
  t.tausm = tausm_keep;
}

TEST(IonIntegrators, HalfStepFromRestIsTheTaylorStep) {
  toy t({1, 2}, {2.0, 5.0});
  for (double dt : {0.4, 0.2}) {
    t.dt = dt;
    for (int a = 1; a <= t.nat; ++a) t.set_cart(t.tausm, a, t.orbit(a, t.start_offset(a), 0.0));
    std::swap(t.taus, t.tausm);
    t.forces();
    std::swap(t.taus, t.tausm);
    ipos::ions_hmove(t.taus.view(), t.tausm.view(), t.iforce.view(), t.pmass, t.fion.view(),
                     t.ainv.view(), dt, t.na, t.nsp);
    for (int a = 1; a <= t.nat; ++a) {
      const double w2dt2 = t.kspring / t.mass_of(a) * dt * dt;
      const auto exact = t.orbit(a, t.start_offset(a), dt);
      const auto r = t.cart(t.taus, a);
      // cos(w dt) = 1 - (w dt)^2 / 2 + (w dt)^4 / 24 - ...: the first omitted term bounds the rest.
      const auto d0 = t.start_offset(a);
      for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(r[k - 1], exact[k - 1], std::abs(d0[k - 1]) * w2dt2 * w2dt2 / 24.0 + 1e-14);
    }
  }
}

TEST(IonIntegrators, DampedVerletAndSteepestDescentReachTheMinimum) {
  for (integrator how : {integrator::verlet, integrator::sd}) {
    toy t({1, 2}, {2.0, 5.0});
    t.dt = how == integrator::sd ? 2.0 : 0.5;  // sd: k dt^2 / m = 0.6 and 0.24
    t.fricp = how == integrator::verlet ? 0.05 : 0.0;
    t.start_on_orbit();
    const double d0 = t.largest_distance_from_minimum();
    t.run(how == integrator::sd ? 150 : 1500, how);
    EXPECT_GT(d0, 0.3);
    EXPECT_LT(t.largest_distance_from_minimum(), 1e-9) << (how == integrator::sd ? "sd" : "damped");
    t.forces();
    for (int a = 1; a <= t.nat; ++a)
      for (int k = 1; k <= 3; ++k) EXPECT_LT(std::abs(t.fion(k, a)), 1e-9);
  }
}

TEST(IonIntegrators, FixedCoordinatesStayPut) {
  for (integrator how : {integrator::verlet, integrator::nose, integrator::sd}) {
    toy t({1, 2}, {2.0, 5.0});
    t.dt = how == integrator::sd ? 2.0 : 0.5;
    t.fricp = 0.02;
    t.vnhp(1, 1) = 0.01;
    t.start_on_orbit();
    t.iforce(1, 1) = t.iforce(3, 2) = 0;
    t.iforce(1, 3) = t.iforce(2, 3) = t.iforce(3, 3) = 0;
    // The history a start gives: a fixed coordinate did not move before.
    ipos::start_velocities(t.tausm.view(), t.taus.view(), t.vels.view(), t.velsm.view(),
                           t.vels.view(), t.iforce.view(), t.nat, t.dt);
    const farray<double, 2> start = t.taus;
    t.run(200, how);
    double moved = 0.0;
    for (int a = 1; a <= t.nat; ++a)
      for (int k = 1; k <= 3; ++k)
        if (t.iforce(k, a) == 0)
          EXPECT_EQ(t.taus(k, a), start(k, a)) << static_cast<int>(how) << ": " << k << " " << a;
        else
          moved = std::max(moved, std::abs(t.taus(k, a) - start(k, a)));
    EXPECT_GT(moved, 1e-2);
  }
}

// A pair of unequal masses on a spring between them: no net force, so with Verlet the centre
// of mass stays where it started, whatever the masses, while both atoms move.
TEST(IonIntegrators, CentreOfMassOfAForceFreePairStays) {
  toy t({1, 1}, {2.0, 9.0});
  t.dt = 0.3;
  t.set_cart(t.taus, 1, {1.0, 2.0, 3.0});
  t.set_cart(t.taus, 2, {4.0, 2.5, 1.0});
  t.tausm = t.taus;
  std::array<double, 3> c0{}, c{};
  ib::ions_cofmass(t.taus.view(), t.pmass, t.na, t.nsp, c0);
  const farray<double, 2> start = t.taus;
  double moved = 0.0;
  for (int n = 0; n < 300; ++n) {
    const auto r1 = t.cart(t.taus, 1), r2 = t.cart(t.taus, 2);
    for (int k = 1; k <= 3; ++k) {
      const double fk = -t.kspring * (r1[k - 1] - r2[k - 1] - 1.5);
      t.fion(k, 1) = fk;
      t.fion(k, 2) = -fk;
    }
    t.move(integrator::verlet);
    ib::ions_cofmass(t.tausp.view(), t.pmass, t.na, t.nsp, c);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], c0[k], 1e-13);
    t.shift();
    moved = std::max(moved, std::abs(t.taus(1, 1) - start(1, 1)));
  }
  EXPECT_GT(moved, 1e-2);
}

// The input's velocities: the first step carries them (not half of them), a fixed coordinate
// does not pick one up, and the first-step kinetic energy of the step loop ((tausp - tausm) /
// (2 dt)) is the one they give.
TEST(IonIntegrators, StartWithTheInputVelocities) {
  toy t({1, 2}, {2.0, 5.0});
  t.dt = 0.05;
  t.start_on_orbit();
  farray<double, 2> vin(3, t.nat);
  for (int a = 1; a <= t.nat; ++a)
    for (int k = 1; k <= 3; ++k) vin(k, a) = 0.02 * (k - 2) + 0.01 * a;
  t.iforce(3, 1) = 0;
  ipos::start_velocities(t.tausm.view(), t.taus.view(), t.vels.view(), t.velsm.view(), vin.view(),
                         t.iforce.view(), t.nat, t.dt);
  farray<double, 2> vexpect = vin;
  vexpect(3, 1) = 0.0;
  for (int a = 1; a <= t.nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(t.vels(k, a), vexpect(k, a));
      EXPECT_EQ(t.velsm(k, a), vexpect(k, a));
    }
  double ekin_input = 0.0;
  ib::ions_kinene(ekin_input, vexpect.view(), t.na, t.nsp, t.h.view(), t.pmass);
  // Free atoms: the central velocity of the first step is exactly the input one.
  const farray<double, 2> keep_taus = t.taus;
  t.fion.fill(0.0);
  t.move(integrator::verlet);
  farray<double, 2> v(3, t.nat);
  ib::ions_vel3(v.view(), t.tausp.view(), t.tausm.view(), t.na, t.nsp, t.dt);
  for (int a = 1; a <= t.nat; ++a)
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(v(k, a), vexpect(k, a), 1e-14);
  // In the wells: to first order in dt F / m.
  t.forces();
  t.move(integrator::verlet);
  ib::ions_vel3(v.view(), t.tausp.view(), t.tausm.view(), t.na, t.nsp, t.dt);
  double ekin = 0.0;
  ib::ions_kinene(ekin, v.view(), t.na, t.nsp, t.h.view(), t.pmass);
  EXPECT_GT(ekin_input, 1e-4);
  EXPECT_NEAR(ekin / ekin_input, 1.0, 0.05);
  EXPECT_EQ(t.tausp(3, 1), t.taus(3, 1));
  // At rest: a zero history.
  ipos::start_velocities(t.tausm.view(), keep_taus.view(), t.vels.view(), t.velsm.view(),
                         farray<double, 2>(3, t.nat).view(), t.iforce.view(), t.nat, t.dt);
  for (int a = 1; a <= t.nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(t.tausm(k, a), keep_taus(k, a));
      EXPECT_EQ(t.vels(k, a), 0.0);
    }
}

TEST(IonIntegrators, SetVelocitiesMovesOnlyFreeCoordinates) {
  farray<double, 2> taus(3, 2), tausm(3, 2), vel(3, 2);
  farray<int, 2> iforce(3, 2);
  iforce.fill(1);
  iforce(2, 1) = 0;
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k) taus(k, a) = 0.1 * k + a, vel(k, a) = 0.5 * k - a;
  const farray<double, 2> start = taus;
  ipos::set_velocities(tausm.view(), taus.view(), vel.view(), iforce.view(), 2, 0.2);
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(tausm(k, a), start(k, a));
      EXPECT_DOUBLE_EQ(taus(k, a), start(k, a) + (iforce(k, a) ? 0.2 * vel(k, a) : 0.0));
    }
}

}  // namespace
