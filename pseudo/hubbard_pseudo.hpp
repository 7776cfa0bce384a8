// The "pseudo" Hubbard projection: the Hubbard states as combinations of the pseudopotential's
// own projectors, through the overlaps of the partial waves (init_q_aeps), and the Hubbard
// potential folded into the screened coefficients (add_vhub_to_deeq). Replicated: no
// communication.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// ldaU::q_ae and q_ps (nwfc_hub, nh_max, nat): for each Hubbard atom, state m of its shell and
// projector ih of the Hubbard l, the integral of the all-electron (pseudo) partial wave of ih
// with the partial wave nbH that matches the Hubbard orbital (the last projector whose pseudo
// partial wave equals the orbital up to sign within 1e-9). Fatal (routine "init_q_aeps", code
// 1): "All-electron atomic-wavefunctions needed for pseudo U_projection", "could not set nbH",
// and a second call while the arrays exist.
void init_q_aeps();

// deeq(ih, jh, na, is) += sum over m1, m2 of q_ae(off + m1, ih, na) v_ns(m1, m2, is, na)
// q_ae(off + m2, jh, na) for each Hubbard atom (off its hubwfc_offset), pairs ih <= jh, then
// symmetrized; v_ns: the Hubbard potential matrices (2 lmax+1, 2 lmax+1, nspin, nat).
void add_vhub_to_deeq(fview<double, 4> deeq, fview<const double, 4> v_ns);

}  // namespace sorvane
