// The effective potential of a density over 1, 2 and 4 processes: the sum of its parts in the
// fixed order with their energies; the meta-GGA potential of the kinetic-energy density; the
// Hubbard term; and the field, constraint and isolated-system terms when their option is on.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <string>

#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};

// Gaussian exp(-r2/w^2) around c: 1 at the centre, exp(-1) at distance w. The distance is the
// plain Cartesian one, with no sum over periodic images.
double blob(const vec3& x, const vec3& c, double w) {
  double r2 = 0;
  for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
  return std::exp(-r2 / (w * w));
}

// The input densities and output potential of one v_of_rho call. The arrays are sized from the
// current grid, so a state belongs to the grid that was alive when it was made.
struct fixture_state {
  scf::scf_type rho, v;
  farray<double, 1> rho_core;
  farray<cplx, 1> rhog_core;
};

// Needs a live grid, since nnr() and ngm give the array sizes. Without meta, k stays empty and the
// density is built with no kinetic-energy part.
fixture_state make_state(int nspin, bool meta) {
  fixture_state s;
  std::vector<farray<double, 1>> n, k;
  for (int is = 1; is <= nspin; ++is) {
    // The first centre moves with the spin index, x = 3.0 for is = 1 and 4.0 for is = 2, so the
    // two components differ and the spin-polarized paths are exercised.
    n.push_back(grid::field([&](const vec3& x) {
      return 0.03 + 0.4 * blob(x, {2.0 + is, 3.0, 2.5}, 1.6) + 0.1 * blob(x, {4.0, 1.0, 4.0}, 2.0);
    }));
    if (meta)
      k.push_back(grid::field([&](const vec3& x) {
        return 0.2 + 0.5 * blob(x, {2.5, 3.0, 2.5}, 1.8);
      }));
  }
  s.rho = grid::density(n, k);
  // v goes through grid::density like rho, so it has the same layout, including a kinetic part
  // exactly when meta is set.
  s.v = grid::density(std::vector<farray<double, 1>>(nspin, farray<double, 1>(grid::nnr())),
                      meta ? std::vector<farray<double, 1>>(nspin, farray<double, 1>(grid::nnr()))
                           : std::vector<farray<double, 1>>{});
  s.rho_core.allocate(grid::nnr());
  // At least one element, even on a process that holds no G vectors.
  s.rhog_core.allocate(std::max(gvect::ngm, 1));
  return s;
}

// The 0.25 in etotefield is a marker: a run without a field must hand it back unchanged.
struct energies {
  double ehart = 0, etxc = 0, vtxc = 0, eth = 0, etotefield = 0.25, charge = 0;
};

// Energies start afresh on each call, but the potential goes into s.v, so a second run on the same
// state replaces the first result.
energies run(fixture_state& s) {
  energies e;
  v_of_rho(s.rho, s.rho_core.view(), s.rhog_core.view(), e.ehart, e.etxc, e.vtxc, e.eth,
           e.etotefield, e.charge, s.v);
  return e;
}

// The options are globals shared by the tests of this program, so they are put back after each
// test, whether or not that test changed them.
class VOfRho : public ::testing::Test {
 protected:
  void TearDown() override {
    spin_layout::nspin = 1;
    dispersion::vdw_ts = false;
    extfield::tefield = false;
    magnetic_settings::i_cons = 0;
    esm::esm_on = false;
    esm::esm_bc = "pbc";
    isolated_systems::martyna_tuckerman_on = false;
    ldaU::lda_plus_u = false;
    ldaU::hubbard_u = {};
    ions_base::nat = ions_base::nsp = 0;
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
    uspp_param::upf.deallocate();
  }
};

}  // namespace

TEST_F(VOfRho, SumOfItsParts) {
  grid gr(6.0, skewed, 40.0, false, world);
  for (const char* name : {"PZ", "PBE", "TPSS"})
    for (int nspin : {1, 2}) {
      SCOPED_TRACE(std::string(name) + " nspin " + std::to_string(nspin));
      use_functional(name);
      spin_layout::nspin = nspin;
      const bool meta = funct::dft_is_meta();
      auto s = make_state(nspin, meta);
      // If v_of_rho added to v instead of overwriting it, the comparison below would be off by 7.
      for (int r = 1; r <= grid::nnr(); ++r) s.v.r_space(r, 1) = 7.0;  // overwritten
      const energies e = run(s);

      farray<double, 2> v(grid::nnr(), nspin), k(grid::nnr(), nspin);
      double etxc = 0, vtxc = 0, ehart = 0, charge = 0;
      // The exchange-correlation call comes first because it overwrites v, while v_h adds to it;
      // swapped, the Hartree part would be lost.
      if (meta)
        v_xc_meta(s.rho, s.rho_core.view(), s.rhog_core.view(), etxc, vtxc, v.view(), k.view());
      else
        v_xc(s.rho, s.rho_core.view(), s.rhog_core.view(), etxc, vtxc, v.view());
      v_h(s.rho.g_space.view(), ehart, charge, v.view());
      // Exact equality is meant: the same routines run on the same data in the same order, so even
      // the rounding must agree.
      EXPECT_EQ(e.etxc, etxc);
      EXPECT_EQ(e.vtxc, vtxc);
      EXPECT_EQ(e.ehart, ehart);
      EXPECT_EQ(e.charge, charge);
      EXPECT_EQ(e.etotefield, 0.25);  // no field: left as it was
      EXPECT_GT(e.charge, 0.0);
      double worst = 0;
      for (int r = 1; r <= grid::npoints(); ++r)
        for (int is = 1; is <= nspin; ++is) {
          worst = std::max(worst, std::abs(s.v.r_space(r, is) - v(r, is)));
          if (meta) worst = std::max(worst, std::abs(s.v.kin_r_space(r, is) - k(r, is)));
        }
      // Each process sees only its own points, so the largest deviation is taken over all of them.
      EXPECT_EQ(max_over_world(worst), 0.0);
    }
}

TEST_F(VOfRho, HubbardTermFromTheSpeciesShell) {
  grid gr(6.0, skewed, 30.0, false, world);
  use_functional("PZ");
  spin_layout::nspin = 2;
  auto s = make_state(2, false);
  ions_base::nat = 1;
  ions_base::nsp = 1;
  ions_base::ityp.allocate(1);
  ions_base::ityp(1) = 1;
  uspp_param::upf.allocate(1);
  uspp_param::upf(1).element = "Ni";  // a d shell
  ldaU::lda_plus_u = true;
  ldaU::hubbard_u = {0.3};
  // A d shell has 2*2 + 1 = 5 orbitals, hence 5 by 5 for each of two spins and one atom.
  s.rho.ns.allocate(5, 5, 2, 1);
  for (int is = 1; is <= 2; ++is)
    for (int m = 1; m <= 5; ++m) s.rho.ns(m, m, is, 1) = 0.3 * is + 0.1 * m;
  const energies e = run(s);
  farray<double, 4> vhub;
  double eth = 0;
  // The reference call is given l = 2 directly, whereas v_of_rho receives no shell and has to find
  // it from the element.
  v_hubbard(s.rho.ns, vhub, eth, std::vector<int>{2});
  EXPECT_EQ(e.eth, eth);
  // Keeps the equality above from passing merely because both energies are zero.
  EXPECT_NE(eth, 0.0);
  for (std::size_t k = 0; k < vhub.size(); ++k) EXPECT_EQ(s.v.ns.data()[k], vhub.data()[k]);
}

// The sawtooth field with its dipole correction, the Zeeman term and the Martyna-Tuckerman
// correction enter the potential when their option is on (and the field and Hartree energies).
TEST_F(VOfRho, FieldAndIsolationTermsEnterThePotential) {
  grid gr(6.0, skewed, 30.0, false, world);
  gvect::ecutrho = 30.0;
  // The text in what labels the trace and also selects the energy checks at the end of the loop,
  // so renaming a case can silently drop its check.
  struct option_case {
    const char* what;
    std::function<void()> switch_on, switch_off;
  };
  const option_case cases[] = {
      {"sawtooth field with dipole correction",
       [] {
         extfield::tefield = extfield::dipfield = true;
         extfield::eamp = 0.01;
       },
       [] {
         extfield::tefield = extfield::dipfield = false;
         extfield::eamp = 0.0;
       }},
      {"external magnetic field",
       [] {
         magnetic_settings::i_cons = 4;
         magnetic_settings::bfield = {0.0, 0.0, 0.02};
       },
       [] {
         magnetic_settings::i_cons = 0;
         magnetic_settings::bfield = {};
       }},
      {"Martyna-Tuckerman",
       [] {
         isolated_systems::martyna_tuckerman_on = true;
         martyna_tuckerman::tag_wg_corr_as_obsolete();
       },
       [] { isolated_systems::martyna_tuckerman_on = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_functional("PBE");
    spin_layout::nspin = 2;
    auto s = make_state(2, false);
    const energies e0 = run(s);
    // Keeps the potential without the option, because the next run writes into the same s.v.
    const auto v0 = s.v.r_space;
    c.switch_on();
    const energies e1 = run(s);
    // Switched off before the checks, which use only stored results, so the next case's reference
    // run starts without this option.
    c.switch_off();
    double change = 0;
    for (int is = 1; is <= 2; ++is)
      for (int r = 1; r <= grid::nnr(); ++r)
        change = std::max(change, std::abs(s.v.r_space(r, is) - v0(r, is)));
    // A term may act mainly on points held by one process, so the change is judged over all
    // processes.
    EXPECT_GT(max_over_world(change), 1e-4);
    if (std::string(c.what) == "Martyna-Tuckerman") EXPECT_NE(e1.ehart, e0.ehart);
    if (std::string(c.what).starts_with("sawtooth")) EXPECT_NE(e1.etotefield, e0.etotefield);
    // Called by hand between cases and again by the test framework at the end, so it must stand
    // being repeated.
    TearDown();
  }
}
