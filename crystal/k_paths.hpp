// Expansion of a few user-given points of reciprocal space into the k (or q) points of a run: a
// polyline through vertices for band plots, or a regular grid over a parallelogram for plane
// maps. Both interpolate linearly in whatever coordinates they get; the caller owns the arrays
// and computes the point count beforehand.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Path through the vertices xk_in(1:3, 1:nk_in). Vertex i < nk_in starts segment i; its weight
// m = wk_in(i) places m points on the segment (end vertex included, start excluded), or, when
// 0, the end vertex alone with no growth of the path length (a jump). The weight of the last
// vertex is never read. xk(1:3, 1:nkstot) receives the points, wk(1:nkstot) the path length
// travelled up to each point. nkstot must be 1 + sum over i < nk_in of max(wk_in(i), 1 if 0).
// Fatal: a negative weight, a count that does not match, arrays smaller than the counts.
void generate_k_along_lines(int nk_in, fview<const double, 2> xk_in, fview<const int, 1> wk_in,
                            fview<double, 2> xk, fview<double, 1> wk, int nkstot);

// Grid on the parallelogram with origin k1 = xk_in(:, 1) and edges towards k2 = xk_in(:, 2) and
// k3 = xk_in(:, 3): N1 = wk_in(2) points along k2 - k1 (slow index) times N2 = wk_in(3) points
// along k3 - k1 (fast index), both ends included, each with weight 1/nkstot. nkstot must be
// N1 * N2; N1 and N2 must be at least 2. wk_in(1) is not read.
void generate_k_in_plane(int nk_in, fview<const double, 2> xk_in, fview<const int, 1> wk_in,
                         fview<double, 2> xk, fview<double, 1> wk, int nkstot);

}  // namespace sorvane
