// The interpolation table of the atomic pseudo-wavefunctions.
#pragma once

namespace sorvane {

// interpolation_tables::tab_at(iq, n, nt) = 4 pi/sqrt(omega) integral over the msh points of
// chi(r, n) j_l(q r) r dr at q = (iq - 1) dq (bohr^-1), l = lchi(n), for every wavefunction with
// oc >= 0; the other columns are zero. Collective over mp_bands::bgrp_comm (q points shared out
// and summed). tab_at must be allocated (interpolation_tables::allocate_tables).
void init_at_1();

}  // namespace sorvane
