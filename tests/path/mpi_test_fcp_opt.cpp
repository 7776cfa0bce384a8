// The electron counts of the fictitious-charge optimisation: the starting counts between the
// end charges, the fixed first step, the secant step (exact on a Fermi energy linear in the
// count), the fall-back for equal mismatches, the cap of the plane capacitor, frozen images.
#include <gtest/gtest.h>

#include <cmath>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "path/fcp_opt_routines.hpp"
#include "path/path_variables.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
namespace pv = path_variables;
namespace fo = fcp_opt_routines;

namespace {

// One atom of valence 10, no extra charge: Z - Q = 10; a cubic cell of side alat.
void setup(int images, double first, double last, double alat) {
  ions_base::nat = 1;
  ions_base::ityp.deallocate();
  ions_base::ityp.allocate(1);
  ions_base::ityp(1) = 1;
  ions_base::zv[0] = 10.0;
  band_set::tot_charge = 0.0;
  cell_base::at.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = 1.0;
  cell_base::alat = alat;
  pv::num_of_images = images;
  pv::restart_requested = false;
  pv::frozen.deallocate();
  pv::frozen.allocate(images);
  pv::frozen.fill(false);
  fo::fcp_tot_charge_first = first;
  fo::fcp_tot_charge_last = last;
  fcp::fcp_mu = 0.0;
  fcp::fcp_relax_step = 0.1;
  fo::fcp_opt_allocation();
}

// The Fermi energy of a count, linear with its root at 10.2 electrons.
double fermi(double n) { return 0.05 * (n - 10.2); }

}  // namespace

TEST(FcpOpt, StartingCountsBetweenTheEndCharges) {
  setup(2, 0.1, -0.1, 10.0);
  EXPECT_NEAR(fo::fcp_neb_nelec(1), 9.9, 1e-14);
  EXPECT_NEAR(fo::fcp_neb_nelec(2), 10.1, 1e-14);
  setup(3, 0.1, -0.1, 10.0);
  EXPECT_NEAR(fo::fcp_neb_nelec(2), 10.0, 1e-14);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fo::firstcall(i));
}

TEST(FcpOpt, FixedStepThenSecant) {
  setup(2, 0.1, -0.1, 1000.0);  // a cap far above the steps
  pv::frozen(2) = true;
  fo::fcp_neb_ef(1) = fermi(9.9);
  fo::fcp_line_minimisation();
  const double f1 = -fermi(9.9);
  EXPECT_NEAR(fo::fcp_neb_nelec(1), 9.9 + 0.1 * f1, 1e-14);
  EXPECT_EQ(fo::fcp_neb_nelec(2), 10.1);  // frozen
  // The secant through two points of a linear function lands on its root.
  fo::fcp_neb_ef(1) = fermi(fo::fcp_neb_nelec(1));
  fo::fcp_line_minimisation();
  EXPECT_NEAR(fo::fcp_neb_nelec(1), 10.2, 1e-12);
}

TEST(FcpOpt, EqualMismatchesGiveTheFixedStep) {
  setup(2, 0.0, 0.0, 1000.0);
  fo::fcp_neb_ef(1) = -0.02;
  fo::fcp_line_minimisation();
  EXPECT_NEAR(fo::fcp_neb_nelec(1), 10.0 + 0.1 * 0.02, 1e-14);
  fo::fcp_line_minimisation();  // the same mismatch again: no division by zero
  EXPECT_NEAR(fo::fcp_neb_nelec(1), 10.0 + 2 * 0.1 * 0.02, 1e-14);
}

TEST(FcpOpt, LongStepsAreCutToTheCapacitorCharge) {
  // alat 1: plate area 1, plate distance 1/2; at a mismatch f (Ry) the cap is |f| 0.5 / (4 pi 0.5)
  // = |f| / (4 pi).
  setup(2, 0.0, 0.0, 1.0);
  fcp::fcp_relax_step = 10.0;
  for (const double f : {0.3, -0.3}) {
    fo::firstcall.fill(true);
    const double n = fo::fcp_neb_nelec(1);
    fo::fcp_neb_ef(1) = -f;
    fo::fcp_line_minimisation();
    EXPECT_NEAR(fo::fcp_neb_nelec(1) - n, f / (4.0 * M_PI), 1e-15) << f;
  }
}
