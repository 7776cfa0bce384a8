// The BFGS optimizer on model energies whose minima are known: an anisotropic quadratic in a
// skewed cell, a Morse pair, a cell-only quadratic; resumption from the state file; refusal of
// a state file of another system; the two-collapse failure.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bfgs_module.hpp"
#include "structure/cell_dynamics.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace bm = sorvane::bfgs_module;

namespace {

// Directory passed to the optimizer for its state file.
const std::string scratch = "./";

// Energy, gradient dE/ds and cell gradient dE/dh at crystal positions s of cell h.
using model_fn = std::function<void(const farray<double, 1>& s, const farray<double, 2>& h,
                                    double& e, farray<double, 1>& g, farray<double, 2>& gh)>;

// Carries everything that has to persist between optimizer calls, so a test can stop a relaxation
// and continue it later.
struct relaxation {
  farray<double, 1> s;
  // Lattice vectors are the columns, so that r = h s.
  farray<double, 2> h{3, 3};
  bool lmovecell = false;
  double energy_thr = 1e-8, force_thr = 1e-5, cell_thr = 1e-7;
  // Written by the optimizer on each call; a test reads the values of the last one.
  double energy_error = 0, force_error = 0, cell_error = 0;
  bool accepted = false, stop = false;
  int istep = 0;
  std::vector<std::vector<double>> trajectory;  // positions (and cell) handed back by each call
};

// One energy evaluation and one optimizer call.
void one_step(relaxation& r, const model_fn& f) {
  // The model is evaluated at the current point, and the optimizer then replaces r.s and r.h by
  // the next point to try. Energy and gradients therefore belong to the point before the call.
  double e = 0.0;
  farray<double, 1> g(r.s.size());
  farray<double, 2> gh(3, 3);
  f(r.s, r.h, e, g, gh);
  farray<int, 1> fix(r.s.size());
  // Output goes to unit 6, which capture_unit6 collects for the tests that search the text.
  bm::bfgs(r.s.view(), r.h.view(), e, g.view(), gh.view(), fix.view(), scratch, 6, r.energy_thr,
           r.force_thr, r.cell_thr, r.energy_error, r.force_error, r.cell_error, r.lmovecell,
           r.accepted, r.stop, r.istep);
  // Recorded after the call: the new trial point, or the unchanged point when the relaxation has
  // ended. The nine cell elements follow the positions.
  std::vector<double> point(r.s.begin(), r.s.end());
  point.insert(point.end(), r.h.begin(), r.h.end());
  r.trajectory.push_back(point);
}

void run(relaxation& r, const model_fn& f, int max_calls = 200) {
  // The call limit ends a relaxation that does not converge, so callers have to check r.stop. A
  // relaxation that has already stopped makes no further call.
  for (int k = 0; k < max_calls && !r.stop; ++k) one_step(r, f);
}

void start(const std::string& prefix) {
  io_files::prefix = fixed_text(prefix, io_files::name_length);
  // A state file left by an earlier run would make the first call resume instead of starting
  // afresh.
  std::filesystem::remove(bm::bfgs_file_name(scratch));
  // Tests that want another history length have to set it after start, because this line resets
  // it.
  bm::bfgs_ndim = 1;
  bm::trust_radius_max = 0.8;
  bm::trust_radius_min = 1e-4;
  bm::trust_radius_ini = 0.5;
  bm::w_1 = 0.01;
  bm::w_2 = 0.5;
  // Frees all nine cell elements. A test that restricts them must call init_dofree after start.
  cell_base::cell_dof_mask.fill(1);
}

// The cell is not orthogonal, so h and its transpose differ and a swapped index changes the
// results.
farray<double, 2> skewed_cell() {
  farray<double, 2> h(3, 3);
  const double v[3][3] = {{7.0, 0.0, 0.0}, {1.5, 8.0, 0.0}, {-0.7, 1.1, 9.0}};  // row j = a_j
  // The table lists one vector per row while h stores them as columns, hence the exchanged
  // indices.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) h(i, j) = v[j - 1][i - 1];
  return h;
}

// r = h s for atom a (0-based).
double cart(const farray<double, 1>& s, const farray<double, 2>& h, int a, int i) {
  return h(i, 1) * s(3 * a + 1) + h(i, 2) * s(3 * a + 2) + h(i, 3) * s(3 * a + 3);
}

// E = 1/2 sum_a (r_a - r0_a)^T K_a (r_a - r0_a), K_a symmetric positive definite, anisotropic.
struct quadratic {
  // Minimum positions, three Cartesian components per atom in sequence.
  std::vector<double> r0;
  std::vector<std::array<double, 9>> k;
  void operator()(const farray<double, 1>& s, const farray<double, 2>& h, double& e,
                  farray<double, 1>& g, farray<double, 2>& gh) const {
    const int nat = static_cast<int>(s.size()) / 3;
    e = 0.0;
    // The energy is treated as independent of the cell, which is enough because the relaxations
    // using this model keep the cell fixed.
    gh.fill(0.0);
    for (int a = 0; a < nat; ++a) {
      double d[3], kd[3];
      for (int i = 0; i < 3; ++i) d[i] = cart(s, h, a, i + 1) - r0[3 * a + i];
      for (int i = 0; i < 3; ++i) {
        kd[i] = 0.0;
        // With K symmetric, K d is at once the Cartesian gradient and the factor needed for the
        // energy d . K d / 2.
        for (int j = 0; j < 3; ++j) kd[i] += k[a][3 * i + j] * d[j];
        e += 0.5 * d[i] * kd[i];
      }
      for (int j = 1; j <= 3; ++j) {  // dE/ds_j = sum_i h(i, j) dE/dr_i
        double t = 0.0;
        for (int i = 1; i <= 3; ++i) t += h(i, j) * kd[i - 1];
        g(3 * a + j) = t;
      }
    }
  }
};

quadratic two_atom_quadratic() {
  quadratic q;
  q.r0 = {1.0, 2.0, 3.0, 4.5, 3.5, 6.0};
  // The diagonal stiffness runs from 0.05 to 3, a ratio of 60, so steepest descent alone would be
  // slow along the soft directions.
  q.k = {{2.0, 0.3, 0.0, 0.3, 0.5, 0.1, 0.0, 0.1, 0.05},
         {0.8, -0.2, 0.1, -0.2, 3.0, 0.0, 0.1, 0.0, 1.2}};
  return q;
}

// Morse pair along a general direction: E = D (1 - exp(-a (d - d0)))^2.
struct morse {
  // D is the well depth, d0 the distance of the minimum, and a sets the width.
  double D = 0.2, a = 1.1, d0 = 4.4;
  void operator()(const farray<double, 1>& s, const farray<double, 2>& h, double& e,
                  farray<double, 1>& g, farray<double, 2>& gh) const {
    gh.fill(0.0);
    double r[3], d = 0.0;
    for (int i = 0; i < 3; ++i) {
      // Points from atom 0 to atom 1. The model needs exactly two atoms at different positions, as
      // the gradient divides by d.
      r[i] = cart(s, h, 1, i + 1) - cart(s, h, 0, i + 1);
      d += r[i] * r[i];
    }
    d = std::sqrt(d);
    const double x = std::exp(-a * (d - d0));
    e = D * (1.0 - x) * (1.0 - x);
    // Vanishes at d = d0, where x = 1, and is positive beyond it. At d = 5.6, x = exp(-1.32) =
    // 0.267 and the slope is about 0.086, pulling the atoms together.
    const double de_dd = 2.0 * D * (1.0 - x) * a * x;
    for (int j = 1; j <= 3; ++j) {
      double t = 0.0;
      for (int i = 1; i <= 3; ++i) t += h(i, j) * de_dd * r[i - 1] / d;
      g(3 + j) = t;
      // Equal and opposite gradients: moving both atoms together leaves the energy unchanged.
      g(j) = -t;
    }
  }
};

// Largest Cartesian force component from the crystal gradient: F = h^-T dE/ds.
double max_force(const farray<double, 1>& s, const farray<double, 2>& h, const model_fn& f) {
  double e;
  farray<double, 1> g(s.size());
  farray<double, 2> gh(3, 3);
  f(s, h, e, g, gh);
  // Solve h^T x = g per atom by Cramer's rule on the transpose.
  double m[3][3];
  // The transpose of h appears because dE/ds = h^T dE/dr.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = h(j + 1, i + 1);
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  double worst = 0.0;
  for (std::size_t a = 0; a < s.size() / 3; ++a)
    for (int c = 0; c < 3; ++c) {
      double mc[3][3];
      // Cramer's rule: column c is replaced by this atom's gradient, and the ratio of determinants
      // gives dE/dr_c. The force has the opposite sign, which the absolute value removes.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mc[i][j] = j == c ? g(3 * a + i + 1) : m[i][j];
      const double dc = mc[0][0] * (mc[1][1] * mc[2][2] - mc[1][2] * mc[2][1]) -
                        mc[0][1] * (mc[1][0] * mc[2][2] - mc[1][2] * mc[2][0]) +
                        mc[0][2] * (mc[1][0] * mc[2][1] - mc[1][1] * mc[2][0]);
      worst = std::max(worst, std::abs(dc / det));
    }
  return worst;
}

// Compares only the start of the message, so a test need not spell out the whole text.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message_start, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message_start;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message.substr(0, message_start.size()), message_start) << e.info.message;
    EXPECT_EQ(e.info.code, code);
  }
}

}  // namespace

TEST(Bfgs, AnisotropicQuadraticConvergesToItsMinimumWithAndWithoutGdiis) {
  for (int ndim : {1, 4}) {
    capture_unit6 out;
    start("quad" + std::to_string(ndim));
    // Has to follow start, which puts the history length back to 1.
    bm::bfgs_ndim = ndim;
    const quadratic q = two_atom_quadratic();
    relaxation r;
    r.h = skewed_cell();
    r.s = farray<double, 1>(6);
    const double s0[6] = {0.05, 0.1, 0.2, 0.5, 0.35, 0.6};
    for (int i = 1; i <= 6; ++i) r.s(i) = s0[i - 1];
    run(r, q);
    // Fatal on purpose, since the checks below describe a finished relaxation.
    ASSERT_TRUE(r.stop) << "ndim " << ndim;
    EXPECT_TRUE(bm::conv_bfgs);
    // Handed back unmoved at the converged point: the thresholds hold there.
    EXPECT_LT(max_force(r.s, r.h, q), r.force_thr);
    EXPECT_LT(r.energy_error, r.energy_thr);
    EXPECT_LT(r.force_error, r.force_thr);
    // The tolerance is looser than the force threshold because the energy is soft in places: a
    // force of 1e-5 against a stiffness of 0.05 is a displacement of 2e-4.
    for (int a = 0; a < 2; ++a)
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(cart(r.s, r.h, a, i), q.r0[3 * a + i - 1], 2e-4);
    EXPECT_LT(bm::scf_iter, 60);
    // A history length of 1 means plain BFGS, so the GDIIS counter must not move.
    if (ndim == 1) {
      EXPECT_EQ(bm::gdiis_iter, 0);
    }
    // Prints the closing report and deletes the state file, so the text is read only after this
    // call.
    bm::terminate_bfgs(0.0, r.energy_thr, r.force_thr, r.cell_thr, false, 6, scratch);
    EXPECT_FALSE(std::filesystem::exists(bm::bfgs_file_name(scratch)));
    const std::string text = out.text();
    EXPECT_NE(text.find("     BFGS Geometry Optimization"), std::string::npos);
    EXPECT_NE(text.find("     number of scf cycles    =   1"), std::string::npos);
    EXPECT_NE(text.find("     bfgs converged in "), std::string::npos);
    EXPECT_NE(text.find("(criteria: energy <  1.0E-08, force <  1.0E-05)"), std::string::npos);
    EXPECT_NE(text.find("     End of BFGS Geometry Optimization"), std::string::npos);
  }
}

TEST(Bfgs, MorsePairRelaxesToItsBondLength) {
  capture_unit6 out;
  start("morse");
  const morse m;
  relaxation r;
  r.h = farray<double, 2>(3, 3);
  for (int i = 1; i <= 3; ++i) r.h(i, i) = 20.0;
  r.s = farray<double, 1>(6);
  // 5.6 bohr apart along (1, 2, 2)/3: on the soft side of the well.
  for (int i = 1; i <= 3; ++i) {
    r.s(i) = 0.3;
    // (1, 2, 2)/3 is a unit vector, and dividing by the cell length 20 gives crystal coordinates.
    // The offsets are 0.0933 along x and 0.1867 along y and z.
    r.s(3 + i) = 0.3 + 5.6 * (i == 1 ? 1.0 : 2.0) / 3.0 / 20.0;
  }
  run(r, m);
  ASSERT_TRUE(r.stop);
  EXPECT_TRUE(bm::conv_bfgs);
  double d = 0.0;
  // The energy fixes only the distance, so the test looks at the bond length and not at the two
  // positions.
  for (int i = 1; i <= 3; ++i) d += std::pow(cart(r.s, r.h, 1, i) - cart(r.s, r.h, 0, i), 2);
  EXPECT_NEAR(std::sqrt(d), m.d0, 1e-4);
  EXPECT_LT(max_force(r.s, r.h, m), r.force_thr);
}

TEST(Bfgs, FirstCallWithForcesBelowThresholdConvergesWithoutMovingOrWriting) {
  capture_unit6 out;
  start("done");
  const quadratic q = two_atom_quadratic();
  relaxation r;
  r.h = skewed_cell();
  r.s = farray<double, 1>(6);
  // The end point of a converged relaxation, where the forces are below the threshold.
  relaxation ref = r;
  ref.s = farray<double, 1>(6);
  for (int i = 1; i <= 6; ++i) ref.s(i) = 0.3;
  // The first relaxation only serves to find a point where the forces are already below the
  // threshold.
  run(ref, q);
  ASSERT_TRUE(bm::conv_bfgs);
  // Removes the state file, so that the next call counts as the first of a new relaxation.
  bm::terminate_bfgs(0.0, 1, 1, 1, false, 6, scratch);
  r.s = ref.s;
  const farray<double, 1> before = r.s;
  one_step(r, q);
  EXPECT_TRUE(r.stop);
  EXPECT_TRUE(bm::conv_bfgs);
  EXPECT_EQ(r.istep, 1);
  // A first call has no earlier energy to compare with, and the energy error is exactly zero.
  EXPECT_EQ(r.energy_error, 0.0);
  // Exact equality: the positions must come back untouched, not merely close.
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(r.s(i), before(i));
  EXPECT_FALSE(std::filesystem::exists(bm::bfgs_file_name(scratch)));
}

TEST(Bfgs, FirstStepIsTheMetricSteepestDescentWithinTheTrustRadius) {
  capture_unit6 out;
  start("first");
  const quadratic q = two_atom_quadratic();
  relaxation r;
  r.h = skewed_cell();
  r.s = farray<double, 1>(6);
  for (int i = 1; i <= 6; ++i) r.s(i) = 0.1 * i;
  // Kept because one_step overwrites r.s, and both the displacement and the forces refer to the
  // starting point.
  const farray<double, 1> s0 = r.s;
  one_step(r, q);
  EXPECT_FALSE(r.stop);
  // There is no earlier point against which a first step could be accepted.
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(bm::bfgs_iter, 1);
  // Metric-preconditioned steepest descent moves each atom along its Cartesian force: the
  // Cartesian displacement is parallel to F, and the largest one has length trust_radius.
  double e;
  farray<double, 1> g(6);
  farray<double, 2> gh(3, 3);
  q(s0, r.h, e, g, gh);
  double longest = 0.0;
  for (int a = 0; a < 2; ++a) {
    double dr[3], f[3], drdr = 0, ff = 0, drf = 0;
    for (int i = 0; i < 3; ++i) {
      dr[i] = cart(r.s, r.h, a, i + 1) - cart(s0, r.h, a, i + 1);
      double kd = 0.0;
      for (int j = 0; j < 3; ++j)
        kd += q.k[a][3 * i + j] * (cart(s0, r.h, a, j + 1) - q.r0[3 * a + j]);
      f[i] = -kd;
    }
    for (int i = 0; i < 3; ++i) {
      drdr += dr[i] * dr[i];
      ff += f[i] * f[i];
      drf += dr[i] * f[i];
    }
    // This is the cosine of the angle between displacement and force; 1 means parallel and of the
    // same sense.
    EXPECT_NEAR(drf / std::sqrt(drdr * ff), 1.0, 1e-12);
    longest = std::max(longest, std::sqrt(drdr));
  }
  // The step is cut to the initial trust radius, unless the step the optimizer computed was
  // already shorter.
  EXPECT_NEAR(longest, std::min(bm::trust_radius_ini, bm::nr_step_length), 1e-12);
  EXPECT_TRUE(std::filesystem::exists(bm::bfgs_file_name(scratch)));
}

TEST(Bfgs, ResumedFromTheStateFileFollowsTheSameTrajectory) {
  for (int ndim : {1, 3}) {
    capture_unit6 out;
    const quadratic q = two_atom_quadratic();
    // Both relaxations start from identical data, so a difference between them can come only from
    // the interruption.
    auto fresh = [&] {
      relaxation r;
      r.h = skewed_cell();
      r.s = farray<double, 1>(6);
      for (int i = 1; i <= 6; ++i) r.s(i) = 0.07 * i;
      return r;
    };
    start("whole");
    bm::bfgs_ndim = ndim;
    relaxation whole = fresh();
    run(whole, q);
    ASSERT_TRUE(bm::conv_bfgs);
    // At least seven calls are needed for the interruption after five to fall inside the
    // relaxation.
    ASSERT_GT(whole.trajectory.size(), 6u);

    start("split");
    bm::bfgs_ndim = ndim;
    relaxation split = fresh();
    for (int k = 0; k < 5; ++k) one_step(split, q);
    // A new process: nothing of the optimizer survives in memory.
    bm::scf_iter = bm::bfgs_iter = bm::gdiis_iter = bm::min_radius_hits = 77;
    bm::energy_p = bm::trust_radius = bm::trust_radius_old = 1e3;
    bm::nr_step_length = bm::nr_step_length_old = -5.0;
    // Continues the same relaxation object, so its trajectory holds the five earlier points as
    // well and can be compared from the start.
    run(split, q);
    ASSERT_EQ(split.trajectory.size(), whole.trajectory.size()) << "ndim " << ndim;
    for (std::size_t k = 0; k < whole.trajectory.size(); ++k)
      for (std::size_t i = 0; i < whole.trajectory[k].size(); ++i)
        EXPECT_NEAR(split.trajectory[k][i], whole.trajectory[k][i], 1e-12) << k << " " << i;
  }
}

TEST(Bfgs, StateFileOfAnotherSystemIsRefused) {
  capture_unit6 out;
  const quadratic q = two_atom_quadratic();
  start("other");
  relaxation two;
  two.h = skewed_cell();
  two.s = farray<double, 1>(6);
  for (int i = 1; i <= 6; ++i) two.s(i) = 0.1 * i;
  // One step is enough to leave a state file for two atoms and history length 1.
  one_step(two, q);
  ASSERT_TRUE(std::filesystem::exists(bm::bfgs_file_name(scratch)));
  const std::string name = bm::bfgs_file_name(scratch);
  // Another number of atoms.
  relaxation one;
  one.h = skewed_cell();
  // Three components make one atom, against two in the file.
  one.s = farray<double, 1>(3);
  const model_fn single = [](const farray<double, 1>&, const farray<double, 2>&, double& e,
                             farray<double, 1>& g, farray<double, 2>& gh) {
    e = 1.0;
    g.fill(0.01);
    gh.fill(0.0);
  };
  expect_fatal([&] { one_step(one, single); }, "bfgs",
               "state file " + name + " was written for another system (2 atoms, this run has 1",
               1);
  // Another history length.
  bm::bfgs_ndim = 2;
  expect_fatal([&] { one_step(two, q); }, "bfgs",
               "state file " + name + " was written with another bfgs_ndim (1, this run has 2", 1);
  // A truncated file.
  bm::bfgs_ndim = 1;
  {
    std::ifstream in(name);
    std::string first;
    std::getline(in, first);
    // Keeps the first line only. The temporary stream closes at the end of the statement, so the
    // shortened file is complete before the optimizer reads it.
    std::ofstream(name, std::ios::trunc) << first << "\n";
  }
  expect_fatal([&] { one_step(two, q); }, "bfgs", "state file " + name + " is truncated", 1);
  // Removed by hand, because this test does not go through terminate_bfgs.
  std::filesystem::remove(name);
}

TEST(Bfgs, TwoTrustRadiusCollapsesEndTheRelaxationAsAFailure) {
  capture_unit6 out;
  start("collapse");
  // Every new point lies far above the anchor: each move is rejected and the parabola shrinks
  // the radius until it collapses, twice.
  int calls = 0;
  const model_fn rising = [&](const farray<double, 1>&, const farray<double, 2>&, double& e,
                              farray<double, 1>& g, farray<double, 2>& gh) {
    // Zero at the first evaluation and 1e6 afterwards, so no trial point can lower the energy
    // whatever the step length.
    e = calls == 0 ? 0.0 : 1e6;
    ++calls;
    for (int i = 1; i <= 3; ++i) g(i) = 0.1 * i;
    gh.fill(0.0);
  };
  relaxation r;
  r.h = skewed_cell();
  r.s = farray<double, 1>(3);
  // The limit of 50 keeps the test finite should the optimizer not give up by itself.
  run(r, rising, 50);
  ASSERT_TRUE(r.stop);
  EXPECT_FALSE(bm::conv_bfgs);
  // The first collapse resets the history and tries again; the second one in a row ends the
  // relaxation.
  EXPECT_EQ(bm::min_radius_hits, 2);
  bm::terminate_bfgs(1e6, r.energy_thr, r.force_thr, r.cell_thr, false, 6, scratch);
  const std::string text = out.text();
  EXPECT_NE(text.find("trust_radius < trust_radius_min"), std::string::npos);
  EXPECT_NE(text.find("history already reset at previous step: stopping"), std::string::npos);
  EXPECT_NE(text.find("     CASE: energy  _new > energy  _old"), std::string::npos);
  EXPECT_NE(text.find("bfgs failed after"), std::string::npos);
  // The closing report must not claim convergence when the relaxation stopped for the other
  // reason.
  EXPECT_EQ(text.find("bfgs converged in"), std::string::npos);
}

// Near the minimum the quasi-Newton steps become shorter than trust_radius_min: they are taken
// whole, without a reset, so a relaxation to tight thresholds ends converged.
TEST(Bfgs, ShortQuasiNewtonStepsAreTakenWholeAndTheRelaxationConverges) {
  capture_unit6 out;
  start("short");
  const quadratic q = two_atom_quadratic();
  relaxation r;
  r.h = skewed_cell();
  r.s = farray<double, 1>(6);
  for (int i = 1; i <= 6; ++i) r.s(i) = 0.07 * i;
  run(r, q);
  ASSERT_TRUE(r.stop);
  EXPECT_TRUE(bm::conv_bfgs);
  EXPECT_LT(max_force(r.s, r.h, q), r.force_thr);
  // Without this check the test could pass although no short step had occurred.
  EXPECT_LT(bm::trust_radius, bm::trust_radius_min);  // the last step was such a short one
  const std::string text = out.text();
  EXPECT_EQ(text.find("small trust_radius: resetting bfgs history"), std::string::npos);
  EXPECT_EQ(text.find("history already reset at previous step: stopping"), std::string::npos);
  // The closing line is printed here, which is why the text is fetched again below.
  bm::terminate_bfgs(0.0, r.energy_thr, r.force_thr, r.cell_thr, false, 6, scratch);
  EXPECT_NE(out.text().find("bfgs converged in"), std::string::npos);
  EXPECT_EQ(out.text().find("bfgs failed after"), std::string::npos);
}

TEST(Bfgs, CellRelaxesToTheMinimumOfACellQuadraticOnlyInItsFreeElements) {
  struct cell_case {
    const char* dofree;
    // Indexed like h: first the Cartesian component, then the lattice vector. For "xy" only h(1,
    // 1) and h(2, 2) may change.
    bool free[3][3];
  };
  const cell_case cases[] = {
      {"all", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
      {"xy", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
  };
  for (const auto& c : cases) {
    capture_unit6 out;
    start(std::string("cell_") + c.dofree);
    // Must come after start, which frees all elements again.
    cell_base::init_dofree(c.dofree);
    farray<double, 2> h0 = skewed_cell();
    // The target differs from the starting cell in three elements: 7.0 to 7.4, 8.0 to 7.7 and 0.0
    // to 1.3. The last is not free under "xy" and has to stay at 0.
    h0(1, 1) = 7.4;
    h0(2, 2) = 7.7;
    h0(3, 2) = 1.3;
    const model_fn f = [&](const farray<double, 1>&, const farray<double, 2>& h, double& e,
                           farray<double, 1>& g, farray<double, 2>& gh) {
      e = 0.0;
      // With no forces on the atoms, the cell gradient alone drives the relaxation.
      g.fill(0.0);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          // Each element has a weight between 1.75e-3 and 3.25e-3, so the curvature is not uniform
          // and has to be learned by the optimizer.
          const double w = 1e-3 * (1.0 + 0.5 * i + 0.25 * j);
          e += 0.5 * w * std::pow(h(i, j) - h0(i, j), 2);
          gh(i, j) = w * (h(i, j) - h0(i, j));
        }
    };
    relaxation r;
    r.lmovecell = true;
    r.h = skewed_cell();
    r.s = farray<double, 1>(3);
    // Reference for the elements that are held, which must come back exactly as they were.
    const farray<double, 2> start_h = r.h;
    run(r, f);
    ASSERT_TRUE(r.stop) << c.dofree;
    EXPECT_TRUE(bm::conv_bfgs);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        if (c.free[i - 1][j - 1])
          EXPECT_NEAR(r.h(i, j), h0(i, j), 2e-2) << c.dofree << i << j;
        else
          EXPECT_EQ(r.h(i, j), start_h(i, j)) << c.dofree << i << j;
      }
    EXPECT_LT(r.cell_error, r.cell_thr);
    // With a moving cell the report speaks of enthalpy instead of energy.
    EXPECT_NE(out.text().find("     enthalpy new"), std::string::npos);
  }
  // The mask is global and would otherwise stay restricted to "xy" for later tests.
  cell_base::cell_dof_mask.fill(1);
}

TEST(Bfgs, StrangeDimensionStops) {
  capture_unit6 out;
  start("strange");
  // Four components are not a multiple of three, so they cannot describe whole atoms.
  farray<double, 1> s(4), g(4);
  farray<double, 2> h = skewed_cell(), gh(3, 3);
  farray<int, 1> fix(4);
  double e = 0, ee, fe, ce;
  bool acc, stop;
  int istep;
  expect_fatal(
      [&] {
        bm::bfgs(s.view(), h.view(), e, g.view(), gh.view(), fix.view(), scratch, 6, 1, 1, 1, ee,
                 fe, ce, false, acc, stop, istep);
      },
      "bfgs", " strange dimension", 1);
}

TEST(Gdiis, FirstCallIsThePlainQuasiNewtonDirection) {
  const int N = 12;
  // The step routine is called directly, so the module's arrays are set up here by hand, with no
  // state file involved.
  bm::bfgs_ndim = 3;
  // Zero tells the routine that the stored history holds nothing usable.
  bm::gdiis_iter = 0;
  bm::pos = farray<double, 1>(N);
  bm::grad = farray<double, 1>(N);
  bm::step = farray<double, 1>(N);
  bm::pos_best = farray<double, 1>(N);
  bm::pos_old = farray<double, 2>(N, 3);
  bm::grad_old = farray<double, 2>(N, 3);
  bm::inv_hess = farray<double, 2>(N, N);
  for (int i = 1; i <= N; ++i) {
    bm::pos(i) = 0.1 * i;
    bm::grad(i) = std::sin(i);
    // A diagonal inverse Hessian makes the expected step a simple product for each component.
    bm::inv_hess(i, i) = 1.0 + 0.1 * i;
    // Stale columns from before a reset: shifted, not used.
    bm::pos_old(i, 1) = 9.0;
    bm::grad_old(i, 1) = -9.0;
  }
  bm::gdiis_step();
  EXPECT_EQ(bm::gdiis_iter, 1);
  for (int i = 1; i <= N; ++i) {
    // The quasi-Newton step is minus the inverse Hessian times the gradient.
    EXPECT_NEAR(bm::step(i), -(1.0 + 0.1 * i) * std::sin(i), 1e-13);
    // With no history to combine, the best position is the current one.
    EXPECT_NEAR(bm::pos_best(i), bm::pos(i), 1e-14);
    // The old first column has moved to the second, and the newest entry takes the first.
    EXPECT_EQ(bm::pos_old(i, 2), 9.0);
    EXPECT_EQ(bm::grad_old(i, 1), bm::grad(i));
  }
}
