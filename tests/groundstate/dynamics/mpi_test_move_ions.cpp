// The ionic step on scripted energies and forces: a BFGS relaxation of a harmonic pair to its
// bond length with the closing report and final coordinates, the step limit without one, the
// failure after two trust-radius collapses (status 3 from the driver), the position history, and
// scale_h there and back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/dynamics/extrapolation.hpp"
#include "groundstate/dynamics/move_ions.hpp"
#include "groundstate/dynamics/scale_h.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bfgs_module.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/driver/tarvel_script.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace cf = control_flags;
namespace cb = cell_base;
namespace fs = std::filesystem;

namespace {

// Views column j of a 1-based array as three consecutive numbers, which holds because the first
// index runs fastest. The span points into the array itself, so what recips writes through it
// lands in cb::bg directly.
std::span<double, 3> col(farray<double, 2>& a, int j) { return std::span<double, 3>(&a(1, j), 3); }

// Fills cb::at first and derives the reciprocal vectors and the volume from it, so the order of
// the calls matters. G vectors, k points and tables are left as they were; bringing those along is
// the task of scale_h.
void set_cell(double alat, const double (&vectors)[3][3]) {  // row j = a_j (alat)
  cb::alat = alat;
  cb::tpiba = 2.0 * M_PI / alat;
  cb::tpiba2 = cb::tpiba * cb::tpiba;
  // The C array holds one vector per row and cb::at one per column, so the indices swap: the 0.53
  // in the second row of cell_b lands in at(3, 2).
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cb::at(i, j) = vectors[j - 1][i - 1];
  recips(col(cb::at, 1), col(cb::at, 2), col(cb::at, 3), col(cb::bg, 1), col(cb::bg, 2),
         col(cb::bg, 3));
  volume(alat, col(cb::at, 1), col(cb::at, 2), col(cb::at, 3), cb::omega);
  cb::set_h_ainv();
}

// Two atoms of one species in a cube of 12 bohr, symmetry of the identity only.
void two_atoms(const std::string& prefix) {
  mp_images::mp_init_image(mp_world::run_comm);
  io_files::prefix = fixed_text(prefix, io_files::name_length);
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  // One process deletes what an earlier run may have left, and the barrier below holds the others
  // back until that is done. Removing a file that does not exist is no error here.
  if (io_roles.image_io) {
    fs::remove(bfgs_module::bfgs_file_name("./"));
    fs::remove(extrapolation::history_file_name());
  }
  mp::mp_barrier(mp_world::run_comm);
  set_cell(12.0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ions_base::nat = 2;
  ions_base::nsp = 1;
  ions_base::atm[0] = "Si ";
  ions_base::ityp = farray<int, 1>(2);
  ions_base::ityp.fill(1);
  // Only two coordinates of atom 2 are set, the rest relying on a new array holding zeros. The
  // pair starts sqrt(0.3^2 + 0.1^2) * 12 = 3.795 bohr apart, about 0.405 short of d0.
  ions_base::tau = farray<double, 2>(3, 2);
  ions_base::tau(1, 2) = 0.3;
  ions_base::tau(2, 2) = 0.1;
  ions_base::if_pos = farray<int, 2>(3, 2);
  ions_base::if_pos.fill(1);
  ions_base::tau_format = fixed_text("alat", 80);
  ions_mover::force = farray<double, 2>(3, 2);
  symm_base::nsym = 1;
  // With nsym = 1 only the first matrix has to be a real operation, so the identity is written
  // there and the others stay zero.
  symm_base::s.fill(0);
  for (int i = 1; i <= 3; ++i) symm_base::s(i, i, 1) = 1;
  symm_base::frac_tr.fill(0.0);
  cf::relax_run = true;
  cf::md_run = false;
  cf::variable_cell = false;
  cf::nstep = 60;
  cf::relax_energy_thr = 1e-6;
  cf::relax_force_thr = 1e-4;
  electronic_algorithms::scf_thr = 1e-8;
  ions_mover::starting_scf_thr = 1e-8;
  ions_mover::upscale = 100.0;
  bfgs_module::bfgs_ndim = 1;
  bfgs_module::trust_radius_ini = 0.5;
  bfgs_module::trust_radius_min = 1e-4;
  bfgs_module::trust_radius_max = 0.8;
  bfgs_module::w_1 = 0.01;
  bfgs_module::w_2 = 0.5;
}

// E = k/2 (d - d0)^2 for the pair (bohr), forces in Ry/bohr.
constexpr double d0 = 4.2, kspring = 0.3;
// Stands in for the electronic calculation: reads the current tau and leaves energy and forces
// where move_ions expects them, so it has to run again after each move. The atoms must not
// coincide, since the force divides by d.
void harmonic_pair() {
  double r[3], d = 0.0;
  for (int i = 1; i <= 3; ++i) {
    r[i - 1] = (ions_base::tau(i, 2) - ions_base::tau(i, 1)) * cb::alat;
    d += r[i - 1] * r[i - 1];
  }
  // Up to this line d holds the squared distance.
  d = std::sqrt(d);
  scf_state::energy_terms.total = 0.5 * kspring * (d - d0) * (d - d0);
  for (int i = 1; i <= 3; ++i) {
    // For the starting pair d - d0 = -0.405, so f points along r with size 0.3 * 0.405 = 0.12 and
    // pushes atom 2 away from atom 1. Atom 1 gets the opposite, which keeps the total force zero.
    const double f = -kspring * (d - d0) * r[i - 1] / d;
    ions_mover::force(i, 2) = f;
    ions_mover::force(i, 1) = -f;
  }
}

// Takes the plain difference of the positions without looking for a nearer periodic image, so it
// gives the bond only while neither atom is folded back into the cell.
double pair_distance() {
  double d = 0.0;
  for (int i = 1; i <= 3; ++i)
    d += std::pow((ions_base::tau(i, 2) - ions_base::tau(i, 1)) * cb::alat, 2);
  return std::sqrt(d);
}

}  // namespace

TEST(MoveIons, BfgsRelaxesAHarmonicPairAndReportsTheFinalCoordinates) {
  capture_unit6 out;
  two_atoms("pair");
  int steps = 0;
  for (int step = 1; step <= cf::nstep && !cf::ions_converged; ++step) {
    harmonic_pair();
    // Called before move_ions, while tau still holds the positions that the energy and forces
    // belong to.
    tarvel_seam.update_file();
    move_ions(step);
    // Kept outside the loop to compare with ionic_step afterwards: move_ions has to count exactly
    // one step per call.
    steps = step;
    if (!cf::ions_converged) {
      // The optimizer may tighten the scf threshold on the way but must not loosen it beyond its
      // starting value.
      EXPECT_LE(electronic_algorithms::scf_thr, 1e-8);
    }
  }
  ASSERT_TRUE(cf::ions_converged);
  EXPECT_FALSE(ionic_loop::ions_failed);
  // A leftover force of 1e-4 Ry/bohr on a spring of 0.3 means a bond error of about 3.3e-4 bohr,
  // inside the tolerance of 1e-3.
  EXPECT_NEAR(pair_distance(), d0, 1e-3);
  EXPECT_EQ(ionic_loop::ionic_step, steps);
  if (io_roles.image_io) {
    const std::string text = out.text();
    EXPECT_NE(text.find("     bfgs converged in "), std::string::npos);
    EXPECT_NE(text.find("Begin final coordinates\n\nATOMIC_POSITIONS (alat)\nSi "),
              std::string::npos);
    EXPECT_NE(text.find("End final coordinates"), std::string::npos);
    EXPECT_NE(text.find("     new conv_thr            ="), std::string::npos);
    // Convergence deletes the optimizer's state file, while the position history outlives it and
    // is removed by the test below.
    EXPECT_FALSE(fs::exists(bfgs_module::bfgs_file_name("./")));
    EXPECT_TRUE(fs::exists(extrapolation::history_file_name()));
    EXPECT_EQ(extrapolation::history_count, 3);
    fs::remove(extrapolation::history_file_name());
  }
}

TEST(MoveIons, TwoTrustRadiusCollapsesEndTheRunWithStatusThree) {
  capture_unit6 out;
  two_atoms("collapse");
  int evaluations = 0;
  // Empty hooks let run_tarvel go through its real loop without any electronic structure; only
  // forces and electrons below supply something.
  tarvel_seam.iosys = [] {};
  tarvel_seam.setup = [] {};
  tarvel_seam.init_run = [] {};
  tarvel_seam.punch = [](std::string_view) {};
  tarvel_seam.hinit1 = [] {};
  tarvel_seam.update_pot = [] {};
  tarvel_seam.forces = [&] {
    // The first point is the lowest: every later one is rejected.
    harmonic_pair();
    // The old value of the counter decides: the first call gives 0, each later one 1000 Ry. The
    // forces stay those of the spring, so the optimizer keeps getting a downhill direction whose
    // steps the energy then refuses.
    scf_state::energy_terms.total = evaluations++ == 0 ? 0.0 : 1e3;
  };
  tarvel_seam.electrons = [] { cf::scf_converged = true; };
  cf::scf_run = true;
  cf::want_forces = true;
  cf::want_stress = false;
  // A value the check below does not accept, so the test passes only if run_tarvel sets the status
  // itself.
  int status = -7;
  run_tarvel(status);
  // The forces hook refers to the local counter, so it has to go before the test returns. The
  // other tests also call update_file through this shared object.
  tarvel_seam = {};
  EXPECT_EQ(status, status_ions_not_converged);
  EXPECT_FALSE(cf::ions_converged);
  EXPECT_TRUE(ionic_loop::ions_failed);
  // Shows that the collapse ended the run and not the limit of 60 steps.
  EXPECT_LT(evaluations, cf::nstep);
  if (io_roles.image_io) {
    const std::string text = out.text();
    EXPECT_NE(text.find("bfgs failed after"), std::string::npos);
    EXPECT_EQ(text.find("bfgs converged in"), std::string::npos);
    EXPECT_EQ(text.find("Begin final coordinates"), std::string::npos);
  }
}

// A relaxation cut short by the step limit ends without a closing report of the optimizer and
// keeps its state file for a restart.
TEST(MoveIons, StepLimitLeavesNoClosingReportAndKeepsTheStateFile) {
  capture_unit6 out;
  two_atoms("limit");
  // Has to follow two_atoms, which sets the limit to 60. Two steps are too few to close the gap of
  // 0.405 bohr.
  cf::nstep = 2;
  for (int step = 1; step <= cf::nstep; ++step) {
    harmonic_pair();
    tarvel_seam.update_file();
    move_ions(step);
  }
  EXPECT_FALSE(cf::ions_converged);
  EXPECT_FALSE(ionic_loop::ions_failed);
  if (io_roles.image_io) {
    const std::string text = out.text();
    EXPECT_EQ(text.find("End of BFGS Geometry Optimization"), std::string::npos);
    EXPECT_EQ(text.find("The maximum number of steps has been reached."), std::string::npos);
    EXPECT_TRUE(fs::exists(bfgs_module::bfgs_file_name("./")));
    fs::remove(bfgs_module::bfgs_file_name("./"));
    fs::remove(extrapolation::history_file_name());
  }
}

// The variable-cell kinds reach the variable-cell step, which refuses to go on past step 1
// without the history of the earlier steps.
TEST(MoveIons, VariableCellDynamicsNeedsItsHistory) {
  capture_unit6 out;
  two_atoms("md");
  cf::relax_run = false;
  cf::md_run = true;
  // Turns a fatal stop into an exception, so the message can be checked and the loop goes on to
  // the next kind.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  for (const char* kind : {"cm", "md", "nm"}) {
    cf::calc_kind = kind;
    if (!io_roles.image_io) continue;  // the move is made on the I/O process alone
    try {
      move_ions(1);
      ADD_FAILURE() << kind;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.message, "previous MD history got lost") << kind;
    }
  }
  cf::md_run = false;
}

TEST(ScaleH, ThereAndBackRestoresVectorsPointsAndTables) {
  capture_unit6 out;
  namespace it = interpolation_tables;
  mp_images::mp_init_image(mp_world::run_comm);
  mp_bands::bgrp_comm = mp_world::run_comm;  // every process holds the same vectors here
  ions_base::nsp = 0;
  start_k::nk1 = start_k::nk2 = start_k::nk3 = 2;
  start_k::start_nks = 0;
  const double cell_a[3][3] = {{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}};
  const double cell_b[3][3] = {{-0.52, 0.01, 0.5}, {0.0, 0.49, 0.53}, {-0.5, 0.51, 0.02}};
  set_cell(10.2, cell_a);

  // G vectors of Miller indices up to 3, k points from crystal coordinates.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  // Three indices from -3 to 3 give 7 * 7 * 7 = 343 vectors, G = 0 among them.
  gvect::ngm = 343;
  gvect::g = farray<double, 2>(3, gvect::ngm);
  gvect::gg = farray<double, 1>(gvect::ngm);
  farray<int, 2> mill(3, gvect::ngm);
  int n = 0;
  for (int m1 = -3; m1 <= 3; ++m1)
    for (int m2 = -3; m2 <= 3; ++m2)
      for (int m3 = -3; m3 <= 3; ++m3) {
        ++n;
        mill(1, n) = m1;
        mill(2, n) = m2;
        mill(3, n) = m3;
      }
  // Captures by reference and reads cb::bg at the time of the call, so the same lambda gives the
  // vectors of cell A here and those of cell B after set_cell.
  auto expected_g = [&](int ig, int i) {
    return mill(1, ig) * cb::bg(i, 1) + mill(2, ig) * cb::bg(i, 2) + mill(3, ig) * cb::bg(i, 3);
  };
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    for (int i = 1; i <= 3; ++i) gvect::g(i, ig) = expected_g(ig, i);
    // Left at zero on purpose of the later check: the squares compared after the first scale_h can
    // only come from that call.
    gvect::gg(ig) = 0.0;
  }
  kpoint_set::nkstot = 5;
  for (int ik = 1; ik <= 5; ++ik)
    for (int i = 1; i <= 3; ++i) kpoint_set::xk(i, ik) = uni(gen);
  // Kept for the return trip, since scale_h changes the points, vectors and tables in place.
  const farray<double, 2> xk_a = kpoint_set::xk;
  const farray<double, 2> g_a = gvect::g;
  it::nqxq = 2000;
  it::tab = farray<double, 3>(20, 2, 1);
  it::tab_d2y = farray<double, 3>();
  it::tab_at = farray<double, 3>(20, 1, 1);
  it::qrad = farray<double, 4>(20, 3, 2, 1);
  for (auto* t : {&it::tab, &it::tab_at})
    for (auto& v : *t) v = uni(gen);
  for (auto& v : it::qrad) v = uni(gen);
  const farray<double, 3> tab_a = it::tab, tab_at_a = it::tab_at;
  const farray<double, 4> qrad_a = it::qrad;

  // A -> B: the G vectors follow the new reciprocal lattice, the tables the volume ratio.
  const double omega_a = cb::omega;
  // The old cell has to be recorded before set_cell overwrites it, because scale_h works from the
  // recorded cell to the current one.
  ions_mover::start_at = cb::at;
  ions_mover::start_omega = cb::omega;
  set_cell(10.2, cell_b);
  scale_h();
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    double g2 = 0.0;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(gvect::g(i, ig), expected_g(ig, i), 1e-12);
      g2 += expected_g(ig, i) * expected_g(ig, i);
    }
    EXPECT_NEAR(gvect::gg(ig), g2, 1e-11);
  }
  // The volumes are 0.25 and 0.2553 alat^3, so qrad shrinks by 0.979, while tab goes with the
  // square root, 0.990.
  EXPECT_NEAR(it::qrad(3, 2, 2, 1), qrad_a(3, 2, 2, 1) * omega_a / cb::omega, 1e-14);
  EXPECT_NEAR(it::tab(4, 1, 1), tab_a(4, 1, 1) * std::sqrt(omega_a / cb::omega), 1e-14);

  // B -> A restores everything.
  ions_mover::start_at = cb::at;
  ions_mover::start_omega = cb::omega;
  set_cell(10.2, cell_a);
  scale_h();
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(gvect::g(i, ig), g_a(i, ig), 1e-12);
  for (int ik = 1; ik <= 5; ++ik)
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(kpoint_set::xk(i, ik), xk_a(i, ik), 1e-12);
  for (std::size_t i = 0; i < it::tab.size(); ++i)
    EXPECT_NEAR(it::tab.data()[i], tab_a.data()[i], 1e-12);
  for (std::size_t i = 0; i < it::tab_at.size(); ++i)
    EXPECT_NEAR(it::tab_at.data()[i], tab_at_a.data()[i], 1e-12);
  for (std::size_t i = 0; i < it::qrad.size(); ++i)
    EXPECT_NEAR(it::qrad.data()[i], qrad_a.data()[i], 1e-12);

  // A cell shrunk so far that the largest |G| leaves the tables.
  ions_mover::start_at = cb::at;
  ions_mover::start_omega = cb::omega;
  // The second scale_h has refreshed gg for cell A, so this finds that cell's largest squared
  // length, 99 for indices such as (3, 3, -3).
  double largest = 0.0;
  for (int ig = 1; ig <= gvect::ngm; ++ig) largest = std::max(largest, gvect::gg(ig));
  // Sizes the table just above the largest |G| of cell A. The next cell has edges 0.8 times as
  // long, which stretches each G by 1.25, from 9.95 to 12.4 at the top, and so past the end.
  it::nqxq = static_cast<int>(std::sqrt(largest) / it::dq) + 3 + 20;
  const double shrunk[3][3] = {{-0.4, 0, 0.4}, {0, 0.4, 0.4}, {-0.4, 0.4, 0}};
  set_cell(10.2, shrunk);
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    scale_h();
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "scale_h");
    EXPECT_EQ(e.info.message,
              "Not enough space allocated for radial FFT: try restarting with a larger "
              "cell_factor.");
  }
  // The counts are global; at zero they keep loops over these vectors and points empty for
  // whatever runs next in this process.
  gvect::ngm = 0;
  kpoint_set::nkstot = 0;
}
