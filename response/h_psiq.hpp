// Operations on blocks of bands for the response at wave vector q: H and S at k+q (h_psiq).
//
// The Hamiltonian at k+q is the kinetic term kpoint_basis::g2kin (set for k+q by the caller),
// the local potential local_potential::vrs of the current spin on the plane waves eqv::igkq,
// and the non-local term and overlap on the projectors uspp::vkb of k+q. Blocks as in
// cgsolve_all.hpp.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// hpsi = H psi, spsi = S psi for the m bands of psi (n = eqv::npw_kq plane waves, lda rows per
// spinor component). With gamma_only the imaginary part of the G = 0 coefficient of psi is
// cleared on the process that holds G = 0. The projections of psi are left in becmod::becp.
// kpoint_basis::igk is left as found. Gamma-only runs with projectors and
// realus::real_space_debug above 2 apply everything in real space on the projector points.
void h_psiq(int lda, int n, int m, fview<std::complex<double>, 2> psi,
            fview<std::complex<double>, 2> hpsi, fview<std::complex<double>, 2> spsi);

// Makes becmod::becp hold real projections for uspp::nkb projectors and at least m bands, as
// the real-space gamma paths fill them.
void hold_real_becp(int m);

}  // namespace sorvane
