// The response density of one k point and one perturbation: the smooth part on the smooth grid
// from the bands at k (wavefunctions_module::evc, kpoint_basis::igk, npw) and the first-order
// bands at k+q (dpsi on eqv::igkq, npw_kq), and the band-summed products of projections that
// the augmentation part is built from (dbecsum, in the packed pairs of uspp::ijtoh); the
// spinor forms and their conversion to charge and magnetization.
//
// Occupied bands: control_lr::nbnd_occ(qpoint::ikks(ik)); projections at k: phus::becp1(ik);
// projectors at k+q: uspp::vkb. Every operation adds to its outputs (the callers clear them).
// Task groups of the smooth grid are used when the command line asked for them
// (mp_bands::ntask_groups > 1) and the layout has them. The density is complete on return;
// dbecsum holds this process's share of the bands (the callers sum it over the band group).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// drhoscf (nnr smooth) += 2 weight / omega sum over the occupied bands of conj(psi) dpsi;
// dbecsum (nhm (nhm+1)/2, nat) through addusdbec. dpsi (npwx, nbnd). Under the clock
// "incdrhoscf" unless timed is false (a caller with a clock of its own).
void incdrhoscf(fview<std::complex<double>, 1> drhoscf, double weight, int ik,
                fview<std::complex<double>, 2> dbecsum, fview<const std::complex<double>, 2> dpsi,
                bool timed = true);

// Spinors: drhoscf (nnr dense, ndc) gets the charge in column 1 and, with domag, the
// magnetization x, y, z in columns 2..4; dbecsum_nc (nhm, nhm, nat, 4) through addusdbec_nc.
// dpsi (npwx npol, nbnd).
void incdrhoscf_nc(fview<std::complex<double>, 2> drhoscf, double weight, int ik,
                   fview<std::complex<double>, 4> dbecsum_nc,
                   fview<const std::complex<double>, 2> dpsi, bool timed = true);

// dbecsum(ijtoh(ih, jh), na) += weight sum over this process's share of the occupied bands of
// conj(<beta_i|psi>) <beta_j|dpsi> (+ the (j, i) term off the diagonal), ultrasoft atoms only.
void addusdbec(int ik, double weight, fview<const std::complex<double>, 2> dpsi,
               fview<std::complex<double>, 2> dbecsum);

// dbecsum_nc(ih, jh, na, (is-1) npol + js) += weight sum of conj(<beta_i|psi_is>)
// <beta_j|dpsi_js>, the full square of pairs.
void addusdbec_nc(int ik, double weight, fview<const std::complex<double>, 2> dpsi,
                  fview<std::complex<double>, 4> dbecsum_nc);

// dbecsum (nhm (nhm+1)/2, nat, ndc, npe) += the charge and magnetization form of dbecsum_nc
// (nhm, nhm, nat, 4, npe) of every ultrasoft atom (spin-orbit species with fcoef).
void set_dbecsum_nc(fview<const std::complex<double>, 5> dbecsum_nc,
                    fview<std::complex<double>, 4> dbecsum, int npe);
void transform_dbecsum_nc(fview<const std::complex<double>, 5> dbecsum_nc,
                          fview<std::complex<double>, 4> dbecsum, int na, int npe);
void transform_dbecsum_so(fview<const std::complex<double>, 5> dbecsum_nc,
                          fview<std::complex<double>, 4> dbecsum, int na, int npe);

}  // namespace sorvane
