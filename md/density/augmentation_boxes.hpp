// The augmentation charge of the ultrasoft species (species 1 .. uspp_param::n_ultrasoft):
// around every atom the charge sum_ij rhovan_ij Q_ij is built on the atom's small box from the
// box coefficients qgb_mod::qgb, transformed with the box FFT, added point by point into this
// process's planes of the dense grid (a box crossing a cell face folds back into the cell), and
// the dense sum is transformed once to G space and added to the density coefficients.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// rhor (dense nnr, nspin) and rhog (ngm, nspin) += the augmentation charge of rhovan (pairs,
// nat, nspin; pair iv <= jv at jv (jv - 1) / 2 + iv); irb (3, nat) the box origins, eigrb
// (ngb, nat) the box phases. Nothing, and no timer, without ultrasoft species. Collective over
// the dense grid's processes (one dense transform).
void rhov(fview<const int, 2> irb, fview<const std::complex<double>, 2> eigrb,
          fview<const double, 3> rhovan, fview<std::complex<double>, 2> rhog,
          fview<double, 2> rhor);

}  // namespace sorvane
