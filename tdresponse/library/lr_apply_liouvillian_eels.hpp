// The Liouvillian at a finite transferred momentum q, the operator of the loss program's
// Lanczos recursion. A response vector holds, per pair (k, k+q) and occupied band v of k, an
// orbital x_v on the plane waves of k+q; the operator gives
//   y_v = S(k+q)^-1 [ (H(k+q) - e_v(k) S(k+q)) x_v
//                     + c P_c^+(k+q) (dV psi_v(k) + sum_ij |beta_i(k+q)> D1_ij
//                     <beta_j(k)|psi_v(k)>) ]
// with dV the Hartree plus exchange-correlation response (Hartree only under lrpa) to the
// response density of x at q, D1 its augmentation integrals at q, c = 1 with the interaction.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// evc1_new (npwx npol, nbnd, nksq) = L evc1 for the nbnd_occ(k) bands of every pair; the other
// bands keep what the caller stored. interaction false or no_hxc: no response density. With
// more than one pair the ground-state orbitals are read from the wavefunction buffer; with one
// they must be in evc and eqv::evc_kq (lr_load_pair_orbitals). Collective over the image.
void lr_apply_liouvillian_eels(fview<const std::complex<double>, 3> evc1,
                               fview<std::complex<double>, 3> evc1_new, bool interaction);

// The plane-wave lists of pair ik and its ground-state orbitals at k (into evc) and at k+q
// (into eqv::evc_kq), read from the wavefunction buffer: what a run that took its perturbation
// from files needs before the Liouvillian of a single pair.
void lr_load_pair_orbitals(int ik);

}  // namespace sorvane
