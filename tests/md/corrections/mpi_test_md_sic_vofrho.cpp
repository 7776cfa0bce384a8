// The self-interaction correction in the energy evaluation vofrho_x, over 1 to 3 processes, on
// Si8 with two unequal spin densities: with mode 2 ("sic_mac") the two returned potential
// channels in G space differ from those without the correction by twice the Hartree potential
// of the magnetisation, sic_epsilon 4 pi (rho_1 - rho_2)(G) / G^2, taken from the first channel
// and given to the second; eht is lowered by sic_ehte, which is sic_epsilon times the Hartree
// energy of the magnetisation summed here over the half sphere; with sic_alpha the total energy
// loses sic_ehte + sic_exc as well. Mode 0 gives back the uncorrected evaluation. The eigenvalues
// of the multipliers with the correction (the paired states of spin 1, halved, against LAPACK; the
// unpaired one its diagonal multiplier) and with ensemble DFT (lambdap, undivided). The cluster
// pressure: none gives the plain evaluation, 3 GPa adds P V to etot and v_vol to both potentials.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/cluster_volume.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/energy_evaluation.hpp"
#include "md/geometry/phase_factors.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/electrons_base.hpp"
#include "tests/md/md_tables_setup.hpp"
#include "xc/funct.hpp"

using namespace mdtab;

namespace {

void fresh_functional(const std::string& name) {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
  if (!name.empty()) funct::set_dft_from_name(name);
}

// Valence density of spin s at local G vector ig: a background and two Gaussians, different
// for the two spins.
cplx valence(int s, int ig) {
  const double g2 = cell_base::tpiba2 * gvect::gg(ig);
  const double c[2][3] = {{2.1, 3.4, 5.0}, {7.3, 6.2, 1.9}};
  cplx v = gvect::gg(ig) < 1e-12 ? cplx(0.6 / s) : cplx{};
  for (int k = 0; k < 2; ++k) {
    double ph = 0.0;
    for (int q = 0; q < 3; ++q) ph += cell_base::tpiba * gvect::g(q + 1, ig) * c[k][q];
    v += (3.0 + k - 1.2 * s * k) / cell_base::omega * std::exp(-g2 * (1.8 + 0.3 * k) / 4) *
         cplx(std::cos(ph), -std::sin(ph));
  }
  return v;
}

struct sic_run {
  run r{species_set{{"Si_gth_tab.upf"}, {8}}};
  farray<double, 2> tau0;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb, ei1, ei2, ei3, eigr, sfac;
  sic_run() {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    mp_bands::nproc_bgrp = size;
    mp_bands::bgrp_rank = rank();
    mp_bands::nbgrp = 1;
    electrons_base::nspin = 2;
    control_flags::gamma_only = true;
    fresh_functional("PZ");
    nlinit();
    double eself = 0.0;
    formf(true, eself);
    energies::reset_energies();
    energies::eself = eself;
    const int nat = ions_base::nat;
    tau0.allocate(3, nat);
    irb.allocate(3, nat);
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) tau0(c, a) = alat * si8[a - 1][c - 1];
    const auto& d = fft_base::dfft_dense;
    ei1.allocate(fbounds{-d.nr1, d.nr1}, nat);
    ei2.allocate(fbounds{-d.nr2, d.nr2}, nat);
    ei3.allocate(fbounds{-d.nr3, d.nr3}, nat);
    eigr.allocate(std::max(gvecw::ngw, 1), nat);
    sfac.allocate(std::max(gvecs::ngms, 1), ions_base::nsp);
    eigrb.allocate(1, nat);
    phfac_x(tau0.view(), ei1.view(), ei2.view(), ei3.view(), eigr.view());
    strucf_x(sfac.view(), ei1.view(), ei2.view(), ei3.view(), gvect::mill.view(), gvecs::ngms);
    control_flags::tprnfor = true;
  }
  ~sic_run() {
    control_flags::tprnfor = false;
    mp_bands::nproc_bgrp = 1;
    electrons_base::nspin = 1;
    sic_module::sic_initval(0, "none", 0.0, 0.0);
    fresh_functional("");
  }
  sic_run(const sic_run&) = delete;
  sic_run& operator=(const sic_run&) = delete;

  // The density in rhog and rhor, then vofrho_x: rhog returns the potential in G space.
  double evaluate(farray<cplx, 2>& rhog) {
    const auto& d = fft_base::dfft_dense;
    rhog.deallocate();
    rhog.allocate(std::max(gvect::ngm, 1), 2);
    farray<double, 2> rhor(std::max(d.nnr, 1), 2), rhos(std::max(fft_base::dffts.nnr, 1), 2);
    std::vector<cplx> psi(std::size_t(std::max(d.nnr, 1)));
    for (int s = 1; s <= 2; ++s) {
      std::fill(psi.begin(), psi.end(), cplx{});
      for (int ig = 1; ig <= gvecs::ngms; ++ig) {
        rhog(ig, s) = valence(s, ig);
        psi[gvect::nlm(ig) - 1] = std::conj(rhog(ig, s));
        psi[gvect::nl(ig) - 1] = rhog(ig, s);
      }
      invfft_x("Dense", psi, d);
      for (int p = 1; p <= d.nnr; ++p) rhor(p, s) = psi[p - 1].real();
    }
    farray<double, 1> rhoc(1);
    farray<double, 2> fion(3, ions_base::nat);
    vofrho_x(1, rhor.view(), rhog.view(), rhos.view(), rhoc.view(), true, ei1.view(), ei2.view(),
             ei3.view(), irb.view(), eigrb.view(), sfac.view(), tau0.view(), fion.view());
    return energies::etot;
  }
};

class SicVofrho : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
};

TEST_F(SicVofrho, PotentialChannelsAndHartreeEnergyOfTheMagnetisation) {
  sic_run e;
  const double fpi = 4.0 * std::numbers::pi;
  farray<cplx, 2> v0, v1;
  sic_module::sic_initval(8, "none", 0.0, 0.0);
  const double etot0 = e.evaluate(v0), eht0 = energies::eht, exc0 = energies::exc;
  EXPECT_EQ(energies::sic_exc, 0.0);

  for (double eps : {0.35, 1.0}) {
    sic_module::sic_initval(8, "sic_mac", eps, 0.0);
    ASSERT_EQ(sic_module::sic_mode, 2);
    const double etot1 = e.evaluate(v1);
    // Independent Hartree energy of the magnetisation: each stored G stands for its pair.
    double eh_m = 0.0, worst = 0.0, scale = 0.0;
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      const cplx m = valence(1, ig) - valence(2, ig);
      const cplx vs =
          gvect::gg(ig) > 1e-12 ? eps * fpi / (cell_base::tpiba2 * gvect::gg(ig)) * m : cplx{};
      if (gvect::gg(ig) > 1e-12) eh_m += fpi * std::norm(m) / (cell_base::tpiba2 * gvect::gg(ig));
      // Channel 1 loses vs, channel 2 gains it; the spin-independent part is unchanged.
      worst = std::max(worst, std::abs((v1(ig, 1) - v0(ig, 1)) + vs));
      worst = std::max(worst, std::abs((v1(ig, 2) - v0(ig, 2)) - vs));
      worst =
          std::max(worst, std::abs((v1(ig, 1) - v1(ig, 2)) - (v0(ig, 1) - v0(ig, 2)) + 2.0 * vs));
      scale = std::max(scale, std::abs(vs));
    }
    MPI_Allreduce(MPI_IN_PLACE, &eh_m, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &scale, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    ASSERT_GT(scale, 1e-3);
    EXPECT_LT(worst, 1e-12 * scale) << eps;
    const double sic_ehte = eps * cell_base::omega * eh_m;
    EXPECT_NEAR(energies::sic_ehte, sic_ehte, 1e-10 * sic_ehte) << eps;
    EXPECT_NEAR(energies::eht, eht0 - sic_ehte, 1e-10 * std::abs(eht0));
    // sic_alpha 0: exchange and correlation untouched.
    EXPECT_NEAR(energies::exc, exc0, 1e-12 * std::abs(exc0));
    EXPECT_EQ(energies::sic_exc, 0.0);
    EXPECT_NEAR(etot1, etot0 - sic_ehte, 1e-10 * std::abs(etot0));
  }

  // Both factors: the exchange-correlation term comes off as well.
  sic_module::sic_initval(8, "sic_mac", 0.35, 0.6);
  const double etot2 = e.evaluate(v1);
  EXPECT_GT(std::abs(energies::sic_exc), 1e-6);
  EXPECT_NEAR(energies::exc, exc0 - energies::sic_exc, 1e-10 * std::abs(exc0));
  EXPECT_NEAR(etot2, etot0 - energies::sic_ehte - energies::sic_exc, 1e-10 * std::abs(etot0));

  // "SIC_MAC" is not the correction: the plain evaluation again.
  sic_module::sic_initval(8, "SIC_MAC", 0.35, 0.6);
  EXPECT_EQ(sic_module::sic_mode, 0);
  const double etot3 = e.evaluate(v1);
  EXPECT_NEAR(etot3, etot0, 1e-12 * std::abs(etot0));
  double worst = 0.0;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int s = 1; s <= 2; ++s) worst = std::max(worst, std::abs(v1(ig, s) - v0(ig, s)));
  EXPECT_LT(worst, 1e-13);
}

TEST_F(SicVofrho, ClusterPressureAddsPVAndItsPotential) {
  sic_run e;
  farray<cplx, 2> v0, v;
  const double etot0 = e.evaluate(v0);
  pres_ai_mod::press_ai_input in;
  in.abivol = true;
  in.rho_thr = 1.0;  // about the mean density of this one
  // No pressure: the plain evaluation, the volume still measured.
  pres_ai_mod::pres_ai_init(in);
  EXPECT_NEAR(e.evaluate(v), etot0, 1e-12 * std::abs(etot0));
  EXPECT_GT(pres_ai_mod::cluster_volume, 0.0);
  double worst = 0.0;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int s = 1; s <= 2; ++s) worst = std::max(worst, std::abs(v(ig, s) - v0(ig, s)));
  EXPECT_LT(worst, 1e-13);
  // 3 GPa: etot gains P V, both potentials v_vol.
  in.p_ext = 3.0;
  pres_ai_mod::pres_ai_init(in);
  const double etot = e.evaluate(v);
  const double pv = pres_ai_mod::P_ext * pres_ai_mod::cluster_volume;
  EXPECT_GT(pv, 1e-6);
  EXPECT_NEAR(etot - etot0, pv, 1e-12 * std::abs(etot0));
  std::vector<cplx> w(std::size_t(std::max(fft_base::dfft_dense.nnr, 1)));
  for (int r = 1; r <= fft_base::dfft_dense.nnr; ++r) w[std::size_t(r - 1)] = pres_ai_mod::v_vol(r);
  fwfft_x("Dense", w, fft_base::dfft_dense);
  worst = 0.0;
  double big = 0.0;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int s = 1; s <= 2; ++s) {
      const cplx want = v0(ig, s) + w[std::size_t(gvect::nl(ig) - 1)];
      worst = std::max(worst, std::abs(v(ig, s) - want));
      big = std::max(big, std::abs(w[std::size_t(gvect::nl(ig) - 1)]));
    }
  EXPECT_GT(big, 1e-8);
  EXPECT_LT(worst, 1e-12);
  pres_ai_mod::deallocate_cluster();
  pres_ai_mod::pres_ai_init({});
}

std::vector<double> dsyev_of(std::vector<double> a, int n) {
  std::vector<double> w(n);
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'L', n, a.data(), n, w.data()), 0);
  return w;
}

TEST_F(SicVofrho, EigenvaluesOfThePairedStatesAndOfEnsembleMultipliers) {
  namespace eb = electrons_base;
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  const bool member = rank() == 0;
  const std::array<int, 2> nupdwn = {5, 4};
  std::vector<la_descriptor> d(2);
  for (int s = 0; s < 2; ++s)
    descla_init(d[s], nupdwn[s], 5, {1, 1}, {0, 0}, MPI_COMM_WORLD, -1, member ? 1 : 0);
  // Symmetric multipliers of both spins, the same on every process; occupations 1.
  farray<double, 3> lambda(5, 5, 2), lambdap(5, 5, 2);
  for (int s = 1; s <= 2; ++s)
    for (int j = 1; j <= 5; ++j)
      for (int i = 1; i <= 5; ++i) {
        lambda(i, j, s) = std::cos(0.7 * (i + j) + s) + (i == j ? 2.0 * i + s : 0.0);
        lambdap(i, j, s) = std::sin(0.3 * i * j + s) + (i == j ? -1.5 * i : 0.0);
      }
  farray<double, 1> f(9);
  f.fill(1.0);
  auto full = [&](const farray<double, 3>& a, int s, int n) {
    std::vector<double> m(static_cast<std::size_t>(n) * n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) m[(i - 1) + (j - 1) * n] = a(i, j, s);
    return m;
  };
  const std::span<const int> nud(nupdwn.data(), 2);
  const std::array<int, 2> first = {1, 6};
  farray<double, 2> ei(5, 2);
  sic_module::sic_initval(8, "sic_mac", 0.5, 0.5);
  ei.fill(-99.0);
  eigs0(ei.view(), 5, false, 2, nud, first, true, f.view(), 9, lambda.view(), 5, d);
  const std::vector<double> w = dsyev_of(full(lambda, 1, 4), 4);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NEAR(ei(i, 1), 0.5 * w[i - 1], 1e-12) << i;
    EXPECT_EQ(ei(i, 2), ei(i, 1)) << i;
  }
  EXPECT_EQ(ei(5, 1), lambda(5, 5, 1));
  // Without the correction each spin has its own eigenvalues.
  sic_module::sic_initval(8, "none", 0.0, 0.0);
  eigs0(ei.view(), 5, false, 2, nud, first, true, f.view(), 9, lambda.view(), 5, d);
  for (int s = 1; s <= 2; ++s) {
    const std::vector<double> ws = dsyev_of(full(lambda, s, nupdwn[s - 1]), nupdwn[s - 1]);
    for (int i = 1; i <= nupdwn[s - 1]; ++i) EXPECT_NEAR(ei(i, s), ws[i - 1], 1e-12) << s << i;
  }
  // Ensemble DFT: the eigenvalues of lambdap, not divided by the occupations.
  const int nspin0 = eb::nspin, nudx0 = eb::nudx, nbspx0 = eb::nbspx;
  const std::array<int, 2> nupdwn0 = eb::nupdwn, first0 = eb::first_updwn;
  eb::nspin = 2;
  eb::nudx = 5;
  eb::nbspx = 9;
  eb::nupdwn = nupdwn;
  eb::first_updwn = first;
  eb::f = f;
  for (int k = 1; k <= 9; ++k) eb::f(k) = 0.5;
  ensemble_dft::edft_on = true;
  electrons_module::ei.deallocate();
  electrons_module::ei.allocate(5, 2);
  cp_eigs_x(1, lambdap.view(), lambda.view(), d);
  for (int s = 1; s <= 2; ++s) {
    const std::vector<double> ws = dsyev_of(full(lambdap, s, nupdwn[s - 1]), nupdwn[s - 1]);
    for (int i = 1; i <= nupdwn[s - 1]; ++i)
      EXPECT_NEAR(electrons_module::ei(i, s), ws[i - 1], 1e-12) << s << i;
  }
  // Without it, lambda divided by the occupations.
  ensemble_dft::edft_on = false;
  cp_eigs_x(1, lambdap.view(), lambda.view(), d);
  const std::vector<double> w1 = dsyev_of(full(lambda, 1, 5), 5);
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(electrons_module::ei(i, 1), w1[i - 1] / 0.5, 1e-12);
  electrons_module::ei.deallocate();
  eb::f.deallocate();
  eb::nspin = nspin0;
  eb::nudx = nudx0;
  eb::nbspx = nbspx0;
  eb::nupdwn = nupdwn0;
  eb::first_updwn = first0;
}

}  // namespace
