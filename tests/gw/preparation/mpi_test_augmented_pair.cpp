// The ultrasoft augmentation of a pair density, on the Gamma model of tests/support (species 2
// ultrasoft, on atoms 1 and 3; smooth polynomial augmentation tables; real projections, as those
// of real states at Gamma): the charge added to rho in real space, transformed back, is at every
// local G vector
//   sum over the ultrasoft atoms a and pairs (i, j) of Q_ij(G) exp(-i G.tau_a) conj(b_i) b_j
// with the phases taken here from the positions (1e-12), G = 0 included; without ultrasoft
// species nothing is added.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <span>

#include "fft/fft_entry.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/qvan2.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

void build(bool ultrasoft) {
  hamtest::model_options o;
  o.comm = world;
  o.gamma = true;
  o.ultrasoft = ultrasoft;
  hamtest::single_band_group(world);
  hamtest::build_model(o);
  namespace it = interpolation_tables;
  uspp_param::lmaxq = 2 * uspp_param::l_max_beta + 1;
  uspp::aainit(uspp_param::l_max_beta + 1);
  it::nqxq = 900;
  it::qrad = farray<double, 4>(it::nqxq, 3, uspp_param::lmaxq, 2);
  for (int nt = 1; nt <= 2; ++nt)
    for (int L = 1; L <= uspp_param::lmaxq; ++L)
      for (int ijv = 1; ijv <= 3; ++ijv)
        for (int iq = 1; iq <= it::nqxq; ++iq) {
          const double q = (iq - 1) * it::dq;
          it::qrad(iq, ijv, L, nt) =
              (0.3 + 0.1 * ijv - 0.04 * L) * std::pow(q, L - 1) * std::exp(-0.2 * q * q);
        }
}

void release() {
  interpolation_tables::qrad.deallocate();
  hamtest::release();
}

}  // namespace

TEST(AugmentedPair, FourierComponentsOfTheAddedCharge) {
  build(true);
  const int ngm = gvect::ngm, nkb = uspp::nkb;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<cplx, 1> bi(nkb), bj(nkb);
  for (int k = 1; k <= nkb; ++k) {
    // Real, as the projections of real states at Gamma are.
    bi(k) = u(gen);
    bj(k) = u(gen);
  }
  const auto& dense = fft_base::dfft_dense;
  farray<cplx, 1> rho(dense.nnr);
  rho.fill(cplx(0.0));
  wannier_gw::addus_charge(rho.view(), bi.view(), bj.view());
  fwfft_x("Dense", std::span<cplx>(rho.data(), rho.size()), dense);

  // The components by the test: qvan2 for Q_ij(G), the phases from the atomic positions.
  const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;
  farray<double, 2> ylm(ngm, lmaxq2);
  farray<double, 1> qmod(ngm);
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));
  ylmr2(lmaxq2, ngm, gvect::g.view(), gvect::gg.view(), ylm.view());
  farray<cplx, 1> want(ngm), qg(ngm);
  want.fill(cplx(0.0));
  cplx g0_sum = 0.0;
  const int nt = 2;
  const int nh = uspp_param::nh(nt);
  for (int ih = 1; ih <= nh; ++ih)
    for (int jh = 1; jh <= nh; ++jh) {
      qvan2(ngm, ih, jh, nt, qmod.view(), qg.view(), ylm.view());
      for (int na = 1; na <= ions_base::nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        const cplx b = std::conj(bi(uspp::indv_ijkb0(na) + ih)) * bj(uspp::indv_ijkb0(na) + jh);
        for (int ig = 1; ig <= ngm; ++ig) {
          double gt = 0.0;
          for (int c = 1; c <= 3; ++c) gt += gvect::g(c, ig) * ions_base::tau(c, na);
          want(ig) += qg(ig) * std::polar(1.0, -2.0 * std::numbers::pi * gt) * b;
        }
        if (gvect::first_nonzero_g == 2) g0_sum += qg(1) * b;
      }
    }
  double worst = 0.0, scale = 0.0;
  for (int ig = 1; ig <= ngm; ++ig) {
    worst = std::max(worst, std::abs(rho(gvect::nl(ig)) - want(ig)));
    scale = std::max(scale, std::abs(want(ig)));
  }
  EXPECT_GT(scale, 1e-3);
  EXPECT_LT(worst, 1e-12 * scale);
  if (gvect::first_nonzero_g == 2) {
    // qvan2 carries 4 pi/omega, so omega Q_ij(0) is the augmentation integral.
    EXPECT_NEAR(std::abs(rho(gvect::nl(1)) - g0_sum), 0.0, 1e-12 * scale);
  }
  release();
}

TEST(AugmentedPair, NothingWithoutUltrasoftSpecies) {
  build(false);
  const int nkb = std::max(uspp::nkb, 1);
  farray<cplx, 1> bi(nkb), bj(nkb);
  bi.fill(cplx(1.0, 0.5));
  bj.fill(cplx(-0.3, 2.0));
  farray<cplx, 1> rho(fft_base::dfft_dense.nnr);
  rho.fill(cplx(0.25, 0.0));
  wannier_gw::addus_charge(rho.view(), bi.view(), bj.view());
  for (long r = 1; r <= static_cast<long>(rho.size()); ++r) ASSERT_EQ(rho(r), cplx(0.25, 0.0));
  release();
}
