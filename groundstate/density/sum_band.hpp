// The charge density from the bands: occupations, |psi|^2 summed over bands, k points, pools
// and band groups on the smooth grid, moved to the dense grid, the augmentation charge added
// from the band-summed projections, symmetrized; with the band energy, the kinetic-energy
// density (meta-GGA, XDM), the Hubbard occupations, the PAW sums and the band classes.
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane {

// Rebuilds scf_state::rho (r_space, g_space, kinetic density when wanted, ns/ns_nc with DFT+U,
// becsum with PAW), uspp::becsum, energy_terms.band and band_set::btype from the bands of the
// pool (evc for one k point, the wavefunction buffer otherwise). Collective over the image.
// Timer "sum_band".
void sum_band();

// Adds the magnetization of one spinor band psi(n, 2) with weight w to columns 2..4 of rho.
void get_rho_domag(fview<double, 2> rho, int n, double w, fview<const std::complex<double>, 2> psi);

// Test seam: the band alignment of one_atom_occupations (new_evc) and the DFT+U occupations of a
// collinear run (new_ns) that sum_band calls, the real ones by default. Tests put the defaults
// back with `sum_band_seam = {}`.
struct sum_band_operations {
  sum_band_operations();
  std::function<void()> new_evc;
  std::function<void(farray<double, 4>& ns)> new_ns;
};
extern sum_band_operations sum_band_seam;

}  // namespace sorvane
