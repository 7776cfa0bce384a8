// Momentum matrix elements between the occupied and the empty bands of every k point of a range,
// the momentum being half the k-derivative of the Hamiltonian: (k+G), the derivative of the
// non-local projector term with its energy-weighted overlap part, and for ultrasoft species the
// dipole term of the overlap weighted by the energy difference of the two bands.
#pragma once

#include <complex>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// Writes filp (" &p_mat nbnd=..., nks=... /", then per point its coordinates and occupied
// count, and per direction the |p_cv|^2, Rydberg atomic units). Points firstk..lastk of the
// whole list, or of the block of spin_component with collinear spin. Fatal (routine
// "write_p_avg"): "write_p_avg not working with LDA+U", "incorrect spin_component", "Opening
// filband file". Collective over the image; works with pools.
void write_p_avg(std::string_view filp, int spin_component, int firstk, int lastk);

// ppsi(:, v) = 1/2 d(H - e_v S)/dk_ipol applied to the first nocc states of
// wavefunctions_module::evc at local point ik, and for ultrasoft runs ppsi_us(:, v) the
// augmentation part of the position operator: sum over projectors of beta (i qq <dbeta|psi_v> +
// dpqq_ipol <beta|psi_v>). Reads becmod::becp (the projections of the states on uspp::vkb, which
// hold the projectors of ik) and the D coefficients of spin spin. Fatal "unexpected error"
// (routine "compute_ppsi") when the projector count does not add up.
void compute_ppsi(fview<std::complex<double>, 2> ppsi, fview<std::complex<double>, 2> ppsi_us,
                  int ik, int ipol, int nocc, int spin);

}  // namespace sorvane
