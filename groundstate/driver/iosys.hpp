// The input transfer of the ground-state program: iosys turns the broadcast input record
// input_parameters into the model's records (run flags, spin and occupations, algorithms,
// optional physics, atoms, cell, k points, pseudopotentials and cut-offs). Every process runs
// it with the same input, so every check fails everywhere alike.
//
// iosys runs its sections in a fixed order: later sections read values earlier ones changed
// (some input variables are changed in place). The sections are exposed so that tests can run
// them one at a time on a prepared input.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The whole transfer; frees the input arrays and makes sure the scratch directory exists.
void iosys();

namespace iosys_sections {
// Run mode from calculation and the dynamics keywords; forces and stress.
void run_mode();
// The sawtooth field: no symmetry, no stress, at most two spin components.
void electric_field_interplay();
// Occupations, bands, spin, total magnetization and charge, angles, constraints, B field.
void occupations_and_spin();
// restart_mode and disk_io.
void restart_and_disk_io();
// Hubbard parameters from eV to Ry, in place.
void convert_hubbard();
// ethr, then startingpot and startingwfc validated.
void starting_pot_and_wfc();
// Diagonalization, SCF thresholds, extrapolation, ionic temperature, mixing, BFGS check.
void algorithms();
void verbosity();
// Berry phase and finite field.
void berry_phase();
// Copies of the scalar settings into their records (and the run's I/O names).
void plain_copies();
// one_atom_occupations kept only with occupations from the input.
void one_atom_occupations();
void dispersion();
void space_group();
// QM/MM default, isolated systems, screening medium, fictitious charge.
void isolated_and_fcp();
// Atom arrays, cards, cell, directories, positions, k points, gamma_only.
void atoms_cards_cell();
// External pressure, cell mass, cell degrees of freedom.
void cell_mass_and_dofree();
// Pseudopotentials of all species and the cut-offs.
void pseudopotentials_and_cutoffs();
// Exact exchange, non-local and finite-size functionals, cell factor, dispersion set-up,
// constraints.
void late_checks();
// Cell factor and, for a variable cell, the cell-mass check.
void cell_factor_check();
// Scratch-directory checks after the input arrays are freed.
void scratch_directory();
}  // namespace iosys_sections

// Moves the species, positions, forces, velocities and occupations cards into the model.
void read_cards_pw(std::array<std::string, 10>& species_file, std::string& tau_format);
// Positions given in tau_format ("alat", "bohr", "angstrom", "crystal") to units of alat.
void convert_tau(std::string_view tau_format, int nat, fview<double, 2> tau);
// Settles the wavefunction and density cut-offs (Ry) from the input and the suggestions of
// the pseudopotentials; fills the cut-offs of the plane-wave records.
void set_cutoff(double& ecutwfc, double& ecutrho, double ecutwfc_pp, double ecutrho_pp);
// Stops the run when two atoms coincide or differ by a lattice vector. tau in alat, bg in
// 2 pi/alat.
void check_atoms(int nat, fview<const double, 2> tau, fview<const double, 2> bg);

}  // namespace sorvane
