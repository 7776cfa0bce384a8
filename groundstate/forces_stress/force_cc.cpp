// Nonlinear-core-correction force: the exchange-correlation potential of valence plus core
// density against the derivative of each atom's core charge.
#include <cmath>
#include <numbers>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;
}  // namespace

// The dense-grid scratch array, sized for the current layout.
std::span<cplx> force_detail::dense_scratch() {
  // The shared array grows when it is too small and is otherwise reused with its contents, so a
  // second call for the same grid returns the data just written. A span from before a reallocation
  // must not be used again.
  auto& psic = local_potential::psic;
  const int nnr = fft_base::dfft_dense.nnr;
  if (!psic.allocated() || psic.extent(1) < nnr) psic.allocate(std::max(nnr, 1));
  return std::span<cplx>(psic.data(), nnr);
}

// Transforms the exchange-correlation potential to G space and, for each atom with a core
// correction, sums it against the core charge of its species and the gradient of the phase.
// forcecc is overwritten, and stays zero when no species has a core charge.
void force_cc(fview<double, 2> forcecc) {
  const int nat = ions_base::nat, ntyp = ions_base::nsp;
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) forcecc(i, na) = 0.0;
  bool any = false;
  for (int nt = 1; nt <= ntyp; ++nt) any = any || uspp_param::upf(nt).core_correction;
  if (!any) return;

  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nspin = spin_layout::nspin;
  {
    // The inner block releases vxc as soon as it has been copied to the scratch array, before the
    // transform.
    farray<double, 2> vxc(std::max(nnr, 1), nspin);
    auto& et = scf_state::energy_terms;
    v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), et.xc,
         et.vxc_rho, vxc.view());
    std::span<cplx> psic = force_detail::dense_scratch();
    // The core charge has no spin preference, so two spin channels are averaged: -0.4 and -0.2
    // give -0.3. With nspin = 4 the first component is used alone.
    for (int ir = 1; ir <= nnr; ++ir)
      psic[ir - 1] = (nspin == 1 || nspin == 4) ? vxc(ir, 1) : 0.5 * (vxc(ir, 1) + vxc(ir, 2));
  }
  std::span<cplx> psic = force_detail::dense_scratch();
  fwfft_x("Dense", psic, dfft);

  const double fact = control_flags::gamma_only ? 2.0 : 1.0;
  const double tpiba = cell_base::tpiba, omega = cell_base::omega;
  const int ngl = gvect::ngl, ngm = gvect::ngm;
  const auto& g = gvect::g;
  const auto& tau = ions_base::tau;
  farray<double, 1> rhocg(std::max(ngl, 1));
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    if (!upf.core_correction) continue;
    const auto& grid = read_pseudo_mod::rgrid(nt);
    // The core charge depends only on |G|, so it is computed once per species and shell; igtongl
    // later maps each G vector to its shell.
    drhoc(ngl, gvect::gshell_sq, omega, cell_base::tpiba2, grid.mesh, grid.r, grid.rab,
          upf.core_charge, rhocg.view());
    for (int na = 1; na <= nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      // G = 0 gives no force, as each term is proportional to G.
      for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) {
        // The product of g and tau counts full turns, so 0.25 becomes an angle of pi/2.
        const double arg =
            tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
        const cplx c = psic[gvect::nl(ig) - 1];
        // The bracket is the imaginary part of the potential times exp(i arg).
        const double w = fact * tpiba * omega * rhocg(gvect::igtongl(ig)) *
                         (std::sin(arg) * c.real() + std::cos(arg) * c.imag());
        for (int i = 1; i <= 3; ++i) forcecc(i, na) += g(i, ig) * w;
      }
    }
  }
  // Each process has summed only its own G vectors, so the forces are complete only after this
  // sum.
  mp::mp_sum(forcecc, mp_bands::bgrp_comm);
}

}  // namespace sorvane
