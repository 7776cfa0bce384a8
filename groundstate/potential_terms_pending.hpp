// Terms of the effective potential called by the potential builders: the magnetic constraints
// and external magnetic field (add_bfield.cpp), the sawtooth electric field (add_efield.cpp), and
// the Hubbard interaction matrix (hubbard_matrix.cpp); the effective screening medium and the
// Martyna-Tuckerman correction have their own headers (included here).
#pragma once

#include <array>
#include <complex>
#include <span>

#include "groundstate/esm.hpp"
#include "groundstate/martyna_tuckerman.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// Adds the constraint or Zeeman terms of magnetic_settings::i_cons to the spin columns of v
// (density rho) and prints the constraint energy or the field. Returns at once for nspin = 1 or
// i_cons = 0. Kind 2 or 6 without noncolin and an undefined kind are fatal. Collective over the
// band group (built in add_bfield.cpp).
void add_bfield(fview<double, 2> v, fview<const double, 2> rho);
// Adds the sawtooth potential to one spin column vpoten and sets the field energy etotefield
// (left unchanged at the guard). Returns at once without sawtooth_field::tefield, and without the
// dipole correction after the first call unless iflag (the static call of setlocal) is set;
// edir outside 1..3 is fatal. Fills sawtooth_field::forcefield when forces are wanted and prints
// the field report. Collective over the image (built in add_efield.cpp).
void add_efield(fview<double, 1> vpoten, double& etotefield, fview<const double, 2> rho,
                bool iflag);
// On-site interaction matrix u(m1, m2, m3, m4) of one species (DFT+U, full form).
void hubbard_matrix(int lmax, int l, double U, std::span<const double, 3> J, farray<double, 4>& u);

}  // namespace sorvane
