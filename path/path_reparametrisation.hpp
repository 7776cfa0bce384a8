// Re-spacing of the string: images moved to equal arc length along a natural cubic spline
// through the old images, segment by segment between climbing images.
#pragma once

#include <optional>

#include "platform/farray.hpp"

namespace sorvane::path_reparametrisation {

// Columns ni..nf of vec become nf - ni + 1 points equally spaced in arc length along the old
// points: columns 1..nim when nim is given, else ni..nf. A segment of one column is left as it
// is; consecutive old points that coincide are refused (fatal).
void spline_interpolation_2d(fview<double, 2> vec, int ni, int nf, std::optional<int> nim = {});
// The same for values, the parameter being their accumulated absolute change; repeated
// consecutive values are one point of the curve.
void spline_interpolation_1d(fview<double, 1> vec, int ni, int nf, std::optional<int> nim = {});

// Re-spaces pos: the whole path, or each segment between climbing images (which stay put).
// Computed on the root of the run and broadcast.
void reparametrise();

}  // namespace sorvane::path_reparametrisation
