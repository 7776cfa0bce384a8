// The variable-cell integrator and its driver on model force fields, without any electronic
// structure: the metric helpers, the cell acceleration from rest, the random velocities, the
// Beeman recursion on an Einstein crystal against the exact harmonic motion, the conserved
// K + U + PV of Parrinello-Rahman and Wentzcovitch dynamics of a Lennard-Jones crystal, damped
// cell relaxation to the lattice constant where the model pressure equals the target, and the
// history and diagnostic files of the driver.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/dynamics/vcsmd.hpp"
#include "numeric/lattice_vectors.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace vc = sorvane::vcsmd;
namespace ib = sorvane::ions_base;
namespace cb = sorvane::cell_base;
namespace cf = sorvane::control_flags;

namespace {

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using mat = farray<double, 2>;
constexpr double amu_ry = 911.4442421322725;
constexpr double kb = 6.333630685659031e-6;

mat mat3(const std::array<double, 9>& rows) {  // given row by row
  mat m(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m(i, j) = rows[3 * (i - 1) + (j - 1)];
  return m;
}

mat mul(const mat& a, const mat& b) {
  mat c(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

double det(const mat& h) {
  return h(1, 1) * (h(2, 2) * h(3, 3) - h(2, 3) * h(3, 2)) -
         h(1, 2) * (h(2, 1) * h(3, 3) - h(2, 3) * h(3, 1)) +
         h(1, 3) * (h(2, 1) * h(3, 2) - h(2, 2) * h(3, 1));
}

// Inverse by Gauss-Jordan elimination with partial pivoting.
mat inverse(const mat& h) {
  double a[3][6];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 6; ++j) a[i][j] = j < 3 ? h(i + 1, j + 1) : (j - 3 == i ? 1.0 : 0.0);
  for (int c = 0; c < 3; ++c) {
    int p = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    for (int j = 0; j < 6; ++j) std::swap(a[c][j], a[p][j]);
    const double d = a[c][c];
    for (int j = 0; j < 6; ++j) a[c][j] /= d;
    for (int r = 0; r < 3; ++r)
      if (r != c) {
        const double f = a[r][c];
        for (int j = 0; j < 6; ++j) a[r][j] -= f * a[c][j];
      }
  }
  mat m(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i + 1, j + 1) = a[i][j + 3];
  return m;
}

// Shifted-force Lennard-Jones crystal: energy (Ry), cartesian forces (Ry/bohr) and stress
// sigma = -(1/V) dE/dstrain (Ry/bohr^3, positive under compression) of atoms at crystal
// coordinates s in the cell h (bohr), summed over all periodic images within the cut-off.
struct lennard_jones {
  double eps = 0.001, sig = 6.0, rc = 15.0;
  double phi(double r) const {
    const double x = std::pow(sig / r, 6);
    return 4 * eps * (x * x - x);
  }
  double dphi(double r) const {
    const double x = std::pow(sig / r, 6);
    return 4 * eps * (-12 * x * x + 6 * x) / r;
  }
  double evaluate(const mat& h, const mat& s, mat& force, mat& stress) const {
    const int nat = s.extent(2);
    force = mat(3, nat);
    stress = mat(3, 3);
    const double v = std::abs(det(h));
    const double e_rc = phi(rc), de_rc = dphi(rc);
    double e = 0.0;
    const int n = 3;
    for (int a = 1; a <= nat; ++a)
      for (int b = 1; b <= nat; ++b)
        for (int n1 = -n; n1 <= n; ++n1)
          for (int n2 = -n; n2 <= n; ++n2)
            for (int n3 = -n; n3 <= n; ++n3) {
              if (a == b && n1 == 0 && n2 == 0 && n3 == 0) continue;
              const double ds[3] = {s(1, b) - s(1, a) + n1, s(2, b) - s(2, a) + n2,
                                    s(3, b) - s(3, a) + n3};
              double d[3] = {0, 0, 0};
              for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) d[i] += h(i + 1, j + 1) * ds[j];
              const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
              if (r >= rc) continue;
              e += 0.5 * (phi(r) - e_rc - (r - rc) * de_rc);
              const double g = dphi(r) - de_rc;  // d(pair)/dr
              for (int i = 0; i < 3; ++i) {
                force(i + 1, a) += g * d[i] / r;  // pulls a towards b when attractive
                for (int j = 0; j < 3; ++j) stress(i + 1, j + 1) -= 0.5 * g * d[i] * d[j] / r / v;
              }
            }
    return e;
  }
};

// fcc conventional cube of side a, four atoms, with optional displacements (crystal units).
mat fcc_sites() {
  mat s(3, 4);
  const double p[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
  for (int a = 1; a <= 4; ++a)
    for (int k = 1; k <= 3; ++k) s(k, a) = p[a - 1][k - 1];
  return s;
}

vc::vc_inputs base_inputs(const std::string& mode, int nat, double mass) {
  vc::vc_inputs in;
  in.mode = mode;
  in.ityp = farray<int, 1>(nat);
  in.ityp.fill(1);
  in.if_pos = farray<int, 2>(3, nat);
  in.if_pos.fill(1);
  in.mass = farray<double, 1>(1);
  in.mass(1) = mass;
  in.mask.fill(1);
  in.rescale_interval = 1000000;
  in.tolp = 100.0;
  return in;
}

// f = h^-1 F and the stress times the volume for the integrator.
void hand_over(const mat& h, const mat& force, const mat& stress, vc::vc_inputs& in) {
  const mat hinv = inverse(h);
  const int nat = force.extent(2);
  in.force = mat(3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) in.force(i, a) += hinv(i, j) * force(j, a);
  in.stress = mat(3, 3);
  const double v = std::abs(det(h));
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) in.stress(i, j) = stress(i, j) * v;
}

// Runs n steps of the integrator alone on the Lennard-Jones crystal; returns K + U + PV (the
// potential from the model's own zero) of every step.
std::vector<double> integrate(const lennard_jones& lj, vc::vc_state& s, vc::vc_inputs& in, int n) {
  std::vector<double> conserved;
  double e0 = 0.0;
  for (int step = 1; step <= n; ++step) {
    mat force, stress;
    const double e = lj.evaluate(s.cell_h, s.rat, force, stress);
    hand_over(s.cell_h, force, stress, in);
    in.ionic_step = step;
    if (step == 1) {
      e0 = e;
      s.start_energy = e;
      s.pot_energy = 0.0;
      vc::vcinit(s, in);
    } else {
      s.pot_energy = e - e0;
      vc::vcmove(s, in);
    }
    conserved.push_back(s.dyn_energy + e0);
  }
  return conserved;
}

TEST(VariableCellIntegrator, MetricsCellAccelerationVelocitiesAngles) {
  capture_unit6 out;
  // updg: C = V h^-T, V = |det h|, G^-1 G = 1 and Gdot = d(h^T h)/dt, right- and left-handed.
  const std::vector<mat> cells = {mat3({10, 1, -2, 0.5, 9, 1, -1, 0.3, 11}),
                                  mat3({10, 1, -2, 0.5, 9, 1, 1, -0.3, -11})};
  const mat hd = mat3({0.01, -0.02, 0.003, 0.004, -0.01, 0.02, 0.0, 0.01, 0.005});
  for (const mat& h : cells) {
    SCOPED_TRACE(det(h));
    mat g(3, 3), gd(3, 3), gm1(3, 3), gm1d(3, 3), c(3, 3);
    double v = 0.0;
    vc::updg(h, hd, g, gd, gm1, gm1d, c, v);
    EXPECT_NEAR(v, std::abs(det(h)), 1e-9 * v);
    const mat hinv = inverse(h);
    const mat ggm1 = mul(gm1, g);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        EXPECT_NEAR(c(i, j), v * hinv(j, i), 1e-10 * v);
        EXPECT_NEAR(ggm1(i, j), i == j ? 1.0 : 0.0, 1e-12);
      }
    const double t = 1e-4;
    mat hp(3, 3), hm(3, 3);
    for (int k = 1; k <= 9; ++k) {
      hp.data()[k - 1] = h.data()[k - 1] + t * hd.data()[k - 1];
      hm.data()[k - 1] = h.data()[k - 1] - t * hd.data()[k - 1];
    }
    mat gp(3, 3), gm(3, 3), gdd(3, 3), gmm(3, 3), x(3, 3), y(3, 3), cc(3, 3);
    double vv = 0.0;
    vc::updg(hp, hd, gp, gdd, gmm, x, cc, vv);
    vc::updg(hm, hd, gm, y, gmm, x, cc, vv);
    for (int k = 0; k < 9; ++k)
      EXPECT_NEAR(gd.data()[k], (gp.data()[k] - gm.data()[k]) / (2 * t), 1e-8);
    const mat gm1d_ref = mul(inverse(g), gd);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(gm1d.data()[k], gm1d_ref.data()[k], 1e-12);
  }

  // Parrinello-Rahman from rest: hdd = (M_S/V - P) C / W on a cubic and an orthorhombic cell.
  struct pr_case {
    mat h, stress;
  };
  const std::vector<pr_case> pr = {
      {mat3({9, 0, 0, 0, 9, 0, 0, 0, 9}),
       mat3({2e-3, 5e-4, -3e-4, 5e-4, 1e-3, 2e-4, -3e-4, 2e-4, -1e-3})},
      {mat3({8, 0, 0, 0, 9, 0, 0, 0, 11}), mat3({2e-3, 0, 0, 0, 1e-3, 0, 0, 0, -1e-3})}};
  for (const auto& c : pr) {
    vc::vc_state s(2);
    s.rat(1, 2) = s.rat(2, 2) = s.rat(3, 2) = 0.5;
    s.cell_h = c.h;
    vc::vc_inputs in = base_inputs("cm", 2, 1000.0);
    in.force = mat(3, 2);
    in.stress = c.stress;
    in.press = 1.5e-4;
    in.cell_mass = 500.0;
    in.dt = 1.0;
    vc::vcinit(s, in);
    const double v = std::abs(det(c.h));
    const mat hinv = inverse(c.h);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double x = 0.0;
        for (int k = 1; k <= 3; ++k)
          x += (c.stress(i, k) / v - (i == k ? in.press : 0.0)) * v * hinv(j, k);
        EXPECT_NEAR(s.cell_hdd_prev(i, j), x / in.cell_mass, 1e-14) << i << j;
      }
    // From rest the first Beeman move is h + dt^2 (4 hdd) / 6.
    EXPECT_NEAR(s.cell_h(1, 1), c.h(1, 1) + 4.0 * s.cell_hdd_prev(1, 1) / 6.0, 1e-12);
  }

  // ranv: one atom has no velocity; zero momentum per species, exactly the temperature.
  farray<int, 1> ityp1(1);
  ityp1(1) = 1;
  farray<double, 1> masses(2);
  masses(1) = 28 * amu_ry;
  masses(2) = 16 * amu_ry;
  mat v1;
  vc::ranv(1, 1, ityp1, masses, 300.0, v1);
  for (double x : v1) EXPECT_EQ(x, 0.0);
  farray<int, 1> ityp(7);
  for (int a = 1; a <= 7; ++a) ityp(a) = a <= 3 ? 1 : 2;
  for (double t : {300.0, 5.0}) {
    mat v;
    vc::ranv(2, 7, ityp, masses, t, v);
    double ek = 0.0;
    for (int typ = 1; typ <= 2; ++typ)
      for (int k = 1; k <= 3; ++k) {
        double p = 0.0, scale = 0.0;
        for (int a = 1; a <= 7; ++a)
          if (ityp(a) == typ) {
            p += v(k, a);
            scale += std::abs(v(k, a));
          }
        EXPECT_LT(std::abs(p), 1e-13 * scale);
      }
    for (int a = 1; a <= 7; ++a)
      for (int k = 1; k <= 3; ++k) ek += 0.5 * masses(ityp(a)) * v(k, a) * v(k, a);
    EXPECT_NEAR(ek / (1.5 * 6 * kb), t, 1e-10 * t);
    mat again;
    vc::ranv(2, 7, ityp, masses, t, again);
    for (int k = 0; k < 21; ++k) EXPECT_EQ(v.data()[k], again.data()[k]);
  }
  mat cold;
  vc::ranv(2, 7, ityp, masses, 1e-15, cold);
  for (double x : cold) EXPECT_EQ(x, 0.0);
  {
    // A species without atoms: a list-directed line, the index in the default integer field.
    capture_unit6 cap;
    farray<double, 1> masses3(3);
    masses3(1) = masses(1);
    masses3(2) = masses(2);
    masses3(3) = masses(2);
    mat unused;
    vc::ranv(3, 7, ityp, masses3, 300.0, unused);
    EXPECT_EQ(cap.text(), " natom=0 for type           3 in sub ranv (1) !!!! \n");
  }

  // ran3 draws uniform numbers in [0, 1).
  int idum = -5;
  double sum = 0.0, sum2 = 0.0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double u = vc::ran3(idum);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    sum += u;
    sum2 += u * u;
  }
  EXPECT_EQ(idum, 1);
  EXPECT_NEAR(sum / n, 0.5, 0.01);
  EXPECT_NEAR(sum2 / n - (sum / n) * (sum / n), 1.0 / 12.0, 0.003);

  // Angles of a right-angled cell after a step: 90 off the diagonal, 0 on it.
  vc::vc_state s(2);
  s.rat(1, 2) = s.rat(2, 2) = s.rat(3, 2) = 0.5;
  s.cell_h = mat3({8, 0, 0, 0, 9, 0, 0, 0, 11});
  vc::vc_inputs in = base_inputs("cd", 2, 1000.0);
  in.force = mat(3, 2);
  in.stress = mat3({1e-3, 0, 0, 0, 2e-3, 0, 0, 0, 3e-3});
  in.cell_mass = 500.0;
  in.dt = 1.0;
  vc::vcinit(s, in);
  in.ionic_step = 2;
  vc::vcmove(s, in);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(s.cell_angles(i, j), i == j ? 0.0 : 90.0);
  EXPECT_NEAR(s.cell_lengths(3), s.cell_h_prev(3, 3), 1e-12);
}

// Fixed cell (mode "md"), an Einstein crystal started from rest: the positions obey the Verlet
// recursion s+ - 2 s + s- = dt^2 f/m exactly, so they are the exact harmonic solution of that
// recursion through the first two positions, s_n = A cos(w' n dt) + B sin(w' n dt) with
// cos(w' dt) = 1 - (w dt)^2 / 2; and they converge to the exact motion x0 cos(w t) as dt -> 0.
TEST(VariableCellIntegrator, BeemanOnHarmonicCrystal) {
  capture_unit6 out;
  const double kspring = 0.02, mass = 2.0 * amu_ry, a = 10.0;
  const double omega_h = std::sqrt(kspring / mass);
  const double period = 2 * M_PI / omega_h;
  const double x0 = 0.03;  // crystal displacement of atom 2 along x
  auto run = [&](int steps_per_period, double& worst_recursion, double& worst_discrete) {
    const double dt = period / steps_per_period;
    vc::vc_state s(2);
    s.cell_h = mat3({a, 0, 0, 0, a, 0, 0, 0, a});
    s.rat(1, 2) = 0.5 + x0;
    s.rat(2, 2) = s.rat(3, 2) = 0.5;
    vc::vc_inputs in = base_inputs("md", 2, mass);
    in.target_temp = 0.0;
    in.dt = dt;
    in.stress = mat(3, 3);
    std::vector<double> xs;
    worst_recursion = 0.0;
    const int n = 2 * steps_per_period;
    for (int step = 1; step <= n; ++step) {
      in.force = mat(3, 2);
      in.force(1, 2) = -kspring * a * (s.rat(1, 2) - 0.5) / a;  // f = h^-1 F
      in.ionic_step = step;
      xs.push_back(s.rat(1, 2) - 0.5);
      if (step == 1) {
        s.pot_energy = 0.0;
        vc::vcinit(s, in);
      } else {
        vc::vcmove(s, in);
      }
      if (step >= 2) {
        const std::size_t k = xs.size() - 1;
        const double lhs = (s.rat(1, 2) - 0.5) - 2 * xs[k] + xs[k - 1];
        worst_recursion =
            std::max(worst_recursion, std::abs(lhs + dt * dt * kspring / mass * xs[k]));
      }
    }
    xs.push_back(s.rat(1, 2) - 0.5);
    const double w = std::acos(1.0 - 0.5 * std::pow(omega_h * dt, 2)) / dt;
    const double b = (xs[1] - x0 * std::cos(w * dt)) / std::sin(w * dt);
    double err = 0.0;
    worst_discrete = 0.0;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      const double t = dt * k;
      err = std::max(err, std::abs(xs[k] - x0 * std::cos(omega_h * t)));
      worst_discrete =
          std::max(worst_discrete, std::abs(xs[k] - x0 * std::cos(w * t) - b * std::sin(w * t)));
    }
    return err;
  };
  double rec1 = 0.0, rec2 = 0.0, disc1 = 0.0, disc2 = 0.0;
  const double e1 = run(50, rec1, disc1), e2 = run(200, rec2, disc2);
  EXPECT_LT(rec1, 1e-15);
  EXPECT_LT(rec2, 1e-15);
  EXPECT_LT(disc1, 1e-12);
  EXPECT_LT(disc2, 1e-12);
  // Start-up from rest (no earlier acceleration) costs one order: the error falls at least
  // linearly with dt.
  EXPECT_LT(e1, 0.05 * x0);
  EXPECT_LT(e2, e1 / 3.5);
}

TEST(VariableCellIntegrator, RescalingEveryIntervalOfEitherSign) {
  capture_unit6 out;
  // A harmonic pair: the velocity after 4 steps, with the temperature rescaled to 0 at every
  // multiple of the interval (from step 2 on), or never.
  auto velocity_after = [](int interval) {
    const double kspring = 0.02, mass = 2.0 * amu_ry, a = 10.0;
    vc::vc_state s(2);
    s.cell_h = mat3({a, 0, 0, 0, a, 0, 0, 0, a});
    s.rat(1, 2) = 0.53;
    s.rat(2, 2) = s.rat(3, 2) = 0.5;
    vc::vc_inputs in = base_inputs("md", 2, mass);
    in.target_temp = 0.0;
    in.tolp = 0.0;
    in.rescale_interval = interval;
    in.dt = 20.0;
    in.stress = mat(3, 3);
    for (int step = 1; step <= 4; ++step) {
      in.force = mat(3, 2);
      in.force(1, 2) = -kspring * (s.rat(1, 2) - 0.5);
      in.ionic_step = step;
      if (step == 1) {
        s.pot_energy = 0.0;
        vc::vcinit(s, in);
      } else {
        vc::vcmove(s, in);
      }
    }
    return s.ratd(1, 2);
  };
  const double never = velocity_after(1000000);
  EXPECT_GT(std::abs(never), 1e-8);
  EXPECT_EQ(velocity_after(4), 0.0);
  EXPECT_EQ(velocity_after(-4), 0.0);
  EXPECT_EQ(velocity_after(-3), velocity_after(3));
  EXPECT_NE(velocity_after(3), never);
}

TEST(VariableCellIntegrator, ConservedEnergyOfLennardJonesCrystal) {
  capture_unit6 out;
  const lennard_jones lj;
  const double mass = 39.948 * amu_ry;
  struct md_case {
    const char* mode;
    double press;
  };
  for (const md_case& c :
       {md_case{"cd", 0.0}, md_case{"nd", 0.0}, md_case{"cd", 2.0e-5}, md_case{"nd", 2.0e-5}}) {
    SCOPED_TRACE(std::string(c.mode) + " P=" + std::to_string(c.press));
    vc::vc_state s(4);
    s.rat = fcc_sites();
    s.rat(1, 2) += 0.01;
    s.rat(3, 4) -= 0.008;
    const double a = 9.6;  // above the equilibrium of the model: the cell breathes
    s.cell_h = mat3({a, 0, 0, 0, a, 0, 0, 0, a});
    vc::vc_inputs in = base_inputs(c.mode, 4, mass);
    in.target_temp = 20.0;
    in.dt = 50.0;
    in.press = c.press;
    in.cell_mass = c.mode[0] == 'n' ? 1.0e5 / std::pow(a, 4) : 1.0e5;
    const std::vector<double> h = integrate(lj, s, in, 1000);
    double lo = h[0], hi = h[0];
    for (double x : h) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    // Under pressure the conserved sum is smaller than its terms: the bound is relative to
    // |U| + PV there.
    const double scale = c.press == 0.0 ? std::abs(h[0]) : std::abs(h[0]) + 2 * c.press * a * a * a;
    EXPECT_LT((hi - lo) / scale, c.press == 0.0 ? 1e-5 : 3e-5);
    // The cell really moved and the atoms really moved.
    EXPECT_GT(std::abs(s.volume - a * a * a), 1.0);
    EXPECT_GT(s.kinetic_total, 1e-5);
  }
}

// The shared structure of a Lennard-Jones crystal for the driver.
void set_up_driver(const std::string& kind, double a) {
  std::filesystem::remove_all("vc_scratch");
  std::filesystem::create_directory("vc_scratch");
  io_files::tmp_dir = fixed_text("vc_scratch/", io_files::name_length);
  io_files::prefix = fixed_text("lj", io_files::name_length);
  cb::alat = a;
  cb::at.fill(0.0);
  cb::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cb::at(i, i) = cb::bg(i, i) = 1.0;
  cb::omega = a * a * a;
  cb::cell_dof_mask.fill(1);
  cb::keep_volume = false;
  cb::keep_area = false;
  ib::nat = 4;
  ib::nsp = 1;
  ib::na[0] = 4;
  ib::amass[0] = 39.948;
  ib::atm[0] = "Ar ";
  ib::tau_format = fixed_text("alat", 80);
  ib::ityp = farray<int, 1>(4);
  ib::ityp.fill(1);
  ib::if_pos = farray<int, 2>(3, 4);
  ib::if_pos.fill(1);
  ib::tau = fcc_sites();
  ions_mover::force = farray<double, 2>(3, 4);
  cf::calc_kind = kind;
  cf::variable_cell = true;
  cf::relax_energy_thr = 1e-9;
  cf::relax_force_thr = 1e-6;
  cf::relax_press_thr = 0.002;
  cf::cell_temp_check = 1000000;
  cf::nstep = 1000;
  ionic_loop::ionic_step = 0;
  dynamics_module::dt = 150.0;
  dynamics_module::target_temp = 20.0;
  vc::tolp = 100.0;
  vc::target_press = 0.0;
  vc::cell_mass = 1.0e5;
  vc::average_count = 0;
  vc::rescales_left = -1;
  vc::vc_temperature = 0.0;
}

// Model forces, stress and energy at the shared structure.
void evaluate_shared(const lennard_jones& lj) {
  mat h(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) h(i, j) = cb::alat * cb::at(i, j);
  mat s = ib::tau;
  cryst_to_cart(ib::nat, s.view(), cb::bg.view(), -1);
  mat force, stress;
  scf_state::energy_terms.total = lj.evaluate(h, s, force, stress);
  ions_mover::force = force;
  ionic_loop::sigma = stress;
}

int lines_of(const std::string& name) {
  std::ifstream f(name);
  int n = 0;
  std::string line;
  while (std::getline(f, line)) ++n;
  return n;
}

// The driver through its history file follows the integrator run in memory; the diagnostic
// files grow by one line per step, in the working directory without prefix, ending in the
// step - 1; the stress is left multiplied by the volume; a lost history stops the run.
TEST(VariableCellDriver, HistoryDiagnosticsAndContinuation) {
  capture_unit6 out;
  const lennard_jones lj;
  for (const std::string kind : {"cd", "md"}) {
    SCOPED_TRACE(kind);
    const double a = 9.6;
    set_up_driver(kind, a);
    for (const char* f : {"e", "eal", "ave", "p", "avec", "tv"}) std::filesystem::remove(f);
    ib::tau(1, 2) += 0.01;
    // The same run in memory.
    vc::vc_state mem(4);
    mem.rat = ib::tau;
    mem.cell_h = mat3({a, 0, 0, 0, a, 0, 0, 0, a});
    vc::vc_inputs in = base_inputs(kind, 4, 39.948 * amu_ry);
    in.target_temp = 20.0;
    in.dt = 150.0;
    in.cell_mass = 1.0e5;
    in.rescale_interval = 1000000;
    const int steps = 30;
    integrate(lj, mem, in, steps);
    for (int step = 1; step <= steps; ++step) {
      evaluate_shared(lj);
      const mat sigma_before = ionic_loop::sigma;
      const double omega_before = cb::omega;
      bool conv = true;
      vc::vcsmd(conv);
      EXPECT_FALSE(conv);
      EXPECT_EQ(ionic_loop::ionic_step, step);
      for (int k = 0; k < 9; ++k)
        ASSERT_EQ(ionic_loop::sigma.data()[k], sigma_before.data()[k] * omega_before);
    }
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(cb::alat * cb::at(i, j), mem.cell_h(i, j), 1e-9);
    mat s = ib::tau;
    cryst_to_cart(4, s.view(), cb::bg.view(), -1);
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(s.data()[k], mem.rat.data()[k], 1e-10);
    EXPECT_NEAR(cb::omega, std::abs(det(mem.cell_h)), 1e-8);

    std::vector<std::string> files = {"e", "eal", "ave", "p", "tv"};
    if (kind == "cd") files.push_back("avec");
    for (const auto& f : files) {
      const std::string name = f;
      EXPECT_EQ(lines_of(name), steps) << name;
      std::ifstream in_file(name);
      std::string first, last, line;
      std::getline(in_file, first);
      last = first;
      while (std::getline(in_file, line)) last = line;
      EXPECT_EQ(std::stoi(first.substr(first.size() - 6)), 0) << first;
      EXPECT_EQ(std::stoi(last.substr(last.size() - 6)), steps - 1) << last;
    }
    EXPECT_EQ(std::filesystem::exists("avec"), kind == "cd");
    EXPECT_FALSE(std::filesystem::exists("vc_scratch/lj.e"));

    // Continued by a later run: the count goes on from the history.
    ionic_loop::ionic_step = 0;
    vc::average_count = 0;
    evaluate_shared(lj);
    const std::size_t before = out.text().size();
    bool conv = false;
    vc::vcsmd(conv);
    EXPECT_EQ(ionic_loop::ionic_step, steps + 1);
    EXPECT_NE(out.text().substr(before).find("Entering Dynamics;  it =    31"), std::string::npos);

    // A history holding a value that is not finite is read as it stands: a running sum "nan"
    // (record 4) is carried on.
    {
      std::ifstream h("vc_scratch/lj.md");
      std::vector<std::string> lines;
      for (std::string line; std::getline(h, line);) lines.push_back(line);
      ASSERT_EQ(lines.size(), 5u);
      lines[3].replace(0, lines[3].find(' '), "nan");
      std::ofstream w("vc_scratch/lj.md");
      for (const auto& line : lines) w << line << "\n";
    }
    evaluate_shared(lj);
    vc::vcsmd(conv);
    EXPECT_EQ(ionic_loop::ionic_step, steps + 2);

    std::filesystem::remove("vc_scratch/lj.md");
    evaluate_shared(lj);
    const auto stop = stop_of([&] { vc::vcsmd(conv); });
    EXPECT_EQ(stop.routine, "vcsmd");
    EXPECT_EQ(stop.message, "previous MD history got lost");
  }
}

// Fixed volume: omega stays that of the start, while the shape changes.
TEST(VariableCellDriver, FixedVolumeKeepsOmega) {
  capture_unit6 out;
  const lennard_jones lj;
  set_up_driver("cd", 9.6);
  cb::keep_volume = true;
  ib::tau(1, 2) += 0.02;
  ib::tau(3, 4) -= 0.015;
  const double v0 = cb::omega;
  for (int step = 1; step <= 40; ++step) {
    evaluate_shared(lj);
    bool conv = false;
    vc::vcsmd(conv);
    EXPECT_NEAR(cb::omega, v0, 1e-9 * v0);
  }
  EXPECT_GT(std::abs(cb::at(1, 1) - cb::at(2, 2)) + std::abs(cb::at(1, 2)), 1e-6);
  cb::keep_volume = false;
}

// Damped cell dynamics relaxes to the lattice constant at which the model pressure equals the
// target; that lattice constant comes from bisection of the model's own pressure.
TEST(VariableCellDriver, DampedRelaxationReachesTargetPressure) {
  capture_unit6 out;
  const lennard_jones lj;
  auto pressure_at = [&](double a) {
    mat force, stress;
    lj.evaluate(mat3({a, 0, 0, 0, a, 0, 0, 0, a}), fcc_sites(), force, stress);
    return (stress(1, 1) + stress(2, 2) + stress(3, 3)) / 3.0;
  };
  const double target = 1.0e-5;  // Ry/bohr^3, about 1.5 kbar
  double lo = 8.0, hi = 10.5;
  for (int i = 0; i < 80; ++i) {
    const double mid = 0.5 * (lo + hi);
    (pressure_at(mid) > target ? lo : hi) = mid;
  }
  const double a_ref = 0.5 * (lo + hi);
  for (const std::string kind : {"cm", "nm"}) {
    SCOPED_TRACE(kind);
    set_up_driver(kind, 1.03 * a_ref);
    vc::target_press = target;
    cf::relax_press_thr = 0.01;
    vc::cell_mass = kind == "nm" ? 1.0e5 / std::pow(a_ref, 4) : 1.0e5;
    dynamics_module::dt = 150.0;
    ib::tau(1, 2) += 0.01;
    bool conv = false;
    int step = 0;
    for (; step < 600 && !conv; ++step) {
      evaluate_shared(lj);
      vc::vcsmd(conv);
    }
    ASSERT_TRUE(conv) << "after " << step << " steps";
    const double a_final = std::cbrt(cb::omega);
    EXPECT_NEAR(a_final, a_ref, 1e-3 * a_ref);
    EXPECT_NE(out.text().find("convergence achieved, Efinal="), std::string::npos);
    EXPECT_NE(out.text().find("Final estimate of lattice vectors"), std::string::npos);
  }
}

}  // namespace
