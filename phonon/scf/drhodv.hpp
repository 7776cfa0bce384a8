// The response term of the dynamical matrix of one representation, added once its response has
// converged: the non-local part <dpsi| dV_nl/du |psi> over the k points and bands (drhodvnl),
// the local part, the integral of the response density with the change of the local potential
// (drhodvloc), and the ultrasoft part, the integral of the response potential with the
// augmentation-density change (drhodvus). The rows mode_offset + 1 .. mode_offset + npat (the
// patterns of the representation) of dynmat::dyn receive them; dynmat::dyn_rec holds exactly the
// representation's contribution afterwards (drhodvus starts it, drhodv adds to it).
#pragma once

#include <complex>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"

namespace sorvane {

// Non-local and local parts. drhoscf (nnr dense, nspin_mag, npat): the converged response
// density (its first nnr-smooth entries hold the smooth-grid values). The response bands come
// from the "dwf" buffer, or from eqv::dpsi when there is one k point and one pattern. Clock
// "drhodv". Collective over the image.
void drhodv(int mode_offset, int npat, fview<std::complex<double>, 3> drhoscf);

// Adds to dynwrk (3 nat, 3 nat; row mode_offset + mu, Cartesian column 3 (na - 1) + alpha) the
// non-local part of response k point ik (ikk its position in the k list): 2 wk sum over the bands
// of <dpsi_mu| d V_nl / d tau_{na,alpha} |psi>, from dbecq(mu) = <beta_{k+q}|dpsi_mu> and
// dalpq(alpha, mu) = i tpiba <beta_{k+q}|(k+q+G)_alpha dpsi_mu>. Bands are divided over the band
// group and the result summed over it.
void drhodvnl(int ik, int ikk, int npat, int mode_offset, fview<std::complex<double>, 2> dynwrk,
              farray<becmod::bec_type, 1>& dbecq, farray<becmod::bec_type, 2>& dalpq);

// wdyn(mode_offset + mu, nu) += omega / (nr1s nr2s nr3s) sum_r conj(drhoscf(r, is, mu)) dvloc_nu(r)
// over the smooth grid and the collinear spin channels, for every pattern nu (pattern basis),
// summed over the band group.
void drhodvloc(int mode_offset, int npat, fview<std::complex<double>, 3> drhoscf,
               fview<std::complex<double>, 2> wdyn);

// Ultrasoft part (and PAW one-centre part) from dvscfin (nnr dense, nspin_mag, npat), the
// converged response potential; sets dynmat::dyn_rec to it (to zero without ultrasoft species)
// and adds it to dynmat::dyn. Clock "drhodvus".
void drhodvus(int irr, int mode_offset, fview<std::complex<double>, 3> dvscfin, int npat);

}  // namespace sorvane
