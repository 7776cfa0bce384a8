// Cubic-spline interpolation tables of |G| (local pseudopotential and core-charge form factors).
//
// A record works either on an implicit uniform grid (no abscissae: nodes xmin + (k - 1) h,
// k = 1 .. n; every table of the program, built with zero end slopes) or on an abscissa table
// x(1 .. n), uniformly spaced or not, with a choice of end conditions. Interval k is
// [node k, node k + 1], k = 1 .. n - 1; no evaluation reads a node outside 1 .. n.
//
//   splines::spline_data s;
//   splines::nullify_spline(s);
//   splines::allocate_spline(s, n, 0.0, gmax);  // implicit grid
//   ... fill s.y ...
//   splines::init_spline(s);
//   double v = splines::spline(s, g);
//   splines::kill_spline(s);
#pragma once

#include <optional>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::splines {

struct spline_data {
  farray<double, 1> x;   // (n) abscissae; unallocated on an implicit grid
  farray<double, 1> y;   // (n) values at the nodes
  farray<double, 1> y2;  // (n) second derivatives at the nodes
  int n = 0;             // nodes
  int pos = 0;           // interval found by the last search (abscissa table)
  double h = 0.0;        // spacing of a uniform grid; 0 for a non-uniform table
  double invh = 0.0;     // 1/h; 0 when h is 0
  double h2over6 = 0.0;  // h^2/6 (uniform abscissa table)
  double hover6 = 0.0;   // h/6 (same)
  double xmin = 0.0;     // first node of the implicit grid; 0 otherwise
  double xmax = 0.0;     // last node of the implicit grid; 0 otherwise
};

// Arrays unallocated, every scalar zero.
void nullify_spline(spline_data& spl);

// n nodes (at least 2). With both bounds an implicit grid on [xmin, xmax]; with neither an
// abscissa table x(n) for the caller to fill. y and y2 are (re)allocated in both cases.
void allocate_spline(spline_data& spl, int n, std::optional<double> xmin = std::nullopt,
                     std::optional<double> xmax = std::nullopt);

// The second derivatives. Implicit grid: zero first derivative at both ends. Abscissa table:
// endpt (first 8 characters, letters in any case) "s" uniform spacing, "l" slope y1a at the left
// end, "r" slope y1a at the right end, "b" slopes y1a and y1b at both; an end without a slope is
// natural.
void init_spline(spline_data& spl, std::optional<std::string_view> endpt = std::nullopt,
                 std::optional<double> y1a = std::nullopt,
                 std::optional<double> y1b = std::nullopt);

// The value at x; with dy (abscissa table only) also the first derivative.
double spline(spline_data& spl, double x, double* dy = nullptr);

// The first derivative at x (abscissa table).
double spline_1(spline_data& spl, double x);

// Value and first derivative on a uniformly spaced abscissa table ("s"), without a search or a
// division; x must lie in [x(1), x(n)].
double splineh(const spline_data& spl, double x, double& dy);

// The integral from xa to xb (abscissa table); negative when xa > xb.
double spline_int(spline_data& spl, double xa, double xb);

// Frees by the first letter of what: "a" (or absent) all arrays, "d" x and y, "2" y2 only.
void kill_spline(spline_data& spl, std::optional<std::string_view> what = std::nullopt);

// The interval k with x(k) <= x < x(k+1) (x(n) itself falls in interval n - 1).
int interv(spline_data& spl, double x);

// The primitive of the cubic of interval k at x.
double stamm(const spline_data& spl, int k, double x);

// Second derivatives y2 on the uniform grid [xmin, xmax] of n nodes, clamped to the slopes yp1
// and ypn (natural at an end whose slope is above 9.9e29).
void splinedx(double xmin, double xmax, fview<const double, 1> y, int n, double yp1, double ypn,
              fview<double, 1> y2);

// The value at x on an implicit grid.
double splintdx(const spline_data& spl, double x);

}  // namespace sorvane::splines
