// The self-consistent response of every representation of the current q that the run computes
// and has not done yet: the response cycle, the response term of the dynamical matrix, the
// effective charges from the displacement responses (zue), the restart record "done_drhod".
#pragma once

namespace sorvane {

// A representation whose cycle does not converge ends the run ("No convergence has been
// achieved ", stop_smoothly_ph with failure); its recover record stays for a restarted run.
// Clock "phqscf". Collective over the image.
void phqscf();

}  // namespace sorvane
