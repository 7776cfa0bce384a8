// Hartree potential and energy: V_H(G) = 8 pi rho(G) / (tpiba2 |G|^2) of the spin-summed
// density, V_H(0) = 0, and E_H = (omega/2) sum over G != 0 of conj(V_H(G)) rho(G).
#include <new>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/gvect.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double fpi = 4.0 * std::numbers::pi;
// The squared electron charge in Ry units, so e2 * fpi is the 8 pi of the Hartree formula.
constexpr double e2 = 2.0;

// True when the ESM solver replaces the periodic one. Trailing blanks are cut from a copy first,
// so "pbc  " still counts as periodic.
bool esm_active() {
  std::string bc = esm::esm_bc;
  while (!bc.empty() && bc.back() == ' ') bc.pop_back();
  return esm::esm_on && bc != "pbc";
}

}  // namespace

// Works in reciprocal space up to one inverse transform shared by both branches. The result is
// added to v, so v must already hold valid values on entry, while ehart and charge are
// overwritten.
void v_h(fview<const cplx, 2> rhog, double& ehart, double& charge, fview<double, 2> v) try {
  start_clock("v_h");
  const int nspin = spin_layout::nspin;
  const int ngm = gvect::ngm;
  const int gstart = gvect::first_nonzero_g;
  const auto& dfft = fft_base::dfft_dense;
  const bool two_spins = nspin == 2;
  std::vector<cplx> aux(static_cast<std::size_t>(dfft.nnr));

  charge = 0.0;
  // gstart is 2 only where the first stored vector is G = 0; other processes contribute zero to
  // the sum.
  if (gstart == 2) {
    charge = cell_base::omega * rhog(1, 1).real();
    if (two_spins) charge += cell_base::omega * rhog(1, 2).real();
  }
  mp::mp_sum(charge, mp_bands::bgrp_comm);

  if (esm_active()) {
    // This branch fills aux and ehart itself and bypasses the scaling and the band-group sum
    // below.
    esm::esm_hartree(rhog, ehart, std::span<cplx>(aux));
  } else {
    farray<cplx, 1> aux1(std::max(ngm, 1));
    ehart = 0.0;
    // Starting at gstart keeps the G = 0 term, where gg is zero, out of the division.
    for (int ig = gstart; ig <= ngm; ++ig) {
      const cplx rgtot = two_spins ? rhog(ig, 1) + rhog(ig, 2) : rhog(ig, 1);
      aux1(ig) = rgtot / gvect::gg(ig);
      ehart += std::norm(rgtot) / gvect::gg(ig);
    }
    // gg is in units of tpiba2, hence the division here.
    const double fac = e2 * fpi / cell_base::tpiba2;
    // Example for the volume factor below: a stored vector with |rho|^2 = 0.04 and gg = 2 gives
    // 0.02. At Gamma it counts once with omega; otherwise G and -G give 0.04 together, times 0.5
    // omega, which is the same.
    ehart *= fac;
    for (int ig = 1; ig <= ngm; ++ig) aux1(ig) *= fac;
    // At Gamma each stored vector stands for G and -G.
    ehart *= control_flags::gamma_only ? cell_base::omega : 0.5 * cell_base::omega;

    // Added after the scaling by fac and omega, so the correction must arrive in final units. It
    // precedes the sum over processes, so eh_corr is summed as well.
    if (isolated_systems::martyna_tuckerman_on) {
      farray<cplx, 1> rgtot(std::max(ngm, 1)), vaux(std::max(ngm, 1));
      for (int ig = 1; ig <= ngm; ++ig)
        rgtot(ig) = two_spins ? rhog(ig, 1) + rhog(ig, 2) : rhog(ig, 1);
      double eh_corr = 0.0;
      martyna_tuckerman::wg_corr_h(cell_base::omega, ngm, rgtot.view(), vaux.view(), eh_corr);
      for (int ig = 1; ig <= ngm; ++ig) aux1(ig) += vaux(ig);
      ehart += eh_corr;
    }
    mp::mp_sum(ehart, mp_bands::bgrp_comm);
    // aux was created filled with zeros, so grid positions outside the G sphere stay zero.
    for (int ig = 1; ig <= ngm; ++ig) aux[gvect::nl(ig) - 1] = aux1(ig);
    if (control_flags::gamma_only)
      for (int ig = 1; ig <= ngm; ++ig) aux[gvect::nlm(ig) - 1] = std::conj(aux1(ig));
  }

  invfft_x("Dense", std::span<cplx>(aux), dfft);
  // Up and down both feel the full Hartree potential; with nspin 4 only the scalar component does.
  const int ncomp = nspin == 4 ? 1 : nspin;
  for (int is = 1; is <= ncomp; ++is)
    for (int r = 1; r <= dfft.nnr; ++r) v(r, is) += aux[r - 1].real();
  stop_clock("v_h");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// Transforms each spin component to G space and hands over to v_h, so the potential is added to v
// here too.
void v_h_of_rho_r(fview<const double, 2> rhor, double& ehart, double& charge,
                  fview<double, 2> v) try {
  const int nspin = spin_layout::nspin;
  const int ngm = gvect::ngm;
  const auto& dfft = fft_base::dfft_dense;
  std::vector<cplx> aux(static_cast<std::size_t>(dfft.nnr));
  farray<cplx, 2> rhog(std::max(ngm, 1), nspin);
  for (int is = 1; is <= nspin; ++is) {
    // Every element is rewritten for each component, so aux needs no clearing after the in-place
    // transform.
    for (int r = 1; r <= dfft.nnr; ++r) aux[r - 1] = rhor(r, is);
    fwfft_x("Dense", std::span<cplx>(aux), dfft);
    for (int ig = 1; ig <= ngm; ++ig) rhog(ig, is) = aux[gvect::nl(ig) - 1];
  }
  v_h(rhog.view(), ehart, charge, v);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// Multiplies V_H(G) by iG and transforms each Cartesian direction separately. gradv is
// overwritten, not added to.
void gradv_h_of_rho_r(fview<const double, 1> rho, fview<double, 2> gradv) try {
  const int ngm = gvect::ngm;
  const int gstart = gvect::first_nonzero_g;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  std::vector<cplx> rhoaux(static_cast<std::size_t>(nnr)), gaux(static_cast<std::size_t>(nnr));
  for (int r = 1; r <= nnr; ++r) rhoaux[r - 1] = rho(r);
  fwfft_x("Dense", std::span<cplx>(rhoaux), dfft);

  // Stays unallocated without the isolated-system correction; the loop over directions tests this
  // instead of the switch.
  farray<cplx, 1> vaux;
  if (isolated_systems::martyna_tuckerman_on) {
    farray<cplx, 1> rgtot(std::max(ngm, 1));
    vaux.allocate(std::max(ngm, 1));
    for (int ig = 1; ig <= ngm; ++ig) rgtot(ig) = rhoaux[gvect::nl(ig) - 1];
    double eh_corr = 0.0;
    martyna_tuckerman::wg_corr_h(cell_base::omega, ngm, rgtot.view(), vaux.view(), eh_corr);
  }

  const cplx ci{0.0, 1.0};
  // The gradient brings a factor tpiba and V_H a factor 1 / tpiba2, which leaves 1 / tpiba.
  const double fac = e2 * fpi / cell_base::tpiba;
  for (int ipol = 1; ipol <= 3; ++ipol) {
    // The previous direction left real-space values in gaux. Clearing it also sets G = 0 and the
    // positions outside the sphere to zero.
    std::fill(gaux.begin(), gaux.end(), cplx{});
    for (int ig = gstart; ig <= ngm; ++ig)
      gaux[gvect::nl(ig) - 1] =
          fac * ci * (gvect::g(ipol, ig) / gvect::gg(ig)) * rhoaux[gvect::nl(ig) - 1];
    if (vaux.allocated())
      for (int ig = gstart; ig <= ngm; ++ig)
        gaux[gvect::nl(ig) - 1] += ci * gvect::g(ipol, ig) * cell_base::tpiba * vaux(ig);
    // Comes after both contributions, so the -G half includes the correction.
    if (control_flags::gamma_only)
      for (int ig = 1; ig <= ngm; ++ig)
        gaux[gvect::nlm(ig) - 1] = std::conj(gaux[gvect::nl(ig) - 1]);
    invfft_x("Dense", std::span<cplx>(gaux), dfft);
    for (int r = 1; r <= nnr; ++r) gradv(ipol, r) = gaux[r - 1].real();
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
