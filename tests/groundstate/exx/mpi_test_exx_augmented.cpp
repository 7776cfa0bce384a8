// Exact exchange with ultrasoft silicon (the fixtures of the test data), from a short
// PBE0 run through the initialization and the outer loop, over 1, 2 and 4 processes:
// <psi_a|Vx|psi_b> with the augmentation is Hermitian, its weighted trace equals exxenergy2 and
// exxenergy equals exxenergy2 (k points, the Gamma tricks, real-space augmentation); on one
// process the matrix equals a direct sum over the augmented pair densities (plane-wave
// convolution plus Q_ij(G) at the atoms). A PAW hybrid stops in the set-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/exx/paw_exx.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "input/input_parameters.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/groundstate/silicon_input.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace ip = input_parameters;
namespace kp = kpoint_set;
using cplx = std::complex<double>;
using triple = std::array<int, 3>;

namespace {

struct exx_case {
  const char* label;
  const char* pseudo;
  bool gamma;
  bool real_space;
};

// Silicon at 8 Ry (32 Ry density) with PBE0, 6 bands, no symmetry, one k point, no disk I/O;
// the outer loop with a loose threshold.
void run_case(const exx_case& c, const std::string& scratch) {
  mp_images::mp_init_image(mp_world::run_comm);
  mp_pools::mp_start_pools(1, mp_images::image_comm);
  mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
  using G = ip::group_id;
  for (G g : {G::control, G::system, G::electrons, G::ions, G::cell, G::press_ai, G::wannier,
              G::wannier_ac})
    ip::apply_defaults(g, "PW");
  silicon_input(scratch, 28.0855, 1);
  ip::species_pseudofile[0] = std::string("pseudo/") + c.pseudo;
  ip::rd_pos(1, 2) = 0.27;  // off the diamond site: the pair densities lose their symmetry
  ip::disk_io = "none";
  ip::ecutwfc = 8.0;
  ip::ecutrho = 32.0;
  ip::nbnd = 6;
  ip::nosym = true;
  ip::input_dft = "pbe0";
  ip::nqx1 = ip::nqx2 = ip::nqx3 = 1;
  ip::tqr = c.real_space;
  ip::conv_thr = 1.0e-6;
  ip::mixing_beta = 0.7;
  if (c.gamma) {
    ip::k_points = "gamma";
  } else {
    ip::nk1 = ip::nk2 = ip::nk3 = 1;
  }
  iosys();
  setup();
  init_clocks(true);
  start_clock("TARVEL");
  check_stop::check_stop_init();
  init_run();
  electrons();
}

// <psi_a | hpsi_b> of the bands of pool k point ik, hpsi = -exx_alpha Vx psi with the
// projections of the bands; with the Gamma tricks the half sphere counts twice, G = 0 once.
std::vector<cplx> operator_matrix(int ik, becmod::bec_type& becpsi) {
  auto& evc = wavefunctions_module::evc;
  const int nbnd = band_set::nbnd;
  if (kp::nks > 1)
    buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                        work_buffers::wfc.unit, ik);
  const int npwx = kpoint_basis::npwx, npw = kp::ngk(ik);
  kpoint_basis::current_kpoint = ik;
  auto& igk = kpoint_basis::igk;
  if (!igk.allocated() || igk.extent(1) < npwx) igk.allocate(npwx);
  for (int i = 1; i <= npw; ++i) igk(i) = kp::igk_k(i, ik);
  farray<cplx, 2> vkb(npwx, std::max(uspp::nkb, 1));
  init_us_2(npw, igk.view(), std::span<const double, 3>(&kp::xk(1, ik), 3), vkb.view());
  becmod::calbec(npw, vkb.view(), evc.view(), becpsi, nbnd);
  farray<cplx, 2> hpsi(npwx, nbnd);
  hpsi.fill(0.0);
  exx::vexx(npwx, npw, nbnd, evc.view(), hpsi.view(), becpsi);
  const bool gamma = control_flags::gamma_only;
  std::vector<cplx> m(static_cast<std::size_t>(nbnd) * nbnd);
  for (int a = 1; a <= nbnd; ++a)
    for (int b = 1; b <= nbnd; ++b) {
      cplx s = 0;
      for (int i = 1; i <= npw; ++i) s += std::conj(evc(i, a)) * hpsi(i, b);
      if (gamma) {
        s = 2.0 * s.real();
        if (gvect::first_nonzero_g == 2) s -= (std::conj(evc(1, a)) * hpsi(1, b)).real();
      }
      m[(a - 1) + static_cast<std::size_t>(nbnd) * (b - 1)] = s;
    }
  mp::mp_sum(m, mp_bands::bgrp_comm);
  return m;
}

// The matrix -alpha sum_j x_j Omega sum_G fac(G) conj(rho_ja(G)) rho_jb(G) (one q point, k + q =
// k) with rho_jb(G) = (1/Omega) sum_G' conj(c_j(G')) c_b(G' + G) + sum_atoms sum_ih,jh
// Q_ih,jh(G) exp(-i G tau) conj(p_j,ih) p_b,jh, plus the PAW one-centre pair term
// -alpha x_j sum_ijkl K(i,j,k,l)/2 conj(p_a,i) p_j,j p_b,k conj(p_j,l); one process.
std::vector<cplx> direct_matrix(int ik, const becmod::bec_type& bec) {
  const int nbnd = band_set::nbnd, nkb = uspp::nkb;
  const auto& evc = wavefunctions_module::evc;
  std::map<triple, std::vector<cplx>> coef;
  for (int i = 1; i <= kp::ngk(ik); ++i) {
    const int n = kp::igk_k(i, ik);
    auto& c = coef[{gvect::mill(1, n), gvect::mill(2, n), gvect::mill(3, n)}];
    c.resize(nbnd);
    for (int b = 1; b <= nbnd; ++b) c[b - 1] = evc(i, b);
  }
  const auto& fc = exx::exx_fft_grid;
  const int ngm = fc.ngm_custom;
  const double omega = cell_base::omega, pi = std::numbers::pi;
  std::vector<double> fac(ngm);
  exx::g2_convolution(ngm, fc.g_custom.view(), &kp::xk(1, ik), &kp::xk(1, ik),
                      fview<double, 1>(fac.data(), ngm));
  // Q_ij(G) of every species and pair, straight from the radial tables.
  const int lm2 = uspp_param::lmaxq * uspp_param::lmaxq;
  farray<double, 2> g(3, ngm), ylm(ngm, lm2);
  farray<double, 1> gg(ngm), gmod(ngm);
  for (int ig = 1; ig <= ngm; ++ig) {
    double s = 0;
    for (int c = 1; c <= 3; ++c) {
      g(c, ig) = fc.g_custom(c, ig);
      s += g(c, ig) * g(c, ig);
    }
    gg(ig) = s;
    gmod(ig) = std::sqrt(s);
  }
  ylmr2(lm2, ngm, g.view(), gg.view(), ylm.view());
  int moved = 0;
  for (int ig = 1; ig <= ngm; ++ig)
    for (int c = 1; c <= 3; ++c)
      if (std::abs(g(c, ig) - gvect::g(c, ig)) > 1e-10) ++moved;
  EXPECT_EQ(moved, 0) << "exchange-grid G vectors not in the order of the dense list";
  const int nsp = ions_base::nsp, nhm = uspp_param::nh_max;
  farray<cplx, 4> qg(ngm, nhm, nhm, nsp);
  for (int nt = 1; nt <= nsp; ++nt)
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
        farray<cplx, 1> col(ngm);
        qvan2(ngm, ih, jh, nt, gmod.view(), col.view(), ylm.view());
        for (int ig = 1; ig <= ngm; ++ig) qg(ig, ih, jh, nt) = col(ig);
      }
  const auto& b = bec.k;
  std::vector<cplx> ref(static_cast<std::size_t>(nbnd) * nbnd, 0.0), rho(nbnd);
  for (int j = exx::ibnd_first; j <= exx::ibnd_last; ++j) {
    const double x = exx::band_occupation(j, ik);
    if (std::abs(x) < 1e-8) continue;
    for (int ig = 1; ig <= ngm; ++ig) {
      const triple gm = {fc.mill1_custom(ig), fc.mill2_custom(ig), fc.mill3_custom(ig)};
      std::fill(rho.begin(), rho.end(), cplx{});
      for (const auto& [gp, d] : coef) {
        const auto it = coef.find({gp[0] + gm[0], gp[1] + gm[1], gp[2] + gm[2]});
        if (it == coef.end()) continue;
        for (int a = 0; a < nbnd; ++a) rho[a] += std::conj(d[j - 1]) * it->second[a] / omega;
      }
      for (int na = 1; na <= ions_base::nat; ++na) {
        const int nt = ions_base::ityp(na), o = uspp::indv_ijkb0(na);
        if (!uspp_param::upf(nt).is_ultrasoft) continue;
        double arg = 0;
        for (int c = 1; c <= 3; ++c) arg += g(c, ig) * ions_base::tau(c, na);
        const cplx phase = std::exp(cplx(0.0, -2.0 * pi * arg));
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
          for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
            for (int a = 0; a < nbnd; ++a)
              rho[a] += qg(ig, ih, jh, nt) * phase * std::conj(b(o + ih, j)) * b(o + jh, a + 1);
      }
      for (int a = 0; a < nbnd; ++a)
        for (int c = 0; c < nbnd; ++c)
          ref[a + static_cast<std::size_t>(nbnd) * c] -=
              exx::exx_alpha * x * omega * fac[ig - 1] * std::conj(rho[a]) * rho[c];
    }
  }
  (void)nkb;
  return ref;
}

// Frees the run and the exact-exchange state for the next case.
void end_case() {
  clean_pw(true);
  exx::deallocate_exx();
  exx::exx_grid_ready = false;
  exx::nkq = 0;
  paw_exx::paw_destroy_keeq();
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
}

}  // namespace

TEST(ExxAugmented, OperatorHermitianEnergiesAgreeAndDirectSum) {
  const exx_case cases[] = {
      {"ultrasoft", "Si_us_pz.UPF", false, false},
      {"ultrasoft Gamma", "Si_us_pz.UPF", true, false},
      {"ultrasoft real-space augmentation", "Si_us_pz.UPF", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string scratch = "scratch_exx_augmented_" + std::to_string(mp_world::nproc) + "/";
    capture_unit6 cap;
    run_case(c, scratch);
    ASSERT_TRUE(funct::exx_is_active());
    ASSERT_TRUE(uspp::okvan);
    EXPECT_NE(cap.text().find("EXX self-consistency reached"), std::string::npos);
    const double e2 = exx::exxenergy2();
    EXPECT_LT(e2, -0.1);
    EXPECT_NEAR(exx::exxenergy(), e2, 1e-10);
    const int nbnd = band_set::nbnd;
    double trace = 0;
    becmod::bec_type bec;
    becmod::allocate_bec_type(uspp::nkb, nbnd, bec);
    for (int ik = 1; ik <= kp::nks; ++ik) {
      const auto m = operator_matrix(ik, bec);
      double largest = 0;
      for (int a = 0; a < nbnd; ++a)
        for (int b = 0; b < nbnd; ++b) {
          largest = std::max(largest, std::abs(m[a + nbnd * b]));
          // The non-local term drops coefficients below 1e-8 (add_nlxx_pot).
          EXPECT_NEAR(std::abs(m[a + nbnd * b] - std::conj(m[b + nbnd * a])), 0.0, 1e-8)
              << "bands " << a + 1 << " " << b + 1;
        }
      EXPECT_GT(largest, 1e-2);
      for (int b = 1; b <= nbnd; ++b) trace += band_set::wg(b, ik) * m[(b - 1) * (nbnd + 1)].real();
      if (mp_world::nproc == 1 && !c.gamma) {
        const auto ref = direct_matrix(ik, bec);
        // The real-space boxes sample Q_ij(r) on the grid: agreement to the grid accuracy.
        double tol = 1e-8;
        if (c.real_space)
          for (const cplx v : ref) tol = std::max(tol, 1e-4 * std::abs(v));
        for (int a = 0; a < nbnd; ++a)
          for (int b = 0; b < nbnd; ++b)
            EXPECT_NEAR(std::abs(m[a + nbnd * b] - ref[a + nbnd * b]), 0.0, tol)
                << "bands " << a + 1 << " " << b + 1 << ": " << m[a + nbnd * b] << " against "
                << ref[a + nbnd * b];
      }
    }
    becmod::deallocate_bec_type(bec);
    EXPECT_NEAR(trace, e2, 1e-10);
    mp::mp_barrier(mp_world::run_comm);
    if (io_roles.image_io) {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    }
    end_case();
  }
}

// A PAW hybrid stops in the set-up.
TEST(ExxAugmented, PawHybridIsRefused) {
  const std::string scratch = "scratch_exx_augmented_paw_" + std::to_string(mp_world::nproc) + "/";
  capture_unit6 cap;
  const auto info = stop_of([&] { run_case({"PAW", "Si_paw_pz.UPF", false, false}, scratch); });
  EXPECT_EQ(info.routine, "setup");
  EXPECT_EQ(info.message, "PAW and hybrid XC not tested");
  end_case();
}
