// The magnetic constraints and the external magnetic field of the Kohn-Sham potential.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Adds the constraint or Zeeman terms of magnetic_settings::i_cons to the spin columns of v
// (density rho) and prints the constraint energy or the field. Returns at once for nspin = 1 or
// i_cons = 0. Kind 2 or 6 without noncolin and an undefined kind are fatal. Collective over the
// band group.
void add_bfield(fview<double, 2> v, fview<const double, 2> rho);

}  // namespace sorvane
