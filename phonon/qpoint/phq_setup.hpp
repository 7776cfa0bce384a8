// The set-up of one q point of the phonon program that needs no wavefunctions: the total local
// potential, the core-correction flag, the local moments of a magnetic noncollinear run, the
// exchange-correlation kernels, the occupied bands and the Sternheimer shift, the small group of
// q with its G vectors, the patterns and their representation matrices, the Gamma-Gamma site
// classes, the representations and atoms the run computes, and the zeroed accumulators. Ends by
// writing the stage "phq_setup." (code -40) in the restart status.
#pragma once

namespace sorvane {

// Runs after allocate_phq with qpoint::xq, lgamma, current_iq and the grid tables of the current
// q set. When the small group of q is not set (modes::nsymq 0, as clean_pw_ph leaves it) it is
// found again for qpoint::xq. Clock "phq_setup". Collective over the image.
void phq_setup();

}  // namespace sorvane
