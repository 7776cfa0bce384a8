// The loss perturbation of one response k point: the occupied orbitals of k multiplied by
// exp(i q.r), which carries each of them onto the plane waves of k+q (to the grid with the list
// of k, back with the list of k+q; components outside the k+q sphere drop), with the ultrasoft
// augmentation term, then projected on the empty states at k+q and multiplied by S^-1 there.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// ik: the response k point (pair qpoint::ikks(ik), ikqs(ik)). pert_bare (npwx npol, nbnd) =
// exp(i q.r) psi_v(k) plus the augmentation term, on the basis of k+q; pert_c = S^-1 P_c^+
// pert_bare at k+q. Bands above nbnd_occ(k) and rows beyond npw_kq are zero. Leaves evc and
// eqv::evc_kq holding the ground state of k and k+q, the current lists those of the pair and,
// with ultrasoft species, the S^-1 data of k+q rebuilt. Collective over the pool.
void lr_dvpsi_eels(int ik, fview<std::complex<double>, 2> pert_c,
                   fview<std::complex<double>, 2> pert_bare);

}  // namespace sorvane
