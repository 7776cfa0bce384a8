// Cubic splines of functions tabulated on a radial mesh: fit (splift), integration (spliq),
// evaluation (splint), the integral over the whole mesh (para_radin), and the radial operators
// d(f/r)/dr and l(l+1) f/r^2 - f'' built on the fit.
//
// Arrays hold n points, abscissae strictly increasing. Between knots i and i+1 (h = x(i+1) - x(i),
// d = t - x(i)) the spline is y(i) + yp(i) d + ypp(i) d^2/2 + (ypp(i+1) - ypp(i)) d^3/(6h).
#pragma once

#include <span>
#include <vector>

namespace sorvane::radin_mod {

// Status codes of splift, spliq and splint.
inline constexpr int spline_ok = 1;
inline constexpr int spline_few_points = 2;       // n < 4, or no output points
inline constexpr int spline_not_increasing = 3;   // abscissae not strictly increasing
inline constexpr int spline_limits_decrease = 4;  // upper limits not in increasing order
inline constexpr int spline_lower_above = 5;      // lower limit above the first upper limit
inline constexpr int spline_limit_outside = 6;    // a limit outside [x(1), x(n)] (extrapolated)

// Fit with the end conditions ypp(1) = c1 ypp(2) + d1, ypp(n) = c2 ypp(n-1) + d2 (all zero: the
// natural spline). reuse must be 0: the system is built and solved on every call.
void splift(std::span<const double> x, std::span<const double> y, std::span<double> yp,
            std::span<double> ypp, int n, int& status, int reuse, double c1, double d1, double c2,
            double d2);

// result(k) = integral of the fitted spline from lower to upper(k), k = 1..m.
void spliq(std::span<const double> x, std::span<const double> y, std::span<const double> yp,
           std::span<const double> ypp, int n, double lower, std::span<const double> upper, int m,
           std::span<double> result, int& status);

// Value, first and second derivative of the spline at t(k), k = 1..m; status 2 when a point lies
// outside the knots (the end interval serves), 3 for m < 1.
void splint(std::span<const double> x, std::span<const double> y, std::span<const double> ypp,
            int n, std::span<const double> t, std::span<double> val, std::span<double> der1,
            std::span<double> der2, int m, int& status);

// Integral of f over [r(1), r(n)] by the natural spline. A failed fit or integration ends the
// run on every process ("error calling splift from para_radin", "error calling spliq from
// para_radin").
double para_radin(std::span<const double> f, std::span<const double> r, int n);

// df = d(f/r)/dr; df(1) the straight line through the next two points taken at r = 0.
void apply_deriv_radial(std::span<double> df, std::span<const double> f, std::span<const double> r,
                        int n);
// ke = l(l+1) f/r^2 - f''; ke(1) = 0.
void apply_ke_radial(std::span<double> ke, int l, std::span<const double> f,
                     std::span<const double> r, int n);

}  // namespace sorvane::radin_mod
