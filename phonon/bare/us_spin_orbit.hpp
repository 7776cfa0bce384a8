// Spin-orbit forms of the projection sums of a noncollinear ultrasoft phonon run: the spinor sums
// of a species with spin-orbit data, taken in the basis of its spin-angle projectors, turned into
// the charge and magnetization components of the (l, m) projector pairs.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// becsum(:, na, 1..4) += the components of atom na's spinor sums becsum_nc (packed pairs ih <= jh,
// nat, 2, 2); only component 1 without magnetization. Both orderings of every pair (ih, jh) add
// to its packed entry.
void transform_becsum_so(fview<const std::complex<double>, 4> becsum_nc, fview<double, 3> becsum,
                         int na);
// phus::alphasum(:, :, na, 1..4) += the components of alphasum_nc (packed pairs, 3, nat, 2, 2).
void transform_alphasum_so(fview<const std::complex<double>, 5> alphasum_nc, int na);

}  // namespace sorvane
