// The fictitious charge particle on model Fermi levels, without any electronic structure: the
// line minimisation on a linear e_F(N) (the first steepest-descent step, the secant step to the
// root, convergence withdrawing the step, the parallel-plate bound), Verlet dynamics on a
// restoring e_F(N) against the harmonic oscillator, a run continued from "fcp_md" against an
// uninterrupted one, the thermostats, and the summary block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/esm/fcp.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace dm = sorvane::dynamics_module;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
constexpr double ry_k = 157887.32397426604;

// A slab cell alat = 10 with in-plane edges e (alat units) and normal edge 1; two atoms of
// valence 4 (8 electrons when neutral); a fresh scratch directory.
struct Fcp : testing::Test {
  std::string dir = "fcp_scratch_" + std::to_string(getpid()) + "/";
  void set_cell(double e) {
    cell_base::alat = 10.0;
    cell_base::at.fill(0.0);
    cell_base::at(1, 1) = cell_base::at(2, 2) = e;
    cell_base::at(3, 3) = 1.0;
  }
  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("slab", io_files::name_length);
    set_cell(2.0);
    ions_base::nat = 2;
    ions_base::nsp = 1;
    ions_base::zv[0] = 4.0;
    ions_base::ityp = farray<int, 1>(2);
    ions_base::ityp.fill(1);
    kpoint_set::nelec = 8.0;
    band_set::tot_charge = 0.0;
    fcp::lfcpopt = fcp::lfcpdyn = false;
    fcp::fcp_mu = -0.3;
    fcp::fcp_relax_step = 0.5;
    fcp::fcp_relax_crit = 1.0e-3;
    fcp::fcp_mass = 10000.0;
    fcp::fcp_temperature = 0.0;
    reset_state();
    dm::dt = 20.0;
    dm::temp_control = false;
    dm::thermostat_name = fixed_text("not_controlled", 10);
    dm::nraise = 1;
    dm::delta_t = 0.0;
    control_flags::verbose_level = 0;
  }
  static void reset_state() {
    fcp::fcp_first_step = true;
    fcp::fcp_force_old = fcp::fcp_nelec_old = fcp::fcp_nelec_new = 0.0;
    fcp::fcp_velocity = fcp::fcp_acceleration = 0.0;
    fcp::fcp_vel_defined = false;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    io_files::prefix = fixed_text("os", io_files::name_length);
    ions_base::nat = 0;
    ions_base::ityp.deallocate();
  }
};

// e_F(N) = e0 + k (N - 8): more electrons raise the Fermi level.
void set_fermi(double e0, double k) {
  scf_state::energy_terms.fermi = e0 + k * (kpoint_set::nelec - 8.0);
}

}  // namespace

TEST_F(Fcp, LineMinimisationReachesTheTargetOnALinearFermiLevel) {
  const double mu = fcp::fcp_mu, k = 0.5, e0 = mu - 0.01;  // F = 0.01 Ry at the start
  const double root = 8.0 + (mu - e0) / k;
  bool converged = false;
  int steps = 0;
  std::vector<double> n;
  while (!converged && steps < 10) {
    set_fermi(e0, k);
    fcp::fcp_line_minimisation(converged);
    ++steps;
    n.push_back(kpoint_set::nelec);
    EXPECT_NEAR(band_set::tot_charge, 8.0 - kpoint_set::nelec, 1e-15);
  }
  ASSERT_TRUE(converged);
  EXPECT_LE(steps, 3);
  EXPECT_NEAR(n[0], 8.005, 1e-14);  // steepest descent: F times the relax step
  EXPECT_NEAR(n[1], root, 1e-12);   // the secant of a straight line hits its root
  // Converged: the step is withdrawn, the electron count stays at the last SCF's.
  EXPECT_NEAR(kpoint_set::nelec, root, 1e-12);
  set_fermi(e0, k);
  EXPECT_LT(std::abs(mu - scf_state::energy_terms.fermi), fcp::fcp_relax_crit);
}

TEST_F(Fcp, StepsAreBoundedAndConvergedStepsWithdrawn) {
  // In-plane edges 1/2: the parallel-plate bound A / (L / 2) / (4 pi) |F| / 2, below the
  // steepest-descent step 0.5 |F|.
  set_cell(0.5);
  const double bound = 25.0 / 5.0 / (4 * M_PI) * 0.02 * 0.5;
  bool converged = true;
  scf_state::energy_terms.fermi = fcp::fcp_mu - 0.02;
  fcp::fcp_line_minimisation(converged);
  EXPECT_FALSE(converged);
  EXPECT_NEAR(kpoint_set::nelec, 8.0 + bound, 1e-14);
  // The same force again: a steepest-descent step instead of a secant through equal forces.
  fcp::fcp_line_minimisation(converged);
  EXPECT_NEAR(kpoint_set::nelec, 8.0 + 2 * bound, 1e-14);
  EXPECT_NEAR(fcp::fcp_nelec_old, 8.0 + bound, 1e-14);
  // A force below the threshold: converged, nelec back at the value of this SCF.
  scf_state::energy_terms.fermi = fcp::fcp_mu + 0.0005;
  const double before = kpoint_set::nelec;
  fcp::fcp_line_minimisation(converged);
  EXPECT_TRUE(converged);
  EXPECT_EQ(kpoint_set::nelec, before);
  EXPECT_NEAR(band_set::tot_charge, 8.0 - before, 1e-15);
}

namespace {

// n steps of the dynamics on e_F = e0 + k (N - 8), the Fermi level following each new N.
void run_dynamics(int n, double e0, double k) {
  for (int i = 0; i < n; ++i) {
    set_fermi(e0, k);
    fcp::fcp_verlet();
  }
}

}  // namespace

TEST_F(Fcp, VerletDynamicsOscillatesAsTheHarmonicOscillator) {
  // N'' = (mu - e_F) / (mass alat) = -k (N - N*) / (mass alat): omega dt = 0.05.
  const double k = 0.5, mu = fcp::fcp_mu, e0 = mu - 0.002;
  const double nstar = 8.0 + (mu - e0) / k;
  const double omega = 0.05 / dm::dt;
  fcp::fcp_mass = k / (omega * omega * cell_base::alat);
  const int period = static_cast<int>(std::lround(2 * M_PI / 0.05));
  double worst = 0.0;
  for (int i = 1; i <= period; ++i) {
    run_dynamics(1, e0, k);
    EXPECT_EQ(ionic_loop::ionic_step, i);
    const double exact = nstar + (8.0 - nstar) * std::cos(omega * dm::dt * i);
    worst = std::max(worst, std::abs(kpoint_set::nelec - exact));
  }
  EXPECT_LT(worst, 2e-3 * std::abs(nstar - 8.0));
  EXPECT_NEAR(band_set::tot_charge, 8.0 - kpoint_set::nelec, 1e-14);
}

TEST_F(Fcp, RunContinuedFromTheRestartFileFollowsTheUninterruptedRun) {
  dm::temp_control = true;
  dm::thermostat_name = fixed_text("berendsen", 10);
  dm::nraise = 3;
  fcp::fcp_temperature = 300.0;
  const double k = 0.5, e0 = fcp::fcp_mu - 0.004;
  run_dynamics(4, e0, k);
  std::string file;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("slab.fcp_md", 0) == 0) file = e.path().string();
  ASSERT_FALSE(file.empty());
  const std::string copy = dir + "saved";
  std::filesystem::copy_file(file, copy);
  const double n4 = kpoint_set::nelec;
  run_dynamics(4, e0, k);
  const double uninterrupted = kpoint_set::nelec;
  EXPECT_EQ(ionic_loop::ionic_step, 8);
  // A new run: the module state is lost, the file and the electron count remain.
  std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);
  reset_state();
  ionic_loop::ionic_step = 0;
  kpoint_set::nelec = n4;
  run_dynamics(4, e0, k);
  EXPECT_EQ(ionic_loop::ionic_step, 8);
  EXPECT_NEAR(kpoint_set::nelec, uninterrupted, 1e-13);
  EXPECT_NE(uninterrupted, n4);
}

TEST_F(Fcp, InitialThermostatSetsTheVelocityOnce) {
  dm::temp_control = true;
  dm::thermostat_name = fixed_text("initial", 10);
  fcp::fcp_temperature = 500.0;
  // No force: the velocity drawn at the start, scaled to the target, is kept.
  std::vector<double> n{8.0};
  for (int i = 0; i < 5; ++i) {
    scf_state::energy_terms.fermi = fcp::fcp_mu;
    fcp::fcp_verlet();
    n.push_back(kpoint_set::nelec);
  }
  const double v = (n[1] - n[0]) / dm::dt;
  EXPECT_NEAR(cell_base::alat * cell_base::alat * fcp::fcp_mass * v * v * ry_k, 500.0, 1e-8);
  for (std::size_t i = 2; i < n.size(); ++i) EXPECT_NEAR(n[i] - n[i - 1], n[1] - n[0], 1e-14) << i;
}

TEST_F(Fcp, ThermalizeFactorsAndThermostatGuards) {
  fcp::fcp_temperature = 400.0;
  fcp::fcp_velocity = 1.0;
  fcp::thermalize(0, 100.0);
  EXPECT_NEAR(fcp::fcp_velocity, 2.0, 1e-15);
  fcp::thermalize(4, 100.0);  // sqrt(1 + (4 - 1) / 4)
  EXPECT_NEAR(fcp::fcp_velocity, 2.0 * std::sqrt(1.75), 1e-15);
  fcp::thermalize(0, 0.0);  // no temperature: the particle stops
  EXPECT_EQ(fcp::fcp_velocity, 0.0);
  fcp::fcp_velocity = 1.0;
  fcp::fcp_temperature = 0.0;
  fcp::thermalize(2, 50.0);
  EXPECT_EQ(fcp::fcp_velocity, 0.0);
  // A thermostat that counts steps modulo nraise cannot take nraise = 0.
  dm::temp_control = true;
  dm::thermostat_name = fixed_text("rescale-v", 10);
  dm::nraise = 0;
  fcp::fcp_temperature = 300.0;
  scf_state::energy_terms.fermi = fcp::fcp_mu;
  EXPECT_EQ(stop_of([] { fcp::fcp_verlet(); }).message,
            "nraise must not be zero for ion_temperature = 'rescale-v'");
}

TEST_F(Fcp, ThermostatsRunWithNraiseZeroOrNegative) {
  dm::temp_control = true;
  fcp::fcp_temperature = 300.0;
  auto count = [](const std::string& text, const std::string& line) {
    int n = 0;
    for (auto p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
    return n;
  };
  auto fresh = [&] {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    reset_state();
  };
  const std::string collision = "FCP Andersen thermostat:    1 collisions";
  dm::thermostat_name = fixed_text("andersen", 10);
  {  // nraise 0: probability 1/0, a collision at every step, the first included
    dm::nraise = 0;
    capture_unit6 out;
    run_dynamics(4, fcp::fcp_mu, 0.0);
    EXPECT_NE(out.text().find("Collision frequency =    Inf/timestep"), std::string::npos);
    EXPECT_EQ(count(out.text(), collision), 4);
  }
  fresh();
  {  // nraise -2: a negative probability, never a collision
    dm::nraise = -2;
    capture_unit6 out;
    run_dynamics(4, fcp::fcp_mu, 0.0);
    EXPECT_NE(out.text().find("Collision frequency =-0.5000/timestep"), std::string::npos);
    EXPECT_EQ(count(out.text(), collision), 0);
  }
  fresh();
  {  // reduce-T with nraise -2: the steps that are multiples of 2
    dm::thermostat_name = fixed_text("reduce-T", 10);
    dm::delta_t = -10.0;
    ionic_loop::ionic_step = 0;
    capture_unit6 out;
    run_dynamics(5, fcp::fcp_mu, 0.0);
    EXPECT_EQ(count(out.text(), "FCP Thermalization: T ("), 2);  // steps 2 and 4
    EXPECT_EQ(ionic_loop::ionic_step, 5);
  }
}

TEST_F(Fcp, SummaryBlock) {
  band_set::tot_charge = -0.0125;
  fcp::fcp_mu = -0.35;
  const std::string head =
      "     -->FCP optimiser activated<--\n"
      "     Target Fermi energy              =   -4.7620 eV\n"
      "                                      =   -0.3500 Ry\n"
      "     Initial tot_charge               = -0.012500\n";
  for (bool opt : {true, false}) {
    fcp::lfcpopt = opt;
    fcp::lfcpdyn = !opt;
    capture_unit6 cap;
    fcp::fcp_summary();
    const std::string tail = opt ? "     FCP relax step                   =      0.50\n"
                                   "     FCP force convergence threshold  =   1.4E-02 V\n"
                                   "                                      =   1.0E-03 Ry\n"
                                 : "";
    EXPECT_EQ(cap.text(), head + tail) << opt;
  }
}
