// Contouring of values on a rectangular grid, for the density plots of densdraw.
//
// Each grid cell is cut into four triangles sharing the cell centre; inside a triangle the
// contour of a level is the straight segment found by linear interpolation along its sides.
// `conrec` writes grey-filled bands, the contour segments and a legend to an open page;
// `findcontours` joins the segments of one level into polylines.
//
// The grid d(0:imax, 0:jmax) is contoured on i = 0 .. iub, j = 0 .. jub at the page coordinates
// x(0 .. iub), y(0 .. jub) in centimetres (increasing); the page gets PostScript points (x 28.453).
// Levels z(1 .. nc) are held as z[k-1]. Band 0 lies below z(1), band k between z(k) and
// z(k+1), band nc above z(nc); the page defines the fill procedures "sk"/"tk" (quadrilateral,
// triangle) for bands k < 10 and "uk"/"vk" for bands 10 + k.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::densdraw {

inline constexpr double cm = 28.453;  // PostScript points per centimetre

using grid = farray<double, 2>;  // d(0:imax, 0:jmax)

// The legend and the filled contour plot of the cells i < iub, j < jub, on unit `page`.
// Levels out of order stop the run with "zk order" (after the legend).
void conrec(int page, int iub, int jub, const std::vector<double>& x, const std::vector<double>& y,
            const grid& d, int nc, const std::vector<double>& z);

// The legend text of band i (0 .. nc), without its parentheses: "z<" z(1), z(i) "<z<" z(i+1),
// "z>" z(nc), each level in f7.5.
std::string legend_text(int i, int nc, const std::vector<double>& z);

// Hatches the rectangle [x0, x1] x [y0, y1] (centimetres) with lines at 45 degrees, 0.2 cm apart.
void hatch(int page, double x0, double x1, double y0, double y1);

// The segment of level zk inside triangle m (1 bottom, 2 right, 3 top, 4 left) of cell (i, j):
// false when there is none.
bool triangle(const grid& d, const std::vector<double>& x, const std::vector<double>& y, double zk,
              int i, int j, int m, std::array<double, 4>& segment);

// The contours of level zk as polylines (points in the units of x and y); at most ncmax contours
// of npmax points and ncmax * npmax segments, beyond which the run stops with a message.
using polyline = std::vector<std::array<double, 2>>;
std::vector<polyline> findcontours(const grid& d, int iub, int jub, const std::vector<double>& x,
                                   const std::vector<double>& y, double zk, int npmax, int ncmax);

}  // namespace sorvane::densdraw
