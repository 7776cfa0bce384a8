// Operations of the band and density code that the SCF loop and the band step call, each a
// replaceable function object until its own code is on this branch; the defaults stop with
// "<name>: not yet available". Tests may script them.
#pragma once

#include <functional>

#include "groundstate/scf.hpp"

namespace sorvane::electrons_calls {

// Bands of every k point of the pool for SCF iteration iter; bands of a non-self-consistent run.
extern std::function<void(int iter)> c_bands;
extern std::function<void()> c_bands_nscf;

// Occupations, Fermi energy, band energy and the output density into scf_state::rho.
extern std::function<void()> sum_band;

// Modified-Broyden mixing of rho_out into rho_in; dr2 the estimated error, conv below conv_thr.
extern std::function<void(const scf::scf_type& rho_out, scf::scf_type& rho_in, double beta_mix,
                          double& dr2, double dr2_floor, int iter, int n_iter, int mix_unit,
                          bool& conv)>
    mix_rho;

// Band energies with the Fermi level; charges and moments in the atomic spheres; the density
// minus the superposition of atomic densities to the file named by output_drho.
extern std::function<void()> print_ks_energies;
extern std::function<void()> report_mag;
extern std::function<void()> remove_atomic_rho;

void restore_defaults();

}  // namespace sorvane::electrons_calls
