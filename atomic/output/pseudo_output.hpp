// The pseudopotential file of a run: the choice of format from file_pseudopw and the run
// switches (atomforge_writeout), the bare-Coulomb file of an all-electron atom
// (write_ae_pseudo, both declared in atomforge_runs.hpp), and the export of the atomic-code
// state to one unified-format record.
//
// The record is pseudo/pseudo_types.hpp's pseudo_upf. Names of the unified format against the
// record's members, used throughout the export, the writer and the test reader:
//   beta_l -> lll, beta_radius_index -> cutoff_radius_index, beta_max_index -> kkbeta,
//   beta_cutoff_radius -> rcut, beta_us_cutoff_radius -> rcut_us, beta_j -> jjj,
//   chi_n -> nchi, chi_l -> lchi, chi_nn -> nn, chi_occupation -> oc,
//   chi_energy -> pseudo_energy, chi_cutoff_radius -> chi_rcut,
//   chi_us_cutoff_radius -> chi_rcut_us, chi_j -> jchi, mesh -> mesh_size,
//   local_potential -> vloc, local_cutoff_radius -> rcloc, semilocal_potentials -> vnl,
//   qij -> qqq, q_functions -> qfunc, q_functions_l -> qfunc_by_l,
//   qf_coefficients -> qfcoef, r_inner -> rinner, paw.ae_core_charge -> paw.ae_nlcc,
//   paw.ae_local_potential -> paw.ae_vloc, paw.aug_shape -> paw.shape,
//   paw.aug_cutoff_r -> paw.cutoff_r, paw.aug_cutoff_r_index -> paw.cutoff_r_index,
//   gipaw_ncore_orbitals -> number_of_core_orbitals, gipaw_core_orbital* -> core_orbital*,
//   gipaw_wfs_nchannels -> number_of_valence_orbitals, gipaw_wfs_label, _l, _cutoff_radius,
//   _us_cutoff_radius -> valence_orbital_label, _l, _rcut, _rcut_us.
// The other names are the same in both.
#pragma once

#include "atomic/write_upf/write_upf_v2.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane {

// The record and generation configuration of the current state (arrays with exactly mesh,
// nbeta = nproj, nwfc = nwf_test entries); `grid` receives a copy of the atomic grid, which
// the record's r, rab and grid refer to. A fully relativistic run adds the j of every
// projector and wavefunction, and GIPAW reconstruction data when they are asked for.
void fill_upf_record(pseudo_types::pseudo_upf& upf, radial_grids::radial_grid_type& grid,
                     write_upf_v2_module::pseudo_config& config);

// Writes the state as a unified-format file on `unit` (connected for formatted writing),
// copying the run input open on `input_unit` into it; everything built is freed on return.
void export_upf(int unit, int input_unit);

}  // namespace sorvane
