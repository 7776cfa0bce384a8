// The files of locorb: the k-resolved Hamiltonian in the tool's text format ("hamilt") or for
// AMULET ("hamilt.am" with the system description "system.am"), and the band plot files
// ("wannier_bands.dat", "original_bands.dat", the gnuplot script "wannier_bands.plot"). Energies
// in eV; all files in the working directory.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>

#include "input/wannier_ac.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// One matrix element (eV) as written: both parts 13 columns, 8 decimals; a part below 1e-8 in
// modulus as a zero of 3 columns (" 0.").
std::string matrix_element_line(std::complex<double> e);

// "hamilt": nks and nwan, then per k point its weight and the nwan^2 elements of H_k (Ry on
// input), row by row. Fatal (routine "HMLT"): "Opening hamilt".
void write_hamiltonian_default(int nwan, fview<const std::complex<double>, 3> hamk, int unit);

// "hamilt.am": the blocks &hash, &nspin, &nkp, &dim, &kpoints, &hamiltonian (upper triangles).
void write_hamiltonian_amulet(int nwan, fview<const std::complex<double>, 3> hamk, long hash,
                              int unit);

// "system.am": &hash, &cell, &atoms, &nelec, &efermi and &basis (the blocks of
// split_basis_into_blocks of the spin-1 descriptions). Refused before the file is opened
// (routine "write_systemdata_amulet"): more than 25 blocks, a block of more than 7 functions,
// an orbital with l above 3 or m outside 1..2l+1.
void write_systemdata_amulet(long hash, double nelec, int unit);

inline constexpr int max_basis_blocks = 25;
struct basis_blocks {
  int count = 0;
  std::array<int, max_basis_blocks> size{}, l{}, atom{}, start{};
  // functions[b][k]: index of the k-th function of block b (1-based), at most 25 per block.
  std::array<std::array<int, max_basis_blocks>, max_basis_blocks> functions{};
};

// Runs of consecutive functions with the same atom and the same l of their first ingredient.
// More than 25 blocks, or a block of more than 25 functions, is fatal (routine
// "split_basis_into_blocks").
basis_blocks split_basis_into_blocks(std::span<const wannier_new::wannier_data> wan);

// The AMULET code of the orbital (l, m); 0 when there is none (l > 3, m outside 1..2l+1).
int amulet_orbital_code(int l, int m);

// The band plot files from the eigenvalues (nwan, nks, Ry) of every H_k.
void plot_wannier_bands(fview<const double, 2> wan_bands);

}  // namespace sorvane
