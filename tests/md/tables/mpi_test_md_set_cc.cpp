// The core charge of the atoms on the dense grid over the processes: its integral (the printed
// "Core Charge") against na 4 pi int r^2 rho_c dr, the same on every process; its values near
// the atoms against the Gaussian; add_cc with one and two spins; force_cc against a central
// difference of the core energy in a fixed potential.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "md/geometry/phase_factors.hpp"
#include "structure/electrons_base.hpp"
#include "tests/md/md_tables_setup.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace mdtab;

namespace {

// Si8 with the core-corrected carbon on two of the sites and silicon on six.
struct cc_run {
  run r{{{"C_gth_nlcc_tab.upf", "Si_gth_tab.upf"}, {2, 6}}};
  farray<double, 2> tau0{3, 8}, taub{3, 8};
  farray<int, 2> irb{3, 8};
  farray<cplx, 2> eigrb;
  cc_run() {
    place(0.0);
    nlinit();
  }
  // Atom 1 moved by dx along direction 1 (bohr).
  void place(double dx) {
    for (int ia = 1; ia <= 8; ++ia)
      for (int c = 1; c <= 3; ++c) tau0(c, ia) = alat * si8[ia - 1][c - 1] + 0.37 * c / 3.0;
    tau0(1, 1) += dx;
    initbox(tau0.view(), alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.deallocate();
    eigrb.allocate(smallbox_gvec::ngb, 8);
    phbox(taub.view(), 0, eigrb.view());
  }
};

double closed_charge() {
  const auto e = md_test_pseudos::find("C_gth_nlcc_tab.upf");
  return e.o.core_amp * std::pow(pi * e.o.core_d, 1.5);
}

}  // namespace

TEST(MdSetCc, CoreChargeIntegralAndValues) {
  cc_run s;
  set_cc(s.irb.view(), s.eigrb.view(), core::rhoc.view());
  const double total = core_charge_total(core::rhoc.view());
  EXPECT_NEAR(total, 2.0 * closed_charge(), 1e-4);
  double lo = total, hi = total;
  MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(lo, hi);
  // Grid points near the two carbon atoms: the Gaussian of the nearest one.
  const auto e = md_test_pseudos::find("C_gth_nlcc_tab.upf");
  const auto& d = fft_base::dfft_dense;
  const int offset = d.plane_offset(d.my_rank + 1);
  double worst = 0.0;
  int seen = 0;
  for (int k = 1; k <= d.my_npp; ++k)
    for (int jy = 1; jy <= d.nr2; ++jy)
      for (int ix = 1; ix <= d.nr1; ++ix) {
        const double x[3] = {alat * (ix - 1.0) / d.nr1, alat * (jy - 1.0) / d.nr2,
                             alat * (k + offset - 1.0) / d.nr3};
        for (int ia = 1; ia <= 2; ++ia) {
          double r2 = 0.0;
          for (int c = 0; c < 3; ++c) {
            double dx = x[c] - s.tau0(c + 1, ia);
            dx -= alat * std::round(dx / alat);
            r2 += dx * dx;
          }
          if (r2 > 1.5 * 1.5) continue;
          const double v = core::rhoc(ix + (jy - 1) * d.nr1x + (k - 1) * d.nr1x * d.nr2x);
          worst = std::max(worst, std::abs(v - e.o.core_amp * std::exp(-r2 / e.o.core_d)));
          ++seen;
        }
      }
  MPI_Allreduce(MPI_IN_PLACE, &seen, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(seen, 100);
  EXPECT_LT(world_max(worst), 1e-4);
}

// add_cc prints the total at iverbosity 2; one spin takes all of it, two spins half each, in
// real and in reciprocal space.
TEST(MdSetCc, AddCcWithOneAndTwoSpins) {
  cc_run s;
  set_cc(s.irb.view(), s.eigrb.view(), core::rhoc.view());
  const int nnr = fft_base::dfft_dense.nnr, ngm = gvect::ngm;
  const double total = core_charge_total(core::rhoc.view());
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    electrons_base::nspin = nspin;
    farray<double, 2> rhor(nnr, nspin);
    farray<cplx, 2> rhog(ngm, nspin);
    rhor.fill(0.25);
    rhog.fill(cplx(0.0, 0.0));
    control_flags::iverbosity = 2;
    std::string text;
    {
      capture_unit6 cap("addcc_" + std::to_string(rank()) + ".txt");
      add_cc(core::rhoc.view(), rhog.view(), rhor.view());
      text = cap.text();
    }
    control_flags::iverbosity = 0;
    if (rank() == 0) {
      const auto at = text.find("   Core Charge = ");
      ASSERT_NE(at, std::string::npos) << text;
      std::string num = text.substr(at + 17, 14);
      for (char& c : num)
        if (c == 'D') c = 'E';
      EXPECT_NEAR(std::stod(num), total, 1e-6 * total);
      EXPECT_NEAR(std::stod(num), 2.0 * closed_charge(), 1e-4);
    }
    const double w = nspin == 1 ? 1.0 : 0.5;
    double er = 0.0;
    for (int sp = 1; sp <= nspin; ++sp)
      for (int ir = 1; ir <= nnr; ++ir)
        er = std::max(er, std::abs(rhor(ir, sp) - 0.25 - w * core::rhoc(ir)));
    EXPECT_LT(world_max(er), 1e-15);
    // G = 0 of each channel: its share of the charge per cell volume; the channels are equal.
    if (gvect::first_nonzero_g == 2) {
      for (int sp = 1; sp <= nspin; ++sp)
        EXPECT_NEAR(rhog(1, sp).real(), w * total / cell_base::omega, 1e-12);
    }
    if (nspin == 2) {
      for (int ig = 1; ig <= ngm; ++ig) EXPECT_EQ(rhog(ig, 1), rhog(ig, 2));
    }
    // Each coefficient is the transform of w rhoc: compare with the box transform of the atoms,
    // w sum_atoms rhocg(G) exp(-i G tau).
    core_charge_ftr(true);
    double eg = 0.0;
    for (int ig = 1; ig <= ngm; ++ig) {
      cplx want = 0.0;
      for (int ia = 1; ia <= 2; ++ia) {
        double phase = 0.0;
        for (int c = 1; c <= 3; ++c) phase += cell_base::tpiba * gvect::g(c, ig) * s.tau0(c, ia);
        want += core::rhocg(ig, 1) * std::exp(cplx(0.0, -phase));
      }
      eg = std::max(eg, std::abs(rhog(ig, 1) - w * want));
    }
    EXPECT_LT(world_max(eg), 1e-7);
  }
  electrons_base::nspin = 1;
}

// force_cc is minus the derivative of E = (omega / N) sum_r vxc(r) rhoc(r) / nspin with respect
// to the position of atom 1, for a fixed smooth vxc.
TEST(MdSetCc, ForceIsTheDerivativeOfTheCoreEnergy) {
  cc_run s;
  electrons_base::nspin = 1;
  const auto& d = fft_base::dfft_dense;
  const int nnr = d.nnr, offset = d.plane_offset(d.my_rank + 1);
  farray<double, 2> vxc(nnr, 1);
  vxc.fill(0.0);
  for (int k = 1; k <= d.my_npp; ++k)
    for (int jy = 1; jy <= d.nr2; ++jy)
      for (int ix = 1; ix <= d.nr1; ++ix) {
        const double x = 2 * pi * (ix - 1.0) / d.nr1, z = 2 * pi * (k + offset - 1.0) / d.nr3;
        vxc(ix + (jy - 1) * d.nr1x + (k - 1) * d.nr1x * d.nr2x, 1) =
            0.3 * std::sin(x + 0.4) + 0.2 * std::cos(2 * x - z);
      }
  const auto energy = [&](double dx) {
    s.place(dx);
    set_cc(s.irb.view(), s.eigrb.view(), core::rhoc.view());
    double e = 0.0;
    for (int ir = 1; ir <= nnr; ++ir) e += vxc(ir, 1) * core::rhoc(ir);
    e *= cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
    MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return e;
  };
  const double h = 1e-4;
  const double fd = -(energy(h) - energy(-h)) / (2 * h);
  s.place(0.0);
  farray<double, 2> f(3, 8);
  f.fill(0.0);
  force_cc(s.irb.view(), s.eigrb.view(), vxc.view(), f.view());
  MPI_Allreduce(MPI_IN_PLACE, f.data(), 24, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(f(1, 1), fd, 1e-6);
  EXPECT_GT(std::abs(fd), 1e-3);
  for (int ia = 3; ia <= 8; ++ia) EXPECT_EQ(f(1, ia), 0.0);
}
