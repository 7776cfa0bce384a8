// The projection of response orbitals on the unoccupied manifold at the Gamma point: the direct
// form P_c^+ x = x - S sum_v |psi_v><psi_v|x> (the projector the Liouvillian applies) and the
// inverse form P_c x = x - sum_v |psi_v><psi_v|S|x>. All nbnd bands of the ground state count as
// occupied; the products are those of real orbitals stored on half the sphere.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// vecs (npwx npol, nbnd) is replaced by its projection; evc_gs and sevc_gs are the occupied
// orbitals and S applied to them. Collective over the band group. Smearing is refused.
void lr_ortho(fview<std::complex<double>, 2> vecs, fview<const std::complex<double>, 2> evc_gs,
              int ik_gs, int ik_resp, fview<const std::complex<double>, 2> sevc_gs, bool inverse);

}  // namespace sorvane
