// d2mxc against the central difference of the analytic first derivative dmxc (Slater + PZ)
// over densities from the dilute to the dense limit, and the branch taken at rs = 1.
#include <gtest/gtest.h>

#include <cmath>

#include "phonon/efield/d2mxc.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

using namespace sorvane;

namespace {

constexpr double pi34 = 0.6203504908994;

class D2mxc : public testing::Test {
 protected:
  int iexch = 0, icorr = 0, igcx = 0, igcc = 0;
  void SetUp() override {
    iexch = funct::iexch, icorr = funct::icorr, igcx = funct::igcx, igcc = funct::igcc;
    funct::iexch = 1, funct::icorr = 1, funct::igcx = 0, funct::igcc = 0;
  }
  void TearDown() override {
    funct::iexch = iexch, funct::icorr = icorr, funct::igcx = igcx, funct::igcc = igcc;
  }
};

TEST_F(D2mxc, CentralDifferenceOfDmxc) {
  // rs from 0.05 to 20, skipping a neighbourhood of rs = 1 where the PZ branches join.
  for (double rs : {0.05, 0.1, 0.3, 0.5, 0.8, 0.95, 1.05, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0}) {
    const double rho = std::pow(pi34 / rs, 3);
    const double h = 1e-4 * rho;
    const double fd = (dmxc(rho + h) - dmxc(rho - h)) / (2.0 * h);
    const double v = d2mxc(rho);
    EXPECT_GT(v, 0.0) << rs;
    EXPECT_NEAR(v, fd, 1e-6 * std::abs(fd)) << "rs = " << rs;
  }
}

TEST_F(D2mxc, UnitRsTakesTheDiluteBranch) {
  // The density at which the rs formula gives 1 (checked), compared with a one-sided
  // difference of dmxc from the rs > 1 side; the dense-branch value differs by about 5e-4.
  double rho = std::pow(pi34, 3);
  while (pi34 * std::pow(1.0 / rho, 1.0 / 3.0) < 1.0) rho = std::nextafter(rho, 0.0);
  const double h = 1e-4 * rho;
  const double f1 = dmxc(rho - h), f2 = dmxc(rho - 2 * h), f3 = dmxc(rho - 3 * h);
  // Quadratic through rho-h, rho-2h, rho-3h, differentiated at rho.
  const double backward = (2.5 * f1 - 4.0 * f2 + 1.5 * f3) / h;
  const double rs = 1.0, t = 1.61199195401647 * rs;
  const double dense =
      2.0 * (0.21883222707615554 * std::pow(t, 5) +
             (0.016 * rs * std::log(rs) - 0.0808 * rs + 0.2799) / (rho * rho) / 27.0);
  EXPECT_NEAR(d2mxc(rho), backward, 1e-5 * std::abs(backward));
  EXPECT_GT(std::abs(d2mxc(rho) - dense), 2e-4 * std::abs(dense));
}

}  // namespace
