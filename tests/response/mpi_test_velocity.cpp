// The velocity operator [H - e S, a . r] psi on the model Hamiltonian against -i times the
// central finite difference of H(k) - e S(k) along the lattice vector a (the plane-wave list held
// fixed). Runs on every rank with MPI_COMM_SELF.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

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

// (H - e_b S)(k') psi_b on the plane waves of k, for k' = k + lambda a (lambda in bohr^-1).
farray<cplx, 2> shifted_operator(const farray<cplx, 2>& psi, int m, int ipol, double lambda) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  std::array<double, 3> k = hamtest::state.k;
  // The k vector is in units of tpiba, so the shift is divided by tpiba: with lambda 1e-4,
  // component c moves by 1e-4 * at(c+1, ipol) / tpiba.
  for (int c = 0; c < 3; ++c) k[c] += lambda * cell_base::at(c + 1, ipol) / cell_base::tpiba;
  // Copies of the kinetic energies and projectors at k. Both globals are overwritten for k' below
  // and must be put back before returning, since the caller goes on to use them at k.
  farray<double, 1> g2 = kpoint_basis::g2kin;
  farray<cplx, 2> vkb = uspp::vkb;
  for (int j = 1; j <= npw; ++j) {
    // The plane waves stay those of igk at k, so row j means the same G vector at +lambda and
    // -lambda and the two results can be subtracted row by row.
    const int ig = kpoint_basis::igk(j);
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += std::pow(k[c - 1] + gvect::g(c, ig), 2);
    kpoint_basis::g2kin(j) = s * cell_base::tpiba2;
  }
  init_us_2(npw, kpoint_basis::igk.view(), k, uspp::vkb.view());
  farray<cplx, 2> h(lda, m), s(lda, m);
  h_psi(lda, npw, m, psi.view(), h.view());
  // becp must hold the projections on the projectors of k', not of k, when s_psi runs.
  if (uspp::nkb > 0) becmod::calbec(npw, uspp::vkb.view(), psi.view(), becmod::becp, m);
  s_psi(lda, npw, m, psi.view(), s.view());
  // The energy is held fixed while k moves, so the difference contains e_b dS/dk but no derivative
  // of e_b.
  for (int b = 1; b <= m; ++b)
    for (int j = 1; j <= npw; ++j) h(j, b) -= band_set::et(b, 1) * s(j, b);
  kpoint_basis::g2kin = g2;
  uspp::vkb = vkb;
  return h;
}

}  // namespace

TEST(CommutatorHxPsi, EqualsFiniteDifferenceOfHk) {
  struct row {
    const char* what;
    bool ultrasoft, projectors;
  };
  // The first row has kinetic and nonlocal terms, the second adds a k-dependent overlap, and the
  // third leaves the kinetic term alone, which has a closed form.
  const row rows[] = {{"norm-conserving", false, true},
                      {"ultrasoft", true, true},
                      {"local species only", false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    hamtest::model_options o;
    o.ultrasoft = r.ultrasoft;
    o.projectors = r.projectors;
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    const int nb = 3, lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
    becmod::allocate_bec_type(uspp::nkb, nb, becmod::becp);
    band_set::nbnd = nb;
    band_set::et.allocate(nb, 1);
    // Energies -0.1, 0.1 and 0.3. They need not be eigenvalues, because both sides of the
    // comparison take e as a given number.
    for (int b = 1; b <= nb; ++b) band_set::et(b, 1) = 0.2 * b - 0.3;
    kpoint_set::ngk.allocate(1);
    kpoint_set::igk_k.allocate(lda, 1);
    kpoint_set::ngk(1) = npw;
    for (int j = 1; j <= npw; ++j) kpoint_set::igk_k(j, 1) = kpoint_basis::igk(j);
    wavefunctions_module::evc = hamtest::make_bands(nb);
    becmod::bec_type becp1, becp2;
    becmod::allocate_bec_type(uspp::nkb, nb, becp1);
    becmod::allocate_bec_type(uspp::nkb, nb, becp2);
    if (uspp::nkb > 0)
      becmod::calbec(npw, uspp::vkb.view(), wavefunctions_module::evc.view(), becp1, nb);
    const farray<cplx, 2> evc = wavefunctions_module::evc;
    for (int ipol = 1; ipol <= 3; ++ipol) {
      SCOPED_TRACE(ipol);
      farray<cplx, 2> dpsi(lda, nb);
      commutator_hx_psi(1, 2, becp1, becp2, ipol, dpsi.view());
      // The central difference has an error of order h squared, about 1e-8, and rounding adds
      // roughly 1e-16 / h = 1e-12, both well below the 1e-6 tolerance.
      const double h = 1e-4;
      const auto hp = shifted_operator(evc, nb, ipol, h), hm = shifted_operator(evc, nb, ipol, -h);
      double err = 0, scale = 0;
      for (int b = 1; b <= 2; ++b)
        for (int j = 1; j <= npw; ++j) {
          const cplx fd = cplx(0.0, -1.0) * (hp(j, b) - hm(j, b)) / (2 * h);
          err = std::max(err, std::abs(dpsi(j, b) - fd));
          scale = std::max(scale, std::abs(fd));
        }
      EXPECT_LT(err, 1e-6 * scale) << "scale " << scale;
      // The call asked for two bands, so the third column must stay zero in every row, padding
      // beyond npw included.
      for (int j = 1; j <= lda; ++j) EXPECT_EQ(dpsi(j, 3), cplx(0.0));  // above n_occ
      if (!r.projectors) {
        // Only the kinetic term -2i (a . (k+G)) psi.
        for (int j = 1; j <= npw; ++j) {
          const int ig = kpoint_basis::igk(j);
          double ag = 0;
          for (int c = 1; c <= 3; ++c)
            ag += cell_base::at(c, ipol) * (hamtest::state.k[c - 1] + gvect::g(c, ig));
          // The derivative of tpiba2 * |k + G + lambda a / tpiba|^2 at lambda = 0 is 2 tpiba a .
          // (k+G); the factor -i gives the value expected here.
          EXPECT_NEAR(std::abs(dpsi(j, 1) - cplx(0, -2.0 * ag * cell_base::tpiba) * evc(j, 1)), 0,
                      1e-12);
        }
      }
    }
    becmod::deallocate_bec_type(becp1);
    becmod::deallocate_bec_type(becp2);
    wavefunctions_module::evc.deallocate();
    band_set::et.deallocate();
    kpoint_set::ngk.deallocate();
    kpoint_set::igk_k.deallocate();
    hamtest::release();
  }
}
