/*
 * Builds the local exchange-correlation kernel on the dense grid and replaces a density change by
 * the potential change it causes. setup_dmuxc must have filled eqv::dmuxc for the current ground
 * state before dv_of_drho runs, unless control_lr::lrpa skips the kernel part. dv_of_drho collects
 * the exchange-correlation terms in dvaux while dvscf still holds the density, then works out the
 * Hartree term from the total charge in reciprocal space. dvscf receives the sum as the last step.
 */
#include "response/dv_of_drho.hpp"

#include <cstdlib>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/dnonloccorr.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double e2_fpi = 8.0 * std::numbers::pi;  // e2 4 pi, Rydberg units
constexpr double qg2_threshold = 1e-8;             // (2 pi/alat)^2
constexpr double density_threshold = 1e-30;

// Column s of a (nnr, :) array as the dense-grid transforms take it.
std::span<cplx> column(cplx* first, long ld, int s) {
  return {first + (s - 1) * ld, static_cast<std::size_t>(fft_base::dfft_dense.nnr)};
}
std::span<cplx> column(farray<cplx, 2>& a, int s) { return column(a.data(), a.extent(1), s); }
std::span<cplx> column(fview<cplx, 2> a, int s) { return column(a.data(), a.extent(1), s); }

}  // namespace

void setup_dmuxc() {
  start_clock("setup_dmuxc");
  const int nnr = fft_base::dfft_dense.nnr, ndc = spin_layout::nspin_mag;
  auto& dmuxc = eqv::dmuxc;
  if (!dmuxc.allocated() || dmuxc.extent(1) != nnr || dmuxc.extent(2) != ndc ||
      dmuxc.extent(3) != ndc)
    dmuxc.allocate(nnr, ndc, ndc);
  // A reused array may hold an earlier kernel, and the unpolarized loop assigns nothing where the
  // density is negligible; those points must read zero.
  dmuxc.fill(0.0);
  const auto& n = scf_state::rho.r_space;
  const auto& core = local_potential::rho_core;
  if (spin_layout::lsda) {
    for (int r = 1; r <= nnr; ++r) {
      // Each spin takes half the core charge, the share dv_of_drho gives the core change with two
      // channels: with core 0.2, up 0.3 and down 0.1 the kernel is taken at 0.4 and 0.2.
      const double up = n(r, 1) + 0.5 * core(r), dw = n(r, 2) + 0.5 * core(r);
      dmxc_spin(up, dw, dmuxc(r, 1, 1), dmuxc(r, 2, 1), dmuxc(r, 1, 2), dmuxc(r, 2, 2));
    }
  } else if (noncollin_module::noncolin && noncollin_module::domag) {
    farray<double, 2> a(4, 4);
    for (int r = 1; r <= nnr; ++r) {
      dmxc_nc(n(r, 1) + core(r), n(r, 2), n(r, 3), n(r, 4), a.view());
      for (int j = 1; j <= ndc; ++j)
        for (int i = 1; i <= ndc; ++i) dmuxc(r, i, j) = a(i, j);
    }
  } else {
    for (int r = 1; r <= nnr; ++r) {
      const double t = n(r, 1) + core(r);
      // A negative total is evaluated at its magnitude and the result negated: t = -0.01 stores
      // -dmxc(0.01), while t = 1e-31 keeps the zero of the fill.
      if (t > density_threshold)
        dmuxc(r, 1, 1) = dmxc(t);
      else if (t < -density_threshold)
        dmuxc(r, 1, 1) = -dmxc(-t);
    }
  }
  stop_clock("setup_dmuxc");
}

void dv_of_drho(fview<cplx, 2> dvscf, bool add_nlcc, fview<const cplx, 1> drhoc) {
  start_clock("dv_of_drho");
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, ndc = spin_layout::nspin_mag, nsl = spin_layout::nspin_channels;
  const int ngm = gvect::ngm;
  if (add_nlcc && drhoc.data() == nullptr)
    errore("dv_of_drho", "drhoc is not present in the input of the routine", 1);
  if (dvscf.extent(1) < nnr || dvscf.extent(2) < ndc)
    errore("dv_of_drho", "dvscf smaller than the dense grid times the density components", 1);
  farray<cplx, 2> dvaux(std::max(nnr, 1), ndc);

  if (!control_lr::lrpa) {
    const double f = 1.0 / nsl;
    const bool core = uspp::any_core_correction && add_nlcc;
    auto& rho = scf_state::rho.r_space;
    // The shared density and dvscf carry the core charge while the kernel terms run; the
    // exact values are put back afterwards (add-then-subtract would round).
    std::optional<core_share_in_density> core_share;
    farray<cplx, 2> dvscf_saved;
    if (core) {
      core_share.emplace(nsl, f);
      dvscf_saved.allocate(nnr, nsl);
      for (int s = 1; s <= nsl; ++s)
        for (int r = 1; r <= nnr; ++r) {
          // The copy is taken before the core change goes in. With f = 1/nsl two channels get half
          // of drhoc each and a single channel gets all of it; magnetization columns are not
          // touched.
          dvscf_saved(r, s) = dvscf(r, s);
          dvscf(r, s) += f * drhoc(r);
        }
    }
    const auto& dmuxc = eqv::dmuxc;
    for (int i = 1; i <= ndc; ++i)
      for (int j = 1; j <= ndc; ++j)
        for (int r = 1; r <= nnr; ++r) dvaux(r, i) += dmuxc(r, i, j) * dvscf(r, j);
    if (funct::dft_is_gradient()) {
      using namespace gc_lr;
      require_gradient_kernels("dv_of_drho");
      dgradcorr(rho.view(), grho.view(), dvxc_rr.view(), dvxc_sr.view(), dvxc_ss.view(),
                dvxc_s.view(), qpoint::xq, dvscf, nnr, ndc, spin_layout::nspin_grad,
                gvect::nl.view(), ngm, gvect::g.view(), cell_base::alat, dvaux.view());
    }
    if (funct::dft_is_nonlocc()) dnonloccorr(rho.view(), dvscf, qpoint::xq, dvaux.view());
    // Ending the core share and restoring dvscf must wait until the gradient and non-local terms
    // have read both, and must precede the Hartree part, which takes the density change without
    // the core.
    core_share.reset();
    if (core)
      for (int s = 1; s <= nsl; ++s)
        for (int r = 1; r <= nnr; ++r) dvscf(r, s) = dvscf_saved(r, s);
  }

  // Hartree needs the total charge: two spin columns are summed into column 1, otherwise column 1
  // is the charge already. The incoming density is lost from here on, so dvaux has to be complete
  // by now.
  if (ndc == 2)
    for (int r = 1; r <= nnr; ++r) dvscf(r, 1) += dvscf(r, 2);

  // The total density change in reciprocal space and its Hartree potential h(G).
  fwfft_x("Dense", column(dvscf, 1), dfft);
  const auto& xq = qpoint::xq;
  std::vector<double> qg2(static_cast<std::size_t>(std::max(ngm, 1)));
  std::vector<cplx> h(qg2.size());
  const double fac = e2_fpi / cell_base::tpiba2;
  for (int ig = 1; ig <= ngm; ++ig) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += (gvect::g(c, ig) + xq[c - 1]) * (gvect::g(c, ig) + xq[c - 1]);
    qg2[ig - 1] = s;
    // g and xq are in 2 pi/alat, hence tpiba2 in fac. Only an exact zero is guarded here; the
    // branches without the Martyna-Tuckerman correction apply qg2_threshold later, so |q+G|^2 =
    // 1e-10 gives a finite h that they leave out.
    h[ig - 1] = s > 0.0 ? fac * dvscf(gvect::nl(ig), 1) / s : cplx{};
  }

  const bool gamma = control_flags::gamma_only;
  if (isolated_systems::martyna_tuckerman_on) {
    farray<cplx, 2> dvhart(std::max(nnr, 1), ndc);
    farray<cplx, 1> rgtot(std::max(ngm, 1)), vcorr(std::max(ngm, 1));
    for (int ig = 1; ig <= ngm; ++ig) rgtot(ig) = dvscf(gvect::nl(ig), 1);
    double eh_corr = 0.0;
    martyna_tuckerman::wg_corr_h(cell_base::omega, ngm, rgtot.view(), vcorr.view(), eh_corr);
    for (int s = 1; s <= nsl; ++s) {
      // On the process that holds G = 0 the Hartree part starts past it, while vcorr is added from
      // ig = 1, G = 0 included.
      for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) dvhart(gvect::nl(ig), s) = h[ig - 1];
      for (int ig = 1; ig <= ngm; ++ig) {
        dvhart(gvect::nl(ig), s) += vcorr(ig);
        // The -G coefficient copies the finished sum, so this has to follow the addition of vcorr.
        if (gamma) dvhart(gvect::nlm(ig), s) = std::conj(dvhart(gvect::nl(ig), s));
      }
      invfft_x("Dense", column(dvhart, s), dfft);
    }
    for (int s = 1; s <= ndc; ++s)
      for (int r = 1; r <= nnr; ++r) dvscf(r, s) = dvaux(r, s) + dvhart(r, s);
  } else if (gamma) {
    farray<cplx, 2> dvhart(std::max(nnr, 1), ndc);
    for (int s = 1; s <= nsl; ++s) {
      for (int ig = 1; ig <= ngm; ++ig)
        if (qg2[ig - 1] > qg2_threshold) {
          dvhart(gvect::nl(ig), s) = h[ig - 1];
          dvhart(gvect::nlm(ig), s) = std::conj(h[ig - 1]);
        }
      invfft_x("Dense", column(dvhart, s), dfft);
    }
    for (int s = 1; s <= ndc; ++s)
      for (int r = 1; r <= nnr; ++r) dvscf(r, s) = dvaux(r, s) + dvhart(r, s);
  } else {
    for (int s = 1; s <= nsl; ++s) {
      // Here the Hartree term is added to dvaux itself in reciprocal space, without a second grid
      // array. Columns beyond nsl stay in real space and are copied out as they are.
      fwfft_x("Dense", column(dvaux, s), dfft);
      for (int ig = 1; ig <= ngm; ++ig)
        if (qg2[ig - 1] > qg2_threshold) dvaux(gvect::nl(ig), s) += h[ig - 1];
      invfft_x("Dense", column(dvaux, s), dfft);
    }
    for (int s = 1; s <= ndc; ++s)
      for (int r = 1; r <= nnr; ++r) dvscf(r, s) = dvaux(r, s);
  }
  stop_clock("dv_of_drho");
}

}  // namespace sorvane
