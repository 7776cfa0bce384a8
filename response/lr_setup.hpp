// Set-up of a response calculation at wave vector q: the occupied bands of every k point of the
// pool (setup_nbnd_occ, into control_lr::nbnd_occ), the shift alpha_pv of the occupied manifold
// (setup_alpha_pv), the dipole integrals of the augmentation charges in crystal axes
// (qdipol_cryst), the reciprocal-lattice vectors the operations of the small group of q add to
// q (set_giq) and the vectors q + G with their squared lengths (setqmod).
//
// Band energies are band_set::et (Ry) of the pool's kpoint_set::nks points; the occupation
// settings those of band_set and kpoint_set; the Fermi energy scf_state::energy_terms.fermi.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane {

// Smearing: the highest band strictly below ef + x_max degauss (x_max about 3, 9.5722... for
// Fermi-Dirac), with a warning where every band lies below; tetrahedra: fatal; noncollinear
// insulators: nint(nelec) everywhere; two Fermi energies: the bands of positive integer
// occupation of the spin of the point, nint(nelup) or nint(neldw), at k and k+q alike whatever
// their weight (ef becomes the mean of the two Fermi energies); other insulators: nint(nelec) / 2.
void setup_nbnd_occ();

// alpha_pv = emax - emin (smearing, emax = ef + x_max degauss) or 2 (emax - emin) over the
// occupied bands (insulators), extremes over all pools; at least 0.01.
void setup_alpha_pv();

// g_shift(:, isym) = S q - q (Cartesian, 2 pi/alat) for the nsymq operations of the small group
// (rotations s in crystal axes); isym_minus_q and g_shift_minus_q for the first operation that
// sends q to -q + G (also outside the small group when minus_q). lgamma: isym_minus_q = 1, all
// shifts zero.
void set_giq(const std::array<double, 3>& xq, fview<const int, 3> s, int nsymq, int nsym,
             int& isym_minus_q, bool minus_q, fview<double, 2> g_shift,
             std::array<double, 3>& g_shift_minus_q);

// qpg(:, ig) = xq + g(:, ig), qmod(ig) = |qpg(:, ig)|^2 for ig = 1..ngm.
void setqmod(int ngm, const std::array<double, 3>& xq, fview<const double, 2> g,
             fview<double, 1> qmod, fview<double, 2> qpg);

// phus::dpqq (and dpqq_so with spin-orbit) from Cartesian to crystal components in place:
// d'_k = sum_i at(i, k) d_i. Apply once to freshly computed integrals.
void qdipol_cryst();

// The largest x of the occupied window ef + x degauss for the smearing kind ngauss.
double occupation_window(int ngauss);

}  // namespace sorvane
