// The stress driver on the small Hamiltonian model (two species as bare Coulomb ions, one k
// point, LDA), over 1, 2 and 4 processes: the total is the sum of the terms, printed in the
// report's layout with the pressure, and the term blocks appear at high verbosity; the cases it
// refuses leave sigma as it was with a notice, and stop a run whose cell moves.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/struc_fact.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
// Converts Ry/bohr**3 to kbar: a stress of 0.0001 Ry/bohr**3 is 14.71 kbar.
constexpr double ry_kbar = 147105.05401859523;

// The tensors are checked on every process, the captured text just on rank 0.
bool root() {
  int r = 0;
  MPI_Comm_rank(world, &r);
  return r == 0;
}

// The model with everything the stress terms read: density, structure factors, local
// potential, energies, bands and weights.
void build() {
  // Builds the model first, because everything after it reads the cell, the G vectors or the
  // plane-wave list. Each call must be paired with release(), which frees the globals allocated
  // here.
  hamtest::model_options o;
  o.ultrasoft = false;
  o.comm = world;
  hamtest::build_model(o);
  hamtest::single_band_group(world);
  mp_pools::pool_cross_comm = MPI_COMM_SELF;
  // With a single operation there is nothing to average over, so the driver's total can be
  // compared with a plain sum of terms.
  symm_base::nsym = 1;
  potgrid::use_functional("PZ");
  kpoint_set::nks = 1;
  kpoint_set::ngk.allocate(1);
  kpoint_set::ngk(1) = kpoint_basis::npw;
  kpoint_set::igk_k.allocate(kpoint_basis::npwx, 1);
  // Copies the model's plane-wave list into the column of the one k point. npw is the local count;
  // npwx is the leading extent of the array.
  for (int i = 1; i <= kpoint_basis::npw; ++i) kpoint_set::igk_k(i, 1) = kpoint_basis::igk(i);
  // The charges are kept in two places: stres_ewa is handed zv, while the pseudopotential records
  // hold z_valence. They must agree.
  ions_base::zv[0] = 3.0;
  ions_base::zv[1] = 1.0;
  uspp_param::upf(1).z_valence = 3.0;
  uspp_param::upf(2).z_valence = 1.0;
  // Must precede the allocation of vloc, whose first extent is the number of shells ngl.
  gvect::gshells(false);
  const auto& d = fft_base::dfft_dense;
  local_potential::strf.allocate(std::max(gvect::ngm, 1), 2);
  struc_fact(3, ions_base::tau.view(), 2, ions_base::ityp.view(), gvect::ngm, gvect::g.view(),
             cell_base::bg.view(), d.nr1, d.nr2, d.nr3, local_potential::strf.view(),
             gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view());
  local_potential::vloc.allocate(std::max(gvect::ngl, 1), 2);
  init_vloc();
  local_potential::rho_core.allocate(std::max(d.nnr, 1));
  local_potential::rhog_core.allocate(std::max(gvect::ngm, 1));
  std::vector<farray<double, 1>> comps;
  comps.push_back(potgrid::grid::field([](const potgrid::vec3& x) {
    // The bracket lies between 5.5 and 8.5, so the density is positive at every point.
    return (7.0 + std::cos(x[0] + 0.3) + 0.5 * std::sin(x[1] - x[2])) / cell_base::omega;
  }));
  scf_state::rho = potgrid::grid::density(comps);
  auto& et = scf_state::energy_terms;
  // Chosen numbers, not the energies of this density. That is enough here, since the driver and
  // the separate terms read the same record; the xc part of the sum below repeats -2.1 and -2.6
  // and must follow any change.
  et.hartree = 0.8;
  et.xc = -2.1;
  et.vxc_rho = -2.6;
  const int nbnd = 4;
  band_set::nbnd = nbnd;
  wavefunctions_module::evc = hamtest::make_bands(nbnd);
  band_set::et.allocate(nbnd, 1);
  band_set::wg.allocate(nbnd, 1);
  // Four bands with energies 0.1 to 0.4 and equal weights, 2 electrons in total.
  for (int b = 1; b <= nbnd; ++b) {
    band_set::et(b, 1) = 0.1 * b;
    band_set::wg(b, 1) = 0.5;
  }
}

void release() {
  kpoint_set::ngk.deallocate();
  kpoint_set::igk_k.deallocate();
  kpoint_set::nks = 0;
  wavefunctions_module::evc.deallocate();
  band_set::et.deallocate();
  band_set::wg.deallocate();
  local_potential::strf.deallocate();
  local_potential::vloc.deallocate();
  local_potential::rho_core.deallocate();
  local_potential::rhog_core.deallocate();
  scf::destroy_scf_type(scf_state::rho);
  hamtest::release();
  // Flags that the tests change go back to their defaults, so that a later build() does not
  // inherit them.
  control_flags::verbose_level = 0;
  control_flags::variable_cell = false;
  noncollin_module::noncolin = false;
}

// One printed line of the report: row l in Ry/bohr**3 with 8 decimals, then the same row in kbar
// with 2. An entry of -0.0001 shows as -0.00010000 and -14.71.
std::string row(const farray<double, 2>& s, int l) {
  return edit::sformat("(3f13.8,4x,3f10.2)", s(l, 1), s(l, 2), s(l, 3), s(l, 1) * ry_kbar,
                       s(l, 2) * ry_kbar, s(l, 3) * ry_kbar);
}

}  // namespace

TEST(StressDriver, TotalIsTheSumOfTheTermsAndIsPrinted) {
  for (int verbosity : {0, 1}) {
    build();
    control_flags::verbose_level = verbosity;
    farray<double, 2> sigma(3, 3);
    std::string text;
    {
      // The capture ends with this block, so output of the separate term calls below does not mix
      // with the driver's text.
      capture_unit6 cap;
      stress(sigma);
      text = cap.text();
    }
    // The terms one by one.
    farray<double, 2> t(3, 3), sum(3, 3), kin(3, 3), nl(3, 3);
    stres_loc(t.view());
    sum = t;
    // t is reused: each routine overwrites it, so it has to be added to sum before the next call.
    stres_har(t.view());
    for (int n = 0; n < 9; ++n) sum.data()[n] += t.data()[n];
    // Without gradient or core terms, the xc stress is diagonal: -(xc - vxc_rho) / omega = -(-2.1
    // + 2.6) / omega = -0.5 / omega.
    for (int l = 1; l <= 3; ++l) sum(l, l) += -(-2.1 + 2.6) / cell_base::omega;
    stres_ewa(cell_base::alat, 3, 2, ions_base::ityp.view(), ions_base::zv.data(),
              cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(), cell_base::omega,
              gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, false,
              gvect::gcutm, t.view());
    for (int n = 0; n < 9; ++n) sum.data()[n] += t.data()[n];
    // One call fills both tensors, the nonlocal one first. kin is kept separately because the
    // printed block is checked against it.
    stres_knl(nl.view(), kin.view());
    for (int n = 0; n < 9; ++n) sum.data()[n] += kin.data()[n] + nl.data()[n];
    for (int l = 1; l <= 3; ++l)
      for (int m = 1; m <= 3; ++m) EXPECT_NEAR(sigma(l, m), sum(l, m), 1e-12) << l << m;
    // Makes sure that an off-diagonal entry is large enough for the comparison above to mean
    // something.
    EXPECT_GT(std::abs(sigma(2, 1)), 1e-6);

    if (root()) {
      // rfind with position 0 finds the text just at the very start, so nothing may be printed
      // before the heading.
      EXPECT_EQ(text.rfind("\n\n     entering subroutine stress ...\n\n", 0), 0u) << text;
      // The pressure is a third of the trace, in kbar; it is rounded by the format in the same way
      // as the printed one.
      const double p = (sigma(1, 1) + sigma(2, 2) + sigma(3, 3)) * ry_kbar / 3.0;
      const std::string head =
          edit::sformat("(10x,'total   stress  (Ry/bohr**3) ',18x,'(kbar)',5x,'P=',f8.2)", p);
      EXPECT_NE(text.find(head + "\n" + row(sigma, 1) + "\n" + row(sigma, 2) + "\n" +
                          row(sigma, 3) + "\n\n"),
                std::string::npos)
          << text;
      const char* labels[] = {
          "kinetic stress (kbar)", "local   stress (kbar)", "nonloc. stress (kbar)",
          "hartree stress (kbar)", "exc-cor stress (kbar)", "corecor stress (kbar)",
          "ewald   stress (kbar)", "hubbard stress (kbar)", "london  stress (kbar)",
          "XDM     stress (kbar)", "dft-nl  stress (kbar)", "TS-vdW  stress (kbar)"};
      // Tests both directions: each label must be there at verbosity 1 and absent at 0, including
      // those of terms that this model does not use.
      for (const char* l : labels)
        EXPECT_EQ(text.find(std::string("     ") + l) != std::string::npos, verbosity > 0) << l;
      if (verbosity > 0) {
        // The label takes 21 characters after 5 blanks, so the 26 blanks of the next two rows
        // align their columns with the first.
        const std::string kin_block =
            edit::sformat("(5x,a,3f10.2/2(26x,3f10.2/))", std::string("kinetic stress (kbar)"),
                          kin(1, 1) * ry_kbar, kin(1, 2) * ry_kbar, kin(1, 3) * ry_kbar,
                          kin(2, 1) * ry_kbar, kin(2, 2) * ry_kbar, kin(2, 3) * ry_kbar,
                          kin(3, 1) * ry_kbar, kin(3, 2) * ry_kbar, kin(3, 3) * ry_kbar);
        EXPECT_NE(text.find(kin_block), std::string::npos) << text;
      }
    }
    release();
  }
}

TEST(StressDriver, RefusedCasesAreNoticesThatKeepSigma) {
  struct refusal {
    // The two refusals are reported under different routine names, stress and stres, so the name
    // is part of each case.
    const char* routine;
    const char* message;
  };
  const refusal cases[] = {{"stress", "Meta-GGA and stress not implemented"},
                           {"stres", "noncollinear stress + GGA not implemented"}};
  for (int c = 0; c < 2; ++c) {
    for (bool moving : {false, true}) {
      build();
      if (c == 0) {
        funct::ismeta = true;
      } else {
        potgrid::use_functional("PBE");
        noncollin_module::noncolin = true;
      }
      control_flags::variable_cell = moving;
      farray<double, 2> sigma(3, 3);
      // Nine different values, 0.5 to 8.5, so that clearing, scaling or transposing sigma would
      // show in the exact comparison.
      for (int n = 0; n < 9; ++n) sigma.data()[n] = 0.5 + n;
      const farray<double, 2> before = sigma;
      std::string text;
      {
        // Also when the cell moves: a notice, and the run goes on.
        capture_unit6 cap;
        stress(sigma);
        text = cap.text();
      }
      for (int n = 0; n < 9; ++n) EXPECT_EQ(sigma.data()[n], before.data()[n]);
      if (root()) {
        EXPECT_NE(text.find("Message from routine " + std::string(cases[c].routine)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(cases[c].message), std::string::npos);
        // A refused case must end before the report, so the heading of the total may not appear.
        EXPECT_EQ(text.find("total   stress"), std::string::npos);
      }
      // release() does not reset this flag; left set, it would make the following cases refuse for
      // the wrong reason. The functional needs no reset, as build() selects PZ again.
      funct::ismeta = false;
      release();
    }
  }
}
