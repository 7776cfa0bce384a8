// The default route of the Bethe-Salpeter program: the n_eig lowest excitons one after the other
// by steepest descent or conjugate gradients (or reloaded from their files "-exc_a."), each
// written to its file as soon as it is found; their oscillator strengths along x, y, z; the
// absorption of each direction and the density of excitonic states; optionally exciton plots.
//
// l_restart 0: every state computed; 1: states 1 .. n_eig_start - 1 reloaded (n_eig_start 0 is
// taken as 1), the others computed; 2: every state reloaded, nothing computed. Other values, an
// n_eig_start outside 1 .. n_eig + 1, n_eig below 1 and the limits of the absorption grid are
// refused before anything is computed.
#pragma once

#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"

namespace sorvane::bse {

// The first state the route computes (n_eig + 1 when none), after the checks of the input.
// Fatal (find_eig) for input the route cannot run.
int find_eig_first_state();

// The route. Timer "find_eig". Collective.
void find_eig(v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& fc);

}  // namespace sorvane::bse
