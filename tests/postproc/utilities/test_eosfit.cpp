// The equation-of-state pieces: every form's pressure is -dE/dV of its energy (central
// differences), K0'' enters only the forms that fit it, and a fit of exact data of a form
// returns its parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/constants.hpp"
#include "postproc/utilities/eosfit.hpp"

namespace {

using namespace sorvane::eosfit;

double energy_at(int istat, double v, const std::array<double, 4>& par) {
  eos_data d;
  d.istat = istat;
  d.v = {v};
  d.e = {0.0};
  std::vector<double> efit;
  double emin = 0.0, chisq = 0.0;
  eqstate(d, par, efit, emin, chisq);
  return efit[0] - emin;  // the curve without its offset
}

TEST(EosfitPressure, IsMinusTheVolumeDerivativeOfEveryForm) {
  const std::array<double, 4> par{270.0, 950.0, 4.3, -0.007};
  for (int istat = 1; istat <= 4; ++istat) {
    std::array<double, 4> p = par;
    if (istat == 1 || istat == 4) p[3] = 0.0;
    for (double v : {230.0, 255.0, 270.0, 290.0, 320.0}) {
      const double h = 1e-5 * v;
      const double dedv = (energy_at(istat, v + h, p) - energy_at(istat, v - h, p)) / (2.0 * h);
      const double want = -dedv * sorvane::ry_kbar;
      EXPECT_NEAR(pressure(istat, v, p), want, 1e-6 * std::max(1.0, std::abs(want)))
          << "form " << istat << " at V = " << v;
    }
    EXPECT_NEAR(pressure(istat, par[0], p), 0.0, 1e-9) << "form " << istat;
  }
}

TEST(EosfitFit, RecoversTheParametersOfExactData) {
  const std::array<double, 4> par{270.0, 950.0, 4.3, 0.0};
  for (int istat : {1, 4}) {
    eos_data d;
    d.istat = istat;
    for (int i = 0; i < 9; ++i) {
      d.v.push_back(240.0 + 7.5 * i);
      d.e.push_back(-15.8 + energy_at(istat, d.v.back(), par));
    }
    const fit_result r = find_minimum(d);
    EXPECT_NEAR(r.par[0], 270.0, 270.0 * 1e-4) << "form " << istat;
    EXPECT_NEAR(r.par[1], 950.0, 950.0 * 5e-3) << "form " << istat;
    EXPECT_NEAR(r.par[2], 4.3, 4.3 * 2e-2) << "form " << istat;
    EXPECT_EQ(r.par[3], 0.0);
    EXPECT_NEAR(r.emin, -15.8, 1e-6);
  }
}

}  // namespace
