// The small Hamiltonian model (skewed cell, three atoms of two species) made ultrasoft with
// analytic radial functions for the real-space augmentation and projector tests: projectors
// beta_l(r)/r = r^l exp(-p r^2) and augmentation functions Q_ij,L(r) = c r^L exp(-r^2/b), whose
// Bessel transforms are closed forms; the analytic plane-wave projectors at the model's k point.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/addusdens.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/realus.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/hamiltonian_model.hpp"

namespace realspace_test {

using namespace sorvane;
using hamtest::cplx;

inline const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi;
constexpr double p_beta = 3.5;  // projector exponent, bohr^-2
constexpr double b_q = 0.35;    // augmentation width, bohr^2
constexpr double r_cut = 2.6;   // end of the radial tables, bohr

inline double sum_world(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, world);
  return v;
}

// Integral of r^(l+2) exp(-p r^2) j_l(q r) over r > 0.
inline double gauss_l2(int l, double p, double q) {
  return std::sqrt(pi) * std::pow(q, l) * std::exp(-q * q / (4 * p)) /
         (std::pow(2.0, l + 2) * std::pow(p, l + 1.5));
}

// Amplitude of Q_ij,L for the pair ijv of species nt.
inline double q_amplitude(int nt, int ijv, int L) { return (0.6 + 0.2 * ijv - 0.1 * L) / (nt + 0.5); }

inline bool allowed(int L, int l1, int l2) {
  return L >= std::abs(l1 - l2) && L <= l1 + l2 && (l1 + l2 + L) % 2 == 0;
}

struct RealSpace : testing::Test {
  int nspin_mag = 1;
  double bq = b_q;      // augmentation width of the build, bohr^2
  double gcutw = 40.0;  // wave-function cutoff of the model, (2 pi/alat)^2
  int ntg = 1;          // task groups of the smooth layout
  farray<double, 2> vr;

  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    realus::deallocate_realsp();
    realus::sphere_beta.deallocate();
    realus::npt_beta.deallocate();
    realus::betasave.deallocate();
    realus::xyz_beta.deallocate();
    realus::xkphase.deallocate();
    hamtest::release();
    interpolation_tables::qrad.deallocate();
    uspp::becsum.deallocate();
    uspp::ijtoh.deallocate();
    local_potential::vltot.deallocate();
    wavefunctions_module::psic.deallocate();
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    spin_layout::lsda = false;
    run_switches::real_space = false;
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    kpoint_set::nelec = 0.0;
  }

  // The model with both species ultrasoft, radial tables on a logarithmic mesh (first point r0),
  // the closed-form augmentation table qrad and qq from it, band sums and a potential.
  void build(bool gamma, int ns, double r0 = -1.0) {
    hamtest::model_options o;
    o.comm = world;
    o.gamma = gamma;
    o.gcutw = gcutw;
    o.ntg = ntg;
    hamtest::single_band_group(world);
    hamtest::build_model(o);
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    nspin_mag = ns;
    spin_layout::nspin = spin_layout::nspin_mag = ns;
    spin_layout::lsda = ns == 2;
    using uspp_param::upf;
    uspp_param::lmaxq = 2 * uspp_param::l_max_beta + 1;
    uspp::aainit(uspp_param::l_max_beta + 1);
    const int nhm = uspp_param::nh_max;
    uspp::ijtoh.allocate(nhm, nhm, 2);
    uspp::ijtoh.fill(-1);
    for (int nt = 1; nt <= 2; ++nt) {
      int ij = 0;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
          uspp::ijtoh(ih, jh, nt) = ++ij;
          uspp::ijtoh(jh, ih, nt) = ij;
        }
    }
    // The radial mesh: r(i) = exp(-7 + (i - 1) 0.0125) / 14 up to r_cut, or from r = 0.
    std::vector<double> r;
    if (r0 == 0.0) r.push_back(0.0);
    for (int i = 1;; ++i) {
      const double x = std::exp(-7.0 + (i - 1) * 0.0125) / 14.0;
      if (x > r_cut) break;
      r.push_back(x);
    }
    const int mesh = static_cast<int>(r.size());
    const int lq = uspp_param::lmaxq - 1;
    for (int nt = 1; nt <= 2; ++nt) {
      auto& u = upf(nt);
      u.is_ultrasoft = true;
      u.q_with_l = true;
      u.nqf = 0;
      u.nqlc = uspp_param::lmaxq;
      u.mesh_size = u.kkbeta = mesh;
      u.r.allocate(mesh);
      u.lll.allocate(2);
      u.beta.allocate(mesh, 2);
      u.qfunc_by_l.allocate(mesh, 3, fbounds{0, lq});
      for (int nb = 1; nb <= 2; ++nb) u.lll(nb) = hamtest::species_l[nt - 1][nb - 1];
      for (int i = 1; i <= mesh; ++i) {
        const double x = r[i - 1];
        u.r(i) = x;
        for (int nb = 1; nb <= 2; ++nb)
          u.beta(i, nb) = std::pow(x, u.lll(nb) + 1) * std::exp(-p_beta * x * x);
        for (int nb = 1; nb <= 2; ++nb)
          for (int mb = nb; mb <= 2; ++mb) {
            const int ijv = mb * (mb - 1) / 2 + nb;
            for (int L = 0; L <= lq; ++L)
              u.qfunc_by_l(i, ijv, L) =
                  allowed(L, u.lll(nb), u.lll(mb))
                      ? q_amplitude(nt, ijv, L) * std::pow(x, L + 2) * std::exp(-x * x / bq)
                      : 0.0;
          }
      }
    }
    uspp::okvan = true;
    // qrad(q) = 4 pi / omega integral r^2 Q_L(r) j_L(q r), q = (iq - 1) dq 2 pi/alat.
    namespace it = interpolation_tables;
    it::nqxq = static_cast<int>(std::sqrt(gvect::gcutm) / it::dq) + 10;
    it::qrad = farray<double, 4>(it::nqxq, 3, uspp_param::lmaxq, 2);
    for (int nt = 1; nt <= 2; ++nt)
      for (int nb = 1; nb <= 2; ++nb)
        for (int mb = nb; mb <= 2; ++mb) {
          const int ijv = mb * (mb - 1) / 2 + nb;
          for (int L = 0; L <= lq; ++L)
            for (int iq = 1; iq <= it::nqxq; ++iq) {
              const double q = (iq - 1) * it::dq * cell_base::tpiba;
              it::qrad(iq, ijv, L + 1, nt) = allowed(L, upf(nt).lll(nb), upf(nt).lll(mb))
                                                 ? 4 * pi / cell_base::omega *
                                                       q_amplitude(nt, ijv, L) *
                                                       gauss_l2(L, 1.0 / bq, q)
                                                 : 0.0;
            }
        }
    farray<double, 2> ylm0(1, uspp_param::lmaxq * uspp_param::lmaxq), g0(3, 1);
    farray<double, 1> gg0(1), q0(1);
    farray<cplx, 1> qg(1);
    ylmr2(uspp_param::lmaxq * uspp_param::lmaxq, 1, g0.view(), gg0.view(), ylm0.view());
    for (int nt = 1; nt <= 2; ++nt)
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
          qvan2(1, ih, jh, nt, q0.view(), qg.view(), ylm0.view());
          uspp::qq(ih, jh, nt) = cell_base::omega * qg(1).real();
        }
    uspp::becsum = farray<double, 3>(nhm * (nhm + 1) / 2, 3, ns);
    for (int s = 1; s <= ns; ++s)
      for (int na = 1; na <= 3; ++na)
        for (int k = 1; k <= nhm * (nhm + 1) / 2; ++k)
          uspp::becsum(k, na, s) = std::sin(1.3 * k + 0.7 * na + 0.9 * s);
    const int nnr = fft_base::dfft_dense.nnr;
    local_potential::vltot = farray<double, 1>(std::max(nnr, 1));
    vr = farray<double, 2>(std::max(nnr, 1), ns);
    for (int i = 1; i <= nnr; ++i) {
      local_potential::vltot(i) = 0.4 * local_potential::vrs(i, 1) - 0.2;
      for (int s = 1; s <= ns; ++s) vr(i, s) = (1.0 - 0.3 * s) * local_potential::vrs(i, 1) + 0.1;
    }
    kpoint_set::nks = 1;
    kpoint_set::ngk = farray<int, 1>(1);
    kpoint_set::ngk(1) = kpoint_basis::npw;
    kpoint_set::igk_k = farray<int, 2>(kpoint_basis::npwx, 1);
    for (int i = 1; i <= kpoint_basis::npw; ++i) kpoint_set::igk_k(i, 1) = kpoint_basis::igk(i);
  }

  long slab() const {
    const auto& d = fft_base::dfft_dense;
    return long(d.nr1x) * d.nr2x * d.my_npp;
  }
  double integral(const double* f, const double* g) const {
    const auto& d = fft_base::dfft_dense;
    double s = 0.0;
    for (long i = 0; i < slab(); ++i) s += f[i] * (g ? g[i] : 1.0);
    return sum_world(s) * cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
  }
  farray<double, 2> charge_r() const {
    farray<double, 2> rho(std::max(fft_base::dfft_dense.nnr, 1), nspin_mag);
    realus::addusdens_r(rho.view(), false);
    return rho;
  }
  static double contract(int s, const std::function<double(int, int, int)>& x) {
    double e = 0.0;
    for (int na = 1; na <= 3; ++na) {
      const int nt = ions_base::ityp(na);
      int ij = 0;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh)
          e += uspp::becsum(++ij, na, s) * x(ih, jh, na);
    }
    return e;
  }
  // Integral of (vltot + vr(:, s)) rho_aug(tau) for the current positions, lists rebuilt.
  double augmentation_energy(int s) {
    realus::qpointlist(fft_base::dfft_dense, realus::tabp);
    const farray<double, 2> rho = charge_r();
    std::vector<double> v(static_cast<std::size_t>(std::max(slab(), 1L)));
    for (long i = 1; i <= slab(); ++i) v[i - 1] = local_potential::vltot(i) + vr(i, s);
    return integral(&rho(1, s), v.data());
  }

  // vkb of the analytic projectors at the model's k point (Gamma: k = 0), in the column order
  // of init_us_2: 4 pi/sqrt(omega) (-i)^l Y_lm(k+G) int r^2 beta(r)/r j_l(|k+G| r) times the
  // structure factor exp(-i (k+G).tau).
  void analytic_vkb() {
    const int npw = kpoint_basis::npw;
    const auto& g = gvect::g;
    const auto& k = hamtest::state.k;
    farray<double, 2> kg(3, npw);
    farray<double, 1> kg2(npw);
    for (int ig = 1; ig <= npw; ++ig) {
      const int ng = kpoint_basis::igk(ig);
      for (int c = 1; c <= 3; ++c) kg(c, ig) = k[c - 1] + g(c, ng);
      kg2(ig) = kg(1, ig) * kg(1, ig) + kg(2, ig) * kg(2, ig) + kg(3, ig) * kg(3, ig);
    }
    farray<double, 2> ylm(npw, 9);
    ylmr2(9, npw, kg.view(), kg2.view(), ylm.view());
    int col = 0;
    for (int nt = 1; nt <= 2; ++nt)
      for (int na = 1; na <= 3; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
          ++col;
          const int l = uspp::nhtol(ih, nt), lm = uspp::nhtolm(ih, nt);
          const double kt = 2 * pi *
                            (k[0] * ions_base::tau(1, na) + k[1] * ions_base::tau(2, na) +
                             k[2] * ions_base::tau(3, na));
          cplx z(std::cos(kt), -std::sin(kt));
          for (int i = 0; i < l; ++i) z *= cplx(0.0, -1.0);
          for (int ig = 1; ig <= npw; ++ig) {
            const int ng = kpoint_basis::igk(ig);
            const cplx s = gvect::eigts1(gvect::mill(1, ng), na) *
                           gvect::eigts2(gvect::mill(2, ng), na) *
                           gvect::eigts3(gvect::mill(3, ng), na);
            const double kappa = std::sqrt(kg2(ig)) * cell_base::tpiba;
            uspp::vkb(ig, col) = 4 * pi / std::sqrt(cell_base::omega) * gauss_l2(l, p_beta, kappa) *
                                 ylm(ig, lm) * s * z;
          }
        }
      }
  }
};


}  // namespace realspace_test
