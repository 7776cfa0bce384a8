// The screened Coulomb kernel of an isolated system and the Hartree and local potentials of the
// electrostatics module, over 1 to 3 processes. Gaussian charges confined to the middle of a
// large cubic cell: with the kernel the Hartree energies are those of the isolated charges, the
// closed forms Z^2 / (sqrt(2 pi) w) of one Gaussian exp(-r^2 / w^2) and Z1 Z2 erf(d / sqrt(w1^2 +
// w2^2)) / d between two, wherever the pair sits in the cell; without it they are not. The local
// pseudopotential energy against the full-sphere sum, the potentials against the kernel, the
// module report.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "md/energy/potentials.hpp"
#include "numeric/gvect.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double alat = 14.0, ecutrho = 110.0;  // bohr, Ry

struct cube_run {
  basistest::lattice l;
  std::unique_ptr<basistest::basis> b;
  farray<double, 2> h{3, 3};
  cube_run() {
    l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});
    cell_base::alat = alat;
    for (int v = 1; v <= 3; ++v)
      for (int i = 1; i <= 3; ++i) {
        cell_base::at(i, v) = l.at(i, v);
        cell_base::bg(i, v) = l.bg(i, v);
        h(i, v) = cell_base::h(i, v) = alat * l.at(i, v);
      }
    cell_base::omega = alat * alat * alat;
    cell_base::tpiba = 2 * pi / alat;
    cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
    int size = 1, rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    mp_bands::nproc_bgrp = size;
    mp_bands::bgrp_rank = rank;
    const double gcutm = ecutrho / cell_base::tpiba2;
    b = std::make_unique<basistest::basis>(l, gcutm, gcutm, true, MPI_COMM_WORLD);
    control_flags::gamma_only = true;
  }
};

// exp(-r^2 / w^2) normalised to charge z, centred at tau (bohr), at local G vector ig, per
// unit volume.
cplx gaussian(double z, double w, const std::array<double, 3>& tau, int ig) {
  const double g2 = cell_base::tpiba2 * gvect::gg(ig);
  double ph = 0.0;
  for (int c = 0; c < 3; ++c) ph += cell_base::tpiba * gvect::g(c + 1, ig) * tau[c];
  return z / cell_base::omega * std::exp(-g2 * w * w / 4) * cplx(std::cos(ph), -std::sin(ph));
}

class ScreenedHartree : public testing::Test {
 protected:
  static void SetUpTestSuite() { run = std::make_unique<cube_run>(); }
  static void TearDownTestSuite() {
    run.reset();
    ions_base::nsp = ions_base::nat = 0;
  }
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  static std::unique_ptr<cube_run> run;
};
std::unique_ptr<cube_run> ScreenedHartree::run;

// One species of one atom: its Gaussian charge as rhops with sfac = the phase.
struct one_ion {
  farray<double, 2> rhops;
  farray<cplx, 2> sfac;
  one_ion(double z, double w, const std::array<double, 3>& tau) {
    const int ng = std::max(gvecs::ngms, 1);
    rhops.allocate(ng, 1);
    sfac.allocate(ng, 1);
    for (int ig = 1; ig <= gvecs::ngms; ++ig) {
      const cplx gs = gaussian(z, w, tau, ig);
      rhops(ig, 1) = std::abs(gs);
      sfac(ig, 1) = gs / std::abs(gs);
    }
    ions_base::nsp = 1;
    ions_base::na[0] = 1;
    ions_base::nat = 1;
  }
};

TEST_F(ScreenedHartree, IsolatedGaussianEnergies) {
  const int ngm = gvect::ngm;
  farray<cplx, 1> kernel(std::max(ngm, 1)), vloc(std::max(ngm, 1)), none(1);
  potentials::cluster_bc(kernel.view(), gvect::gg.view(), cell_base::omega, run->h.view());
  const double z1 = 1.7, w1 = 1.1, z2 = -0.9, w2 = 0.8;
  struct placement {
    std::array<double, 3> centre;  // crystal
    std::array<double, 3> offset;  // bohr, from the first to the second charge
  };
  const std::vector<placement> places = {{{0.0, 0.0, 0.0}, {1.2, -0.7, 2.1}},
                                         {{0.5, 0.5, 0.5}, {-2.0, 0.9, 0.4}},
                                         {{0.31, 0.77, 0.12}, {0.6, 1.5, -1.8}}};
  for (const auto& p : places) {
    std::array<double, 3> t1{}, t2{};
    for (int c = 0; c < 3; ++c) {
      t1[c] = alat * p.centre[c];
      t2[c] = t1[c] + p.offset[c];
    }
    const double d = std::sqrt(p.offset[0] * p.offset[0] + p.offset[1] * p.offset[1] +
                               p.offset[2] * p.offset[2]);
    const double e1 = z1 * z1 / (std::sqrt(2 * pi) * w1), e2 = z2 * z2 / (std::sqrt(2 * pi) * w2);
    const double e12 = z1 * z2 * std::erf(d / std::sqrt(w1 * w1 + w2 * w2)) / d;
    one_ion ion(z2, w2, t2);
    farray<cplx, 1> rhoe(std::max(ngm, 1));
    for (int ig = 1; ig <= ngm; ++ig) rhoe(ig) = gaussian(z1, w1, t1, ig);
    for (bool screen : {true, false}) {
      SCOPED_TRACE(screen ? "screened" : "periodic");
      double ehte = 0, ehti = 0, eh = 0;
      for (int ig = 1; ig <= ngm; ++ig) vloc(ig) = cplx(0.25, 0.0);
      potentials::vofloc_x(screen, ehte, ehti, eh, vloc.view(), rhoe.view(), ion.rhops.view(),
                           ion.sfac.view(), cell_base::omega, screen ? kernel.view() : none.view());
      if (screen) {
        EXPECT_NEAR(ehte, e1, 1e-6 * e1);
        EXPECT_NEAR(ehti, e2, 1e-6 * e2);
        EXPECT_NEAR(eh, e1 + e2 + e12, 1e-6 * e1);
      } else {
        // The periodic images and the neutralising background change all three.
        EXPECT_GT(std::abs(ehte - e1), 1e-3);
        EXPECT_GT(std::abs(eh - (e1 + e2 + e12)), 1e-3);
      }
      // The potential added is f (rho_e + rho_I).
      for (int ig = 1; ig <= ngm; ++ig) {
        double f = gvect::gg(ig) > 1e-12 ? 4 * pi / (cell_base::tpiba2 * gvect::gg(ig)) : 0.0;
        if (screen) f += kernel(ig).real();
        const cplx rho = rhoe(ig) + (ig <= gvecs::ngms ? ion.sfac(ig, 1) * ion.rhops(ig, 1) : 0.0);
        ASSERT_NEAR(std::abs(vloc(ig) - 0.25 - f * rho), 0.0, 1e-12 * (1 + std::abs(f * rho)));
      }
    }
    // The magnetisation Hartree term of the first charge, screened.
    farray<cplx, 2> rhog(std::max(ngm, 1), 2);
    for (int ig = 1; ig <= ngm; ++ig) rhog(ig, 1) = rhoe(ig);
    farray<cplx, 1> vs(std::max(ngm, 1));
    double esh = 0.0;
    potentials::self_vofhar_x(true, esh, vs.view(), rhog.view(), cell_base::omega, run->h.view(),
                              0.5);
    EXPECT_NEAR(esh, 0.5 * e1, 1e-6 * e1);
  }
}

// The kernel of a cell symmetric about the origin is real; at G = 0 it is the Coulomb integral
// of the cell.
TEST_F(ScreenedHartree, KernelIsRealWithTheCellIntegralAtZero) {
  const int ngm = gvect::ngm;
  farray<cplx, 1> kernel(std::max(ngm, 1));
  potentials::cluster_bc(kernel.view(), gvect::gg.view(), cell_base::omega, run->h.view());
  double worst_imag = 0.0;
  for (int ig = 1; ig <= ngm; ++ig) {
    worst_imag = std::max(worst_imag, std::abs(kernel(ig).imag()));
  }
  EXPECT_LT(worst_imag, 1e-10);
  if (gvect::first_nonzero_g == 2) {
    // At G = 0: the integral of erf(kappa r)/r over the cell plus pi/kappa^2, close to the
    // integral of 1/r over the cube, 2.38008 L^2 (the Coulomb integral of a unit cube about its
    // centre).
    EXPECT_NEAR(kernel(1).real(), 2.380077 * alat * alat, 1e-3 * alat * alat);
  }
}

TEST_F(ScreenedHartree, LocalPseudopotentialEnergy) {
  const int ngms = gvecs::ngms;
  ions_base::nsp = 2;
  ions_base::na[0] = ions_base::na[1] = 1;
  ions_base::nat = 2;
  farray<double, 2> vps(std::max(ngms, 1), 2);
  farray<cplx, 2> sfac(std::max(ngms, 1), 2);
  farray<cplx, 1> rho(std::max(ngms, 1)), vloc(std::max(ngms, 1));
  const std::array<double, 3> ta = {1.0, 2.0, 3.0}, tb = {6.0, 5.5, 9.0};
  double full = 0.0;  // sum over the whole sphere: G and -G of each stored vector
  for (int ig = 1; ig <= ngms; ++ig) {
    const double g2 = cell_base::tpiba2 * gvect::gg(ig);
    vps(ig, 1) = -1.3 * std::exp(-0.3 * g2);
    vps(ig, 2) = 0.4 * std::exp(-0.5 * g2);
    sfac(ig, 1) = gaussian(cell_base::omega, 0.0, ta, ig);
    sfac(ig, 2) = gaussian(cell_base::omega, 0.0, tb, ig);
    rho(ig) = gaussian(4.0, 1.3, {3.0, 3.0, 3.0}, ig);
    const cplx v = vps(ig, 1) * sfac(ig, 1) + vps(ig, 2) * sfac(ig, 2);
    const double w = gvect::gg(ig) < 1e-12 ? 1.0 : 2.0;
    full += w * (v * std::conj(rho(ig))).real();
  }
  MPI_Allreduce(MPI_IN_PLACE, &full, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  cplx eps{};
  potentials::vofps_x(eps, vloc.view(), rho.view(), vps.view(), sfac.view(), cell_base::omega);
  EXPECT_NEAR(eps.real(), cell_base::omega * full, 1e-12 * std::abs(cell_base::omega * full));
  EXPECT_GT(std::abs(eps.real()), 1e-2);
  for (int ig = 1; ig <= ngms; ++ig)
    ASSERT_EQ(vloc(ig), vps(ig, 1) * sfac(ig, 1) + vps(ig, 2) * sfac(ig, 2));
  farray<double, 2> short_vps(1, 2);
  if (ngms > 1) {
    EXPECT_THROW(potentials::vofps_x(eps, vloc.view(), rho.view(), short_vps.view(), sfac.view(),
                                     cell_base::omega),
                 fatal_stop_error);
  }
}

TEST_F(ScreenedHartree, ReportOfTheEwaldCells) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) return;
  for (const auto& [iesr, line] :
       std::vector<std::pair<int, std::string>>{{1, "   Ewald sum over 3*3*3 cells\n"},
                                                {4, "   Ewald sum over 9*9*9 cells\n"},
                                                {5, "   Ewald sum over ***** cells\n"}}) {
    control_flags::iesr = iesr;
    std::string text;
    {
      capture_unit6 out;
      potentials::potential_print_info(6);
      text = out.text();
    }
    EXPECT_EQ(text, "\n\n   Potentials Parameters\n   ---------------------\n" + line);
  }
  control_flags::iesr = 1;
}

}  // namespace
