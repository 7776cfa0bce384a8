// The response density at wave vector q of loss runs: the periodic factor of a density that
// varies as exp(i q.r), built from the ground-state orbitals at k and the response orbitals at
// k+q of every pair, with the ultrasoft augmentation at q + G, summed over the pools and
// symmetrized over the small group of q (its operations and vectors S q - q from lr_smallgq).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// drhoscf (dense nnr) = sum over the pairs of (2 wk / omega) sum_v conj(psi_v(k)) x_v plus
// augmentation, symmetrized. xorb (npwx npol, nbnd, nksq): the response orbitals. With more
// than one pair the orbitals of k are read from the wavefunction buffer; with one, evc must
// hold them. Collective over the image.
void lr_calc_dens_eels(fview<std::complex<double>, 1> drhoscf,
                       fview<const std::complex<double>, 3> xorb);

// Spinors: drhoscf (dense nnr, nspin_mag), the charge and magnetization components.
void lr_calc_dens_eels_nc(fview<std::complex<double>, 2> drhoscf,
                          fview<const std::complex<double>, 3> xorb);

// drhoscf (dense nnr, nspin_mag) += the augmentation charge of dbecsum (nhm (nhm+1)/2, nat,
// nspin_mag) with Q_ij(q + G) and the phases exp(-i (q + G).tau). Nothing without ultrasoft
// species.
void lr_addusddens(fview<std::complex<double>, 2> drhoscf,
                   fview<const std::complex<double>, 3> dbecsum);

// fslab (dense nnr, nspin_mag): this process's planes, symmetrized in place over the small
// group of q (gathers the whole grid, lr_sym_eels, keeps the local planes).
void lr_psym_eels(fview<std::complex<double>, 2> fslab);

// fgrid (nr1x, nr2x, nr3x, nspin_mag): the whole dense grid; the charge component becomes
// (1/nsymq) sum_S exp(i G_S.r) f(S r + f_S), G_S = S q - q. Magnetization components stay.
void lr_sym_eels(fview<std::complex<double>, 4> fgrid);

}  // namespace sorvane
