#include "xray/radin_mod.hpp"

#include <algorithm>
#include <string>

#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::radin_mod {

namespace {

// A failed fit or integral ends the run with the plain line of the calling routine (no error
// frame); every process of the run is aborted with it.
[[noreturn]] void stop_with(const std::string& routine, const std::string& text) {
  listio::writel(6, text);
  plain_stop(routine, text);
}

// 1-based access to a span.
struct at {
  std::span<const double> s;
  double operator()(int i) const { return s[static_cast<std::size_t>(i - 1)]; }
};

bool strictly_increasing(std::span<const double> x, int n) {
  for (int i = 0; i + 1 < n; ++i)
    if (!(x[i + 1] - x[i] > 0.0)) return false;
  return true;
}

// The integral from x(i) to t inside interval i (1-based), t = x(i) + d.
double piece(at x, at y, at yp, at ypp, int i, double t) {
  const double h = x(i + 1) - x(i);
  const double d = t - x(i);
  return d * y(i) + d * d * yp(i) / 2.0 + d * d * d * ypp(i) / 6.0 +
         d * d * d * d * (ypp(i + 1) - ypp(i)) / (24.0 * h);
}

// The interval (1 .. n-1) holding t: the first before the mesh, the last beyond it.
int interval_of(at x, int n, double t) {
  int lo = 1, hi = n - 1;
  if (t <= x(2)) return 1;
  if (t >= x(n - 1)) return n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (x(mid) <= t)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

void natural_fit(std::span<const double> f, std::span<const double> r, int n,
                 std::vector<double>& yp, std::vector<double>& ypp, const char* routine) {
  if (n < 1 || f.size() < static_cast<std::size_t>(n) || r.size() < static_cast<std::size_t>(n))
    stop_with(routine, std::string("error calling splift from ") + routine);
  yp.assign(static_cast<std::size_t>(n), 0.0);
  ypp.assign(static_cast<std::size_t>(n), 0.0);
  int status = 0;
  splift(r, f, yp, ypp, n, status, 0, 0.0, 0.0, 0.0, 0.0);
  if (status != spline_ok) stop_with(routine, std::string("error calling splift from ") + routine);
}

}  // namespace

void splift(std::span<const double> x, std::span<const double> y, std::span<double> yp,
            std::span<double> ypp, int n, int& status, int reuse, double c1, double d1, double c2,
            double d2) {
  if (n < 4) {
    status = spline_few_points;
    return;
  }
  if (!strictly_increasing(x, n)) {
    status = spline_not_increasing;
    return;
  }
  if (reuse != 0) errore("splift", "reusing an earlier factorization is not supported", 1);
  const at X{x}, Y{y};
  // Tridiagonal system: sub(i) ypp(i-1) + dia(i) ypp(i) + sup(i) ypp(i+1) = rhs(i).
  std::vector<double> sub(n + 1), dia(n + 1), sup(n + 1), rhs(n + 1);
  auto h = [&](int i) { return X(i + 1) - X(i); };
  auto delta = [&](int i) { return (Y(i + 1) - Y(i)) / h(i); };
  // First and last rows scaled by 4, as the elimination expects rows of the interior's size.
  dia[1] = 4.0, sup[1] = -4.0 * c1, rhs[1] = 4.0 * d1;
  for (int i = 2; i <= n - 1; ++i) {
    sub[i] = h(i - 1);
    dia[i] = 2.0 * (h(i - 1) + h(i));
    sup[i] = h(i);
    rhs[i] = 6.0 * (delta(i) - delta(i - 1));
  }
  sub[n] = -4.0 * c2, dia[n] = 4.0, rhs[n] = 4.0 * d2;
  for (int i = 2; i <= n; ++i) {  // forward elimination, no pivoting
    const double w = sub[i] / dia[i - 1];
    dia[i] -= w * sup[i - 1];
    rhs[i] -= w * rhs[i - 1];
  }
  ypp[n - 1] = rhs[n] / dia[n];
  for (int i = n - 1; i >= 1; --i) ypp[i - 1] = (rhs[i] - sup[i] * ypp[i]) / dia[i];
  const at P{std::span<const double>(ypp.data(), ypp.size())};
  yp[0] = delta(1) - h(1) * (2.0 * P(1) + P(2)) / 6.0;
  for (int i = 2; i <= n; ++i) yp[i - 1] = delta(i - 1) + h(i - 1) * (2.0 * P(i) + P(i - 1)) / 6.0;
  status = spline_ok;
}

void spliq(std::span<const double> x, std::span<const double> y, std::span<const double> yp,
           std::span<const double> ypp, int n, double lower, std::span<const double> upper, int m,
           std::span<double> result, int& status) {
  if (n < 4 || m < 1) {
    status = spline_few_points;
    return;
  }
  if (!strictly_increasing(x, n)) {
    status = spline_not_increasing;
    return;
  }
  for (int k = 1; k < m; ++k)
    if (upper[k] < upper[k - 1]) {
      status = spline_limits_decrease;
      return;
    }
  if (lower > upper[0]) {
    status = spline_lower_above;
    return;
  }
  const at X{x}, Y{y}, YP{yp}, YPP{ypp};
  status = (lower < X(1) || upper[m - 1] > X(n)) ? spline_limit_outside : spline_ok;
  // Running integral from lower: the part of lower's interval beyond it is taken off, whole
  // intervals are added as the upper limits move on, and each limit adds its partial piece.
  int i = interval_of(X, n, lower);
  double sum = -piece(X, Y, YP, YPP, i, lower);  // integral from x(i), counted from there
  for (int k = 1; k <= m; ++k) {
    const double t = upper[k - 1];
    const int j = interval_of(X, n, t);
    while (i < j) {
      sum += piece(X, Y, YP, YPP, i, X(i + 1));
      ++i;
    }
    result[k - 1] = sum + piece(X, Y, YP, YPP, i, t);
  }
}

void splint(std::span<const double> x, std::span<const double> y, std::span<const double> ypp,
            int n, std::span<const double> t, std::span<double> val, std::span<double> der1,
            std::span<double> der2, int m, int& status) {
  if (m < 1) {
    status = 3;
    return;
  }
  status = spline_ok;
  const at X{x}, Y{y}, P{ypp};
  int prev = 1;
  for (int k = 1; k <= m; ++k) {
    const double tk = t[k - 1];
    int i;
    if (tk < X(1)) {
      i = 1, status = 2;
    } else if (tk > X(n)) {
      i = n - 1, status = 2;
    } else if (k > 1 && tk >= t[k - 2]) {
      i = prev;  // increasing points: step forward from the previous interval
      while (i < n - 1 && tk > X(i + 1)) ++i;
    } else {
      i = interval_of(X, n, tk);
    }
    prev = i;
    const double h = X(i + 1) - X(i);
    const double a = (X(i + 1) - tk) / h, b = (tk - X(i)) / h;
    val[k - 1] = a * Y(i) + b * Y(i + 1) -
                 ((a - a * a * a) * P(i) + (b - b * b * b) * P(i + 1)) * h * h / 6.0;
    der1[k - 1] = (Y(i + 1) - Y(i)) / h +
                  ((1.0 - 3.0 * a * a) * P(i) - (1.0 - 3.0 * b * b) * P(i + 1)) * h / 6.0;
    der2[k - 1] = a * P(i) + b * P(i + 1);
  }
}

double para_radin(std::span<const double> f, std::span<const double> r, int n) {
  std::vector<double> yp, ypp;
  natural_fit(f, r, n, yp, ypp, "para_radin");
  const double upper[1] = {r[static_cast<std::size_t>(n - 1)]};
  double result[1] = {0.0};
  int status = 0;
  spliq(r, f, yp, ypp, n, r[0], upper, 1, result, status);
  if (status != spline_ok) stop_with("para_radin", "error calling spliq from para_radin");
  return result[0];
}

void apply_deriv_radial(std::span<double> df, std::span<const double> f, std::span<const double> r,
                        int n) {
  std::vector<double> yp, ypp;
  natural_fit(f, r, n, yp, ypp, "para_radin");
  for (int i = 1; i < n; ++i) df[i] = (yp[i] - f[i] / r[i]) / r[i];
  df[0] = df[1] - r[1] * (df[2] - df[1]) / (r[2] - r[1]);
}

void apply_ke_radial(std::span<double> ke, int l, std::span<const double> f,
                     std::span<const double> r, int n) {
  std::vector<double> yp, ypp;
  natural_fit(f, r, n, yp, ypp, "radin");
  ke[0] = 0.0;
  for (int i = 1; i < n; ++i) ke[i] = l * (l + 1) * f[i] / (r[i] * r[i]) - ypp[i];
}

}  // namespace sorvane::radin_mod
