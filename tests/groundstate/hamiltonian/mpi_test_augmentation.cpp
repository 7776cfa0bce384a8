// The augmentation integrals (newq, newd) and the augmentation charge (addusdens_g) over 1, 2
// and 4 processes on the small Hamiltonian model with smooth augmentation tables:
//   - a constant total potential c gives deeq = dvan + c qq (only G = 0 contributes);
//   - the charge of each spin component integrates to sum becsum qq (sum rule);
//   - the two are adjoint: integral of V rho_aug = sum becsum deq, for a varying potential;
//   - Gamma-only (half sphere) and full-sphere runs give the same deeq and charge.
// And compute_becsum leaves a run without augmentation alone.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/compute_becsum.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/addusdens.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/qvan2.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

double sum_world(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, world);
  return v;
}

struct Augmentation : testing::Test {
  int nspin_mag = 1;
  farray<double, 2> vr;  // (nnr, nspin_mag) potential handed to newq

  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    hamtest::release();
    interpolation_tables::qrad.deallocate();
    uspp::becsum.deallocate();
    uspp::dvan.deallocate();
    local_potential::vltot.deallocate();
    spin_layout::nspin = spin_layout::nspin_mag = 1;
  }

  // The model, smooth augmentation tables, qq = omega Q_ij(G = 0) from them, band sums that
  // differ per pair, atom and spin, bare coefficients, and a varying potential.
  void build(bool gamma, int ns) {
    hamtest::model_options o;
    o.comm = world;
    o.gamma = gamma;
    hamtest::single_band_group(world);
    hamtest::build_model(o);
    nspin_mag = ns;
    spin_layout::nspin = spin_layout::nspin_mag = ns;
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
    const int nhm = uspp_param::nh_max;
    // qq from the G = 0 value of Q_ij, as the table set-up defines it.
    farray<double, 2> ylm0(1, uspp_param::lmaxq * uspp_param::lmaxq);
    farray<double, 2> g0(3, 1);
    farray<double, 1> gg0(1), q0(1);
    ylmr2(uspp_param::lmaxq * uspp_param::lmaxq, 1, g0.view(), gg0.view(), ylm0.view());
    farray<cplx, 1> qg(1);
    uspp::qq.fill(0.0);
    for (int nt = 1; nt <= 2; ++nt) {
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
          qvan2(1, ih, jh, nt, q0.view(), qg.view(), ylm0.view());
          uspp::qq(ih, jh, nt) = cell_base::omega * qg(1).real();
        }
    }
    uspp::becsum = farray<double, 3>(nhm * (nhm + 1) / 2, 3, ns);
    for (int s = 1; s <= ns; ++s)
      for (int na = 1; na <= 3; ++na)
        for (int k = 1; k <= nhm * (nhm + 1) / 2; ++k)
          uspp::becsum(k, na, s) = std::sin(1.3 * k + 0.7 * na + 0.9 * s);
    uspp::dvan = farray<double, 3>(nhm, nhm, 2);
    for (int nt = 1; nt <= 2; ++nt)
      for (int j = 1; j <= nhm; ++j)
        for (int i = 1; i <= nhm; ++i) uspp::dvan(i, j, nt) = 0.1 * (i + j) - 0.3 * nt;
    const int nnr = fft_base::dfft_dense.nnr;
    local_potential::vltot = farray<double, 1>(std::max(nnr, 1));
    vr = farray<double, 2>(std::max(nnr, 1), ns);
    for (int r = 1; r <= nnr; ++r) {
      local_potential::vltot(r) = 0.4 * local_potential::vrs(r, 1) - 0.2;
      for (int s = 1; s <= ns; ++s) vr(r, s) = (1.0 - 0.3 * s) * local_potential::vrs(r, 1) + 0.1;
    }
    uspp::deeq = farray<double, 4>(nhm, nhm, 3, ns);
  }

  // integral over the cell of f(r) g(r), over the dense grid of every process.
  double integral(const double* f, const double* g) const {
    const auto& d = fft_base::dfft_dense;
    double s = 0.0;
    const int npts = d.nr1x * d.nr2x * d.my_npp;
    for (int r = 0; r < npts; ++r) s += f[r] * (g ? g[r] : 1.0);
    return sum_world(s) * cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
  }

  farray<double, 2> augmentation_charge() const {
    farray<double, 2> rho(std::max(fft_base::dfft_dense.nnr, 1), nspin_mag);
    addusdens_g(rho.view());
    return rho;
  }

  // sum over ultrasoft atoms and packed pairs of becsum(ij, na, s) x(ih, jh, na).
  static double contract(int s, const std::function<double(int, int, int)>& x) {
    double e = 0.0;
    for (int na = 1; na <= 3; ++na) {
      const int nt = ions_base::ityp(na);
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      int ij = 0;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = ih; jh <= uspp_param::nh(nt); ++jh)
          e += uspp::becsum(++ij, na, s) * x(ih, jh, na);
    }
    return e;
  }
};

}  // namespace

TEST_F(Augmentation, ConstantPotentialScreensByQ) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    build(gamma, 1);
    const double c = -0.37;
    for (int r = 1; r <= fft_base::dfft_dense.nnr; ++r) {
      vr(r, 1) = c - 0.25;
      local_potential::vltot(r) = 0.25;
    }
    dfunct::newd_inputs in;
    in.v = vr.view();
    dfunct::newd(in);
    double qmax = 0.0;
    for (int na = 1; na <= 3; ++na) {
      const int nt = ions_base::ityp(na);
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
          EXPECT_NEAR(uspp::deeq(ih, jh, na, 1), uspp::dvan(ih, jh, nt) + c * uspp::qq(ih, jh, nt),
                      1e-13)
              << na << " " << ih << " " << jh;
          qmax = std::max(qmax, std::abs(uspp::qq(ih, jh, nt)));
        }
    }
    EXPECT_GT(qmax, 1e-2);  // the case has augmentation
    // skip_vltot leaves the local part out.
    farray<double, 4> deq(uspp_param::nh_max, uspp_param::nh_max, 3, 1);
    dfunct::newq(vr.view(), deq.view(), true, 1);
    EXPECT_NEAR(deq(1, 1, 1, 1), (c - 0.25) * uspp::qq(1, 1, 2), 1e-13);
  }
}

TEST_F(Augmentation, ChargeIntegratesToBecsumTimesQ) {
  for (bool gamma : {false, true})
    for (int ns : {1, 2}) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + " nspin " + std::to_string(ns));
      build(gamma, ns);
      const farray<double, 2> rho = augmentation_charge();
      for (int s = 1; s <= ns; ++s) {
        const double want = contract(
            s, [](int ih, int jh, int na) { return uspp::qq(ih, jh, ions_base::ityp(na)); });
        EXPECT_NEAR(integral(&rho(1, s), nullptr), want, 1e-11) << s;
        EXPECT_GT(std::abs(want), 1e-2);
      }
    }
}

TEST_F(Augmentation, IntegralsAndChargeAreAdjoint) {
  for (bool gamma : {false, true})
    for (int ns : {1, 2}) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + " nspin " + std::to_string(ns));
      build(gamma, ns);
      farray<double, 4> deq(uspp_param::nh_max, uspp_param::nh_max, 3, ns);
      dfunct::newq(vr.view(), deq.view(), false, ns);
      const farray<double, 2> rho = augmentation_charge();
      const int nnr = fft_base::dfft_dense.nnr;
      for (int s = 1; s <= ns; ++s) {
        std::vector<double> v(static_cast<std::size_t>(std::max(nnr, 1)));
        for (int r = 1; r <= nnr; ++r) v[r - 1] = vr(r, s) + local_potential::vltot(r);
        const double e_grid = integral(&rho(1, s), v.data());
        // Off-diagonal pairs carry both orders in becsum.
        const double e_pairs =
            contract(s, [&](int ih, int jh, int na) { return deq(ih, jh, na, s); });
        EXPECT_NEAR(e_grid, e_pairs, 1e-10 * std::max(1.0, std::abs(e_pairs)));
        EXPECT_GT(std::abs(e_pairs), 1e-2);
        // Symmetric in the pair.
        EXPECT_EQ(deq(2, 5, 3, s), deq(5, 2, 3, s));
      }
    }
}

TEST_F(Augmentation, HalfSphereEqualsFullSphere) {
  build(false, 2);
  farray<double, 4> deq_k(uspp_param::nh_max, uspp_param::nh_max, 3, 2);
  dfunct::newq(vr.view(), deq_k.view(), false, 2);
  const farray<double, 2> rho_k = augmentation_charge();
  const double norm_k = integral(&rho_k(1, 2), &rho_k(1, 2));
  const double cross_k = integral(&rho_k(1, 1), &local_potential::vrs(1, 1));
  build(true, 2);
  farray<double, 4> deq_g(uspp_param::nh_max, uspp_param::nh_max, 3, 2);
  dfunct::newq(vr.view(), deq_g.view(), false, 2);
  const farray<double, 2> rho_g = augmentation_charge();
  for (std::size_t k = 0; k < deq_k.size(); ++k)
    EXPECT_NEAR(deq_k.data()[k], deq_g.data()[k], 1e-12) << k;
  EXPECT_NEAR(integral(&rho_g(1, 2), &rho_g(1, 2)), norm_k, 1e-11 * norm_k);
  EXPECT_NEAR(integral(&rho_g(1, 1), &local_potential::vrs(1, 1)), cross_k,
              1e-11 * std::max(1.0, std::abs(cross_k)));
}

TEST_F(Augmentation, WithoutAugmentationBecsumIsNotRebuilt) {
  init_clocks(true);
  uspp::okvan = false;
  uspp::becsum = farray<double, 3>(3, 1, 1);
  uspp::becsum.fill(0.5);
  compute_becsum(1);
  EXPECT_EQ(uspp::becsum(2, 1, 1), 0.5);
  for (int n = 1; n <= clocks::timer_count; ++n)
    EXPECT_EQ(clocks::timer_name(n).find("compute_becsum"), std::string::npos);
}
