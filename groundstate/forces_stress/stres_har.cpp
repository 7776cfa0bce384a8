/*
 * Computes the Hartree stress from the G-space charge density and the stored Hartree energy. The
 * density is transformed to G space, its second moments weighted by |rho(G)|^2 / G^4 are summed
 * over the band group, and the result is scaled and combined with the energy per volume on the
 * diagonal.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "numeric/gvect.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void stres_har(fview<double, 2> sigmahar) {
  using cplx = std::complex<double>;
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigmahar(l, m) = 0.0;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, ngm = gvect::ngm;
  const auto& rho = scf_state::rho;
  const int nspin = spin_layout::nspin;
  // For nspin 4 only component 1 enters the charge; for nspin 2 both spins are added.
  const int ncharge = nspin == 4 ? 1 : nspin;

  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int is = 1; is <= ncharge; ++is)
    for (int r = 1; r <= nnr; ++r) psic[r - 1] += rho.r_space(r, is);
  fwfft_x("Dense", std::span<cplx>(psic.data(), nnr), dfft);

  const double tpiba2 = cell_base::tpiba2;
  const auto& g = gvect::g;
  for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) {
    const double g2 = gvect::gg(ig) * tpiba2;
    const double shart = std::norm(psic[gvect::nl(ig) - 1]) / g2;
    // For G along z the weight tpiba2 * 2 g_l g_m / g2 is 2 for zz and 0 elsewhere.
    for (int l = 1; l <= 3; ++l)
      for (int m = 1; m <= l; ++m)
        sigmahar(l, m) += shart * tpiba2 * 2.0 * g(l, ig) * g(m, ig) / g2;
  }
  mp::mp_sum(sigmahar, mp_bands::bgrp_comm);
  const double fpi = 4.0 * std::numbers::pi;
  const double scale = control_flags::gamma_only ? 2.0 * fpi : fpi;
  const double ehart = scf_state::energy_terms.hartree;
  for (int l = 1; l <= 3; ++l) {
    // The energy enters after the sum over processes, so it is counted once. It has to belong to
    // the same density as scf_state::rho.
    sigmahar(l, l) = ehart / cell_base::omega - scale * sigmahar(l, l);
    for (int m = 1; m < l; ++m) {
      sigmahar(l, m) = -scale * sigmahar(l, m);
      sigmahar(m, l) = sigmahar(l, m);
    }
  }
}

}  // namespace sorvane
