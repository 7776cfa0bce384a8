// The reports a ground-state run prints once during its initialization: the run summary with
// the pseudopotential, dispersion-kernel and symmetry blocks, and the memory estimate. They
// read the model and change nothing; every line goes to the report unit.
#pragma once

#include <string_view>

namespace sorvane {

// The description of the calculation: cell, electrons, cut-offs, functional, lattice,
// pseudopotentials, species, symmetry, positions, k points, grids, occupations.
void summary();

// The pseudopotential of every species: file, checksum, kind, grid and projectors.
void print_ps_info();
// The kernel table of a non-local functional.
void print_vdw_info(std::string_view table_name, std::string_view md5);
// The symmetry operations found (each of them and the point group at verbosity > 0).
void print_symmetries(int verbosity, bool noncolin, bool domag);

// What memory_report reads of the run.
struct memory_inputs {
  long npwx = 0;        // largest number of plane waves of a k point on this process
  long nbnd = 0;        // bands
  long nbnd_basis = 0;  // largest basis of the iterative diagonalization
  long npol = 1;
  long natomwfc = 0;
  long nwfcU = 0;  // Hubbard atomic wavefunctions
  long nkb = 0;
  long nspin = 1;
  long mixing_ndim = 0;
  long nnr = 0;  // dense-grid points of this process
  long ngm = 0;  // G vectors of this process
  long ngl = 0;  // G-vector shells
  bool gamma_only = false;
  bool atomic_wfc = false;   // one_atom_occupations or Wannier projections
  bool hubbard_wfc = false;  // DFT+U with a projection other than "pseudo"
  bool davidson = true;      // diag_kind 0
  bool scf_run = true;
  long diag_rows = 1;  // rows of the diagonalization grid
};
// The estimate of the largest arrays of one process, from the dimensions alone.
void memory_report(const memory_inputs& in);
// The same with the run's dimensions.
void memory_report();

}  // namespace sorvane
