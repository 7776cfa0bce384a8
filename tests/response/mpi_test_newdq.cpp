// The augmentation integrals of potential changes on the Hamiltonian model with smooth
// augmentation tables over 1, 2 and 4 processes: at q = 0 they equal the integrals newq makes of
// the same potential (full sphere and Gamma-only storage); they are linear in the potential and
// symmetric in the pair; a run without ultrasoft species leaves int3 untouched; the spinor form
// (with and without magnetization, and the spin-orbit form with unit coefficients) and the PAW
// part.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>

#include "groundstate/paw/paw_variables.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/spin_orbit.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

// The second perturbation is this factor times the first (real with Gamma-only storage, which
// holds real potentials only).
cplx second_factor() { return control_flags::gamma_only ? cplx(-1.5) : cplx(0.0, 2.0); }

struct Newdq : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    hamtest::release();
    interpolation_tables::qrad.deallocate();
    phus::int3.deallocate();
    phus::int3_nc.deallocate();
    phus::int3_paw.deallocate();
    qpoint::eigqts.deallocate();
    uspp::nhtoj.deallocate();
    spin_orbit::fcoef.deallocate();
    paw_variables::paw_enabled = false;
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    qpoint::lgamma = false;
  }

  // The model with smooth augmentation tables, q = 0, and a real potential change per
  // component.
  farray<cplx, 3> build(const hamtest::model_options& opt, int ndc, int npe) {
    hamtest::model_options o = opt;
    o.comm = world;
    hamtest::single_band_group(world);
    hamtest::build_model(o);
    spin_layout::nspin = o.noncolin ? 4 : ndc;
    spin_layout::nspin_mag = ndc;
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
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = true;
    qpoint::eigqts.allocate(3);
    qpoint::eigqts.fill(cplx(1.0));
    const int nhm = uspp_param::nh_max, nnr = fft_base::dfft_dense.nnr;
    phus::int3.allocate(nhm, nhm, 3, ndc, npe);
    if (o.noncolin) phus::int3_nc.allocate(nhm, nhm, 3, 4, npe);
    farray<cplx, 3> dv(std::max(nnr, 1), ndc, npe);
    for (int p = 1; p <= npe; ++p)
      for (int s = 1; s <= ndc; ++s)
        for (int r = 1; r <= nnr; ++r)
          dv(r, s, p) = ((1.0 - 0.3 * s) * local_potential::vrs(r, 1) + 0.1) *
                        (p == 1 ? cplx(1.0) : second_factor());
    return dv;
  }
};

}  // namespace

// At q = 0 and a real potential the integrals are those of newq; the second perturbation is a
// multiple of the first; the pair is symmetric.
TEST_F(Newdq, AtGammaTheIntegralsOfNewq) {
  for (bool gamma : {false, true})
    for (int ndc : {1, 2}) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + " ndc " + std::to_string(ndc));
      hamtest::model_options o;
      o.gamma = gamma;
      const farray<cplx, 3> dv = build(o, ndc, 2);
      const farray<cplx, 3> before = dv;
      newdq(dv.view(), 2);
      farray<double, 2> vr(std::max(fft_base::dfft_dense.nnr, 1), ndc);
      for (int s = 1; s <= ndc; ++s)
        for (int r = 1; r <= fft_base::dfft_dense.nnr; ++r) vr(r, s) = dv(r, s, 1).real();
      const int nhm = uspp_param::nh_max;
      farray<double, 4> deq(nhm, nhm, 3, ndc);
      dfunct::newq(vr.view(), deq.view(), true, ndc);
      double worst = 0, scale = 0;
      for (int s = 1; s <= ndc; ++s)
        for (int na = 1; na <= 3; ++na) {
          const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
          if (!uspp_param::upf(nt).is_ultrasoft) continue;
          for (int jh = 1; jh <= nh; ++jh)
            for (int ih = 1; ih <= nh; ++ih) {
              const cplx i1 = phus::int3(ih, jh, na, s, 1), i2 = phus::int3(ih, jh, na, s, 2);
              worst = std::max(worst, std::abs(i1 - deq(ih, jh, na, s)));
              worst = std::max(worst, std::abs(i2 - second_factor() * i1));
              EXPECT_EQ(i1, phus::int3(jh, ih, na, s, 1));
              scale = std::max(scale, std::abs(i1));
            }
        }
      EXPECT_LT(worst, 1e-12 * std::max(scale, 1.0));
      EXPECT_GT(scale, 1e-2);
      for (std::size_t k = 0; k < dv.size(); ++k) ASSERT_EQ(dv.data()[k], before.data()[k]);
      hamtest::release();
      interpolation_tables::qrad.deallocate();
      phus::int3.deallocate();
      qpoint::eigqts.deallocate();
    }
}

TEST_F(Newdq, WithoutUltrasoftSpeciesInt3IsUntouched) {
  hamtest::model_options o;
  o.ultrasoft = false;
  const farray<cplx, 3> dv = build(o, 1, 1);
  phus::int3.fill(cplx(0.5, 0.25));
  init_clocks(true);
  newdq(dv.view(), 1);
  for (int n = 1; n <= clocks::timer_count; ++n)
    EXPECT_EQ(clocks::timer_name(n).find("newdq"), std::string::npos);
  for (const cplx& z : phus::int3) ASSERT_EQ(z, cplx(0.5, 0.25));
  // Not even its shape is looked at.
  phus::int3.deallocate();
  EXPECT_NO_THROW(newdq(dv.view(), 1));
}

// int3_nc: without magnetization components 1 and 4 are int3(., 1), 2 and 3 zero; with it the
// spin blocks of charge and magnetization; the spin-orbit form with unit coefficients (every
// projector its own j partner) is the same; the PAW part enters int3 only.
TEST_F(Newdq, SpinorFormAndPawPart) {
  const cplx I(0, 1);
  for (bool domag : {false, true}) {
    SCOPED_TRACE(domag ? "magnetic" : "nonmagnetic");
    hamtest::model_options o;
    o.noncolin = true;
    o.domag = domag;
    const int ndc = domag ? 4 : 1;
    farray<cplx, 3> dv = build(o, ndc, 1);
    const int nhm = uspp_param::nh_max;
    newdq(dv.view(), 1);
    const farray<cplx, 5> nc = phus::int3_nc;
    double worst = 0;
    for (int na = 1; na <= 3; ++na) {
      const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
      const bool us = uspp_param::upf(nt).is_ultrasoft;
      for (int jh = 1; jh <= nh; ++jh)
        for (int ih = 1; ih <= nh; ++ih) {
          auto I3 = [&](int s) { return us ? phus::int3(ih, jh, na, s, 1) : cplx(0.0); };
          cplx want[4];
          if (!domag) {
            want[0] = want[3] = I3(1);
            want[1] = want[2] = 0.0;
          } else {
            want[0] = I3(1) + I3(4);
            want[1] = I3(2) - I * I3(3);
            want[2] = I3(2) + I * I3(3);
            want[3] = I3(1) - I3(4);
          }
          for (int s = 0; s < 4; ++s)
            worst = std::max(worst, std::abs(nc(ih, jh, na, s + 1, 1) - want[s]));
        }
    }
    EXPECT_EQ(worst, 0.0);

    // Spin-orbit species 2 with fcoef(ih, kh, a, b) = delta(ih, kh) delta(a, b).
    uspp_param::upf(2).has_so = true;
    uspp::nhtoj.allocate(nhm, 2);
    spin_orbit::fcoef.allocate(nhm, nhm, 2, 2, 2);
    for (int ih = 1; ih <= nhm; ++ih)
      for (int a = 1; a <= 2; ++a) spin_orbit::fcoef(ih, ih, a, a, 2) = 1.0;
    // same_lj pairs a projector with the other m of its beta function; the unit coefficients
    // keep only the projector itself.
    set_int3_nc(1);
    double so = 0;
    for (std::size_t k = 0; k < nc.size(); ++k)
      so = std::max(so, std::abs(phus::int3_nc.data()[k] - nc.data()[k]));
    EXPECT_LT(so, 1e-14);
    uspp_param::upf(2).has_so = false;
    uspp::nhtoj.deallocate();
    spin_orbit::fcoef.deallocate();

    // PAW: int3_paw is added to int3 after int3_nc is built.
    const farray<cplx, 5> plain = phus::int3;
    paw_variables::paw_enabled = true;
    phus::int3_paw = plain;
    phus::int3_paw.fill(cplx(0.125, -0.5));
    newdq(dv.view(), 1);
    paw_variables::paw_enabled = false;
    double paw = 0, ncd = 0;
    for (std::size_t k = 0; k < plain.size(); ++k)
      paw = std::max(paw, std::abs(phus::int3.data()[k] - plain.data()[k] - cplx(0.125, -0.5)));
    for (std::size_t k = 0; k < nc.size(); ++k)
      ncd = std::max(ncd, std::abs(phus::int3_nc.data()[k] - nc.data()[k]));
    EXPECT_LT(paw, 1e-15);
    EXPECT_EQ(ncd, 0.0);
    hamtest::release();
    interpolation_tables::qrad.deallocate();
    phus::int3.deallocate();
    phus::int3_nc.deallocate();
    phus::int3_paw.deallocate();
    qpoint::eigqts.deallocate();
  }
}
