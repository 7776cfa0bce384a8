// The input of diamond silicon for the end-to-end tests, set over the namelist defaults: fcc
// with a = 10.2 bohr, two atoms at 0 and (1/4, 1/4, 1/4) in crystal coordinates, the GTH
// pseudopotential of the test data, ecutwfc 12 Ry, an automatic 2x2x2 grid with the given shift.
#pragma once

#include <string>

#include "input/input_parameters.hpp"

inline void silicon_input(const std::string& outdir, double mass, int kshift) {
  namespace ip = sorvane::input_parameters;
  ip::calculation = "scf";
  ip::prefix = "si";
  ip::outdir = outdir;
  ip::pseudo_dir = SORVANE_TEST_DATA;
  ip::ibrav = 2;
  ip::celldm(1) = 10.2;
  ip::nat = 2;
  ip::ntyp = 1;
  ip::ecutwfc = 12.0;
  ip::ecutrho = 0.0;
  ip::allocate_input_ions(1, 2);
  ip::has_atomic_species = ip::has_atomic_positions = true;
  ip::species_label[0] = "Si ";
  ip::species_mass(1) = mass;
  ip::species_pseudofile[0] = "Si.gth";
  ip::sp_pos(1) = ip::sp_pos(2) = 1;
  ip::sp_vel(1) = ip::sp_vel(2) = 1;
  ip::if_pos.fill(1);
  ip::rd_for.fill(0.0);
  ip::rd_pos.fill(0.0);
  for (int k = 1; k <= 3; ++k) ip::rd_pos(k, 2) = 0.25;
  ip::atomic_positions = "crystal";
  ip::k_points = "automatic";
  ip::nk1 = ip::nk2 = ip::nk3 = 2;
  ip::k1 = ip::k2 = ip::k3 = kshift;
  ip::k_count = 0;
}
