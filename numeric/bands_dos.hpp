// Densities of states of a set of band energies: Gaussian (or other smearing) broadening of
// every level, and the linear tetrahedron method. Both give states per Rydberg per spin
// channel at one energy; collinear spin (nspin 2) has two channels, the first half of the k
// list spin up, the second half spin down. dos_t depends on its arguments only, so the phonon
// density of states calls it as well (with phonon frequencies for energies).
#pragma once

#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// D(E) = sum over k, n of wk(k) w0gauss((E - et(n,k)) / degauss, ngauss) / degauss, per channel
// (nspin 1 or 4: one channel over k = 1..nks; nspin 2: k = 1..nks/2 and nks/2+1..nks). The k
// weights carry the spin factor. nspin below 1 leaves dosg untouched.
void dos_g(fview<const double, 2> et, int nspin, int nbnd, int nks, fview<const double, 1> wk,
           double degauss, int ngauss, double e, std::span<double, 2> dosg);

// The tetrahedron density of states: for every tetrahedron (four k indices, tetra(1..4, t))
// and band, the linear interpolation of the band between its sorted corner energies
// e1 <= e2 <= e3 <= e4, weighted 1/ntetra; doubled for nspin 1. Channel 2 of nspin 2 shifts
// every corner index by nks/2; nspin 4 is one channel; nspin below 1 leaves dost untouched.
// E on a corner energy takes the formula of the interval that begins there, and E = e1 or
// E >= e4 adds nothing, so no formula divides by a zero width.
void dos_t(fview<const double, 2> et, int nspin, int nbnd, int nks, int ntetra,
           fview<const int, 2> tetra, double e, std::span<double, 2> dost);

}  // namespace sorvane
