// Structure factors of the species and the per-atom phase tables.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// strf(ig, nt) = sum over the atoms of species nt of exp(-i 2 pi G(ig).tau_na) for the ngm
// vectors g(3, ngm) (units of 2 pi/alat, positions tau(3, nat) in alat); species without atoms
// get a zero column. eigts1(n, na) = exp(-i 2 pi n b1.tau_na) for n = -nr1..nr1 (likewise
// eigts2, eigts3 with b2, b3), bg(:, k) = b_k, so that for G = m1 b1 + m2 b2 + m3 b3 the phase of
// atom na is eigts1(m1, na) eigts2(m2, na) eigts3(m3, na). The eigts views carry lower bounds
// -nr1, -nr2, -nr3.
void struc_fact(int nat, fview<const double, 2> tau, int ntyp, fview<const int, 1> ityp, int ngm,
                fview<const double, 2> g, fview<const double, 2> bg, int nr1, int nr2, int nr3,
                fview<std::complex<double>, 2> strf, fview<std::complex<double>, 2> eigts1,
                fview<std::complex<double>, 2> eigts2, fview<std::complex<double>, 2> eigts3);

}  // namespace sorvane
