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

// The strain derivatives per volume of the field enthalpy -E.d of a run with strings along all
// three directions (zero otherwise): sigma(c, r) = (1/omega) dH/d eps(c, r) at fixed Berry phases,
// of the electronic dipole (phases pol_electronic / pol_quantum on the lattice vectors) and of
// the ionic one. They have the sign of dH/d eps, the opposite of the stress tensor's convention,
// and the ionic form reads pol_ionic as Cartesian, which the lattice-direction coefficients are
// when the lattice vectors are orthonormal in units of alat. Nothing adds them to the stress.
void stress_bp_efield(fview<double, 2> sigma);
void stress_ion_efield(fview<double, 2> sigma);

}  // namespace sorvane
