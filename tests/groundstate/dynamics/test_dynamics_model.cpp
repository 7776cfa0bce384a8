// The ionic integrators on model force fields, without any electronic structure: a harmonic
// dimer and a Lennard-Jones dimer (energy conservation, exact period), an Einstein crystal
// (thermostat statistics, equipartition, Langevin fluctuation-dissipation), the thermostat
// schedules and the smart Monte Carlo acceptance.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/dynamics/dynamics_module.hpp"
#include "numeric/random_numbers.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace dm = sorvane::dynamics_module;
namespace ib = sorvane::ions_base;
namespace cb = sorvane::cell_base;

namespace {

constexpr double alat = 20.0;
constexpr double amu_ry = 911.4442421322725;
constexpr double ry_k = 157887.32397426604;
constexpr double pi = 3.141592653589793;

// Energy (Ry) and forces (Ry/bohr) at ib::tau (alat units).
using model = std::function<double(fview<double, 2> force)>;

void set_up(int nat, const std::vector<std::array<double, 3>>& pos, double mass_amu) {
  std::filesystem::remove_all("scratch");
  std::filesystem::create_directory("scratch");
  io_files::tmp_dir = fixed_text("scratch/", io_files::name_length);
  io_files::prefix = fixed_text("model", io_files::name_length);
  cb::alat = alat;
  cb::at.fill(0.0);
  cb::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cb::at(i, i) = cb::bg(i, i) = 1.0;
  cb::omega = alat * alat * alat;
  ib::nat = nat;
  ib::nsp = 1;
  ib::na[0] = nat;
  ib::amass[0] = mass_amu;
  ib::atm[0] = "X  ";
  ib::tau_format = fixed_text("bohr", 80);
  ib::ityp = farray<int, 1>(nat);
  ib::ityp.fill(1);
  ib::if_pos = farray<int, 2>(3, nat);
  ib::if_pos.fill(1);
  ib::tau = farray<double, 2>(3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) ib::tau(k, a) = pos[a - 1][k - 1] / alat;
  ions_mover::force = farray<double, 2>(3, nat);
  ions_mover::fixed_atom_count = 0;
  symm_base::invsym = false;
  run_switches::constraints_on = false;
  control_flags::want_stress = false;
  ionic_loop::ionic_step = 0;
  dm::deallocate_dyn_vars();
  dm::vel.deallocate();
  dm::velocities_given = false;
  dm::temp_control = false;
  dm::thermostat_name = fixed_text("", 10);
  dm::target_temp = 0.0;
  dm::nraise = 1;
  dm::delta_t = 1.0;
  dm::refold_pos = false;
  dm::velocity_seed = 4711;
  dm::allocate_dyn_vars();
}

void fix_atom(int a) {
  for (int k = 1; k <= 3; ++k) ib::if_pos(k, a) = 0;
  ++ions_mover::fixed_atom_count;
}

double evaluate(const model& m) {
  ions_mover::force.fill(0.0);
  const double e = m(ions_mover::force.view());
  for (int a = 1; a <= ib::nat; ++a)
    for (int k = 1; k <= 3; ++k) ions_mover::force(k, a) *= ib::if_pos(k, a);
  scf_state::energy_terms.total = e;
  return e;
}

double kinetic_energy() {
  double e = 0.0;
  for (int a = 1; a <= ib::nat; ++a)
    for (int k = 1; k <= 3; ++k) e += 0.5 * dm::mass(a) * dm::vel(k, a) * dm::vel(k, a);
  return e * alat * alat;
}

double bond(int a, int b) {
  double s = 0.0;
  for (int k = 1; k <= 3; ++k) s += std::pow(alat * (ib::tau(k, a) - ib::tau(k, b)), 2);
  return std::sqrt(s);
}

// A pair potential u(r) with derivative du(r) between atoms 1 and 2.
model dimer(std::function<double(double)> u, std::function<double(double)> du) {
  return [u, du](fview<double, 2> f) {
    std::array<double, 3> d{};
    for (int k = 1; k <= 3; ++k) d[k - 1] = alat * (ib::tau(k, 1) - ib::tau(k, 2));
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 1; k <= 3; ++k) {
      f(k, 1) = -du(r) * d[k - 1] / r;
      f(k, 2) = du(r) * d[k - 1] / r;
    }
    return u(r);
  };
}

// Every free atom tied to its starting site by a spring of constant kspring.
model einstein(const farray<double, 2>& sites, double kspring) {
  return [sites, kspring](fview<double, 2> f) {
    double e = 0.0;
    for (int a = 1; a <= ib::nat; ++a)
      for (int k = 1; k <= 3; ++k) {
        const double x = alat * (ib::tau(k, a) - sites(k, a));
        f(k, a) = -kspring * x;
        e += 0.5 * kspring * x * x;
      }
    return e;
  };
}

void run_steps(const model& m, int n) {
  for (int s = 0; s < n; ++s) {
    evaluate(m);
    dm::verlet();
  }
}

struct dimer_case {
  const char* name;
  std::function<double(double)> u, du;
  double r_start;
  double curvature;  // u'' at the minimum, for the harmonic period
  double period_tol;
};

TEST(VerletOnModels, ConservedEnergyAndHarmonicPeriod) {
  capture_unit6 out;
  const double k = 0.5, r0 = 3.0;
  const double eps = 0.01, sig = 3.0, rmin = std::pow(2.0, 1.0 / 6.0) * sig;
  const std::vector<dimer_case> cases = {
      {"harmonic", [=](double r) { return 0.5 * k * (r - r0) * (r - r0); },
       [=](double r) { return k * (r - r0); }, r0 + 0.2, k, 1.0e-3},
      {"lennard-jones",
       [=](double r) { return 4 * eps * (std::pow(sig / r, 12) - std::pow(sig / r, 6)); },
       [=](double r) {
         return 4 * eps * (-12 * std::pow(sig / r, 12) + 6 * std::pow(sig / r, 6)) / r;
       },
       rmin + 0.2, 0.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_up(2, {{5.0, 5.0, 5.0}, {5.0 + c.r_start, 5.0, 5.0}}, 1.0);
    dm::dt = 0.1;
    const model m = dimer(c.u, c.du);
    double e0 = 0.0, worst = 0.0, scale = 0.0;
    std::vector<double> crossings;
    double r_before = bond(1, 2);
    for (int step = 1; step <= 1500; ++step) {
      const double t_here = (step - 1) * dm::dt;
      const double u = evaluate(m);
      dm::verlet();
      const double e = kinetic_energy() + u;
      if (step == 1) {
        e0 = e;
        scale = std::abs(c.u(c.r_start) - c.u(c.name[0] == 'h' ? r0 : rmin));
      }
      worst = std::max(worst, std::abs(e - e0));
      const double r_after = bond(1, 2);
      const double centre = c.name[0] == 'h' ? r0 : rmin;
      if ((r_before - centre) * (r_after - centre) <= 0.0 && r_after != r_before)
        crossings.push_back(t_here + dm::dt * (centre - r_before) / (r_after - r_before));
      r_before = r_after;
    }
    EXPECT_LT(worst / std::abs(e0), 1.0e-5);
    EXPECT_LT(worst / scale, 1.0e-4);  // also against the energy that moves
    if (c.curvature > 0.0) {
      // The bond passes its rest length every half period.
      ASSERT_GE(crossings.size(), 2u);
      const double mu = 0.5 * amu_ry;
      const double period = 2 * pi * std::sqrt(mu / c.curvature);
      EXPECT_NEAR(2 * (crossings[1] - crossings[0]) / period, 1.0, c.period_tol);
    }
  }
}

TEST(VerletOnModels, TimeReversalRetracesTheTrajectory) {
  capture_unit6 out;
  const double k = 0.5, r0 = 3.0;
  set_up(2, {{5.0, 5.0, 5.0}, {8.3, 5.2, 4.9}}, 2.0);
  dm::dt = 1.0;
  const model m = dimer([=](double r) { return 0.5 * k * (r - r0) * (r - r0); },
                        [=](double r) { return k * (r - r0); });
  const farray<double, 2> start = ib::tau;
  for (int s = 0; s < 50; ++s) {
    evaluate(m);
    dm::verlet();
  }
  // Swap the two time levels in the restart file: the run goes backwards.
  const std::string md = "scratch/model.md";
  std::ifstream in(md);
  std::string r1, r2;
  std::getline(in, r1);
  std::getline(in, r2);
  in.close();
  std::istringstream ss(r1);
  std::vector<std::string> tok;
  for (std::string t; ss >> t;) tok.push_back(t);
  farray<double, 2> prev(3, 2);
  for (int i = 0; i < 6; ++i) prev.data()[i] = std::stod(tok[2 + i]);
  std::string swapped = tok[0] + " " + tok[1];
  for (int i = 0; i < 6; ++i) {
    char b[40];
    std::snprintf(b, sizeof b, " %.17e", ib::tau.data()[i]);
    swapped += b;
  }
  swapped += " F\n" + r2 + "\n";
  ib::tau = prev;
  std::ofstream(md) << swapped;
  for (int s = 0; s < 49; ++s) {
    evaluate(m);
    dm::verlet();
  }
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ib::tau.data()[i], start.data()[i], 1e-11);
}

TEST(VerletOnModels, RunContinuedFromTheRestartFileEndsWhereOneRunEnds) {
  capture_unit6 out;
  const double k = 0.5, r0 = 3.0;
  const model m = dimer([=](double r) { return 0.5 * k * (r - r0) * (r - r0); },
                        [=](double r) { return k * (r - r0); });
  auto start = [] {
    set_up(2, {{5.0, 5.0, 5.0}, {8.4, 5.3, 4.8}}, 3.0);
    dm::dt = 5.0;
    dm::temp_control = true;
    dm::thermostat_name = fixed_text("initial", 10);
    dm::target_temp = 200.0;
  };
  start();
  run_steps(m, 20);
  const farray<double, 2> one_run = ib::tau;
  start();
  run_steps(m, 10);
  // A new process: only the positions and the "md" file survive.
  const farray<double, 2> kept = ib::tau;
  const std::string md = "scratch/model.md";
  std::ifstream in(md);
  std::stringstream file;
  file << in.rdbuf();
  start();
  std::ofstream(md) << file.str();
  ib::tau = kept;
  run_steps(m, 10);
  EXPECT_EQ(ionic_loop::ionic_step, 20);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(alat * ib::tau.data()[i], alat * one_run.data()[i], 1e-8);
  double moved = 0.0;
  for (int i = 0; i < 6; ++i) moved = std::max(moved, std::abs(one_run.data()[i] - kept.data()[i]));
  EXPECT_GT(alat * moved, 1e-3);

  // Another species mass in the input: the run goes on with the masses of the file, along the
  // path of the uninterrupted run.
  start();
  ib::amass[0] = 4.0;
  std::ofstream(md) << file.str();
  ib::tau = kept;
  run_steps(m, 10);
  EXPECT_EQ(ionic_loop::ionic_step, 20);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(alat * ib::tau.data()[i], alat * one_run.data()[i], 1e-8);

  // A value that is not finite is read as it stands: an energy "nan" leaves the path as it is.
  start();
  std::string text = file.str();
  text.replace(0, text.find(' '), "nan");
  std::ofstream(md) << text;
  ib::tau = kept;
  run_steps(m, 10);
  EXPECT_EQ(ionic_loop::ionic_step, 20);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(alat * ib::tau.data()[i], alat * one_run.data()[i], 1e-8);

  // A file of another system is refused.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  set_up(3, {{5.0, 5.0, 5.0}, {8.4, 5.3, 4.8}, {1.0, 1.0, 1.0}}, 3.0);
  dm::dt = 5.0;
  std::ofstream(md) << file.str();
  auto stop = stop_of([] { dm::verlet(); });
  EXPECT_NE(stop.message.find("written for another system"), std::string::npos);
}

// The temperatures printed at each step, in order.
std::vector<double> printed_temperatures(const std::string& text) {
  std::vector<double> t;
  const std::string key = "temperature           = ";
  for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
    t.push_back(std::stod(text.substr(p + key.size(), 14)));
  return t;
}

TEST(VerletThermostats, SchedulesOfTheMethods) {
  const double k = 0.5, r0 = 3.0;
  const model spring = dimer([=](double r) { return 0.5 * k * (r - r0) * (r - r0); },
                             [=](double r) { return k * (r - r0); });
  auto start = [&](const char* name, double tempw) {
    set_up(2, {{5.0, 5.0, 5.0}, {8.2, 5.0, 5.0}}, 1.0);
    dm::dt = 2.0;
    dm::temp_control = true;
    dm::thermostat_name = fixed_text(name, 10);
    dm::target_temp = tempw;
  };
  {  // "initial": tempw at step 1, untouched afterwards
    capture_unit6 out;
    start("initial", 300.0);
    run_steps(dimer([](double) { return 0.0; }, [](double) { return 0.0; }), 5);
    const auto t = printed_temperatures(out.text());
    ASSERT_EQ(t.size(), 5u);
    for (double x : t) EXPECT_NEAR(x, 300.0, 1e-7);
    EXPECT_EQ(out.text().find("rescal"), std::string::npos);
    EXPECT_NE(out.text().find("temperature is set once at start"), std::string::npos);
  }
  {  // "rescale-v", nraise 3: the average of the steps before, at step 3
    capture_unit6 out;
    start("rescale-v", 300.0);
    dm::nraise = 3;
    run_steps(spring, 3);
    const std::string text = out.text();
    const auto t = printed_temperatures(text);
    const std::string key = "average T on   3 steps (";
    const auto p = text.find(key);
    ASSERT_NE(p, std::string::npos);
    EXPECT_NEAR(std::stod(text.substr(p + key.size(), 6)), (t[0] + t[1]) / 3.0, 0.051);
    EXPECT_NE(std::abs(t[0] - t[1]), 0.0);
  }
  {  // "reduce-T", nraise 2, delta_t -10: target = T(previous step) - 10 at even steps
    capture_unit6 out;
    start("reduce-T", 300.0);
    dm::nraise = 2;
    dm::delta_t = -10.0;
    std::vector<double> targets;
    for (int s = 1; s <= 4; ++s) {
      run_steps(spring, 1);
      targets.push_back(dm::target_temp);
    }
    const auto t = printed_temperatures(out.text());
    EXPECT_EQ(targets[0], 300.0);
    EXPECT_NEAR(targets[1], t[0] - 10.0, 1e-7);
    EXPECT_EQ(targets[2], targets[1]);
    EXPECT_NEAR(targets[3], t[2] - 10.0, 1e-7);
  }
  {  // "rescale-T", delta_t 0.9: target = 0.9 T(previous step) at every step
    capture_unit6 out;
    start("rescale-T", 300.0);
    dm::delta_t = 0.9;
    std::vector<double> targets;
    for (int s = 1; s <= 3; ++s) {
      run_steps(spring, 1);
      targets.push_back(dm::target_temp);
    }
    const auto t = printed_temperatures(out.text());
    EXPECT_NEAR(targets[0], 0.9 * 300.0, 1e-9);
    EXPECT_NEAR(targets[1], 0.9 * t[0], 1e-7);
    EXPECT_NEAR(targets[2], 0.9 * t[1], 1e-7);
  }
  {  // "andersen", nraise 1: every atom collides at every step
    capture_unit6 out;
    start("andersen", 300.0);
    run_steps(spring, 3);
    const std::string text = out.text();
    int lines = 0;
    for (auto p = text.find("Andersen thermostat:    2 collisions"); p != std::string::npos;
         p = text.find("Andersen thermostat:    2 collisions", p + 1))
      ++lines;
    EXPECT_EQ(lines, 3);
  }
  {  // the guards of the schedules
    capture_unit6 out;
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    start("rescale-v", 300.0);
    dm::nraise = 0;
    evaluate(spring);
    auto stop = stop_of([] { dm::verlet(); });
    EXPECT_NE(stop.message.find("nraise must be positive"), std::string::npos);
    start("initial", 300.0);
    dm::dt = 0.0;
    stop = stop_of([] { dm::verlet(); });
    EXPECT_NE(stop.message.find("dt must not be zero"), std::string::npos);
    set_up(1, {{1.0, 1.0, 1.0}}, 1.0);  // one free atom: no degree of freedom
    dm::dt = 1.0;
    stop = stop_of([] { dm::verlet(); });
    EXPECT_NE(stop.message.find("no degree of freedom"), std::string::npos);
  }
}

// thermalize rescales towards the target; a temperature that is not positive on either side
// stops the ions, and the run goes on.
TEST(VerletThermostats, ThermalizeRescalesOrStops) {
  set_up(2, {{5.0, 5.0, 5.0}, {8.2, 5.0, 5.0}}, 1.0);
  dm::allocate_dyn_vars();
  const auto fill = [] {
    for (int a = 1; a <= 2; ++a)
      for (int k = 1; k <= 3; ++k) dm::vel(k, a) = 0.1 * k - 0.05 * a;
  };
  struct scale_case {
    int n;
    double target, system, factor;
  };
  for (const scale_case& c : {scale_case{0, 400.0, 100.0, 2.0},
                              {4, 400.0, 100.0, std::sqrt(1.75)},
                              {0, 300.0, 0.0, 0.0},
                              {0, 300.0, -5.0, 0.0},
                              {2, 0.0, 300.0, 0.0},
                              {0, -1.0, 300.0, 0.0}}) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.target << " " << c.system);
    fill();
    dm::target_temp = c.target;
    dm::thermalize(c.n, c.system);
    for (int a = 1; a <= 2; ++a)
      for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(dm::vel(k, a), c.factor * (0.1 * k - 0.05 * a), 1e-15);
  }
  dm::deallocate_dyn_vars();
}

TEST(VerletStatistics, PairDistributionFileOfACubicCell) {
  capture_unit6 out;
  set_up(2, {{5.0, 5.0, 5.0}, {8.2, 5.0, 5.0}}, 1.0);
  dm::dt = 2.0;
  control_flags::nstep = 2;
  run_steps(dimer([](double r) { return 0.1 * (r - 3) * (r - 3); },
                  [](double r) { return 0.2 * (r - 3); }),
            2);
  dm::terminate_verlet();
  std::ifstream f("scratch/model.rdf.dat");
  std::vector<double> r;
  for (std::string line; std::getline(f, line);) r.push_back(std::stod(line));
  ASSERT_EQ(r.size(), 577u);
  EXPECT_NEAR(r.back(), 577 * alat * std::sqrt(3.0) / 2000, 1e-7);
  std::ifstream msd("scratch/model.msd.dat");
  int lines = 0;
  for (std::string line; std::getline(msd, line);) ++lines;
  EXPECT_EQ(lines, 2);
  EXPECT_NE(out.text().find("End of molecular dynamics calculation"), std::string::npos);
}

// Eight atoms tied to sites, and one fixed atom so that the dynamics keeps no centre of mass.
farray<double, 2> einstein_crystal() {
  std::vector<std::array<double, 3>> pos;
  for (int i = 0; i < 8; ++i)
    pos.push_back({2.0 + 4.0 * (i % 2), 2.0 + 4.0 * (i / 2 % 2), 2.0 + 4.0 * (i / 4)});
  pos.push_back({15.0, 15.0, 15.0});
  set_up(9, pos, 1.0);
  fix_atom(9);
  return ib::tau;
}

TEST(VerletStatistics, AndersenThermostatReachesTheTargetWithEquipartition) {
  capture_unit6 out;
  const farray<double, 2> sites = einstein_crystal();
  const double kspring = 2.0;
  const model m = einstein(sites, kspring);
  dm::dt = 2.0;
  dm::temp_control = true;
  dm::thermostat_name = fixed_text("andersen", 10);
  dm::target_temp = 500.0;
  dm::nraise = 20;
  random_numbers::randy(99);
  double t_sum = 0.0, u_sum = 0.0, k_sum = 0.0;
  const int steps = 6000, skip = 500;
  for (int s = 1; s <= steps; ++s) {
    const double u = evaluate(m);
    dm::verlet();
    if (s > skip) {
      t_sum += dm::temp_now;
      u_sum += u;
      k_sum += kinetic_energy();
    }
    if (s % 400 == 0) out.text();  // keep the captured report small enough to flush
  }
  const int n = steps - skip;
  EXPECT_EQ(dm::n_dof, 24);
  EXPECT_NEAR(t_sum / n / 500.0, 1.0, 0.05);
  // Equipartition: each of the 24 coordinates holds kT/2 of kinetic and of potential energy.
  const double kt = 500.0 / ry_k;
  EXPECT_NEAR(k_sum / n / (12 * kt), 1.0, 0.05);
  EXPECT_NEAR(u_sum / n / (12 * kt), 1.0, 0.05);
}

TEST(LangevinOnModels, ZeroTemperatureStepAndFluctuationDissipation) {
  capture_unit6 out;
  const farray<double, 2> sites = einstein_crystal();
  const double kspring = 0.5;
  const model m = einstein(sites, kspring);
  dm::dt = 0.2;
  dm::target_temp = 0.0;
  for (int a = 1; a <= 8; ++a) ib::tau(1, a) += 0.3 / alat;
  evaluate(m);
  const farray<double, 2> before = ib::tau, f = ions_mover::force;
  dm::langevin_md();
  for (int a = 1; a <= 9; ++a)
    for (int k = 1; k <= 3; ++k)
      EXPECT_NEAR(alat * (ib::tau(k, a) - before(k, a)), dm::dt * f(k, a), 1e-14);
  EXPECT_EQ(ionic_loop::ionic_step, 1);

  // At temperature T the stationary <x^2> of x' = (1 - dt k) x + chi, <chi^2> = 2 dt kT, is
  // kT / (k (1 - dt k / 2)).
  dm::target_temp = 400.0;
  random_numbers::randy(2024);
  double x2 = 0.0;
  int samples = 0;
  for (int s = 1; s <= 6000; ++s) {
    evaluate(m);
    dm::langevin_md();
    if (s > 300)
      for (int a = 1; a <= 8; ++a)
        for (int k = 1; k <= 3; ++k) {
          const double x = alat * (ib::tau(k, a) - sites(k, a));
          x2 += x * x;
          ++samples;
        }
    if (s % 500 == 0) out.text();
  }
  const double kt = 400.0 / ry_k;
  EXPECT_NEAR(x2 / samples / (kt / (kspring * (1.0 - dm::dt * kspring / 2))), 1.0, 0.05);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(ib::tau(k, 9), 15.0 / alat);  // the fixed atom

  // dt = 0 leaves the atoms where they are, at any temperature; a negative dt is refused.
  dm::dt = 0.0;
  evaluate(m);
  const farray<double, 2> still = ib::tau;
  dm::langevin_md();
  for (int a = 1; a <= 9; ++a)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(ib::tau(k, a), still(k, a));
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  dm::dt = -0.1;
  const auto stop = stop_of([] { dm::langevin_md(); });
  EXPECT_NE(stop.message.find("dt must not be negative"), std::string::npos);
}

TEST(SmartMonteCarlo, AcceptsWhenTheSummedExponentIsPositiveAndRestoresOtherwise) {
  capture_unit6 out;
  set_up(2, {{5.0, 5.0, 5.0}, {8.0, 5.0, 5.0}}, 1.0);
  dm::dt = 10.0;
  dm::target_temp = 300.0;
  dm::smc_first = true;
  dm::n_accepted = 0;
  const double kt = 300.0 / ry_k;
  // The first configuration is accepted without a test.
  ions_mover::force(1, 1) = 0.01;
  ions_mover::force(1, 2) = -0.01;
  scf_state::energy_terms.total = 0.0;
  dm::smart_mc();
  EXPECT_FALSE(dm::smc_first);
  EXPECT_EQ(out.text().find("possibility"), std::string::npos);
  ionic_loop::ionic_step = 1;
  // A proposal at the Langevin prediction (J = 0), with a large reverse term I balanced by a
  // large energy drop: each exponential alone is out of range, their product is e^5.
  const farray<double, 2> old = ib::tau;
  for (int a = 1; a <= 2; ++a) ib::tau(1, a) += dm::dt * ions_mover::force(1, a) / alat;
  ions_mover::force(1, 1) = 300.0;
  ions_mover::force(1, 2) = -300.0;
  double i_sum = 0.0;
  for (int a = 1; a <= 2; ++a)
    i_sum += std::pow(alat * (old(1, a) - ib::tau(1, a)) - dm::dt * ions_mover::force(1, a), 2);
  const double i_term = i_sum / (4 * dm::dt * kt);
  scf_state::energy_terms.total = -(i_term + 5.0) * kt;
  EXPECT_LT(std::exp(-i_term), 1e-300);
  const farray<double, 2> proposed = ib::tau;
  dm::smart_mc();
  EXPECT_EQ(dm::n_accepted, 1);
  EXPECT_NE(out.text().find("The new config is accepted"), std::string::npos);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ib::tau.data()[i], proposed.data()[i]);

  // A proposal at the prediction from the strong forces, uphill and without forces of its own
  // for the way back, is rejected and the accepted configuration comes back.
  ionic_loop::ionic_step = 2;
  const double accepted_energy = scf_state::energy_terms.total;
  for (int a = 1; a <= 2; ++a) ib::tau(1, a) += dm::dt * ions_mover::force(1, a) / alat;
  ions_mover::force.fill(0.0);
  scf_state::energy_terms.total = accepted_energy + 1.0;
  dm::smart_mc();
  EXPECT_EQ(dm::n_accepted, 1);
  EXPECT_EQ(scf_state::energy_terms.total, accepted_energy);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ib::tau.data()[i], proposed.data()[i]);
  EXPECT_NE(out.text().find("The new config is not accepted"), std::string::npos);

  // An energy drop of 1000 kT: the possibility overflows to Infinity, which its field prints.
  ionic_loop::ionic_step = 3;
  ib::tau = dm::tau_smart;
  dm::force_smart.fill(0.0);
  ions_mover::force.fill(0.0);
  scf_state::energy_terms.total = dm::etot_smart - 1000.0 * kt;
  const std::size_t before = out.text().size();
  dm::smart_mc();
  EXPECT_EQ(dm::n_accepted, 2);
  EXPECT_NE(out.text().find("The possibility to accept this step is:     Infinity", before),
            std::string::npos)
      << out.text().substr(before);
  std::filesystem::remove("trajectory-model.xyz");
}

}  // namespace
