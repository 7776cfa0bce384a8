// Phonon frequencies and displacement patterns of a Cartesian dynamical matrix, and the acoustic
// sum rule on such a matrix (index 3 (na - 1) + alpha, Ry/bohr^2, masses in atomic mass units).
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Makes dyn Hermitian, divides it by the masses, diagonalizes it and prints "Diagonalizing the
// dynamical matrix", q and the frequencies in THz and cm-1 (negative for a negative
// eigenvalue) on unit 6, and on iudyn (a text dynamical-matrix file) when it is not 0 with the
// normalized displacements. On exit w2 holds the squared frequencies (Ry^2, ascending) and the
// columns of dyn the displacements z / sqrt(mass) before normalization. With XML
// dynamical-matrix files the frequencies and vectors go to the file tail. ntyp is not used.
void dyndia(std::array<double, 3> xq, int nmodes, int nat, int ntyp, fview<const int, 1> ityp,
            fview<const double, 1> amass, int iudyn, fview<std::complex<double>, 2> dyn,
            fview<double, 1> w2);

// The acoustic sum rule, absorbed by the rows of atom asr_atom: each becomes minus the sum of
// the same rows of the other atoms, so that every column sums to zero over the atoms; the
// other rows are unchanged (dyndia restores the Hermitian symmetry). An atom out of 1..nat
// leaves dyn unchanged.
void set_asr_c(int nat, int asr_atom, fview<std::complex<double>, 2> dyn);

}  // namespace sorvane
