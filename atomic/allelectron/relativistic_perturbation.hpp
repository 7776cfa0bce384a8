// The radial derivative on the logarithmic grid used by the first-order relativistic
// corrections (relativistic_perturbation.cpp; compute_relpert is in ae_extensions.hpp).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// df(i) = w(i) (df/dx)(i) on the grid of step dx in x = ln r, by second- or fourth-order
// differences (order 2 or 4; any other order is fatal, "method unknown"). w = 1/r gives df/dr.
void grad_log(fview<const double, 1> f, fview<double, 1> df, fview<const double, 1> w, double dx,
              int mesh, int order);

}  // namespace sorvane
