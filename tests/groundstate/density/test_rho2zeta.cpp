// The (up, down) <-> (total, zeta) conversion of a collinear density: zeta relative to valence
// plus core, the way back with a core that moved, the threshold where there is no charge, the
// unpolarized no-op and the refusal of an unknown direction.
#include <gtest/gtest.h>

#include <cmath>

#include "groundstate/density/rho2zeta.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr int n = 5;

farray<double, 2> density() {
  farray<double, 2> rho(n, 2);
  const double up[n] = {0.30, 0.02, 0.0, 1.7, 1e-40};
  const double dn[n] = {0.10, 0.05, 0.0, 0.2, 0.0};
  for (int r = 1; r <= n; ++r) {
    rho(r, 1) = up[r - 1];
    rho(r, 2) = dn[r - 1];
  }
  return rho;
}

TEST(Rho2zeta, ZetaIsRelativeToValencePlusCoreAndComesBack) {
  farray<double, 1> core(n);
  const double c[n] = {0.5, 0.0, 0.0, 0.1, 0.0};
  for (int r = 1; r <= n; ++r) core(r) = c[r - 1];
  farray<double, 2> rho = density();
  const farray<double, 2> start = rho;
  rho2zeta(rho.view(), core.view(), n, 2, 1);
  EXPECT_NEAR(rho(1, 1), 0.40, 1e-15);
  EXPECT_NEAR(rho(1, 2), 0.20 / 0.90, 1e-15);
  EXPECT_NEAR(rho(2, 2), -0.03 / 0.07, 1e-15);
  EXPECT_EQ(rho(3, 2), 0.0);  // no charge: zeta 0, no division
  EXPECT_EQ(rho(5, 2), 0.0);  // below the threshold
  rho2zeta(rho.view(), core.view(), n, 2, -1);
  for (int r = 1; r <= 4; ++r)
    for (int s = 1; s <= 2; ++s) EXPECT_NEAR(rho(r, s), start(r, s), 1e-15) << r << " " << s;

  // The magnetization follows the density at fixed zeta: with the total scaled by t and the
  // core unchanged at a point without core, up - down scales by t as well.
  farray<double, 1> none(n);
  rho = density();
  rho2zeta(rho.view(), none.view(), n, 2, 1);
  for (int r = 1; r <= n; ++r) rho(r, 1) *= 1.5;
  rho2zeta(rho.view(), none.view(), n, 2, -1);
  EXPECT_NEAR(rho(4, 1) - rho(4, 2), 1.5 * (1.7 - 0.2), 1e-14);
  EXPECT_NEAR(rho(4, 1) + rho(4, 2), 1.5 * (1.7 + 0.2), 1e-14);
}

TEST(Rho2zeta, UnpolarizedIsLeftAloneAndAnUnknownDirectionStops) {
  farray<double, 1> core(n);
  farray<double, 2> rho = density();
  const farray<double, 2> start = rho;
  for (int iop : {1, -1, 7}) rho2zeta(rho.view(), core.view(), n, 1, iop);
  for (int r = 1; r <= n; ++r)
    for (int s = 1; s <= 2; ++s) EXPECT_EQ(rho(r, s), start(r, s));
  capture_unit6 out;
  const fatal_stop_info info = stop_of([&] { rho2zeta(rho.view(), core.view(), n, 2, 0); });
  EXPECT_EQ(info.routine, "rho2zeta");
  EXPECT_EQ(info.message, "wrong iop");
  EXPECT_EQ(info.code, 1);
  EXPECT_NE(out.text().find("iop =     0"), std::string::npos) << out.text();
}

}  // namespace
