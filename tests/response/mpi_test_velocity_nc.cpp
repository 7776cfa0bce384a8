// The velocity operator on spinor bands: [H - e S, a . r] psi on the noncollinear model
// Hamiltonian (norm-conserving and ultrasoft species, magnetic potential, spin-orbit overlap)
// against -i times the central finite difference of H(k) - e S(k) along the lattice vector a;
// and the ultrasoft field terms of adddvepsi_us on spinors against the collinear form applied to
// each spinor component, one spin pair of the spin-orbit integrals at a time. Runs on every rank
// with MPI_COMM_SELF.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <random>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "response/commutator_hx_psi.hpp"
#include "response/lr_state.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

// (H - e_b S)(k') psi_b on the plane waves of k (both spinor components), for k' = k + lambda a
// (lambda in bohr^-1).
farray<cplx, 2> shifted_operator(const farray<cplx, 2>& psi, int m, int ipol, double lambda) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw, npol = noncollin_module::npol;
  std::array<double, 3> k = hamtest::state.k;
  for (int c = 0; c < 3; ++c) k[c] += lambda * cell_base::at(c + 1, ipol) / cell_base::tpiba;
  farray<double, 1> g2 = kpoint_basis::g2kin;
  farray<cplx, 2> vkb = uspp::vkb;
  for (int j = 1; j <= npw; ++j) {
    const int ig = kpoint_basis::igk(j);
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += std::pow(k[c - 1] + gvect::g(c, ig), 2);
    kpoint_basis::g2kin(j) = s * cell_base::tpiba2;
  }
  init_us_2(npw, kpoint_basis::igk.view(), k, uspp::vkb.view());
  farray<cplx, 2> h(long(lda) * npol, m), s(long(lda) * npol, m);
  h_psi(lda, npw, m, psi.view(), h.view());
  if (uspp::nkb > 0) becmod::calbec(npw, uspp::vkb.view(), psi.view(), becmod::becp, m);
  s_psi(lda, npw, m, psi.view(), s.view());
  for (int b = 1; b <= m; ++b)
    for (int c = 0; c < npol; ++c)
      for (int j = 1; j <= npw; ++j) h(j + c * lda, b) -= band_set::et(b, 1) * s(j + c * lda, b);
  kpoint_basis::g2kin = g2;
  uspp::vkb = vkb;
  return h;
}

// The model with nb spinor bands, their energies and projections; released on destruction.
struct nc_scope {
  int nb, lda, npw;
  becmod::bec_type becp1, becp2;
  nc_scope(const hamtest::model_options& o, int bands) : nb(bands) {
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    lda = kpoint_basis::npwx;
    npw = kpoint_basis::npw;
    becmod::allocate_bec_type(uspp::nkb, nb, becmod::becp);
    band_set::nbnd = nb;
    band_set::et.allocate(nb, 1);
    for (int b = 1; b <= nb; ++b) band_set::et(b, 1) = 0.2 * b - 0.3;
    kpoint_set::ngk.allocate(1);
    kpoint_set::igk_k.allocate(lda, 1);
    kpoint_set::ngk(1) = npw;
    for (int j = 1; j <= npw; ++j) kpoint_set::igk_k(j, 1) = kpoint_basis::igk(j);
    wavefunctions_module::evc = hamtest::make_bands(nb);
    becmod::allocate_bec_type(uspp::nkb, nb, becp1);
    becmod::allocate_bec_type(uspp::nkb, nb, becp2);
    if (uspp::nkb > 0)
      becmod::calbec(npw, uspp::vkb.view(), wavefunctions_module::evc.view(), becp1, nb);
  }
  ~nc_scope() {
    becmod::deallocate_bec_type(becp1);
    becmod::deallocate_bec_type(becp2);
    wavefunctions_module::evc.deallocate();
    band_set::et.deallocate();
    kpoint_set::ngk.deallocate();
    kpoint_set::igk_k.deallocate();
    hamtest::release();
  }
  nc_scope(const nc_scope&) = delete;
  nc_scope& operator=(const nc_scope&) = delete;
};

}  // namespace

TEST(CommutatorHxPsi, SpinorsEqualFiniteDifferenceOfHk) {
  struct row {
    const char* what;
    bool ultrasoft, domag, lspinorb, projectors;
  };
  const row rows[] = {{"norm-conserving", false, false, false, true},
                      {"ultrasoft", true, false, false, true},
                      {"ultrasoft, magnetic", true, true, false, true},
                      {"ultrasoft, spin-orbit overlap", true, true, true, true},
                      {"local species only", false, false, false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    hamtest::model_options o;
    o.noncolin = true;
    o.ultrasoft = r.ultrasoft;
    o.domag = r.domag;
    o.lspinorb = r.lspinorb;
    o.projectors = r.projectors;
    nc_scope m(o, 3);
    const farray<cplx, 2> evc = wavefunctions_module::evc;
    for (int ipol = 1; ipol <= 3; ++ipol) {
      SCOPED_TRACE(ipol);
      farray<cplx, 2> dpsi(2L * m.lda, m.nb);
      commutator_hx_psi(1, 2, m.becp1, m.becp2, ipol, dpsi.view());
      const double h = 1e-4;
      const auto hp = shifted_operator(evc, m.nb, ipol, h);
      const auto hm = shifted_operator(evc, m.nb, ipol, -h);
      double err = 0, scale = 0, lower = 0;
      for (int b = 1; b <= 2; ++b)
        for (int c = 0; c < 2; ++c)
          for (int j = 1; j <= m.npw; ++j) {
            const int i = j + c * m.lda;
            const cplx fd = cplx(0.0, -1.0) * (hp(i, b) - hm(i, b)) / (2 * h);
            err = std::max(err, std::abs(dpsi(i, b) - fd));
            scale = std::max(scale, std::abs(fd));
            if (c == 1) lower = std::max(lower, std::abs(fd));
          }
      EXPECT_LT(err, 1e-6 * scale) << "scale " << scale;
      EXPECT_GT(lower, 1e-3 * scale);  // the second component is not trivially zero
      for (long i = 1; i <= dpsi.extent(1); ++i) EXPECT_EQ(dpsi(i, 3), cplx(0.0));  // above n_occ
      for (int b = 1; b <= 2; ++b)  // spare rows of each component stay zero
        for (int c = 0; c < 2; ++c)
          for (int j = m.npw + 1; j <= m.lda; ++j) EXPECT_EQ(dpsi(j + c * m.lda, b), cplx(0.0));
    }
  }
}

// adddvepsi_us on spinors, against the collinear form on one spinor component: without
// spin-orbit every component s with qq and dpqq; with spin-orbit one spin pair (s, s') of qq_so
// and dpqq_so at a time, which must act from component s' into component s only.
TEST(AdddvepsiUs, SpinorsAgreeWithTheCollinearFormPerComponent) {
  hamtest::model_options o;
  o.noncolin = true;
  o.ultrasoft = true;
  nc_scope m(o, 3);
  const int nkb = uspp::nkb, nhm = uspp_param::nh_max, ntyp = 2, lda = m.lda;
  ASSERT_GT(nkb, 0);
  {
    farray<cplx, 2> d(2L * lda, m.nb);
    commutator_hx_psi(1, 3, m.becp1, m.becp2, 2, d.view());  // becp2 = <W|psi> along a_2
  }
  control_lr::nbnd_occ(1) = 2;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<double, 3> qq(nhm, nhm, ntyp);
  farray<double, 4> dpqq(nhm, nhm, 3, ntyp);
  for (int nt = 1; nt <= ntyp; ++nt)
    for (int j = 1; j <= nhm; ++j)
      for (int i = 1; i <= nhm; ++i) {
        qq(i, j, nt) = u(rng);
        for (int p = 1; p <= 3; ++p) dpqq(i, j, p, nt) = u(rng);
      }
  const farray<double, 3> qq_model = uspp::qq;

  // The collinear form on component js of the projections, with the given integrals.
  auto collinear = [&](int js) {
    becmod::bec_type b1, b2;
    b1.k = farray<cplx, 2>(nkb, m.nb);
    b2.k = farray<cplx, 2>(nkb, m.nb);
    b1.held = b2.held = becmod::bec_type::held_array::k;
    for (int b = 1; b <= m.nb; ++b)
      for (int p = 1; p <= nkb; ++p) {
        b1.k(p, b) = m.becp1.nc(p, js, b);
        b2.k(p, b) = m.becp2.nc(p, js, b);
      }
    farray<cplx, 2> out(lda, m.nb);
    noncollin_module::noncolin = false;
    adddvepsi_us(b1, b2, 2, 1, out.view());
    noncollin_module::noncolin = true;
    return out;
  };
  auto expect_block = [&](const farray<cplx, 2>& nc, int is, const farray<cplx, 2>* ref) {
    double err = 0, scale = 0;
    for (int b = 1; b <= m.nb; ++b)
      for (int j = 1; j <= lda; ++j) {
        const cplx want = ref != nullptr && b <= 2 ? (*ref)(j, b) : cplx(0.0);
        err = std::max(err, std::abs(nc(j + (is - 1) * lda, b) - want));
        scale = std::max(scale, std::abs(want));
      }
    EXPECT_LT(err, 1e-12 * std::max(scale, 1.0)) << "component " << is;
    if (ref != nullptr) EXPECT_GT(scale, 1e-6);
  };

  // Without spin-orbit.
  noncollin_module::lspinorb = false;
  uspp::qq = qq;
  phus::dpqq = dpqq;
  {
    farray<cplx, 2> nc(2L * lda, m.nb);
    adddvepsi_us(m.becp1, m.becp2, 2, 1, nc.view());
    for (int is = 1; is <= 2; ++is) {
      const auto ref = collinear(is);
      expect_block(nc, is, &ref);
    }
  }
  // With spin-orbit, one spin pair at a time.
  noncollin_module::lspinorb = true;
  for (int ijs = 1; ijs <= 4; ++ijs) {
    SCOPED_TRACE(ijs);
    const int is = (ijs - 1) / 2 + 1, js = (ijs - 1) % 2 + 1;
    uspp::qq_so = farray<cplx, 4>(nhm, nhm, 4, ntyp);
    phus::dpqq_so = farray<cplx, 5>(nhm, nhm, 4, 3, ntyp);
    for (int nt = 1; nt <= ntyp; ++nt)
      for (int j = 1; j <= nhm; ++j)
        for (int i = 1; i <= nhm; ++i) {
          uspp::qq_so(i, j, ijs, nt) = qq(i, j, nt);
          for (int p = 1; p <= 3; ++p) phus::dpqq_so(i, j, ijs, p, nt) = dpqq(i, j, p, nt);
        }
    farray<cplx, 2> nc(2L * lda, m.nb);
    adddvepsi_us(m.becp1, m.becp2, 2, 1, nc.view());
    noncollin_module::lspinorb = false;
    const auto ref = collinear(js);
    noncollin_module::lspinorb = true;
    expect_block(nc, is, &ref);
    expect_block(nc, 3 - is, nullptr);
  }
  noncollin_module::lspinorb = false;
  uspp::qq = qq_model;
  phus::dpqq.deallocate();
  phus::dpqq_so.deallocate();
}
