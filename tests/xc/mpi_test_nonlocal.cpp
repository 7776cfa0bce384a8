// Non-local correlation on distributed grids, with model kernel tables: the potential against
// central differences of the energy, the stress against strained cells at fixed scaled density,
// Gamma-only against the full G set, one process against the whole group, rigid translations,
// and the failures.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "nonlocal_test_support.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"
#include "xc/nlc.hpp"
#include "xc/xc_rVV10.hpp"
#include "xc/xc_vdW_DF.hpp"

namespace {

using namespace sorvane;
using nltest::cell_vectors;
using nltest::test_grid;
using nltest::vec3;
namespace kt = kernel_table;
// Converts crystal coordinates to phase angles: a cosine of two_pi times an integer combination of
// them repeats from cell to cell.
constexpr double two_pi = 2.0 * std::numbers::pi;
const MPI_Comm world = MPI_COMM_WORLD;

// The first index picks the lattice vector and the second its Cartesian component, in units of the
// alat passed alongside; strained() relies on this layout.
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.12, 1.04, 0.0}, {-0.07, 0.09, 0.97}}};
const cell_vectors cubic = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
constexpr double alat_periodic = 9.0, alat_box = 12.0;

// Model table of the kind ("vdw" or "rvv10"), written by rank 0 and read by every process.
void load_table(const std::string& kind, std::vector<double> q = {}, int nr = 48,
                double r_max = 20.0) {
  // An empty q stands for the kind's own mesh; Failures passes one-point meshes explicitly to
  // provoke its stops.
  if (q.empty()) q = kind == "rvv10" ? nltest::rvv10_mesh : nltest::vdw_mesh;
  // The process count is part of the name, so runs on different numbers of processes in one
  // directory do not overwrite each other's tables.
  const std::string name = "nonlocal_test_" + kind + "_np" + std::to_string(nltest::size_of(world));
  // rVV10 weights are small: a stronger kernel keeps its terms well above rounding.
  const double strength = kind == "rvv10" ? 100.0 : 1.0;
  if (nltest::rank_of(world) == 0)
    nltest::write_table(name, q, nr, r_max, [&](double k, double q1, double q2) {
      return strength * nltest::model_kernel(k, q1, q2);
    });
  // Holds every process until rank 0 has written the table; without it another rank could open a
  // missing or half-written file.
  MPI_Barrier(world);
  // Tests load several tables in turn, so the one held from the previous case is dropped before
  // the next is read.
  kt::deallocate_kernel_table();
  kt::vdw_table_name = fixed_text(name, 256);
  kt::initialize_kernel_table(kind == "rvv10" ? 3 : 1, "./");
}

// Smooth positive periodic density of crystal coordinates (bohr^-3 at the unstrained cell).
double base_density(const vec3& s) {
  // The amplitudes add up to 0.35 + 0.25 + 0.2 + 0.15 = 0.95, so the density cannot fall below
  // 0.03 * 0.05 = 0.0015. Raising one of them by more than 0.05 would lose that guarantee of
  // positivity.
  return 0.03 *
         (1.0 + 0.35 * std::cos(two_pi * s[0]) + 0.25 * std::sin(two_pi * (s[1] + s[2])) +
          0.2 * std::cos(two_pi * (s[0] - 2 * s[2])) + 0.15 * std::sin(two_pi * (2 * s[1] - s[0])));
}
double spin_up(const vec3& s) {
  // The two spin factors vary along different axes, so the polarization changes from point to
  // point. They stay within 0.8 to 1.2 here and 0.7 to 1.3 for spin down, which keeps both
  // densities positive.
  return 0.6 * base_density(s) * (1 + 0.2 * std::cos(two_pi * s[2]));
}
double spin_down(const vec3& s) {
  return 0.4 * base_density(s) * (1 - 0.3 * std::sin(two_pi * s[0]));
}
double perturbation(const vec3& s) {
  // At most 0.03 * (0.5 + 0.3 + 0.2) = 0.03 in magnitude, which bounds how far a finite-difference
  // step can move the density.
  return 0.03 * (0.5 * std::cos(two_pi * (s[0] + s[1])) + 0.3 * std::sin(two_pi * (s[2] - s[1])) +
                 0.2 * std::cos(2 * two_pi * s[0]));
}
// Ranges from 0.004 * 0.2 = 0.0008 to 0.004 * 2.2 = 0.0088, hence positive everywhere.
double core_density(const vec3& s) { return 0.004 * (1.2 + std::cos(two_pi * (s[0] + s[2]))); }
// A molecule in a cubic box: a Gaussian over a small floor.
double molecule(const vec3& s) {
  double r2 = 0;
  for (int c = 0; c < 3; ++c) r2 += std::pow((s[c] - 0.45) * alat_box, 2);
  // The floor of 1e-5 keeps the density above zero far from the Gaussian's centre.
  return 0.2 * std::exp(-r2 / (2 * 1.5 * 1.5)) + 1e-5;
}
double molecule_perturbation(const vec3& s) {
  double r2 = 0;
  // The centre lies 0.1 * 12 = 1.2 bohr from the molecule's along each axis, and the cosine breaks
  // the remaining symmetry, so the derivative is not probed along a symmetric direction only.
  for (int c = 0; c < 3; ++c) r2 += std::pow((s[c] - 0.55) * alat_box, 2);
  return 0.05 * std::exp(-r2 / (2 * 2.0 * 2.0)) * (1 + 0.5 * std::cos(two_pi * s[1]));
}

// E and vtxc are totals over the communicator, while v holds only this process's part of the grid;
// anything integrated from v still has to be summed, as integral() does.
struct evaluation {
  double E = 0, vtxc = 0;
  farray<double, 2> v;
};

// Energy (summed over comm), integral and potential of nlc with the index inlc.
evaluation evaluate(int inlc, const std::vector<farray<double, 1>>& rho,
                    const farray<double, 1>& core, MPI_Comm comm) {
  // The number of densities passed sets nspin: one entry is the total density, two are spin up and
  // spin down. The vector counts from 0, the columns of r from 1.
  const int nspin = static_cast<int>(rho.size());
  const int nnr = test_grid::nnr();
  farray<double, 2> r(nnr, nspin);
  for (int is = 1; is <= nspin; ++is)
    for (int p = 1; p <= nnr; ++p) r(p, is) = rho[is - 1](p);
  evaluation ev;
  ev.v.allocate(nnr, nspin);
  // nlc picks the functional from this global, so it has to be set before the call; TearDown puts
  // it back to -1.
  funct::inlc = inlc;
  funct::nlc(r.view(), core.view(), nspin, ev.E, ev.vtxc, ev.v.view());
  // Each process gets only its own share of the energy and the integral from nlc. The sum must run
  // over the communicator the grid was built on, or the totals come out wrong.
  ev.E = nltest::sum_over(ev.E, comm);
  ev.vtxc = nltest::sum_over(ev.vtxc, comm);
  return ev;
}

// dV sum over the points of comm of v(:, is) f.
double integral(const farray<double, 2>& v, int is, const farray<double, 1>& f, MPI_Comm comm,
                bool absolute = false) {
  double s = 0;
  // Runs to npoints(), not to the array length nnr(), so entries beyond the process's points stay
  // out of the integral. With absolute set, the magnitudes are added instead, giving a scale that
  // does not shrink when positive and negative contributions cancel.
  for (int p = 1; p <= test_grid::npoints(); ++p)
    s += absolute ? std::abs(v(p, is) * f(p)) : v(p, is) * f(p);
  return nltest::sum_over(s, comm) * test_grid::dv();
}

// Works only while the throwing handler from SetUp is installed, which turns a fatal stop into an
// exception. If f returns normally, the test is marked failed and an empty info is handed back, so
// the caller can carry on with its comparisons.
fatal_stop_info fatal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  ADD_FAILURE() << "no fatal stop";
  return {};
}

class Nonlocal : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // Rank 0 of the whole group takes the I/O role, the same rank that writes the tables.
    io_roles.image_io = nltest::rank_of(world) == 0;
    control_flags::iverbosity = 0;
  }
  // Undoes the global state, also after a failed ASSERT has left a test early, so the next test
  // starts without a grid, table or functional index from this one.
  void TearDown() override {
    test_grid::release();
    kt::deallocate_kernel_table();
    funct::inlc = -1;
    set_fatal_stop_handler(previous_);
  }
  fatal_stop_handler previous_;
};

struct derivative_case {
  const char* name;
  const char* kind;
  int inlc;
  int nspin;
  int perturbed;  // spin column perturbed
  bool box;       // molecule in a box (else the periodic density)
  bool core;
};

// Moves one spin density by h f and compares the slope of the energy with the integral of v f,
// which must agree if v is the functional derivative of E.
TEST_F(Nonlocal, PotentialIsTheDerivativeOfTheEnergy) {
  const derivative_case cases[] = {
      {"vdW-DF", "vdw", 1, 1, 1, false, true},
      {"vdW-DF2", "vdw", 2, 1, 1, false, false},
      {"vdW-DF spin up", "vdw", 1, 2, 1, false, false},
      {"vdW-DF spin down, core", "vdw", 1, 2, 2, false, true},
      {"vdW-DF molecule", "vdw", 1, 1, 1, true, false},
      {"rVV10", "rvv10", 3, 1, 1, false, true},
      {"rVV10 spin", "rvv10", 3, 2, 1, false, false},
      {"rVV10 molecule", "rvv10", 3, 1, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load_table(c.kind);
    const cell_vectors& a = c.box ? cubic : skewed;
    const double alat = c.box ? alat_box : alat_periodic;
    // The cutoff is given as 26 bohr^-2 and converted to units of (2 pi/alat)^2: about 53.3 for
    // alat 9 and 94.8 for alat 12, so both cells resolve the same wave numbers. The static
    // test_grid functions describe the grid built here, so it has to come before any field is
    // sampled.
    test_grid g(alat, a, 26.0 / std::pow(two_pi / alat, 2), false, world);
    std::vector<farray<double, 1>> rho;
    if (c.box)
      rho.push_back(test_grid::field(molecule));
    else if (c.nspin == 1)
      rho.push_back(test_grid::field(base_density));
    else {
      rho.push_back(test_grid::field(spin_up));
      rho.push_back(test_grid::field(spin_down));
    }
    const farray<double, 1> core =
        c.core ? test_grid::field(core_density) : farray<double, 1>(test_grid::nnr());
    const farray<double, 1> f = test_grid::field(c.box ? molecule_perturbation : perturbation);
    const evaluation ev = evaluate(c.inlc, rho, core, world);
    auto energy = [&](double h) {
      auto shifted = rho;
      // Works on a copy, so every step starts from the same unperturbed density.
      for (int p = 1; p <= test_grid::nnr(); ++p) shifted[c.perturbed - 1](p) += h * f(p);
      return evaluate(c.inlc, shifted, core, world).E;
    };
    // The largest step, 2h = 2e-3, moves the periodic density by at most 6e-5, well below the
    // smallest spin-down value of 0.4 * 0.0015 * 0.7 = 4.2e-4, so no point turns negative.
    const double h = 1e-3;
    // Five-point central difference, whose error falls as h^4. For a linear energy c h it gives (8
    // * 2ch - 4ch) / (12h) = c exactly.
    const double dE = (8 * (energy(h) - energy(-h)) - (energy(2 * h) - energy(-2 * h))) / (12 * h);
    const double vf = integral(ev.v, c.perturbed, f, world);
    // The tolerance is relative to the integral of |v f|: the signed integral may nearly cancel
    // and would then ask for more digits than rounding leaves.
    EXPECT_NEAR(dE, vf, 1e-6 * integral(ev.v, c.perturbed, f, world, true));
    // Rules out a vanishing energy, for which the derivative check would pass without testing
    // anything.
    EXPECT_GT(std::abs(ev.E), 1e-6);
    // The integral of valence density times potential.
    double vrho = 0;
    // Only the valence columns enter, so a case with a core also checks that vtxc leaves the core
    // density out.
    for (int is = 1; is <= c.nspin; ++is) vrho += integral(ev.v, is, rho[is - 1], world);
    EXPECT_NEAR(ev.vtxc, vrho, 1e-12 * std::abs(vrho));
    // The rVV10 potential has to be the same number in both spin columns, hence the exact
    // comparison.
    if (std::string(c.kind) == "rvv10" && c.nspin == 2)
      for (int p = 1; p <= test_grid::nnr(); ++p) ASSERT_EQ(ev.v(p, 1), ev.v(p, 2));
  }
}

// Energy, integral and the potential's action on a field: Gamma-only against the full G set,
// one process against the whole group, and the density translated by a grid vector.
TEST_F(Nonlocal, GammaProcessCountAndTranslationInvariance) {
  const struct {
    const char* kind;
    int inlc, nspin;
  } cases[] = {{"vdw", 1, 1}, {"vdw", 2, 2}, {"rvv10", 3, 1}, {"rvv10", 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " nspin " + std::to_string(c.nspin));
    load_table(c.kind);
    const double gcut = 26.0 / std::pow(two_pi / alat_periodic, 2);
    struct figures {
      double E, vtxc, vf;
    };
    // Builds its own grid for each variant and samples the fields afresh on it; the kernel table
    // loaded above is shared by all four runs.
    auto run = [&](bool gamma, MPI_Comm comm, vec3 shift) {
      test_grid g(alat_periodic, skewed, gcut, gamma, comm);
      auto moved = [&](double (*fn)(const vec3&)) {
        return test_grid::field([&](const vec3& s) {
          // Shifts by whole grid steps, so the periodic fields take the same values at permuted
          // points. A fractional step would sample other values and the energies would agree only
          // to the grid's accuracy.
          return fn(
              {s[0] - shift[0] / g.nr[0], s[1] - shift[1] / g.nr[1], s[2] - shift[2] / g.nr[2]});
        });
      };
      std::vector<farray<double, 1>> rho;
      if (c.nspin == 1)
        rho.push_back(moved(base_density));
      else {
        rho.push_back(moved(spin_up));
        rho.push_back(moved(spin_down));
      }
      const farray<double, 1> core = moved(core_density), f = moved(perturbation);
      const evaluation ev = evaluate(c.inlc, rho, core, comm);
      return figures{ev.E, ev.vtxc, integral(ev.v, 1, f, comm)};
    };
    const figures full = run(false, world, {0, 0, 0});
    const figures gamma = run(true, world, {0, 0, 0});
    // Every process computes the whole grid by itself here, and its sums run over itself alone.
    const figures alone = run(false, MPI_COMM_SELF, {0, 0, 0});
    const figures moved = run(false, world, {3, 5, 2});
    EXPECT_NEAR(gamma.E, full.E, 1e-11 * std::abs(full.E));
    EXPECT_NEAR(gamma.vtxc, full.vtxc, 1e-11 * std::abs(full.vtxc));
    EXPECT_NEAR(gamma.vf, full.vf, 1e-11 * std::abs(full.vf));
    EXPECT_NEAR(alone.E, full.E, 1e-12 * std::abs(full.E));
    EXPECT_NEAR(alone.vtxc, full.vtxc, 1e-12 * std::abs(full.vtxc));
    EXPECT_NEAR(alone.vf, full.vf, 1e-12 * std::abs(full.vf));
    EXPECT_NEAR(moved.E, full.E, 1e-12 * std::abs(full.E));
    EXPECT_NEAR(moved.vtxc, full.vtxc, 1e-12 * std::abs(full.vtxc));
  }
}

// Adds eps times component j of each lattice vector to its component i, both counted from 1. With
// i = 1, j = 2 and eps = 2e-4, the vector (0.12, 1.04, 0) becomes (0.120208, 1.04, 0). The strain
// is not symmetrized: its antisymmetric part is a rotation to first order, which leaves the energy
// unchanged.
cell_vectors strained(const cell_vectors& a, int i, int j, double eps) {
  cell_vectors s = a;
  for (int v = 0; v < 3; ++v) s[v][i - 1] += eps * a[v][j - 1];
  return s;
}

// Stress against -(1/omega) dE/de(i, j) of cells strained at fixed scaled density, where the
// diagonal also carries -(E - int v rho)/omega as the exchange-correlation stress adds it.
TEST_F(Nonlocal, StressIsTheStrainDerivativeOfTheEnergy) {
  const struct {
    const char* kind;
    int inlc, nspin;
    bool gamma;
  } cases[] = {
      {"vdw", 1, 1, false}, {"vdw", 2, 1, true}, {"rvv10", 3, 1, false}, {"rvv10", 3, 2, true}};
  // One cutoff serves all strained cells. A G vector crossing it under strain would make the
  // energy jump and spoil the differences.
  const double gcut = nltest::gap_cutoff(skewed, 26.0 / std::pow(two_pi / alat_periodic, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " inlc " + std::to_string(c.inlc) + " nspin " +
                 std::to_string(c.nspin));
    load_table(c.kind);
    std::array<int, 3> sizes{};
    double omega0 = 0;
    {
      test_grid g(alat_periodic, skewed, gcut, c.gamma, world);
      // The unstrained cell fixes the grid dimensions and the reference volume. The strained cells
      // reuse these dimensions, so their points keep the same crystal coordinates.
      sizes = g.nr;
      omega0 = cell_base::omega;
    }
    // Energy and integral of the cell a, and its stress when wanted.
    auto run = [&](const cell_vectors& a, farray<double, 2>* sigma) {
      test_grid g(alat_periodic, a, gcut, c.gamma, world, sizes);
      // Keeps the number of electrons constant as the volume changes: a strain (1, 1) of 2e-4
      // enlarges the cell by the factor 1.0002 and the density shrinks by the same factor.
      // Off-diagonal strains keep the volume, so scale stays 1.
      const double scale = omega0 / cell_base::omega;
      std::vector<farray<double, 1>> rho;
      if (c.nspin == 1)
        rho.push_back(test_grid::field([&](const vec3& s) { return scale * base_density(s); }));
      else {
        rho.push_back(test_grid::field([&](const vec3& s) { return scale * spin_up(s); }));
        rho.push_back(test_grid::field([&](const vec3& s) { return scale * spin_down(s); }));
      }
      const farray<double, 1> core(test_grid::nnr());
      const evaluation ev = evaluate(c.inlc, rho, core, world);
      if (sigma) {
        farray<double, 2> r(test_grid::nnr(), c.nspin);
        for (int is = 1; is <= c.nspin; ++is)
          for (int p = 1; p <= test_grid::nnr(); ++p) r(p, is) = rho[is - 1](p);
        sigma->allocate(3, 3);
        if (c.inlc == 3)
          rvv10::stress_rvv10(r.view(), core.view(), c.nspin, sigma->view());
        else
          vdw_df::stress_vdw_df(r.view(), core.view(), c.nspin, sigma->view());
      }
      return std::array<double, 2>{ev.E, ev.vtxc};
    };
    farray<double, 2> sigma;
    const auto e0 = run(skewed, &sigma);
    // At fixed electron number a diagonal strain changes the energy by E through the volume
    // element and by -vtxc through the diluted density. The stress routines return the remainder,
    // so this part is added before comparing.
    const double diag = -(e0[0] - e0[1]) / omega0;
    const double h = 2e-4;
    double largest = 0;
    std::array<std::array<double, 3>, 3> fd{};
    // Both (2, 1) and (1, 2) are strained, so the differences themselves show the symmetry that
    // the exact comparison below demands of sigma.
    const int pairs[][2] = {{1, 1}, {2, 2}, {3, 3}, {2, 1}, {1, 2}, {3, 1}, {3, 2}};
    for (const auto& p : pairs) {
      const int i = p[0], j = p[1];
      auto E = [&](double e) { return run(strained(skewed, i, j, e), nullptr)[0]; };
      const double dedh = (8 * (E(h) - E(-h)) - (E(2 * h) - E(-2 * h))) / (12 * h);
      fd[i - 1][j - 1] = -dedh / omega0;
      // The largest component sets the tolerance for all of them, since a small one has no
      // meaningful relative accuracy of its own. The comparison therefore waits until every
      // difference is known.
      largest = std::max(largest, std::abs(fd[i - 1][j - 1]));
    }
    EXPECT_GT(largest, 1e-6);
    for (const auto& p : pairs) {
      const int i = p[0], j = p[1];
      SCOPED_TRACE(std::to_string(i) + std::to_string(j));
      EXPECT_NEAR(sigma(i, j) + (i == j ? diag : 0.0), fd[i - 1][j - 1], 1e-6 * largest);
      EXPECT_EQ(sigma(i, j), sigma(j, i));
    }
  }
}

TEST_F(Nonlocal, Failures) {
  const double gcut = 26.0 / std::pow(two_pi / alat_periodic, 2);
  // Each row pairs a table and a call with the stop expected from them. Empty braces for q keep
  // the usual mesh; the row with only two radial points makes a table too short for this grid,
  // whose wave numbers reach about sqrt(26) = 5.1 bohr^-1.
  const struct {
    const char* what;
    std::function<void()> prepare;  // table of the case
    int inlc, nspin;
    bool stress;
    const char* routine;
    const char* message;
    int code;
  } cases[] = {
      {"vdW-DF variant 4", [] { load_table("vdw"); }, 4, 1, false, "xc_vdW_DF",
       "E^nl_c not implemented", 1},
      {"vdW-DF variant 5, spin", [] { load_table("vdw"); }, 5, 2, false, "xc_vdW_DF",
       "E^nl_c not implemented", 1},
      {"wave number beyond the table", [] { load_table("vdw", {}, 2, 20.0); }, 1, 1, false,
       "interpolate kernel", "k value requested is out of range", 1},
      {"one-point q mesh", [] { load_table("vdw", {0.7}); }, 1, 1, false, "get_potential",
       "qhi == qlow", 1},
      {"one-point q mesh, rVV10", [] { load_table("rvv10", {0.05}); }, 3, 1, false, "get_potential",
       "qhi == qlow", 1},
      {"one-point q mesh, stress", [] { load_table("vdw", {0.7}); }, 1, 1, true,
       "stress_vdW_gradient", "qhi == qlow", 1},
      {"one-point q mesh, rVV10 stress", [] { load_table("rvv10", {0.05}); }, 3, 1, true,
       "stress_vdW_gradient", "qhi == qlow", 1},
      {"vdW-DF noncollinear", [] { load_table("vdw"); }, 1, 4, false, "nlc",
       "vdW-DF not available for noncollinear spin case", 1},
      {"vdW-DF spin stress", [] { load_table("vdw"); }, 1, 2, true, "stress_vdW_DF",
       "spin polarized vdW stress not implemented", 2},
      {"rVV10 noncollinear", [] { load_table("rvv10"); }, 3, 4, false, "xc_vdW_DF",
       "vdW functional not implemented for nspin > 2", 4},
      {"rVV10 noncollinear stress", [] { load_table("rvv10"); }, 3, 4, true, "xc_vdW_DF",
       "vdW functional not implemented for nspin > 2", 4},
      {"unknown non-local index", [] { load_table("vdw"); }, 7, 1, false, "nlc",
       "non-local functional index 7 not implemented", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row loads its own table, so a deliberately unusable one does not carry over into the
    // next.
    c.prepare();
    test_grid g(alat_periodic, skewed, gcut, false, world);
    const int nnr = test_grid::nnr();
    farray<double, 2> rho(nnr, c.nspin), v(nnr, c.nspin), sigma(3, 3);
    const farray<double, 1> base = test_grid::field(base_density);
    // With two spins each column takes half, so the total density is the same as in the
    // unpolarized rows.
    for (int p = 1; p <= nnr; ++p) rho(p, 1) = base(p) * (c.nspin == 2 ? 0.5 : 1.0);
    if (c.nspin == 2)
      for (int p = 1; p <= nnr; ++p) rho(p, 2) = rho(p, 1);
    const farray<double, 1> core(nnr);
    for (int p = 1; p <= nnr; ++p) v(p, 1) = 0.25;
    // Nonzero starting values, like the 0.25 in v, make it visible if a refused call resets or
    // alters what the caller holds.
    double etxc = 1.5, vtxc = -0.5;
    funct::inlc = c.inlc;
    const auto info = fatal_of([&] {
      if (!c.stress)
        funct::nlc(rho.view(), core.view(), c.nspin, etxc, vtxc, v.view());
      else if (c.inlc == 3)
        rvv10::stress_rvv10(rho.view(), core.view(), c.nspin, sigma.view());
      else
        vdw_df::stress_vdw_df(rho.view(), core.view(), c.nspin, sigma.view());
    });
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
    if (std::string(c.what) == "unknown non-local index") {
      // Nothing the caller accumulated is lost.
      EXPECT_EQ(etxc, 1.5);
      EXPECT_EQ(vtxc, -0.5);
      EXPECT_EQ(v(1, 1), 0.25);
    }
  }
}

}  // namespace
