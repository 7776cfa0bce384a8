// From matrices on a uniform q grid to real-space blocks: the Hermitian part of one q point's
// matrices placed on the grid (`trasl`), shared by realfold and the transport tools.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// phid holds the grid as (nr1 nr2 nr3, 3, 3, nat, nat), grid point m1 + nr1 (m2 - 1) +
// nr1 nr2 (m3 - 1) (the memory of a (nr1, nr2, nr3, 3, 3, nat, nat) array); phiq is
// (3, 3, nat, nat, number of q points). For all j1, j2, na1, na2:
// phid(m, j1, j2, na1, na2) = (phiq(j1, j2, na1, na2, nq) + conj(phiq(j2, j1, na2, na1, nq))) / 2.
void trasl(fview<std::complex<double>, 5> phid, fview<const std::complex<double>, 5> phiq, int nq,
           int nr1, int nr2, int nr3, int nat, int m1, int m2, int m3);

}  // namespace sorvane
