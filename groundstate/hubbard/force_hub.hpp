// Hubbard force of the simplified DFT+U scheme with the "atomic" projection (force_hub), from the
// derivatives of the occupation matrices (dndtau_*) and of the band projections on the Hubbard
// wavefunctions (dprojdtau_*) for the displacement of one atom along one direction.
#pragma once

#include <complex>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"

namespace sorvane {

// forceh (3, nat) = - sum v.ns dns/dtau in Ry/bohr, symmetrized. Collective over the image.
// Fatal (routine "force_hub"): a projection other than "atomic", lda_plus_u_kind 1.
void force_hub(fview<double, 2> forceh);

// Pool k point ik for the Hubbard forces and stress: its bands in evc (read from the buffer when
// the pool has several), their projections in becp, S psi in spsi (npwx, nbnd), and the plain
// atomic Hubbard wavefunctions in wfcu (npwx, nwfc_hub); wfcatom: work space (npwx, natomwfc).
void hubbard_kpoint(int ik, becmod::bec_type& becp, farray<std::complex<double>, 2>& spsi,
                    farray<std::complex<double>, 2>& wfcatom,
                    farray<std::complex<double>, 2>& wfcu);

// Derivative of the projections <wfcu|S|psi> (nwfc_hub, nbnd) of the bands nb_s..nb_e of k point
// ik along ipol for a displacement of atom alpha (projector offset ijkb0); becp and vkb of ik
// loaded; wfcu the plain atomic Hubbard wavefunctions of ik at npw plane waves.
void dprojdtau_k(const farray<std::complex<double>, 2>& spsi,
                 const farray<std::complex<double>, 2>& wfcu, int npw, int alpha, int ijkb0,
                 int ipol, int ik, int nb_s, int nb_e, int mykey,
                 farray<std::complex<double>, 2>& dproj);
void dprojdtau_gamma(const farray<std::complex<double>, 2>& spsi,
                     const farray<std::complex<double>, 2>& wfcu, int npw, int alpha, int ijkb0,
                     int ipol, int ik, int nb_s, int nb_e, int mykey, farray<double, 2>& dproj);

// dns (ldim, ldim, nspin, nat): the derivative of the occupations of k point ik, summed over the
// pool (halved for nspin = 1).
void dndtau_k(const farray<std::complex<double>, 2>& proj,
              const farray<std::complex<double>, 2>& spsi,
              const farray<std::complex<double>, 2>& wfcu, int npw, int alpha, int ijkb0, int ipol,
              int ik, int nb_s, int nb_e, int mykey, farray<double, 4>& dns);
void dndtau_gamma(const farray<double, 2>& proj, const farray<std::complex<double>, 2>& spsi,
                  const farray<std::complex<double>, 2>& wfcu, int npw, int alpha, int ijkb0,
                  int ipol, int ik, int nb_s, int nb_e, int mykey, farray<double, 4>& dns);

}  // namespace sorvane
