// Screened coefficients and augmentation charge of runs whose species are all norm-conserving:
// the bare coefficients in every spin layout, no timer, an untouched density; the effective
// coefficients D - e q; and the stops of the real-space augmentation paths not built yet.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "pseudo/addusdens.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

// Timer names may be padded with blanks, so a match needs the label at the start and nothing but
// blanks after it. A longer name that merely begins with the label is not a match, and a name
// exactly as long as the label is.
bool timer_exists(const std::string& label) {
  for (int n = 1; n <= clocks::timer_count; ++n)
    if (clocks::timer_name(n).substr(0, label.size()) == label &&
        clocks::timer_name(n).find_first_not_of(' ', label.size()) == std::string::npos)
      return true;
  return false;
}

// Three atoms of two species (4 and 1 beta functions), bare coefficients that differ per pair
// and species, screened tables filled with a marker.
class NormConserving : public testing::Test {
 protected:
  static constexpr int nhm = 4;
  // NaN compares unequal to everything, itself included, so an element that newd fails to write
  // makes EXPECT_EQ fail whatever value was expected.
  const double marker = std::numeric_limits<double>::quiet_NaN();

  // Fills the global tables by hand in place of a run initialization. The stop handler throws,
  // which lets a test catch a fatal stop. Species 2 has one beta function but shares arrays sized
  // for four, so just its (1,1) element is meaningful.
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    init_clocks(true);
    ions_base::nat = 3;
    ions_base::nsp = 2;
    ions_base::ityp.allocate(3);
    ions_base::ityp(1) = 1;
    ions_base::ityp(2) = 2;
    ions_base::ityp(3) = 1;
    uspp_param::nh(1) = 4;
    uspp_param::nh(2) = 1;
    uspp_param::nh_max = nhm;
    uspp::okvan = false;
    uspp::dvan.allocate(nhm, nhm, 2);
    uspp::qq.allocate(nhm, nhm, 2);
    uspp::dvan_so.allocate(nhm, nhm, 4, 2);
    for (int nt = 1; nt <= 2; ++nt)
      for (int j = 1; j <= nhm; ++j)
        for (int i = 1; i <= nhm; ++i) {
          // Worked values: dvan(1,1,1) = 2.2, dvan(1,1,2) = 3.2, qq(1,1,2) = 1.01. The species
          // term makes a lookup by atom number instead of species show up as a wrong value.
          uspp::dvan(i, j, nt) = 0.1 * (i + j) + nt + (i == j ? 1.0 : 0.0);
          uspp::qq(i, j, nt) = 0.01 * i * j + 0.5 * nt;
          for (int is = 1; is <= 4; ++is) uspp::dvan_so(i, j, is, nt) = cplx(i + is, j - nt);
        }
    noncollin_module::noncolin = false;
    noncollin_module::npol = 1;
  }
  // Releases the arrays and puts the spin settings and okvan back to their collinear, unaugmented
  // values, because these globals outlive the fixture.
  void TearDown() override {
    set_fatal_stop_handler({});
    uspp::dvan.deallocate();
    uspp::qq.deallocate();
    uspp::dvan_so.deallocate();
    uspp::deeq.deallocate();
    uspp::deeq_nc.deallocate();
    ions_base::ityp.deallocate();
    uspp::okvan = false;
    noncollin_module::noncolin = false;
    noncollin_module::npol = 1;
    spin_layout::nspin = 1;
    spin_layout::active_spin = 1;
  }
  // Sizes deeq for the given number of spin components and fills it with the marker. A test that
  // loops over layouts releases the array before calling this again.
  void fill_collinear(int nspin) {
    spin_layout::nspin = nspin;
    uspp::deeq.allocate(nhm, nhm, 3, nspin);
    uspp::deeq.fill(marker);
  }
  // The spinor layout needs nspin 4, noncolin and npol 2 set together; the coefficients then live
  // in deeq_nc, with four spin blocks per atom.
  void fill_noncollinear() {
    spin_layout::nspin = 4;
    noncollin_module::noncolin = true;
    noncollin_module::npol = 2;
    uspp::deeq_nc.allocate(nhm, nhm, 3, 4);
    uspp::deeq_nc.fill(cplx(marker, marker));
  }
};

}  // namespace

// Each atom receives the coefficients of its species, identical for both spins. The loops stop at
// nh of the species, since elements beyond it are not part of the result.
TEST_F(NormConserving, ScreenedCoefficientsAreTheBareOnesInEveryCollinearLayout) {
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    fill_collinear(nspin);
    dfunct::newd({});
    for (int na = 1; na <= 3; ++na) {
      const int nt = ions_base::ityp(na);
      for (int is = 1; is <= nspin; ++is)
        for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
          for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
            EXPECT_EQ(uspp::deeq(ih, jh, na, is), uspp::dvan(ih, jh, nt))
                << na << " " << is << " " << ih << " " << jh;
    }
    uspp::deeq.deallocate();
  }
  EXPECT_FALSE(timer_exists("newd"));
}

// With spin-orbit coupling the four blocks come from dvan_so. Without it the real dvan fills
// blocks 1 and 4, which are diagonal in spin, and blocks 2 and 3 must be written as zero, not left
// at the marker.
TEST_F(NormConserving, SpinorBlocksHoldTheBareCoefficients) {
  for (bool lspinorb : {false, true}) {
    SCOPED_TRACE(lspinorb ? "spin-orbit" : "no spin-orbit");
    fill_noncollinear();
    dfunct::newd_inputs in;
    in.lspinorb = lspinorb;
    dfunct::newd(in);
    for (int na = 1; na <= 3; ++na) {
      const int nt = ions_base::ityp(na);
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
          for (int ijs = 1; ijs <= 4; ++ijs) {
            const cplx want = lspinorb                 ? uspp::dvan_so(ih, jh, ijs, nt)
                              : (ijs == 1 || ijs == 4) ? cplx(uspp::dvan(ih, jh, nt))
                                                       : cplx(0.0);
            EXPECT_EQ(uspp::deeq_nc(ih, jh, na, ijs), want) << na << " " << ijs;
          }
    }
    uspp::deeq_nc.deallocate();
  }
  EXPECT_FALSE(timer_exists("newd"));
}

// compute_deff picks the spin component through the global active_spin, not through an argument,
// so it has to be set before the call.
TEST_F(NormConserving, EffectiveCoefficientsOfABandEnergy) {
  fill_collinear(2);
  dfunct::newd({});
  farray<double, 3> deff(nhm, nhm, 3);
  spin_layout::active_spin = 2;
  // Without augmentation the band energy does not enter.
  for (double e : {0.0, -0.7}) {
    dfunct::compute_deff(deff.view(), e);
    for (int na = 1; na <= 3; ++na)
      for (int jh = 1; jh <= uspp_param::nh(ions_base::ityp(na)); ++jh)
        for (int ih = 1; ih <= uspp_param::nh(ions_base::ityp(na)); ++ih)
          EXPECT_EQ(deff(ih, jh, na), uspp::deeq(ih, jh, na, 2));
  }
  // With augmentation: D - e q of the atom's species.
  uspp::okvan = true;
  // A value that differs from the bare one proves that deeq is read, not dvan. Atom 3 is of
  // species 1, so the result is 5.0 - 0.5 * 0.56 = 4.72; for atom 2 it is 3.2 - 0.5 * 1.01 =
  // 2.695.
  uspp::deeq(2, 3, 3, 2) = 5.0;
  dfunct::compute_deff(deff.view(), 0.5);
  EXPECT_DOUBLE_EQ(deff(2, 3, 3), 5.0 - 0.5 * uspp::qq(2, 3, 1));
  EXPECT_DOUBLE_EQ(deff(1, 1, 2), uspp::dvan(1, 1, 2) - 0.5 * uspp::qq(1, 1, 2));
}

// The table is filled by newd while okvan is still false; raising the flag afterwards affects just
// compute_deff_nc. For the pair (1,2) of atom 1, q is 0.52, so the diagonal blocks become 1.3 -
// 0.3 * 0.52 = 1.144.
TEST_F(NormConserving, SpinorEffectiveCoefficientsSubtractQOnTheDiagonalBlocks) {
  fill_noncollinear();
  dfunct::newd({});
  farray<cplx, 4> deff(nhm, nhm, 3, 4);
  dfunct::compute_deff_nc(deff.view(), 0.3, false);
  EXPECT_EQ(deff(1, 2, 1, 1), uspp::deeq_nc(1, 2, 1, 1));
  uspp::okvan = true;
  dfunct::compute_deff_nc(deff.view(), 0.3, false);
  for (int ijs = 1; ijs <= 4; ++ijs) {
    const double q = (ijs == 1 || ijs == 4) ? 0.3 * uspp::qq(1, 2, 1) : 0.0;
    EXPECT_NEAR(std::abs(deff(1, 2, 1, ijs) - (uspp::deeq_nc(1, 2, 1, ijs) - q)), 0.0, 1e-15)
        << ijs;
  }
}

// With okvan false both entry points must return without touching the density, whichever form tqr
// selects, and without starting a timer.
TEST_F(NormConserving, AugmentationLeavesTheDensityAlone) {
  farray<double, 2> rho(50, 2);
  for (int i = 1; i <= 50; ++i) rho(i, 1) = rho(i, 2) = std::sin(0.1 * i);
  const farray<double, 2> before = rho;
  for (bool tqr : {false, true}) {
    addusdens(rho.view(), tqr);
    addusdens_g(rho.view());
  }
  for (int i = 1; i <= 50; ++i) EXPECT_EQ(rho(i, 1), before(i, 1));
  EXPECT_FALSE(timer_exists("addusdens"));
}

// With tqr the augmentation charge takes the real-space form, which needs its point lists
// (built by the run initialization; the real-space forms are checked in mpi_test_realus).
TEST_F(NormConserving, RealSpaceAugmentationNeedsItsPointLists) {
  fill_collinear(1);
  // Without this flag addusdens would return early, as in the test above, and the real-space
  // routine would not be reached.
  uspp::okvan = true;
  farray<double, 2> rho(10, 1);
  try {
    // The handler set in SetUp turns the stop into an exception, so the line after this call runs
    // just when no stop occurred. The routine named in the error is addusdens_r, which shows that
    // tqr led to the real-space form.
    addusdens(rho.view(), true);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "addusdens_r");
    EXPECT_EQ(e.info.message, "the real-space augmentation lists are not built");
  }
}
