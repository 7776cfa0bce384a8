// The energies of the states quasiel works on (module energies_quasiel): the record
// quasi_particles, its work file "quasi_particles" that carries it from stage to stage and from
// run to run, the two printed tables of results and the band file "bands.dat". Energies are in
// Rydberg in memory and in the work file; the tables and "bands.dat" are in electronvolts.
#pragma once

#include "gw/quasiel/bands_file.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"

namespace sorvane::quasiel {

// Arrays (state, spin), states 1..max_i unless the builder sizes them otherwise (stage 1 gives
// e_exchange and e_hf_pert every state with l_hf_energies); ene_remainder (set_remainder of
// self_storage.hpp) and the last four arrays, which belong to the whole-matrix solver, never
// reach the file.
struct quasi_particles {
  int max_i = 0, nspin = 0;
  bool whole_s = false;
  record_array<double, 2> e_dft, e_dft_xc, e_dft_hartree;
  record_array<cplx, 2> e_exchange, e_hartree, e_gw, e_gw_pert;
  record_array<double, 2> e_hf_pert, e_spare;
  record_array<double, 2> ene_remainder;  // (state, 1): remainder energies, not in the file
  record_array<cplx, 2> e_gw_whole;
  record_array<cplx, 3> eigenvectors;                          // (state, state, spin)
  record_array<double, 3> e_dft_xc_matrix, e_exchange_matrix;  // (state, state, spin)
};

// The program's record, kept by the driver across the stages.
inline quasi_particles qp_energies;

void initialize_quasi_particle(quasi_particles& qp);
void free_memory_quasi_particles(quasi_particles& qp);

// tmp_dir + prefix + "-quasi_particles" and "-bands.dat".
std::string quasi_particles_name();
std::string bands_file_name();

// The root writes the file (unformatted, list-directed text with debug): max_i, nspin, whole_s,
// then per spin the eight arrays of states 1..max_i, with_spare a ninth (zeros when the record
// holds none). Collective only in that the other processes do nothing; a record without its
// energies is refused.
void write_quasi_particles(const quasi_particles& qp, const input_options& o, bool with_spare);

// Collective: the root reads the file written with the same debug and with_spare, every process
// gets the record; then l_read_exchange replaces the exchange energies by those of ".exchange"
// (moving the Hartree-Fock and GW energies with them) and l_dft_xc_file the exchange-correlation
// energies of spin 1 by those of ".dft_xc".
void read_quasi_particles(quasi_particles& qp, const input_options& o, bool with_spare);

// The table of the quasi-particle energies and "bands.dat", on the root.
void printout_quasi_particles(const quasi_particles& qp);
// The table of the whole-matrix results, on the root.
void printout_quasi_particles_off(const quasi_particles& qp);

// The record as "bands.dat" carries it (eV).
bands_table bands_of(const quasi_particles& qp);

}  // namespace sorvane::quasiel
