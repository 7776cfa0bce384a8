/*
 * Computes the stress from the nonlinear core correction by contracting the xc potential in G
 * space with the core charge of each species. The transform of the core charge (drhoc) gives a
 * diagonal part, and its derivative in |G| (deriv_drhoc) gives a full tensor weighted by G_l G_m /
 * |G|. Both parts are accumulated over the local G vectors and summed over the band group at the
 * end.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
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

// Derivative in g = |G| of the transform 4 pi/omega * integral of r^2 rhoc(r) sin(gr)/(gr).
// Differentiating under the integral gives the integrand r rhoc (r cos(gr)/g - sin(gr)/g^2).
void deriv_drhoc(int ngl, fview<const double, 1> gl, double omega, double tpiba2, int mesh,
                 fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> rhoc,
                 fview<double, 1> drhocg) {
  if (ngl < 1) return;
  constexpr double fpi = 12.566370614359172;
  std::vector<double> aux_v(static_cast<std::size_t>(std::max(mesh, 1)));
  fview<double, 1> aux(aux_v.data(), mesh);
  int igl0 = 1;
  // The transform is even in g, so its slope at G = 0 is zero; the general formula would divide by
  // zero there. Only shell 1 is tested, so a vanishing shell has to come first.
  if (gl(1) < 1.0e-8) {
    drhocg(1) = 0.0;
    igl0 = 2;
  }
  for (int igl = igl0; igl <= ngl; ++igl) {
    const double gx = std::sqrt(tpiba2 * gl(igl));
    for (int i = 1; i <= mesh; ++i)
      aux(i) = r(i) * rhoc(i) * (r(i) * std::cos(gx * r(i)) / gx - std::sin(gx * r(i)) / (gx * gx));
    double s = 0.0;
    simpson(mesh, aux, rab, s);
    drhocg(igl) = fpi / omega * s;
  }
}

void stres_cc(fview<double, 2> sigmaxcc) {
  using cplx = std::complex<double>;
  // Zeroed before the early return, so the result is a zero tensor when no species has a core
  // correction.
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigmaxcc(l, m) = 0.0;
  bool any = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) any = any || uspp_param::upf(nt).core_correction;
  if (!any) return;

  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, ngm = gvect::ngm, gstart = gvect::first_nonzero_g;
  const int nspin = spin_layout::nspin;
  auto& et = scf_state::energy_terms;
  farray<double, 2> vxc(std::max(nnr, 1), nspin);
  // This call also refreshes the shared xc energy and potential integral in
  // scf_state::energy_terms.
  v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), et.xc,
       et.vxc_rho, vxc.view());

  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int r = 1; r <= nnr; ++r)
    psic[r - 1] = (nspin == 1 || nspin == 4) ? vxc(r, 1) : 0.5 * (vxc(r, 1) + vxc(r, 2));
  fwfft_x("Dense", std::span<cplx>(psic.data(), nnr), dfft);
  auto vg = [&](int ig) { return psic[gvect::nl(ig) - 1]; };

  // With gamma_only one vector stands for the pair G and -G, whose contributions are equal. G = 0
  // has no partner and is added below without this factor.
  const double fact = control_flags::gamma_only ? 2.0 : 1.0;
  const int ngl = gvect::ngl;
  const fview<const double, 1> gl = gvect::gshell_sq;
  const auto& strf = local_potential::strf;
  const auto& g = gvect::g;
  const double tpiba = cell_base::tpiba, tpiba2 = cell_base::tpiba2, omega = cell_base::omega;
  farray<double, 1> rhocg(std::max(ngl, 1));
  double sigmadiag = 0.0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    if (!upf.core_correction) continue;
    const auto& grid = read_pseudo_mod::rgrid(nt);
    drhoc(ngl, gl, omega, tpiba2, grid.mesh, grid.r, grid.rab, upf.core_charge, rhocg.view());
    if (gstart == 2)
      sigmadiag += (std::conj(vg(1)) * strf(1, nt)).real() * rhocg(gvect::igtongl(1));
    for (int ig = gstart; ig <= ngm; ++ig)
      sigmadiag += (std::conj(vg(ig)) * strf(ig, nt)).real() * rhocg(gvect::igtongl(ig)) * fact;
    // rhocg is reused: the derivative overwrites the transform, so the diagonal sum above has to
    // be finished first.
    deriv_drhoc(ngl, gl, omega, tpiba2, grid.mesh, grid.r, grid.rab, upf.core_charge, rhocg.view());
    for (int ig = gstart; ig <= ngm; ++ig) {
      // Here g and gg are in units of tpiba, so tpiba / sqrt(gg) * g_l g_m equals G_l G_m / |G| in
      // bohr^-1. For g = (0, 0, 2), gg is 4 and the zz factor is 2 tpiba, which is |G|.
      const double w = (std::conj(vg(ig)) * strf(ig, nt)).real() * rhocg(gvect::igtongl(ig)) *
                       tpiba / std::sqrt(gvect::gg(ig)) * fact;
      for (int l = 1; l <= 3; ++l)
        for (int m = 1; m <= 3; ++m) sigmaxcc(l, m) += w * g(l, ig) * g(m, ig);
    }
  }
  for (int l = 1; l <= 3; ++l) sigmaxcc(l, l) += sigmadiag;
  mp::mp_sum(sigmaxcc, mp_bands::bgrp_comm);
}

}  // namespace sorvane
