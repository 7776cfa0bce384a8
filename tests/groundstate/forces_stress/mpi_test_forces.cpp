// The forces driver over 1, 2 and 4 processes, on a fixed density and potential change in a
// cell of two silicon atoms without projectors: the total is the sum of its terms less the net
// force, the report lines (list, term blocks at high verbosity, norms, warning), fixed
// coordinates, external forces, an empty cell, the stop of an option whose input is missing
// and the field force on the ions.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/fields/c_phase_field.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/bp.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double tpi = 2 * std::numbers::pi;
// Rows are the lattice vectors in units of alat. Their determinant is 0.25, so the primitive cell
// has a quarter of the cube's volume.
const cell_vectors fcc = {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};

// A smooth peak with the period of the lattice: the exponent is 0 at x = s and falls to -6k where
// each crystal coordinate is half a period away. With k = 2 the value therefore runs from 1 down
// to exp(-12), about 6e-6.
double bump(const vec3& x, const vec3& s, double k) {
  vec3 t{};
  // bg carries no factor 2 pi, so its product with x/alat gives crystal coordinates directly.
  for (int v = 0; v < 3; ++v)
    for (int c = 0; c < 3; ++c) t[v] += cell_base::bg(c + 1, v + 1) * x[c] / cell_base::alat;
  double e = 0;
  for (int v = 0; v < 3; ++v) e += std::cos(tpi * (t[v] - s[v])) - 1.0;
  return std::exp(k * e);
}

// Builds the expected report line in the driver's layout, to 8 decimals. The type is fixed at 1
// because the cell has one species, and the newline makes a search match up to the end of the
// line.
std::string atom_line(int na, double x, double y, double z) {
  return edit::sformat("(5x,'atom ',i4,' type ',i2,'   force = ',3f14.8)", na, 1, x, y, z) + "\n";
}

// The driver takes its input from module-level state, so the fixture builds that state by hand in
// SetUp and clears it in TearDown. The order matters: the grid and its shells first, then the
// atoms, whose structure factor needs the G vectors, then the density and potentials.
struct Forces : testing::Test {
  std::unique_ptr<grid> gr;
  farray<double, 2> fion, flc, fscc;  // the terms, computed here from the same state

  void SetUp() override {
    // Turns a fatal stop into an exception, which OptionsWithMissingInputsStopByName catches.
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    gr = std::make_unique<grid>(10.2, fcc, 40.0, false, world);
    gvect::gshells(false);
    // The first atom is moved off the ideal site at the origin. In the ideal structure the ion-ion
    // force would vanish by symmetry and that term would go untested.
    set_atoms({{0.01, 0.005, 0.0}, {0.25, 0.25, 0.25}});
    // No projectors, no k points in this pool: the non-local term is zero.
    uspp::nkb = 0;
    uspp_param::nh(1) = 0;
    uspp_param::nh_max = 0;
    uspp::okvan = false;
    kpoint_set::nks = 0;
    band_set::nbnd = 0;
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    // One species with a Gaussian atomic density and no core charge, on a log mesh.
    uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(1);
    read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(1);
    read_pseudo_mod::msh = farray<int, 1>(1);
    auto& rg = read_pseudo_mod::rgrid(1);
    // The radii run from exp(-7), about 9e-4, to exp(2), about 7.39. The Gaussian is near 2e-24 at
    // the last point, so cutting the mesh there costs nothing.
    rg.mesh = 901;
    rg.r.allocate(901);
    rg.rab.allocate(901);
    uspp_param::upf(1).rho_atom.allocate(901);
    for (int i = 1; i <= 901; ++i) {
      rg.r(i) = std::exp(-7.0 + 0.01 * (i - 1));
      // The derivative of r with respect to the index, the weight for radial integration: r grows
      // by a factor exp(0.01) per point, hence 0.01 r.
      rg.rab(i) = 0.01 * rg.r(i);
      const double r = rg.r(i);
      // The factor r^2 of the radial volume element is already included.
      uspp_param::upf(1).rho_atom(i) = 4.0 * r * r * std::exp(-r * r);
    }
    read_pseudo_mod::msh(1) = 901;
    // Density, local potentials and the last potential change.
    local_potential::vloc = farray<double, 2>(std::max(gvect::ngl, 1), 1);
    // The local potential depends only on the length of G, so one value per shell is enough. The
    // array keeps at least one row even if a process has no shells.
    for (int igl = 1; igl <= gvect::ngl; ++igl)
      local_potential::vloc(igl, 1) = -2.0 * std::exp(-0.2 * gvect::gshell_sq(igl));
    // The density peaks at 0.53, at a point of no special symmetry, so the local force is not
    // cancelled by symmetry.
    scf_state::rho = grid::density({grid::field([](const vec3& x) {
      return 0.03 + 0.5 * bump(x, {0.13, 0.27, 0.41}, 2.0);
    })});
    // Small enough for the SCF correction to stay under a tenth of the total force, which the
    // first test requires.
    set_vnew(1e-3);
  }
  // Module state outlives a test, so the verbosity and external-force switches are put back here.
  // dispersion::vdw_xdm and ldaU::lda_plus_u are not among them: a test that sets those must reset
  // them itself.
  void TearDown() override {
    set_fatal_stop_handler({});
    scf::destroy_scf_type(scf_state::rho);
    scf_state::vnew.r_space.deallocate();
    local_potential::psic.deallocate();
    local_potential::vloc.deallocate();
    local_potential::strf.deallocate();
    uspp_param::upf.deallocate();
    read_pseudo_mod::rgrid.deallocate();
    read_pseudo_mod::msh.deallocate();
    ions_base::nat = ions_base::nsp = 0;
    control_flags::verbose_level = 0;
    ions_mover::ext_forces_on = false;
    force_mod::compute_forces = false;
    gr.reset();
  }

  // Replaces the potential change by one between about -0.3 and 0.7 times scale. It may be called
  // again after SetUp, but fscc must then be recomputed through terms().
  void set_vnew(double scale) {
    scf_state::vnew.r_space = farray<double, 2>(grid::nnr(), 1);
    const farray<double, 1> v = grid::field([&](const vec3& x) {
      return scale * (bump(x, {0.4, 0.1, 0.7}, 1.5) - 0.3);
    });
    for (int r = 1; r <= grid::nnr(); ++r) scf_state::vnew.r_space(r, 1) = v(r);
  }

  // Rebuilds the arrays that depend on the number or positions of the atoms, so a test can swap
  // the cell's contents after SetUp. With no atoms, n = 1 keeps one unused column in each array.
  void set_atoms(const std::vector<vec3>& tau) {
    const int nat = static_cast<int>(tau.size()), n = std::max(nat, 1);
    ions_base::nat = nat;
    ions_base::nsp = 1;
    ions_base::zv[0] = 4.0;
    ions_base::amass[0] = 28.0855;
    ions_base::ityp = farray<int, 1>(n);
    ions_base::tau = farray<double, 2>(3, n);
    ions_base::if_pos = farray<int, 2>(3, n);
    ions_base::extfor = farray<double, 2>(3, n);
    // 1 leaves a coordinate free; a test sets 0 to fix it.
    ions_base::if_pos.fill(1);
    for (int na = 1; na <= nat; ++na) {
      ions_base::ityp(na) = 1;
      for (int i = 1; i <= 3; ++i) ions_base::tau(i, na) = tau[na - 1][i - 1];
    }
    uspp::indv_ijkb0 = farray<int, 1>(n);
    local_potential::strf = farray<cplx, 2>(std::max(gvect::ngm, 1), 1);
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      for (int na = 1; na <= nat; ++na) {
        double arg = 0;
        for (int i = 1; i <= 3; ++i) arg += gvect::g(i, ig) * ions_base::tau(i, na);
        // The structure factor, with G in units of 2 pi/alat and tau in alat. At G = 0 each atom
        // adds 1, giving 2 for the two atoms. The sum starts from the newly allocated array, so it
        // counts on that being zero.
        local_potential::strf(ig, 1) += std::polar(1.0, -tpi * arg);
      }
  }

  // The terms of the driver, called directly.
  void terms() {
    const int n = std::max(ions_base::nat, 1);
    fion = farray<double, 2>(3, n);
    flc = farray<double, 2>(3, n);
    fscc = farray<double, 2>(3, n);
    force_ew(cell_base::alat, ions_base::nat, 1, ions_base::ityp.view(), ions_base::zv,
             cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(), cell_base::omega,
             gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, false,
             gvect::gcutm, local_potential::strf.view(), fion.view());
    force_lc(ions_base::nat, ions_base::tau.view(), ions_base::ityp.view(), cell_base::alat,
             cell_base::omega, gvect::ngm, gvect::ngl, gvect::igtongl.view(), gvect::g.view(),
             scf_state::rho.r_space.view(), gvect::nl.view(), 1, gvect::first_nonzero_g, false,
             local_potential::vloc.view(), flc.view());
    // Only the output is passed; the potential change and the atomic density come from module
    // state and must be set beforehand.
    force_corr(fscc.view());
  }

  // The expected total: the sum of the terms less its mean over the atoms.
  farray<double, 2> expected_total() {
    // Also leaves fion, flc and fscc filled, which the callers use afterwards.
    terms();
    const int nat = ions_base::nat;
    farray<double, 2> f(3, nat);
    for (int i = 1; i <= 3; ++i) {
      double net = 0;
      // Stores the sum of the terms and adds it to net in one expression. For 0.3 and -0.1 on two
      // atoms net is 0.2, and taking 0.1 from each leaves 0.2 and -0.2. The share is equal,
      // whatever the mass.
      for (int na = 1; na <= nat; ++na) net += f(i, na) = fion(i, na) + flc(i, na) + fscc(i, na);
      for (int na = 1; na <= nat; ++na) f(i, na) -= net / nat;
    }
    return f;
  }
};

double norm(const farray<double, 2>& f, int nat) {
  double s = 0;
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) s += f(i, na) * f(i, na);
  return std::sqrt(s);
}

}  // namespace

TEST_F(Forces, TotalIsTheSumOfTheTermsLessTheNetForceAndIsReported) {
  const farray<double, 2> want = expected_total();
  capture_unit6 cap;
  forces();
  const std::string out = cap.text();
  const auto& f = force_mod::force;
  // Adds up the local term before any removal. Ion-ion forces cancel in pairs, but a fixed density
  // that does not follow the atoms pushes on the cell as a whole.
  double lc_net = 0;
  for (int i = 1; i <= 3; ++i) {
    double s = 0;
    for (int na = 1; na <= 2; ++na) {
      EXPECT_NEAR(f(i, na), want(i, na), 1e-12);
      s += f(i, na);
      lc_net += flc(i, na);
    }
    EXPECT_NEAR(s, 0.0, 1e-12);
  }
  EXPECT_GT(std::abs(lc_net), 1e-4);  // there was a net force to remove
  EXPECT_TRUE(force_mod::compute_forces);
  // Searching for the header and both atoms as one string also checks their order and that nothing
  // is printed between them.
  std::string list = "\n     Forces acting on atoms (Ry/au):\n\n";
  for (int na = 1; na <= 2; ++na) list += atom_line(na, f(1, na), f(2, na), f(3, na));
  EXPECT_NE(out.find(list), std::string::npos) << out;
  // The correction's norm is that of the raw term, without its mean taken out.
  const double fn = norm(f, 2), sn = norm(fscc, 2);
  EXPECT_NEAR(force_mod::force_norm, fn, 1e-14);
  EXPECT_NEAR(force_mod::scf_correction_norm, sn, 1e-14);
  EXPECT_NE(out.find("\n" + edit::sformat("(5x,'Total force = ',f12.6,5x,'Total SCF correction = ',"
                                          "f12.6)",
                                          fn, sn)),
            std::string::npos)
      << out;
  // Keeps the case clear of the warning, so that its absence on the next line means something.
  EXPECT_GT(fn, 10 * sn);
  EXPECT_EQ(out.find("SCF correction compared to forces is large"), std::string::npos);
  EXPECT_EQ(out.find("The non-local contrib."), std::string::npos);
}

TEST_F(Forces, HighVerbosityPrintsEveryTerm) {
  terms();
  control_flags::verbose_level = 1;
  capture_unit6 cap;
  forces();
  const std::string out = cap.text();
  // Looks for a header followed directly by its two atom lines. A null pointer stands for a term
  // that is zero on both atoms. The values compared are the raw terms, before the net force is
  // removed.
  auto block = [&](const std::string& header, const farray<double, 2>* t) {
    std::string b = "     " + header + "\n";
    for (int na = 1; na <= 2; ++na)
      b += t ? atom_line(na, (*t)(1, na), (*t)(2, na), (*t)(3, na)) : atom_line(na, 0, 0, 0);
    EXPECT_NE(out.find(b), std::string::npos) << header << "\n" << out;
  };
  block("The non-local contrib.  to forces", nullptr);
  block("The ionic contribution  to forces", &fion);
  block("The local contribution  to forces", &flc);
  block("The core correction contribution to forces", nullptr);
  block("The Hubbard contrib.    to forces", nullptr);
  block("The SCF correction term to forces", &fscc);
}

TEST_F(Forces, FixedAtomIsListedWithItsForceAndEndsWithNone) {
  const farray<double, 2> want = expected_total();
  // Fixed only after want is computed: the report must show the full force on atom 1, while the
  // stored array has it zeroed. Atom 2 keeps its value, so the stored forces no longer add up to
  // zero.
  for (int i = 1; i <= 3; ++i) ions_base::if_pos(i, 1) = 0;
  capture_unit6 cap;
  forces();
  const std::string out = cap.text();
  EXPECT_NE(out.find(atom_line(1, want(1, 1), want(2, 1), want(3, 1))), std::string::npos) << out;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(force_mod::force(i, 1), 0.0);
    EXPECT_NEAR(force_mod::force(i, 2), want(i, 2), 1e-12);
  }
  // The correction's norm counts the free atom alone as well.
  double s = 0;
  for (int i = 1; i <= 3; ++i) s += fscc(i, 2) * fscc(i, 2);
  EXPECT_NEAR(force_mod::scf_correction_norm, std::sqrt(s), 1e-14);
  EXPECT_NEAR(
      force_mod::force_norm,
      std::sqrt(want(1, 2) * want(1, 2) + want(2, 2) * want(2, 2) + want(3, 2) * want(3, 2)),
      1e-12);
}

TEST_F(Forces, ExternalForcesAreAddedAfterTheNetForceIsRemoved) {
  const farray<double, 2> want = expected_total();
  ions_mover::ext_forces_on = true;
  // Added before the removal, 0.3 on one of two atoms would be halved to 0.15, with -0.15 on the
  // other. Finding the full 0.3 shows the order.
  ions_base::extfor(1, 2) = 0.3;
  ions_base::extfor(3, 1) = -0.1;
  capture_unit6 cap;
  forces();
  EXPECT_NEAR(force_mod::force(1, 2), want(1, 2) + 0.3, 1e-12);
  EXPECT_NEAR(force_mod::force(3, 1), want(3, 1) - 0.1, 1e-12);
  EXPECT_NEAR(force_mod::force(2, 1), want(2, 1), 1e-12);
}

TEST_F(Forces, LargeScfCorrectionIsWarnedAbout) {
  // The correction is linear in the potential change, so it becomes 20000 times that of SetUp.
  set_vnew(20.0);
  capture_unit6 cap;
  forces();
  EXPECT_LT(force_mod::force_norm, 10 * force_mod::scf_correction_norm);
  EXPECT_NE(cap.text().find("     SCF correction compared to forces is large: reduce conv_thr to "
                            "get better values\n"),
            std::string::npos)
      << cap.text();
}

TEST_F(Forces, EmptyCellPrintsZeroNorms) {
  set_atoms({});
  capture_unit6 cap;
  forces();
  const std::string out = cap.text();
  EXPECT_NE(out.find("     Total force =     0.000000     Total SCF correction =     0.000000"),
            std::string::npos)
      << out;
  // Both norms are zero here, and comparing 0 with 0 must not set off the warning.
  EXPECT_EQ(out.find("is large"), std::string::npos);
}

TEST_F(Forces, OptionsWithMissingInputsStopByName) {
  // XDM without an evaluation at the current positions: no forces of another geometry.
  {
    capture_unit6 cap;
    dispersion::vdw_xdm = true;
    try {
      forces();
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "force_xdm");
      EXPECT_EQ(e.info.message, "no XDM evaluation at the current geometry (SCF not converged?)");
    }
    dispersion::vdw_xdm = false;
  }
  // The "pseudo" projection has no Hubbard force: the run goes on.
  capture_unit6 cap;
  ldaU::lda_plus_u = true;
  // Padded with blanks to 30 characters, 6 + 24. There is no check on the result: the test passes
  // if forces() returns without a stop.
  ldaU::u_projection = "pseudo" + std::string(24, ' ');
  forces();
  ldaU::lda_plus_u = false;
}

// The field on the ionic charges along Cartesian axis d: only component d of every atom moves,
// by sqrt(2) zv E; the three axes of a Cartesian field give sqrt(2) zv E_cart. Only the given
// array changes.
TEST_F(Forces, FieldForceOnTheIonsFollowsTheCartesianAxes) {
  ions_base::zv[0] = 4.0;
  // The electron charge in Rydberg units, where its square is 2.
  const double e2 = std::sqrt(2.0);
  for (int d = 1; d <= 3; ++d) {
    farray<double, 2> f(3, 2);
    // A nonzero start shows that the routine adds to the array instead of overwriting it. The
    // expected step is sqrt(2) * 4 * 0.003, about 0.017.
    f.fill(0.5);
    forces_ion_efield(f.view(), d, 0.003);
    for (int na = 1; na <= 2; ++na)
      for (int c = 1; c <= 3; ++c)
        EXPECT_NEAR(f(c, na) - 0.5, c == d ? e2 * 4.0 * 0.003 : 0.0, 1e-14);
  }
  const double ecart[3] = {0.002, -0.001, 0.0005};
  farray<double, 2> f(3, 2);
  f.fill(0.0);
  // The three calls build up in the same array, each filling its own component.
  for (int d = 1; d <= 3; ++d) forces_ion_efield(f.view(), d, ecart[d - 1]);
  for (int na = 1; na <= 2; ++na)
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(f(c, na), e2 * 4.0 * ecart[c - 1], 1e-14);
  farray<double, 2> z(3, 2);
  z.fill(0.25);
  // With no field the array must stay exactly as it was, hence the comparison without a tolerance.
  forces_ion_efield(z.view(), 2, 0.0);
  for (int na = 1; na <= 2; ++na)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(z(c, na), 0.25);
  ions_base::zv[0] = 0.0;
}
