/*
 * Builds natural-type cubic splines, evaluates them and carries tabulated functions to a new mesh.
 * A table of second derivatives is made first by a tridiagonal solve; evaluation then finds the
 * interval by bisection and combines its two end points. The re-meshing routines run both steps
 * for a vector or for the rows of a matrix. Strided views let a matrix row pass through the same
 * code without being copied.
 */
#include "numeric/splinelib.hpp"

#include <algorithm>

#include "runtime/error_handler.hpp"

namespace sorvane::splinelib {

namespace {

// The tables read by the evaluation must cover the abscissae; a spline needs two points.
void check_table(const char* routine, long nx, long ny, long nd) {
  if (ny != nx || nd != nx) errore(routine, "dimensions of xdata, ydata and d2y do not match", 1);
  if (nx < 2) errore(routine, "a spline needs at least two points", 1);
}

template <bool Deriv>
double evaluate(in_vec xdata, in_vec ydata, in_vec d2y, double x) {
  const long n = xdata.size();
  // locate gives 0 or n outside the table; clamping selects the first or last interval, whose
  // cubic is then extrapolated.
  const long klo = std::clamp(locate(xdata, x), 1L, n - 1);
  const long khi = klo + 1;
  const double h = xdata(khi) - xdata(klo);
  const double a = (xdata(khi) - x) / h;
  const double b = (x - xdata(klo)) / h;
  if constexpr (Deriv) {
    return (ydata(khi) - ydata(klo)) / h +
           ((1.0 - 3.0 * a * a) * d2y(klo) + (3.0 * b * b - 1.0) * d2y(khi)) * h / 6.0;
  } else {
    // a and b are the weights of the two ends and sum to 1. At a table point one is 1 and the
    // other 0, so the cubic terms vanish and ydata is returned.
    return a * ydata(klo) + b * ydata(khi) +
           ((a * a * a - a) * d2y(klo) + (b * b * b - b) * d2y(khi)) * (h * h) / 6.0;
  }
}

}  // namespace

long locate(in_vec xdata, double x) {
  const long n = xdata.size();
  if (n < 1) return 0;
  const bool ascending = xdata(n) >= xdata(1);
  long lo = 0;
  // The bounds 0 and n + 1 lie outside the table and are not read, since mid stays within 1 to n.
  // For the table 1, 2, 4 and x = 3, lo becomes 2, hi becomes 3, and the result is 2.
  long hi = n + 1;
  while (hi - lo > 1) {
    const long mid = (lo + hi) / 2;
    if ((x >= xdata(mid)) == ascending)
      lo = mid;
    else
      hi = mid;
  }
  // Bisection alone would return 0 at the first abscissa of a descending table, and n at the last
  // one of an ascending table.
  if (x == xdata(1)) return 1;
  if (x == xdata(n)) return n - 1;
  return lo;
}

void spline(in_vec xdata, in_vec ydata, double startu, double startd, out_vec d2y) {
  const long n = xdata.size();
  check_table("spline", n, ydata.size(), d2y.size());
  std::vector<double> u(static_cast<std::size_t>(n));
  auto x = [&](long i) { return xdata(i); };
  auto y = [&](long i) { return ydata(i); };
  // The first row reads d2y(1) = startd * d2y(2) + startu, so two zeros make the second derivative
  // vanish there.
  u[0] = startu;
  d2y(1) = startd;
  // Forward elimination: d2y temporarily holds the factor linking point i to point i + 1, and u[i
  // - 1] the reduced right side. For points (0,0), (1,1), (2,0), sig = 0.5, p = 2, d2y(2) = -0.25
  // and u[1] = -3.
  for (long i = 2; i <= n - 1; ++i) {
    const double sig = (x(i) - x(i - 1)) / (x(i + 1) - x(i - 1));
    const double p = sig * d2y(i - 1) + 2.0;
    d2y(i) = (sig - 1.0) / p;
    u[i - 1] =
        (6.0 * ((y(i + 1) - y(i)) / (x(i + 1) - x(i)) - (y(i) - y(i - 1)) / (x(i) - x(i - 1))) /
             (x(i + 1) - x(i - 1)) -
         sig * u[i - 2]) /
        p;
  }
  d2y(n) = 0.0;
  // Runs downwards because each value needs the finished one after it. In the example above d2y(2)
  // = -0.25 * 0 - 3 = -3.
  for (long k = n - 1; k >= 1; --k) d2y(k) = d2y(k) * d2y(k + 1) + u[k - 1];
}

double splint(in_vec xdata, in_vec ydata, in_vec d2y, double x) {
  check_table("splint", xdata.size(), ydata.size(), d2y.size());
  return evaluate<false>(xdata, ydata, d2y, x);
}

double splint_deriv(in_vec xdata, in_vec ydata, in_vec d2y, double x) {
  check_table("splint_deriv", xdata.size(), ydata.size(), d2y.size());
  return evaluate<true>(xdata, ydata, d2y, x);
}

void dosplineint_1d(in_vec old_mesh, in_vec old_vec, in_vec new_mesh, out_vec new_vec) {
  if (old_mesh.size() != old_vec.size())
    errore("dosplineint", "dimensions of old_mesh and old_vec do not match", 1);
  if (new_mesh.size() != new_vec.size())
    errore("dosplineint", "dimensions of new_mesh and new_vec do not match", 1);
  std::vector<double> d2y(static_cast<std::size_t>(old_mesh.size()), 0.0);
  const out_vec d2(d2y.data(), old_mesh.size());
  spline(old_mesh, old_vec, 0.0, 0.0, d2);
  for (long j = 1; j <= new_mesh.size(); ++j)
    new_vec(j) = splint(old_mesh, old_vec, in_vec(d2y.data(), old_mesh.size()), new_mesh(j));
}

void dosplineint_2d(in_vec old_mesh, fview<const double, 2> old_vec, in_vec new_mesh,
                    fview<double, 2> new_vec) {
  if (old_vec.extent(1) != new_vec.extent(1))
    errore("dosplineint", "dimensions of old_vec and new_vec do not match", 1);
  if (old_mesh.size() != old_vec.extent(2))
    errore("dosplineint", "dimensions of old_mesh and old_vec do not match", 1);
  if (new_mesh.size() != new_vec.extent(2))
    errore("dosplineint", "dimensions of new_mesh and new_vec do not match", 1);
  const long rows = old_vec.extent(1);
  const long nold = old_mesh.size();
  std::vector<double> d2y(static_cast<std::size_t>(nold));
  for (long m = 0; m < rows; ++m) {
    std::fill(d2y.begin(), d2y.end(), 0.0);
    // Row m starts at offset m and steps by the number of rows: with 2 rows, m = 1 reads offsets
    // 1, 3, 5. The results are written with the same stride, which the check of the first extents
    // makes valid for new_vec.
    const in_vec row(old_vec.data() + m, nold, rows);
    spline(old_mesh, row, 0.0, 0.0, out_vec(d2y.data(), nold));
    for (long j = 1; j <= new_mesh.size(); ++j)
      new_vec.data()[m + (j - 1) * rows] =
          splint(old_mesh, row, in_vec(d2y.data(), nold), new_mesh(j));
  }
}

}  // namespace sorvane::splinelib
