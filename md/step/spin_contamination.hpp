// The spin contamination of a two-spin run: estimates of <S^2> = s(s+1) of the Kohn-Sham state
// (the Slater determinant of the occupied orbitals with the ultrasoft overlap, and the overlap
// of the two spin densities after Becke) next to the S(S+1) of a pure state with S = |N_up -
// N_down| / 2. Printed on the image's I/O process; nothing changes.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// c (ngw, states): all states, spin up first; bec (nkb, states) their projections; rhor (nnr,
// nspin) the spin densities on this process's planes of the dense grid. Nothing with one spin;
// with fractional occupations only the Becke estimate. Collective over the band group.
void spinsq(fview<const std::complex<double>, 2> c, fview<const double, 2> bec,
            fview<const double, 2> rhor);

// The three numbers, without printing (slater is meaningless when fractional is set).
struct spin_contamination_values {
  double slater = 0.0, becke = 0.0, expected = 0.0;
  bool fractional = false;
};
spin_contamination_values spin_contamination(fview<const std::complex<double>, 2> c,
                                             fview<const double, 2> bec,
                                             fview<const double, 2> rhor);

}  // namespace sorvane
