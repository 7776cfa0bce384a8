// The momentum operator of the band tool, 1/2 d(H - e S)/dk applied to bands, against the
// central finite difference of H(k) - e_v S(k) along each Cartesian direction on the model
// Hamiltonian (plane-wave list held fixed): norm-conserving and ultrasoft species, local species
// only (then the kinetic term alone), spinors with and without spin-orbit overlaps. Runs on
// every rank with MPI_COMM_SELF.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "postproc/bands/bands_momentum.hpp"
#include "pseudo/read_pseudo.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

// (H - e_b S)(k') psi_b on the plane waves of k, k' = k + lambda e_d (lambda in bohr^-1).
farray<cplx, 2> shifted_operator(const farray<cplx, 2>& psi, int m, int d, double lambda) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  std::array<double, 3> k = hamtest::state.k;
  // k is kept in units of tpiba, so the step in bohr^-1 is divided by it first.
  k[d - 1] += lambda / cell_base::tpiba;
  // The kinetic energies and projectors are module state that the operators work from. Both are
  // saved here and put back before returning, so that the next call starts from the unshifted k.
  farray<double, 1> g2 = kpoint_basis::g2kin;
  farray<cplx, 2> vkb = uspp::vkb;
  for (int j = 1; j <= npw; ++j) {
    const int ig = kpoint_basis::igk(j);
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += std::pow(k[c - 1] + gvect::g(c, ig), 2);
    kpoint_basis::g2kin(j) = s * cell_base::tpiba2;
  }
  init_us_2(npw, kpoint_basis::igk.view(), k, uspp::vkb.view());
  const long rows = psi.extent(1);
  farray<cplx, 2> h(rows, m), s(rows, m);
  h_psi(lda, npw, m, psi.view(), h.view());
  // Refills becp with the projectors at k' before S is applied. It is not restored afterwards, so
  // callers must recompute it for the original k.
  if (uspp::nkb > 0) becmod::calbec(npw, uspp::vkb.view(), psi.view(), becmod::becp, m);
  s_psi(lda, npw, m, psi.view(), s.view());
  for (int b = 1; b <= m; ++b)
    for (long j = 1; j <= rows; ++j) h(j, b) -= band_set::et(b, 1) * s(j, b);
  kpoint_basis::g2kin = g2;
  uspp::vkb = vkb;
  return h;
}

}  // namespace

TEST(Momentum, HalfTheKDerivativeOfTheHamiltonian) {
  struct row {
    const char* what;
    bool ultrasoft, projectors, noncolin, lspinorb;
  };
  const row rows[] = {{"norm-conserving", false, true, false, false},
                      {"ultrasoft", true, true, false, false},
                      {"local species only", false, false, false, false},
                      {"spinors", true, true, true, false},
                      {"spinors with spin-orbit overlaps", true, true, true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    hamtest::model_options o;
    o.ultrasoft = r.ultrasoft;
    o.projectors = r.projectors;
    o.noncolin = r.noncolin;
    o.domag = r.noncolin;
    o.lspinorb = r.lspinorb;
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    // The model's species carry no radial augmentation functions: their dipoles are zero.
    read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(ions_base::nsp);
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      auto& upf = uspp_param::upf(nt);
      // Several projectors ih may share one radial function, so the number of functions is the
      // largest index in indv: indices 1, 2, 2, 2 give nbeta = 2.
      int nbeta = 0;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) nbeta = std::max(nbeta, uspp::indv(ih, nt));
      upf.number_of_proj = nbeta;
      upf.kkbeta = 0;
      // At least one element is allocated, even for a species without projectors.
      upf.lll.allocate(std::max(nbeta, 1));
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        upf.lll(uspp::indv(ih, nt)) = uspp::nhtol(ih, nt);
    }
    // One band more than nocc, so that the third can show that unoccupied bands are left out.
    const int nb = 3, nocc = 2, lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
    const int npol = noncollin_module::npol;
    becmod::allocate_bec_type(uspp::nkb, nb, becmod::becp);
    band_set::nbnd = nb;
    band_set::et.allocate(nb, 1);
    // The energies are -0.1, 0.1 and 0.3. Being nonzero, they make the e S part of the derivative
    // count.
    for (int b = 1; b <= nb; ++b) band_set::et(b, 1) = 0.2 * b - 0.3;
    kpoint_set::ngk.allocate(1);
    kpoint_set::igk_k.allocate(lda, 1);
    kpoint_set::ngk(1) = npw;
    for (int j = 1; j <= npw; ++j) kpoint_set::igk_k(j, 1) = kpoint_basis::igk(j);
    wavefunctions_module::evc = hamtest::make_bands(nb);
    const farray<cplx, 2> evc = wavefunctions_module::evc;
    farray<cplx, 2> ppsi(long(lda) * npol, nb), ppsi_us(long(lda) * npol, nb);
    for (int d = 1; d <= 3; ++d) {
      SCOPED_TRACE(d);
      // Needed for each direction: the previous pass left becp computed with a shifted set of
      // projectors.
      if (uspp::nkb > 0) becmod::calbec(npw, uspp::vkb.view(), evc.view(), becmod::becp, nb);
      // Filled with a nonzero value, so the zeros checked below must have been written by
      // compute_ppsi.
      ppsi.fill(cplx(9.0));
      compute_ppsi(ppsi.view(), ppsi_us.view(), 1, d, nocc, 1);
      // The truncation error of the central difference falls as h squared, about 1e-8 here, while
      // rounding adds roughly 1e-16 / 1e-4 = 1e-12. Both stay well below the relative bound of
      // 1e-6.
      const double h = 1e-4;
      const auto hp = shifted_operator(evc, nb, d, h), hm = shifted_operator(evc, nb, d, -h);
      double err = 0, scale = 0;
      for (int b = 1; b <= nocc; ++b)
        for (int s = 0; s < npol; ++s)
          for (int j = 1; j <= npw; ++j) {
            // The second spinor component starts lda rows down, not npw, so its first element is
            // row lda + 1.
            const long p = long(s) * lda + j;
            const cplx fd = 0.5 * (hp(p, b) - hm(p, b)) / (2 * h);
            err = std::max(err, std::abs(ppsi(p, b) - fd));
            scale = std::max(scale, std::abs(fd));
          }
      // The bound is relative to the largest derivative, so small elements are not held to their
      // own size.
      EXPECT_LT(err, 1e-6 * scale) << "scale " << scale;
      // Rows beyond the basis and bands above nocc stay zero.
      for (int s = 0; s < npol; ++s)
        for (int j = npw + 1; j <= lda; ++j) EXPECT_EQ(ppsi(long(s) * lda + j, 1), cplx(0.0));
      for (long j = 1; j <= ppsi.extent(1); ++j) EXPECT_EQ(ppsi(j, 3), cplx(0.0));
      // Without projectors only the kinetic term |k + G|^2 depends on k. Half its derivative along
      // d is the component (k + G)_d, so each coefficient is simply multiplied by it.
      if (!r.projectors)
        for (int j = 1; j <= npw; ++j) {
          const int ig = kpoint_basis::igk(j);
          const double kg = (hamtest::state.k[d - 1] + gvect::g(d, ig)) * cell_base::tpiba;
          EXPECT_NEAR(std::abs(ppsi(j, 1) - kg * evc(j, 1)), 0, 1e-12);
        }
    }
    // The next row builds a model with other sizes in the same modules, so everything allocated
    // for this one is released first.
    becmod::deallocate_bec_type(becmod::becp);
    wavefunctions_module::evc.deallocate();
    band_set::et.deallocate();
    kpoint_set::ngk.deallocate();
    kpoint_set::igk_k.deallocate();
    hamtest::release();
  }
}
