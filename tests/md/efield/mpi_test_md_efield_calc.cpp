// The uniform field of the Wannier picture on the electrons, over 1 to 3 processes: for
// Gaussian states psi_i = exp(-|r - r_i|^2 / (2 s_i^2)) centred on their Wannier centres (one
// of them across a corner of the cell, an odd count so that the last transform holds one
// state), the potential of ef_potential is linear about each centre, E . (r - r_i) psi_i =
// -s_i^2 E . grad psi_i, so the force it adds is i s_i^2 f_i (E . G) c_i(G) on top of what the
// force held; the field of the step follows the switch-on weight and is E1 after it; with
// wf_efield off nothing changes; missing grid coordinates stop. least_square on exact lines and
// a degenerate set; deallocate_efcalc frees the grid coordinates.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "md/efield/efield_calc.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_grids.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;
namespace wb = sorvane::wannier_base;
namespace ef = sorvane::efcalc;

namespace {

class EfieldCalc : public testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    saved = wb::options;
  }
  void TearDown() override {
    wb::options = saved;
    ef::efx = ef::efy = ef::efz = 0.0;
    wb::deallocate_wannier_grids();
    sorvane::wannier_module::wfc.deallocate();
    set_fatal_stop_handler({});
  }
  wb::wannier_options saved;
};

// Centres (bohr) and widths of the Gaussian states: one in the middle, one across the corner of
// the cell, one near a face.
const std::array<std::array<double, 3>, 3> centres = {
    {{5.0, 4.6, 5.3}, {0.4, 10.0, 9.9}, {8.8, 2.1, 0.3}}};
const std::array<double, 3> widths = {1.0, 0.95, 1.05};

TEST_F(EfieldCalc, FieldPotentialIsLinearAboutEachCentre) {
  erun r({{"Si_gth_tab.upf"}, {2}});
  set_states(3, -1);
  const int ngw = gvecw::ngw, n = eb::nbsp;
  farray<cplx, 2> c(std::max(ngw, 1), 4), force(std::max(ngw, 1), 4);
  for (int i = 1; i <= n; ++i)
    for (int g = 1; g <= ngw; ++g) {
      double gr = 0.0, g2 = 0.0;
      for (int k = 1; k <= 3; ++k) {
        const double gk = cell_base::tpiba * gvect::g(k, g);
        gr += gk * centres[i - 1][k - 1];
        g2 += gk * gk;
      }
      const double s = widths[i - 1];
      c(g, i) = 0.3 * std::exp(-0.5 * s * s * g2) * cplx(std::cos(gr), -std::sin(gr));
      force(g, i) = cplx(0.01 * i, -0.02 * g);  // what the force held before
    }
  auto& wfc = sorvane::wannier_module::wfc;
  wfc.allocate(3, n);
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= 3; ++k) wfc(k, i) = centres[i - 1][k - 1];
  wb::grid_map();
  auto& o = wb::options;
  o.wf_efield = true;
  o.wf_switch = true;
  o.sw_len = 10;
  o.efx0 = 0.0;
  o.efy0 = 0.01;
  o.efz0 = 0.0;
  o.efx1 = 0.03;
  o.efy1 = -0.02;
  o.efz1 = 0.05;

  struct step_case {
    int nfi;
    double w;  // switch-on weight
  };
  const double t = 0.4, t5 = std::pow(t, 5);
  for (const auto& sc :
       {step_case{4, t5 * (126 - 420 * t + 540 * t * t - 315 * t * t * t + 70 * t * t * t * t)},
        step_case{10, 1.0}, step_case{25, 1.0}}) {
    SCOPED_TRACE(sc.nfi);
    auto out = force;
    ef::ef_potential(sc.nfi, std::as_const(c).view(), out.view());
    const double e[3] = {o.efx0 + sc.w * (o.efx1 - o.efx0), o.efy0 + sc.w * (o.efy1 - o.efy0),
                         o.efz0 + sc.w * (o.efz1 - o.efz0)};
    EXPECT_NEAR(ef::efx, e[0], 1e-15);
    EXPECT_NEAR(ef::efy, e[1], 1e-15);
    EXPECT_NEAR(ef::efz, e[2], 1e-15);
    double worst = 0.0, largest = 0.0;
    for (int i = 1; i <= n; ++i)
      for (int g = 1; g <= ngw; ++g) {
        double eg = 0.0;
        for (int k = 1; k <= 3; ++k) eg += e[k - 1] * cell_base::tpiba * gvect::g(k, g);
        const double s = widths[i - 1];
        const cplx want = cplx(0.0, s * s * eb::f(i) * eg) * c(g, i);
        worst = std::max(worst, std::abs(out(g, i) - force(g, i) - want));
        largest = std::max(largest, std::abs(want));
      }
    MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_GT(largest, 1e-3);
    EXPECT_LT(worst, 1e-4 * largest);
  }

  // The field off: no field and the force unchanged.
  o.wf_efield = false;
  auto out = force;
  ef::ef_potential(3, std::as_const(c).view(), out.view());
  EXPECT_EQ(ef::efx, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int g = 1; g <= ngw; ++g) EXPECT_EQ(out(g, i), force(g, i));

  // No grid coordinates: a stop, on every process.
  o.wf_efield = true;
  ef::deallocate_efcalc();
  EXPECT_EQ(wb::xdist.size(), 0u);
  EXPECT_EQ(wb::zdist.size(), 0u);
  EXPECT_THROW(ef::ef_potential(3, std::as_const(c).view(), out.view()), fatal_stop_error);
}

// The macroscopic average of a density rho1 cos(2 pi z / alat) (no ionic charge) in the cubic
// cell: phi = -4 pi rho1 / G^2 on G = +-2 pi / alat, the profile 2 phi cos(2 pi j / 8) at eight
// points, so the slope between points 1 and 3 (a quarter of the cell apart) gives the field
// 8 phi / alat along z, times sin(x) / x, x = G w / 2, with a window w. Tuning off: nothing.
TEST_F(EfieldCalc, MacroscopicAverageOfACosineDensity) {
  erun r({{"Si_gth_tab.upf"}, {2}});
  const auto zv = ions_base::zv;
  ions_base::zv.fill(0.0);
  const int ngm = gvect::ngm;
  const double rho1 = 0.01;
  farray<cplx, 2> rhog(std::max(ngm, 1), 1);
  rhog.fill(cplx(0.0));
  int found = 0;
  for (int ig = 1; ig <= ngm; ++ig)
    if (gvect::g(1, ig) == 0.0 && gvect::g(2, ig) == 0.0 && std::abs(gvect::g(3, ig)) == 1.0) {
      rhog(ig, 1) = rho1;
      ++found;
    }
  MPI_Allreduce(MPI_IN_PLACE, &found, 1, MPI_INT, MPI_SUM, mp_bands::bgrp_comm);
  ASSERT_EQ(found, 1) << "the half sphere holds one of +-G";
  farray<double, 2> tau0(3, ions_base::nat);
  tau0.fill(0.0);
  const double alat = cell_base::alat, g = 2.0 * std::numbers::pi / alat;
  const double phi = -4.0 * std::numbers::pi * rho1 / (g * g);
  auto& t = ef::field_tuning;
  t = {};
  t.direction = 3;
  t.npoints = 8;
  t.slope_first = 1;
  t.slope_last = 3;
  for (double w : {0.0, 1.5}) {
    SCOPED_TRACE(w);
    t.window = w;
    std::array<double, 3> field{7.0, 7.0, 7.0};
    ef::macroscopic_average(std::as_const(rhog).view(), std::as_const(tau0).view(), field);
    const double x = 0.5 * g * w, damp = w == 0.0 ? 1.0 : std::sin(x) / x;
    EXPECT_NEAR(field[2], 8.0 * phi * damp / alat, 1e-12);
    EXPECT_EQ(field[0], 7.0);
    EXPECT_EQ(field[1], 7.0);
  }
  // Off, ef_tune leaves the tuned field alone; on, it sets it from the copy of the density.
  t.window = 0.0;
  t.field = {0.0, 0.0, 0.0};
  ef::ef_tune(std::as_const(rhog).view(), std::as_const(tau0).view());
  EXPECT_EQ(t.field[2], 0.0);
  t.on = true;
  ef::ef_tune(std::as_const(rhog).view(), std::as_const(tau0).view());
  EXPECT_NEAR(t.field[2], 8.0 * phi / alat, 1e-12);
  t = {};
  ions_base::zv = zv;
  sorvane::wannier_module::rhogdum.deallocate();
}

TEST_F(EfieldCalc, LeastSquareLine) {
  const std::vector<double> x = {-1.0, 0.5, 2.0, 3.5, 7.0};
  std::vector<double> y;
  for (double v : x) y.push_back(-0.75 * v + 2.25);
  double slope = 0.0, intercept = 0.0;
  ef::least_square(int(x.size()), x, y, slope, intercept);
  EXPECT_NEAR(slope, -0.75, 1e-14);
  EXPECT_NEAR(intercept, 2.25, 1e-14);
  // Symmetric deviations about the line y = 2x + 1 leave it unchanged.
  const std::vector<double> x2 = {0, 0, 1, 1, 2, 2}, y2 = {0.9, 1.1, 2.7, 3.3, 4.8, 5.2};
  ef::least_square(6, x2, y2, slope, intercept);
  EXPECT_NEAR(slope, 2.0, 1e-14);
  EXPECT_NEAR(intercept, 1.0, 1e-14);
  EXPECT_THROW(ef::least_square(3, std::vector<double>{1, 1, 1}, y, slope, intercept),
               fatal_stop_error);
  EXPECT_THROW(ef::least_square(1, x, y, slope, intercept), fatal_stop_error);
}

}  // namespace
