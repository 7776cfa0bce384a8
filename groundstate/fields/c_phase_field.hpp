// The finite homogeneous electric field along one lattice direction: the polarization of every
// SCF iteration and the field forces on the ions and of the augmentation.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Berry-phase polarization of reciprocal direction pdir (1..3) in a finite-field run: electronic
// and ionic parts and the factor between phase and polarization, with the optional phase file
// "<prefix>.phase.dataN".
void c_phase_field(double& el_pola, double& ion_pola, double& fact_pola, int pdir);

// Add the finite-field force of the field component efield of lattice direction idir (1..3):
// the position derivative of the augmentation of the string overlaps (nothing without ultrasoft
// species), and the field on the ionic charges, sqrt(2) zv efield |a_idir| b_idir in Cartesian
// components.
void forces_us_efield(fview<double, 2> forces_bp, int idir, double efield);
void forces_ion_efield(fview<double, 2> forces_bp, int idir, double efield);

}  // namespace sorvane
