// Sizes of the interpolation tables and the polynomial form of augmentation functions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"

using namespace sorvane;
using namespace sorvane::interpolation_tables;

TEST(InterpolationTables, TableSizes) {
  EXPECT_EQ(compute_nqx(25.0, 1.0), 504);
  EXPECT_EQ(compute_nqx(25.0, 1.2), 604);
  const double tpiba2 = std::pow(2.0 * std::numbers::pi / 10.0, 2);
  EXPECT_EQ(compute_nqxq(200.0 / tpiba2, 0.0, 1.0), 2254);
  // The extra reach adds qnorm/dq points.
  EXPECT_EQ(compute_nqxq(200.0 / tpiba2, 0.5, 1.0), 2304);
}

TEST(InterpolationTables, PolynomialFormAndItsDerivative) {
  const std::vector<double> c = {0.7, -0.4, 0.15, 0.02};
  std::vector<double> r = {0.05, 0.2, 0.5, 0.9, 1.3};
  const int mesh = static_cast<int>(r.size());
  for (int l = 0; l <= 3; ++l) {
    std::vector<double> rho(mesh), drho(mesh, 9.0), plus(mesh), minus(mesh);
    setqfnew(4, {c.data(), 4}, mesh, {r.data(), mesh}, l, 2, {rho.data(), mesh});
    for (int i = 0; i < mesh; ++i) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += c[k] * std::pow(r[i], 2 * k);
      EXPECT_NEAR(rho[i], std::pow(r[i], l + 2) * s, 1e-14);
    }
    // setdqf is d/dr of r^l sum c_i r^(2(i-1)): the n = 0 form by central differences.
    setdqf(4, {c.data(), 4}, mesh, {r.data(), mesh}, l, {drho.data(), mesh});
    const double h = 1e-5;
    std::vector<double> rp(r), rm(r);
    for (int i = 0; i < mesh; ++i) {
      rp[i] += h;
      rm[i] -= h;
    }
    setqfnew(4, {c.data(), 4}, mesh, {rp.data(), mesh}, l, 0, {plus.data(), mesh});
    setqfnew(4, {c.data(), 4}, mesh, {rm.data(), mesh}, l, 0, {minus.data(), mesh});
    for (int i = 0; i < mesh; ++i)
      EXPECT_NEAR(drho[i], (plus[i] - minus[i]) / (2 * h), 1e-8) << l << " " << r[i];
  }
  // Nothing written for an empty mesh.
  double untouched = 3.0;
  setdqf(4, {c.data(), 4}, 0, {r.data(), 0}, 1, {&untouched, 0});
  setqfnew(4, {c.data(), 4}, 0, {r.data(), 0}, 1, 2, {&untouched, 0});
  EXPECT_EQ(untouched, 3.0);
}
