// The sawtooth electric field and its dipole correction: the sawtooth-weighted dipoles of the
// electrons and of the ions (the field itself, add_efield, is declared with the other terms of
// the potential in potential_terms_pending.hpp). Both dipoles are fields: 4 pi / omega times the
// dipole moment along bg(:, edir) (Ry atomic units).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Electronic dipole of the real-space density rho (local dense grid x nspin; with two spin
// columns both count, otherwise the first only). Collective over the band group.
double compute_el_dip(double emaxpos, double eopreg, int edir, fview<const double, 2> rho);
// Ionic dipole of the ions of ions_base; no communication.
double compute_ion_dip(double emaxpos, double eopreg, int edir);

}  // namespace sorvane
