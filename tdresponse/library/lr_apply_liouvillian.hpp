// The Liouvillian of the linearized time-dependent Kohn-Sham equations at the Gamma point,
// applied to one response vector x (one orbital per occupied band):
//   y_v = S^-1 P_c^+ [ (H - (e_v - scissor) S) x_v + c K_v[x] ],
// K_v[x] the response Hartree-exchange-correlation potential of the response density of x on
// psi_v with its augmentation part, c = 1 (1/2 under Tamm-Dancoff, 0 without interaction).
// Without interaction it is the operator D of the Davidson iteration, with it the operator C.
// lr_dv_setup prepares the exchange-correlation kernel once per run.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

void lr_dv_setup();

// evc1_new = L evc1 (npwx npol, nbnd, nks; distinct storage). With interaction lr_state::rho_1
// holds the response density of evc1 afterwards. Collective over the image.
void lr_apply_liouvillian(fview<const std::complex<double>, 3> evc1,
                          fview<std::complex<double>, 3> evc1_new, bool interaction);

}  // namespace sorvane
