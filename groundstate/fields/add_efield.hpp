// The sawtooth electric field and its dipole correction: the field's term of the potential and
// the sawtooth-weighted dipoles of the electrons and of the ions. Both dipoles are fields:
// 4 pi / omega times the dipole moment along bg(:, edir) (Ry atomic units).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Adds the sawtooth potential to one spin column vpoten and sets the field energy etotefield
// (left unchanged at the guard). Returns at once without sawtooth_field::tefield, and without the
// dipole correction after the first call unless iflag (the static call of setlocal) is set;
// edir outside 1..3 is fatal. Fills sawtooth_field::forcefield when forces are wanted and prints
// the field report. Collective over the image.
void add_efield(fview<double, 1> vpoten, double& etotefield, fview<const double, 2> rho,
                bool iflag);

// Electronic dipole of the real-space density rho (local dense grid x nspin; with two spin
// columns both count, otherwise the first only). Collective over the band group.
double compute_el_dip(double emaxpos, double eopreg, int edir, fview<const double, 2> rho);
// Ionic dipole of the ions of ions_base; no communication.
double compute_ion_dip(double emaxpos, double eopreg, int edir);

}  // namespace sorvane
