// The Fock operator and the exchange energy on a model crystal (a simple cubic cell, bands from
// dense LAPACK diagonalization; the model of the orbital-store test), over 1, 2 and 4 processes:
// <psi_a|Vx|psi_b> is Hermitian and equals a direct plane-wave sum of the pair densities (no
// FFT); the weighted diagonal equals exxenergy2 and exxenergy; the Gamma form equals the complex
// form at the Gamma point; pools and band groups give the energy of one process.
#include "tests/groundstate/exx_model_crystal.hpp"

namespace {

// <psi_a | hpsi_b> of the bands of pool k point ik, hpsi = -exx_alpha Vx psi from vexx; with the
// Gamma tricks the half sphere counts twice and G = 0 once. Summed over the band group.
std::vector<cplx> operator_matrix(int ik) {
  auto& evc = wavefunctions_module::evc;
  if (kp::nks > 1)
    buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                        work_buffers::wfc.unit, ik);
  const int npwx = kpoint_basis::npwx, npw = kp::ngk(ik);
  kpoint_basis::current_kpoint = ik;
  kpoint_basis::igk.allocate(npwx);
  for (int i = 1; i <= npw; ++i) kpoint_basis::igk(i) = kp::igk_k(i, ik);
  farray<cplx, 2> hpsi(npwx, nbands);
  hpsi.fill(0.0);
  becmod::bec_type none;
  exx::vexx(npwx, npw, nbands, evc.view(), hpsi.view(), none);
  const bool gamma = control_flags::gamma_only;
  std::vector<cplx> m(nbands * nbands);
  for (int a = 1; a <= nbands; ++a)
    for (int b = 1; b <= nbands; ++b) {
      cplx s = 0;
      for (int i = 1; i <= npw; ++i) s += std::conj(evc(i, a)) * hpsi(i, b);
      // Real orbitals: the full sum is twice the real part of the half-sphere sum, G = 0 once.
      if (gamma) {
        s = 2.0 * s.real();
        if (gvect::first_nonzero_g == 2) s -= (std::conj(evc(1, a)) * hpsi(1, b)).real();
      }
      m[(a - 1) + nbands * (b - 1)] = s;
    }
  mp::mp_sum(m, mp_bands::bgrp_comm);
  return m;
}

// sum over the run's k points of wg(b) <psi_b|hpsi_b>, checking each matrix is Hermitian.
double weighted_trace_hermitian() {
  double e = 0.0;
  for (int ik = 1; ik <= kp::nks; ++ik) {
    const auto m = operator_matrix(ik);
    double largest = 0;
    for (int a = 0; a < nbands; ++a)
      for (int b = 0; b < nbands; ++b) {
        largest = std::max(largest, std::abs(m[a + nbands * b]));
        EXPECT_NEAR(std::abs(m[a + nbands * b] - std::conj(m[b + nbands * a])), 0.0, 1e-11)
            << "k " << ik << " bands " << a << " " << b;
      }
    EXPECT_GT(largest, 1e-3);
    for (int b = 1; b <= nbands; ++b) e += band_set::wg(b, ik) * m[(b - 1) * (nbands + 1)].real();
  }
  if (mp_pools::npool > 1) mp::mp_sum(e, mp_pools::pool_cross_comm);
  return e;
}

}  // namespace

TEST(ExxOperator, HermitianAndEnergiesAgree) {
  model_run run(MPI_COMM_WORLD, 1, 1, true);
  const double e2 = exx::exxenergy2();
  EXPECT_LT(e2, -1e-3);
  EXPECT_NEAR(weighted_trace_hermitian(), e2, 1e-10);
  EXPECT_NEAR(exx::exxenergy(), e2, 1e-10);
}

// The matrix of one k point against the plane-wave sum
// -alpha sum_q sum_j x_j/nq Omega sum_G fac(k - kq + G) conj(rho_ja(G)) rho_jb(G),
// rho_jb(G) = (1/Omega) sum_G' conj(d_j(G')) c_b(G' + G), from the coefficients of the full grid.
TEST(ExxOperator, MatchesDirectPlaneWaveSum) {
  model_run run(MPI_COMM_SELF, 1, 1, false);
  ASSERT_EQ(kp::nks, 27);
  auto& evc = wavefunctions_module::evc;
  const int npwx = kpoint_basis::npwx;
  // Coefficients of every k point by Miller index.
  std::vector<std::map<triple, std::array<cplx, nbands>>> coef(kp::nks + 1);
  for (int ik = 1; ik <= kp::nks; ++ik) {
    buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                        work_buffers::wfc.unit, ik);
    for (int i = 1; i <= kp::ngk(ik); ++i) {
      const int n = kp::igk_k(i, ik);
      auto& c = coef[ik][{gvect::mill(1, n), gvect::mill(2, n), gvect::mill(3, n)}];
      for (int b = 1; b <= nbands; ++b) c[b - 1] = evc(i, b);
    }
  }
  const auto& fc = exx::exx_fft_grid;
  const double omega = cell_base::omega;
  std::vector<double> fac(fc.ngm_custom);
  for (int ik : {1, 5, 14}) {
    SCOPED_TRACE("k point " + std::to_string(ik));
    const auto m = operator_matrix(ik);
    std::vector<cplx> ref(nbands * nbands, 0.0);
    for (int iq = 1; iq <= exx::nqx_total; ++iq) {
      const int ikq = exx::index_kq(ik, iq), kq = exx::index_xk(ikq);
      // Without symmetry k+q is the k point itself or, by time reversal, its opposite, whose
      // periodic part is the conjugate: d(G) = conj(d_k(-G)).
      const int sym = exx::index_sym(ikq);
      ASSERT_EQ(std::abs(sym), 1);
      for (int c = 1; c <= 3; ++c)
        ASSERT_NEAR(exx::xkq_collect(c, ikq), sym * kp::xk(c, kq), 1e-12);
      std::map<triple, std::array<cplx, nbands>> stored;
      for (const auto& [g, d] : coef[kq]) {
        if (sym == 1) {
          stored[g] = d;
          continue;
        }
        auto& e = stored[{-g[0], -g[1], -g[2]}];
        for (int b = 0; b < nbands; ++b) e[b] = std::conj(d[b]);
      }
      exx::g2_convolution(fc.ngm_custom, fc.g_custom.view(), &kp::xk(1, ik),
                          &exx::xkq_collect(1, ikq), fview<double, 1>(fac.data(), fac.size()));
      for (int j = 1; j <= nbands; ++j) {
        const double x = exx::band_occupation(j, kq);
        if (std::abs(x) < 1e-8) continue;
        for (int g = 1; g <= fc.ngm_custom; ++g) {
          const triple gm = {fc.mill1_custom(g), fc.mill2_custom(g), fc.mill3_custom(g)};
          std::array<cplx, nbands> rho{};
          for (const auto& [gp, d] : stored) {
            const auto it = coef[ik].find({gp[0] + gm[0], gp[1] + gm[1], gp[2] + gm[2]});
            if (it == coef[ik].end()) continue;
            for (int b = 0; b < nbands; ++b) rho[b] += std::conj(d[j - 1]) * it->second[b] / omega;
          }
          for (int a = 0; a < nbands; ++a)
            for (int b = 0; b < nbands; ++b)
              ref[a + nbands * b] -= exx::exx_alpha * x / exx::nqx_total * omega * fac[g - 1] *
                                     std::conj(rho[a]) * rho[b];
        }
      }
    }
    for (int a = 0; a < nbands; ++a)
      for (int b = 0; b < nbands; ++b)
        EXPECT_NEAR(std::abs(m[a + nbands * b] - ref[a + nbands * b]), 0.0, 1e-11)
            << a << " " << b << " " << m[a + nbands * b] << " " << ref[a + nbands * b];
  }
  (void)npwx;
}

// The Gamma form (real bands two per transform, the store in band pairs, an odd band count)
// against the complex form at the same point with the same bands.
TEST(ExxOperator, GammaFormEqualsComplexForm) {
  double e_gamma = 0, e_complex = 0, tr_gamma = 0, tr_complex = 0;
  {
    model_run run(MPI_COMM_WORLD, 1, 1, false, true);
    e_gamma = exx::exxenergy2();
    tr_gamma = weighted_trace_hermitian();
    EXPECT_NEAR(exx::exxenergy(), e_gamma, 1e-10);
  }
  {
    model_run run(MPI_COMM_WORLD, 1, 1, false, false, true);
    e_complex = exx::exxenergy2();
    tr_complex = weighted_trace_hermitian();
  }
  EXPECT_LT(e_gamma, -1e-3);
  EXPECT_NEAR(e_gamma, e_complex, 1e-10);
  EXPECT_NEAR(tr_gamma, e_gamma, 1e-10);
  EXPECT_NEAR(tr_complex, e_complex, 1e-10);
}

// Two pools or two band groups give the energy and the operator of one process.
TEST(ExxOperator, PoolsAndBandGroupsAgree) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size != 2) GTEST_SKIP() << "needs two processes";
  double reference = 0;
  {
    model_run run(MPI_COMM_SELF, 1, 1, true);
    reference = exx::exxenergy2();
  }
  for (const auto& [npool, nbgrp] : {std::pair{2, 1}, std::pair{1, 2}}) {
    SCOPED_TRACE(npool == 2 ? "-nk 2" : "-nb 2");
    model_run run(MPI_COMM_WORLD, npool, nbgrp, true);
    EXPECT_NEAR(exx::exxenergy2(), reference, 1e-10);
    EXPECT_NEAR(exx::exxenergy(), reference, 1e-10);
    EXPECT_NEAR(weighted_trace_hermitian(), reference, 1e-10);
  }
}
