// Force terms of options declared apart from their modules: DFT+U, the finite electric field
// and the real-space augmentation (the screening-medium, Martyna-Tuckerman and XDM terms are
// declared by their own modules, the removal of the total torque in structure/). The forces
// driver calls each only with its option on.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "groundstate/force_hub.hpp"  // force_hub
#include "platform/farray.hpp"
#include "structure/dipole_and_torque.hpp"  // remove_tot_torque
#include "structure/esm_settings.hpp"

namespace sorvane {

// The screening medium's boundary condition (blank-padded text) is not the periodic one.
inline bool esm_bc_is_not_pbc() {
  std::string_view bc = esm::esm_bc;
  while (!bc.empty() && bc.back() == ' ') bc.remove_suffix(1);
  return bc != "pbc";
}

// Add the finite-field force of the field component efield of lattice direction idir (1..3):
// the position derivative of the augmentation of the string overlaps (nothing without ultrasoft
// species), and the field on the ionic charges, sqrt(2) zv efield |a_idir| b_idir in Cartesian
// components (built in c_phase_field.cpp).
void forces_us_efield(fview<double, 2> forces_bp, int idir, double efield);
void forces_ion_efield(fview<double, 2> forces_bp, int idir, double efield);

}  // namespace sorvane

namespace sorvane::realus {
// Adds the augmentation force computed on the real-space grid around each atom, with the SCF
// potential of the run (realus_bands.cpp).
void addusforce_r(fview<double, 2> forcenl);
}  // namespace sorvane::realus
