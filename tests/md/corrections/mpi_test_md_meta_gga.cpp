// The meta-GGA terms of swirl (md/corrections/meta_gga.hpp) on 1, 2 and 4 processes, on the
// Si8-like cell with the tabulated silicon: the kinetic-energy density of kedtauofr_meta integrates
// to the kinetic energy sum_i f_i sum_G |G|^2 |c_i(G)|^2 / 2 for one spin and two, even and odd
// band counts, on the smooth and the dense grid, and the last band of an odd count goes to its own
// spin; the TPSS energy of a fixed density with the tau of the bands, through tpssmeta,
// vofrho_meta and dforce_meta, against central differences of that energy along a direction of
// the coefficients (dE = -2 sum_i <df_i | d_i>); tpssmeta's tau potential against differences of
// its energy at every point; points below the thresholds; the cell derivative of vofrho_meta
// against central differences under strain at fixed coefficients.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "md/corrections/meta_gga.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/energy/exch_corr_grid.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_electron_setup.hpp"
#include "xc/funct.hpp"

using namespace mdel;

namespace {

namespace mv = cp_main_variables;

void functional(const std::string& name) {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
  if (!name.empty()) funct::set_dft_from_name(name);
}

struct meta_run {
  erun r{setup{{"Si_gth_tab.upf"}, {2}}};
  farray<cplx, 2> c;
  meta_run(int nup, int ndw) {
    set_states(nup, ndw);
    c = make_states();
    mv::kedtaur.deallocate();
    mv::kedtaus.deallocate();
    mv::kedtaug.deallocate();
    mv::kedtaur.allocate(std::max(fft_base::dfft_dense.nnr, 1), eb::nspin);
    mv::kedtaus.allocate(std::max(fft_base::dffts.nnr, 1), eb::nspin);
    mv::kedtaug.allocate(std::max(gvect::ngm, 1), eb::nspin);
    functional("TPSS");
  }
  ~meta_run() {
    mv::kedtaur.deallocate();
    mv::kedtaus.deallocate();
    mv::kedtaug.deallocate();
    functional("");
  }
};

// Sum over this process's points proper of a grid array, over all processes, times omega / N.
double integral(const fft_types::fft_dlay_descriptor& d, const double* f) {
  double s = 0.0;
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) s += f[i + long(j) * d.nr1x + long(k) * d.nr1x * d.nr2x];
  MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  return s * cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
}

// sum_i f_i <c_i| -nabla^2/2 |c_i> of the bands of spin s.
double kinetic(const farray<cplx, 2>& c, int s) {
  double e = 0.0;
  for (int j = 1; j <= eb::nbsp; ++j) {
    if (eb::ispin(j) != s) continue;
    for (int g = 1; g <= gvecw::ngw; ++g)
      e += eb::f(j) * (g < gvect::first_nonzero_g ? 1.0 : 2.0) * 0.5 * cell_base::tpiba2 *
           gvect::gg(g) * std::norm(c(g, j));
  }
  MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  return e;
}

struct spin_case {
  int nup, ndw;
};

class MetaGga : public testing::TestWithParam<spin_case> {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
};

TEST_P(MetaGga, TauIntegratesToTheKineticEnergy) {
  const auto [nup, ndw] = GetParam();
  meta_run m(nup, ndw);
  metagga::kedtauofr_meta(m.c.view(), false);
  for (int s = 1; s <= eb::nspin; ++s) {
    const double ekin = kinetic(m.c, s);
    EXPECT_GT(ekin, 1.0);
    EXPECT_NEAR(integral(fft_base::dffts, &mv::kedtaus(1, s)), ekin, 1e-8) << "spin " << s;
    EXPECT_NEAR(integral(fft_base::dfft_dense, &mv::kedtaur(1, s)), ekin, 1e-8) << "spin " << s;
    // The G = 0 coefficient is the mean.
    double g0 = gvect::first_nonzero_g == 2 ? mv::kedtaug(1, s).real() : 0.0;
    MPI_Allreduce(MPI_IN_PLACE, &g0, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
    EXPECT_NEAR(g0 * cell_base::omega, ekin, 1e-8);
  }
}

// E(c) = the TPSS energy of a fixed density with the tau of the bands c.
struct tpss_energy {
  farray<cplx, 2> rhog;
  farray<double, 2> rho;
  farray<double, 3> grad;
  tpss_energy() {
    const auto& d = fft_base::dfft_dense;
    const int ns = eb::nspin;
    rhog.allocate(std::max(gvect::ngm, 1), ns);
    for (int s = 1; s <= ns; ++s)
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        const double g2 = cell_base::tpiba2 * gvect::gg(ig);
        double ph = 0.0;
        for (int k = 1; k <= 3; ++k) ph += cell_base::tpiba * gvect::g(k, ig) * (1.3 + k + s);
        rhog(ig, s) = (gvect::gg(ig) < 1e-12 ? 0.02 * cell_base::omega : 0.0) / cell_base::omega +
                      (1.5 + 0.5 * s) / cell_base::omega * std::exp(-g2 / 2.4) *
                          cplx(std::cos(ph), -std::sin(ph));
      }
    rho.allocate(std::max(d.nnr, 1), ns);
    std::vector<cplx> psi(std::size_t(std::max(d.nnr, 1)));
    for (int s = 1; s <= ns; ++s) {
      std::fill(psi.begin(), psi.end(), cplx{});
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        psi[std::size_t(gvect::nlm(ig) - 1)] = std::conj(rhog(ig, s));
        psi[std::size_t(gvect::nl(ig) - 1)] = rhog(ig, s);
      }
      invfft_x("Dense", psi, d);
      for (int r = 1; r <= d.nnr; ++r) rho(r, s) = psi[std::size_t(r - 1)].real();
    }
    grad.allocate(std::max(d.nnr, 1), 3, ns);
    fillgrad_x(ns, rhog.view(), grad.view());
  }
  // The energy; kedtaur keeps the tau potential afterwards.
  double operator()(farray<cplx, 2>& c) {
    const auto& d = fft_base::dfft_dense;
    metagga::kedtauofr_meta(c.view(), false);
    farray<double, 2> r = rho;
    farray<double, 3> g = grad;
    double e = 0.0;
    metagga::tpssmeta(d.nnr, eb::nspin, g.view(), r.view(), mv::kedtaur.view(), e);
    // Only the points proper: tpssmeta sums every point of the array, padding included.
    MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
    return e * cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  }
};

TEST_P(MetaGga, BandForceAgainstDifferencesOfTheEnergy) {
  const auto [nup, ndw] = GetParam();
  meta_run m(nup, ndw);
  tpss_energy energy;
  const double e0 = energy(m.c);
  EXPECT_LT(e0, -1.0);
  farray<double, 2> dxc(3, 3);
  metagga::vofrho_meta(false, dxc.view());
  // The forces of every pair with the weights dforce_x gives them.
  const int ngw = gvecw::ngw, n = eb::nbsp;
  farray<cplx, 2> df(std::max(ngw, 1), eb::nbspx);
  for (int i = 1; i <= n; i += 2) {
    const int j = i + 1;
    std::vector<cplx> a(std::size_t(std::max(ngw, 1))), b(a.size());
    metagga::dforce_meta(std::span<const cplx>(&m.c(1, i), std::size_t(ngw)),
                         std::span<const cplx>(&m.c(1, j), std::size_t(ngw)), a, b, eb::ispin(i),
                         j <= n ? eb::ispin(j) : eb::ispin(i), -0.5 * eb::f(i),
                         j <= n ? -0.5 * eb::f(j) : 0.0);
    for (int g = 1; g <= ngw; ++g) {
      df(g, i) = a[std::size_t(g - 1)];
      if (j <= n) df(g, j) = b[std::size_t(g - 1)];
    }
  }
  farray<cplx, 2> dir(m.c.extent(1), m.c.extent(2));
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= ngw; ++g)
      dir(g, j) = 0.2 * coefficient(j + 11, gvect::mill(3, g), gvect::mill(1, g), gvect::mill(2, g),
                                    gvect::gg(g));
  double want = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= ngw; ++g)
      want += -2.0 * (g < gvect::first_nonzero_g ? 1.0 : 2.0) *
              (std::conj(df(g, j)) * dir(g, j)).real();
  MPI_Allreduce(MPI_IN_PLACE, &want, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  const farray<cplx, 2> c0 = m.c;
  const double eps = 1e-4;
  for (long q = 0; q < long(m.c.size()); ++q) m.c.data()[q] = c0.data()[q] + eps * dir.data()[q];
  const double ep = energy(m.c);
  for (long q = 0; q < long(m.c.size()); ++q) m.c.data()[q] = c0.data()[q] - eps * dir.data()[q];
  const double em = energy(m.c);
  const double got = (ep - em) / (2 * eps);
  EXPECT_GT(std::abs(want), 1e-5);
  EXPECT_NEAR(got, want, 1e-5 * std::abs(want) + 1e-11) << "energy " << e0;
}

INSTANTIATE_TEST_SUITE_P(Spins, MetaGga,
                         testing::Values(spin_case{4, -1}, spin_case{5, -1}, spin_case{3, 2},
                                         spin_case{2, 1}),
                         [](const testing::TestParamInfo<spin_case>& i) {
                           return std::to_string(i.param.nup) + "_" +
                                  (i.param.ndw < 0 ? std::string("one_spin")
                                                   : std::to_string(i.param.ndw));
                         });

// The cell derivative of vofrho_meta: with a fixed tau potential k on the grid points, dxc(i, j)
// gains (omega / N) sum_r 2 k(r) d tau(r) / d h(i, j) at fixed coefficients; against central
// differences of (omega / N) sum_r 2 k(r) tau(r) under h -> h +- eps E_ij (omega of the
// unstrained cell), on a cubic and a triclinic cell.
TEST_P(MetaGga, CellDerivativeAgainstDifferencesUnderStrain) {
  const auto [nup, ndw] = GetParam();
  meta_run m(nup, ndw);
  for (const bool triclinic : {false, true}) {
    auto h0 = mdtab::cubic();
    if (triclinic) {
      h0[0][1] = 0.4;
      h0[1][2] = -0.3;
      h0[2][0] = 0.25;
      h0[1][1] *= 1.02;
    }
    auto cell = [&](int i, int j, double e) {
      auto h = h0;
      if (i > 0) h[std::size_t(i - 1)][std::size_t(j - 1)] += e;
      mdtab::set_cell(h);
      mdtab::move_vectors(false);
    };
    cell(0, 0, 0.0);
    const auto& ds = fft_base::dffts;
    const int nnrs = ds.nnr, ns = eb::nspin;
    farray<double, 2> k(std::max(nnrs, 1), ns);
    const int me = ds.my_rank + 1, off = ds.plane_offset(me);
    for (int s = 1; s <= ns; ++s)
      for (int z = 1; z <= ds.my_npp; ++z)
        for (int y = 1; y <= ds.nr2; ++y)
          for (int x = 1; x <= ds.nr1; ++x)
            k(x + (y - 1) * ds.nr1x + (z - 1) * ds.nr1x * ds.nr2x, s) =
                0.3 + 0.1 * s +
                0.2 * std::cos(2 * mdtab::pi * (double(x - 1) / ds.nr1 + s * 0.1)) *
                    std::sin(2 * mdtab::pi * double(off + z - 1) / ds.nr3);
    const double w0 = cell_base::omega / (double(ds.nr1) * ds.nr2 * ds.nr3);
    auto f = [&]() {
      metagga::kedtauofr_meta(m.c.view(), false);
      double t = 0.0;
      for (int s = 1; s <= ns; ++s) {
        farray<double, 1> prod(std::max(nnrs, 1));
        for (int r = 1; r <= nnrs; ++r) prod(r) = 2.0 * k(r, s) * mv::kedtaus(r, s);
        t += integral(ds, prod.data()) / cell_base::omega;
      }
      return t * w0 * double(ds.nr1) * ds.nr2 * ds.nr3;
    };
    // dxc from the derivative of tau and the potential k.
    metagga::kedtauofr_meta(m.c.view(), true);
    for (int s = 1; s <= ns; ++s)
      for (int r = 1; r <= nnrs; ++r) mv::kedtaus(r, s) = k(r, s);
    // vofrho_meta takes the potential from kedtaur: k on the dense grid (the same grid here).
    for (int s = 1; s <= ns; ++s)
      for (int r = 1; r <= fft_base::dfft_dense.nnr; ++r) mv::kedtaur(r, s) = k(r, s);
    farray<double, 2> dxc(3, 3);
    metagga::vofrho_meta(true, dxc.view());
    const double eps = 1e-4;
    double worst = 0.0, big = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        cell(i, j, eps);
        const double fp = f();
        cell(i, j, -eps);
        const double fm = f();
        cell(0, 0, 0.0);
        const double fd = (fp - fm) / (2 * eps);
        worst = std::max(worst, std::abs(fd - dxc(i, j)));
        big = std::max(big, std::abs(fd));
      }
    EXPECT_GT(big, 1e-3);
    EXPECT_LT(worst, 1e-6 * std::max(1.0, big)) << (triclinic ? "triclinic" : "cubic");
  }
  mdtab::set_cell(mdtab::cubic());
  mdtab::move_vectors(false);
}

TEST(MetaGgaPoints, TauPotentialAgainstDifferencesAndThresholds) {
  functional("TPSS");
  // One spin, three points: a regular one, one below the density threshold, one negative.
  farray<double, 3> g(3, 3, 1);
  farray<double, 2> rho(3, 1), tau(3, 1);
  const double r0[3] = {0.3, 5e-7, -0.2}, t0[3] = {0.4, 0.3, 0.5}, gr[3] = {0.1, 0.2, 0.05};
  auto eval = [&](double dt, int at) {
    for (int k = 1; k <= 3; ++k) {
      rho(k, 1) = r0[k - 1];
      tau(k, 1) = t0[k - 1] + (k == at ? dt : 0.0);
      for (int p = 1; p <= 3; ++p) g(k, p, 1) = gr[k - 1] * p;
    }
    double e = 0.0;
    metagga::tpssmeta(3, 1, g.view(), rho.view(), tau.view(), e);
    return e;
  };
  const double e0 = eval(0.0, 0);
  const double v1 = tau(1, 1), v2 = tau(2, 1);
  EXPECT_EQ(v2, 0.0);
  EXPECT_EQ(rho(2, 1), 0.0);
  EXPECT_EQ(g(2, 1, 1), 0.0);
  const double h = 1e-6;
  EXPECT_NEAR((eval(h, 1) - eval(-h, 1)) / (2 * h), 2.0 * v1, 1e-6);
  // The negative density counts with its sign.
  farray<double, 3> g1(1, 3, 1);
  farray<double, 2> r1(1, 1), t1(1, 1);
  for (int p = 1; p <= 3; ++p) g1(1, p, 1) = gr[2] * p;
  r1(1, 1) = 0.2;
  t1(1, 1) = 0.5;
  double e_pos = 0.0;
  metagga::tpssmeta(1, 1, g1.view(), r1.view(), t1.view(), e_pos);
  double e_one = 0.0;
  for (int p = 1; p <= 3; ++p) g1(1, p, 1) = gr[0] * p;
  r1(1, 1) = 0.3;
  t1(1, 1) = 0.4;
  metagga::tpssmeta(1, 1, g1.view(), r1.view(), t1.view(), e_one);
  EXPECT_NEAR(e0, e_one - e_pos, 1e-14);
  functional("");
}

}  // namespace
