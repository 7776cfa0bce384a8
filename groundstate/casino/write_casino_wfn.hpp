// The CASINO export proper, called by tarvel2casino on every process of the image: the energy
// terms of the file header recomputed from the orbitals and checked against the SCF total energy,
// then the orbitals of all processes collected on the output process and written as plane waves
// ("<prefix>.pwfn.data") or, converted to blips on all processes in rounds, as a text or binary
// blip file ("<prefix>.bwfn.data", "<prefix>.bwfn.data.b1").
#pragma once

#include <string>

namespace sorvane::casino_export {

// Energy terms of one export, Ry.
struct energy_terms {
  double ek = 0.0;     // kinetic
  double eloc = 0.0;   // local pseudopotential
  double enl = 0.0;    // non-local pseudopotential (bare coefficients)
  double ewald = 0.0;  // ion-ion
  double ehart = 0.0;
  double exc = 0.0;    // exchange-correlation, core-correction part removed
  double exx = 0.0;    // exact exchange (hybrid functionals)
  double demet = 0.0;  // -TS of smearing
  double total = 0.0;  // their sum
};

// Recomputes the terms: kinetic and non-local from the orbitals, local from the density, Ewald,
// Hartree and exchange-correlation from the density (on a copy of the potential, so the potential
// of the run stays as it is), exact exchange and smearing. The sum must equal the SCF total energy
// to 1e-6 of its size ("Mismatch in computed energy" otherwise); it then replaces it, and the
// Ewald, Hartree, exchange-correlation and smearing terms of the SCF record take the recomputed
// values. Prints the terms. Collective over the image.
energy_terms casino_energies();

}  // namespace sorvane::casino_export

namespace sorvane {

// blip: blip basis; multiplicity: blip-grid density; binary_blips, single_blips: binary blip file
// with 4-byte coefficients; n_points_for_test: points per block of the accuracy test (0: none);
// file_suffix: appended to the file name. Every process of the image calls it.
void write_casino_wfn(bool blip, double multiplicity, bool binary_blips, bool single_blips,
                      int n_points_for_test, const std::string& file_suffix);

}  // namespace sorvane
