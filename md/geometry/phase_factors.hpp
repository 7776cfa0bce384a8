// Phases exp(-i G . tau) of every atom on a list of G vectors, and the structure factors of the
// species, from one-dimensional phase tables of the scaled (crystal) coordinates.
//
// For an atom at s = (s1, s2, s3) (tau = s1 a1 + s2 a2 + s3 a3) and a grid of nr1 x nr2 x nr3
// points, ei1(n, ia) = exp(-2 pi i n s1) for n = -nr1 .. nr1 (ei2, ei3 alike), filled by
// recursion; the phase of G = m1 b1 + m2 b2 + m3 b3 is then (ei1(m1) ei2(m2)) ei3(m3). The dense
// grid keeps its tables in gvect::eigts1, eigts2, eigts3 (bounds -nr .. nr, nat columns); the
// small boxes use their own (phbox).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cp_main_variables {

inline farray<std::complex<double>, 2> eigr;  // (ngw, nat) exp(-i G . tau), wave-function G
inline farray<std::complex<double>, 2> sfac;  // (ngms, nsp) structure factors, smooth-grid G

}  // namespace sorvane::cp_main_variables

namespace sorvane {

// Fills ei1 (-nr1 .. nr1 or wider, nat), ei2, ei3 for the atoms at taus(:, 1 .. nat), then
// eigr(ig, ia) for every row ig of eigr, with the Miller indices mill(:, ig). Grid sizes below 3
// and a mill with fewer columns than eigr has rows are fatal.
void phfacs_x(fview<std::complex<double>, 2> ei1, fview<std::complex<double>, 2> ei2,
              fview<std::complex<double>, 2> ei3, fview<std::complex<double>, 2> eigr,
              fview<const int, 2> mill, fview<const double, 2> taus, int nr1, int nr2, int nr3,
              int nat);

// sfac(ig, is) = sum over the atoms of species is (ions_base::na, atoms numbered species by
// species) of (ei1(m1) ei2(m2)) ei3(m3), for ig = 1 .. ngm. Timer "strucf".
void strucf_x(fview<std::complex<double>, 2> sfac, fview<const std::complex<double>, 2> ei1,
              fview<const std::complex<double>, 2> ei2, fview<const std::complex<double>, 2> ei3,
              fview<const int, 2> mill, int ngm);

// phfacs_x on the dense grid (fft_base::dfft_dense, gvect::mill) from Cartesian positions
// tau0 (3, nat; bohr), converted with cell_base::ainv.
void phfac_x(fview<const double, 2> tau0, fview<std::complex<double>, 2> ei1,
             fview<std::complex<double>, 2> ei2, fview<std::complex<double>, 2> ei3,
             fview<std::complex<double>, 2> eigr);

}  // namespace sorvane
