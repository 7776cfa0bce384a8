/*
 * Builds cubic-spline tables and evaluates their value, first derivative and integral. An
 * unallocated x marks a record on an implicit uniform grid, and the later routines branch on that.
 * The caller fills y, and x for a table, before init_spline solves for the second derivatives y2
 * that the evaluators need. On a table the interval comes from interv or uniform_interval;
 * splintdx computes it from xmin and h. Bad input goes to errore.
 */
#include "md/geometry/spline_tables.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane::splines {

namespace {

// A natural end is asked for by a slope above this.
constexpr double natural_slope = 9.9e29;

// Node k of the table, implicit or explicit.
double node(const spline_data& spl, int k) {
  return spl.x.allocated() ? spl.x(k) : spl.xmin + (k - 1) * spl.h;
}

void need_table(const spline_data& spl, const char* routine) {
  if (!spl.x.allocated() || spl.n < 2 || static_cast<long>(spl.x.size()) < spl.n)
    errore(routine, "spline without abscissa table", 1);
}

void need_values(const spline_data& spl, const char* routine) {
  if (spl.n < 2 || !spl.y.allocated() || !spl.y2.allocated() ||
      static_cast<long>(spl.y.size()) < spl.n || static_cast<long>(spl.y2.size()) < spl.n)
    errore(routine, "spline tables not allocated", 1);
}

// Interval of x on a uniform abscissa table: node n itself belongs to interval n - 1; anything
// past it, before node 1 or not a number is refused.
int uniform_interval(const spline_data& spl, double x, const char* routine, const char* message) {
  // Position counted in intervals, 1 at the first node: x(1) = 0, invh = 2 and x = 1.2 give t =
  // 3.4, so k = 3.
  const double t = (x - spl.x(1)) * spl.invh + 1.0;
  // Has to precede the cast, because converting a NaN or an out-of-range double to int is
  // undefined.
  if (!(t >= 1.0) || t >= static_cast<double>(spl.n) + 1.0) errore(routine, message, 1);
  int k = static_cast<int>(t);
  // Rounding can lift t to n for a point just inside the last node, so the node itself, not t,
  // decides whether x is out of range.
  if (k >= spl.n) {
    if (x > spl.x(spl.n)) errore(routine, message, 1);
    k = spl.n - 1;
  }
  return k;
}

}  // namespace

void nullify_spline(spline_data& spl) {
  spl.x.deallocate();
  spl.y.deallocate();
  spl.y2.deallocate();
  spl.n = 0;
  spl.pos = 0;
  spl.h = spl.invh = spl.h2over6 = spl.hover6 = 0.0;
  spl.xmin = spl.xmax = 0.0;
}

void allocate_spline(spline_data& spl, int n, std::optional<double> xmin,
                     std::optional<double> xmax) {
  const char* routine = " allocate_spline ";
  if (xmin.has_value() != xmax.has_value()) errore(routine, " wrong number of arguments ", 1);
  // A cubic needs an interval: fewer than two nodes leave no table to interpolate.
  if (n < 2) errore(routine, " wrong number of points ", 1);
  spl.n = n;
  if (xmin) {
    if (!(*xmin < *xmax)) errore(routine, " wrong interval ", 1);
    // Dropping x is what turns the record into an implicit grid, even if it held a table before.
    spl.x.deallocate();
    spl.xmin = *xmin;
    spl.xmax = *xmax;
    spl.h = (*xmax - *xmin) / (n - 1);
    spl.invh = 1.0 / spl.h;
  } else {
    spl.x.allocate(n);
    spl.xmin = spl.xmax = 0.0;
  }
  spl.y.allocate(n);
  spl.y2.allocate(n);
}

// Solves the tridiagonal system of the spline in two sweeps. Going up, y2(i) and u(i) temporarily
// hold the factors of y2(i) = factor * y2(i + 1) + u(i); going down, the real second derivatives
// replace them. Needs n >= 2.
void splinedx(double xmin, double xmax, fview<const double, 1> y, int n, double yp1, double ypn,
              fview<double, 1> y2) {
  farray<double, 1> u(n);
  const double d = (xmax - xmin) / (n - 1);
  if (yp1 > natural_slope) {
    y2(1) = 0.0;
    u(1) = 0.0;
  } else {
    y2(1) = -0.5;
    u(1) = (3.0 / d) * ((y(2) - y(1)) / d - yp1);
  }
  for (int i = 2; i <= n - 1; ++i) {
    const double p = 0.5 * y2(i - 1) + 2.0;
    y2(i) = -0.5 / p;
    // For y = 0, 1, 4 with d = 1 and natural ends, i = 2 has p = 2 and u = (6 * (3 - 1) / 2) / 2 =
    // 3, which is also the final y2(2).
    u(i) = (6.0 * ((y(i + 1) - y(i)) / d - (y(i) - y(i - 1)) / d) / (2.0 * d) - 0.5 * u(i - 1)) / p;
  }
  // Left at zero for a natural end, these make y2(n) zero as well.
  double qn = 0.0, un = 0.0;
  if (ypn <= natural_slope) {
    qn = 0.5;
    un = (3.0 / d) * (ypn - (y(n) - y(n - 1)) / d);
  }
  y2(n) = (un - qn * u(n - 1)) / (qn * y2(n - 1) + 1.0);
  for (int k = n - 1; k >= 1; --k) y2(k) = y2(k) * y2(k + 1) + u(k);
}

// On an implicit grid endpt, y1a and y1b are ignored and both end slopes are zero. A table gets
// the two sweeps of splinedx, generalised to unequal intervals.
void init_spline(spline_data& spl, std::optional<std::string_view> endpt, std::optional<double> y1a,
                 std::optional<double> y1b) {
  const char* routine = "init_spline";
  need_values(spl, routine);
  const int n = spl.n;
  if (!spl.x.allocated()) {
    splinedx(spl.xmin, spl.xmax, spl.y.view(), n, 0.0, 0.0, spl.y2.view());
    return;
  }
  need_table(spl, routine);
  spl.pos = 1;
  std::string text(8, ' ');
  if (endpt)
    text = std::string(endpt->substr(0, 8)) +
           std::string(8 - std::min<std::size_t>(8, endpt->size()), ' ');
  // A letter counts wherever it stands in the text: "sb" means uniform with both slopes, but
  // "slope" would switch on s and l.
  auto has = [&](char c) {
    return std::any_of(text.begin(), text.end(),
                       [c](char t) { return std::tolower(static_cast<unsigned char>(t)) == c; });
  };
  const bool uniform = has('s');
  const bool left_given = has('b') || has('l');
  const bool right_given = has('b') || has('r');
  const char* missing = "first deriv. at end-point missing";
  double left = 0.0, right = 0.0;
  if (left_given && right_given) {
    if (!y1a || !y1b) errore(routine, missing, 1);
    left = *y1a;
    right = *y1b;
  } else if (left_given) {
    if (!y1a) errore(routine, missing, 1);
    left = *y1a;
  } else if (right_given) {
    if (!y1a) errore(routine, missing, 1);
    right = *y1a;
  }
  // Equal neighbours (or a point equal to the next but one) would divide by zero below;
  // descending abscissae are taken.
  for (int i = 1; i < n; ++i)
    if (!(spl.x(i) != spl.x(i + 1)) || (i > 1 && !(spl.x(i + 1) != spl.x(i - 1))))
      errore(routine, "abscissae not increasing", 1);

  const auto& x = spl.x;
  const auto& y = spl.y;
  auto& y2 = spl.y2;
  farray<double, 1> ww(n);
  if (left_given) {
    y2(1) = -0.5;
    ww(1) = (3.0 / (x(2) - x(1))) * ((y(2) - y(1)) / (x(2) - x(1)) - left);
  } else {
    y2(1) = 0.0;
    ww(1) = 0.0;
  }
  for (int i = 2; i <= n - 1; ++i) {
    // Share of the left interval in the two around node i: nodes 0, 1, 3 give 1/3; equal spacing
    // gives 0.5, the constant used in splinedx.
    const double sig = (x(i) - x(i - 1)) / (x(i + 1) - x(i - 1));
    const double p = sig * y2(i - 1) + 2.0;
    y2(i) = (sig - 1.0) / p;
    ww(i) = (6.0 * ((y(i + 1) - y(i)) / (x(i + 1) - x(i)) - (y(i) - y(i - 1)) / (x(i) - x(i - 1))) /
                 (x(i + 1) - x(i - 1)) -
             sig * ww(i - 1)) /
            p;
  }
  double qn = 0.0, un = 0.0;
  if (right_given) {
    qn = 0.5;
    un = (3.0 / (x(n) - x(n - 1))) * (right - (y(n) - y(n - 1)) / (x(n) - x(n - 1)));
  }
  y2(n) = (un - qn * ww(n - 1)) / (qn * y2(n - 1) + 1.0);
  for (int k = n - 1; k >= 1; --k) y2(k) = y2(k) * y2(k + 1) + ww(k);

  // Uniform spacing is taken on the caller's word and h comes from the end nodes alone; the nodes
  // between are not compared with it.
  if (uniform) {
    spl.h = (x(n) - x(1)) / (n - 1);
    spl.invh = 1.0 / spl.h;
    spl.hover6 = spl.h / 6.0;
    spl.h2over6 = spl.h * spl.h / 6.0;
  } else {
    // Zero h sends interv to its search, and zero invh makes splineh refuse the table.
    spl.h = spl.invh = 0.0;
  }
}

int interv(spline_data& spl, double x) {
  const char* routine = "interv";
  need_table(spl, routine);
  const int n = spl.n;
  const auto& xs = spl.x;
  if (spl.h != 0.0) return uniform_interval(spl, x, routine, "illegal x-value passed to interv");

  // pos is only a starting guess, so a stale value costs time, not correctness. Values outside 2
  // .. n - 1 fall back to n / 2, which is at least 1.
  int a = (spl.pos > 1 && spl.pos < n) ? spl.pos : n / 2;
  if (xs(a) <= x && x < xs(a + 1)) return a;
  int lo = 0, hi = 0;
  // The neighbouring intervals are tried before bisection. A NaN fails these comparisons and
  // reaches the range test below.
  if (x < xs(a)) {
    if (a > 1 && xs(a - 1) <= x) return a - 1;
    lo = 1;
    hi = a + 1;
  } else {
    if (a + 1 < n && x < xs(a + 2)) return a + 1;
    lo = a + 1;
    hi = n;
  }
  if (!(x >= xs(1) && x <= xs(n))) errore(routine, "xx value out of spline-range", 1);
  // On ascending nodes x(lo) <= x < x(hi) holds throughout, except for x = x(n). From lo = 1, hi =
  // 9 it takes three halvings.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (x < xs(mid))
      hi = mid;
    else
      lo = mid;
  }
  // x = x(n) ends the search on node n, which opens no interval: it is the end of n - 1.
  return std::min(lo, n - 1);
}

double spline(spline_data& spl, double x, double* dy) {
  if (!spl.x.allocated()) {
    if (dy) errore(" spline ", " y1 without x table not implemented ", 1);
    return splintdx(spl, x);
  }
  need_values(spl, "spline");
  const int k = interv(spl, x);
  spl.pos = k;
  const double width = spl.h != 0.0 ? spl.h : spl.x(k + 1) - spl.x(k);
  if (width == 0.0) errore("spline", "bad spl%x input", 1);
  // a is 1 at node k and b is 1 at node k + 1; the cubic terms vanish at both, so the nodes give
  // back y.
  const double a = (spl.x(k + 1) - x) / width;
  const double b = 1.0 - a;
  const auto& y = spl.y;
  const auto& y2 = spl.y2;
  if (dy)
    *dy = (y(k + 1) - y(k)) / width +
          ((1.0 - 3.0 * a * a) * y2(k) + (3.0 * b * b - 1.0) * y2(k + 1)) * width / 6.0;
  return a * y(k) + b * y(k + 1) +
         ((a * a * a - a) * y2(k) + (b * b * b - b) * y2(k + 1)) * width * width / 6.0;
}

double spline_1(spline_data& spl, double x) {
  need_values(spl, "spline");
  const int k = interv(spl, x);
  spl.pos = k;
  const double width = spl.x(k + 1) - spl.x(k);
  if (width == 0.0) errore("spline", "bad spl%x input", 1);
  const double a = (spl.x(k + 1) - x) / width;
  const double b = 1.0 - a;
  return (spl.y(k + 1) - spl.y(k)) / width +
         ((1.0 - 3.0 * a * a) * spl.y2(k) + (3.0 * b * b - 1.0) * spl.y2(k + 1)) * width / 6.0;
}

double splineh(const spline_data& spl, double x, double& dy) {
  const char* routine = "splineh";
  need_table(spl, routine);
  need_values(spl, routine);
  if (spl.invh == 0.0) errore(routine, "abscissae not declared uniformly spaced", 1);
  const int k = uniform_interval(spl, x, routine, "illegal x-value passed to splineh");
  const double a = (spl.x(k + 1) - x) * spl.invh;
  const double b = 1.0 - a;
  const auto& y = spl.y;
  const auto& y2 = spl.y2;
  dy = (y(k + 1) - y(k)) * spl.invh +
       ((1.0 - 3.0 * a * a) * y2(k) + (3.0 * b * b - 1.0) * y2(k + 1)) * spl.hover6;
  // Same cubic as in spline, using a^3 - a = -a b (a + 1) and the stored h2over6.
  return a * y(k) + b * y(k + 1) -
         a * b * ((a + 1.0) * y2(k) + (b + 1.0) * y2(k + 1)) * spl.h2over6;
}

// The integration constant differs from interval to interval, so only differences within one k
// have a meaning.
double stamm(const spline_data& spl, int k, double x) {
  const double hk = spl.x(k + 1) - spl.x(k);
  const double b = (x - spl.x(k)) / hk;
  const double a = 1.0 - b;
  return (hk / 2.0) * (b * b * spl.y(k + 1) - a * a * spl.y(k)) +
         (hk * hk * hk / 12.0) * (a * a * (1.0 - a * a / 2.0) * spl.y2(k) -
                                  b * b * (1.0 - b * b / 2.0) * spl.y2(k + 1));
}

double spline_int(spline_data& spl, double xa, double xb) {
  const char* routine = "spline_int";
  need_table(spl, routine);
  need_values(spl, routine);
  const double lo = std::min(xa, xb);
  const double hi = std::max(xa, xb);
  if (!(lo >= spl.x(1)) || !(hi <= spl.x(spl.n))) errore(routine, "illegal integration range", 1);
  const int ka = interv(spl, lo);
  const int kb = interv(spl, hi);
  double result = stamm(spl, kb, hi) - stamm(spl, ka, lo);
  // The two stamm values belong to different intervals here. For ka = 2 and kb = 5 the terms below
  // add the inner end points of 2 and 5 and the whole of 3 and 4.
  if (ka != kb) {
    const auto& x = spl.x;
    const auto& y = spl.y;
    const auto& y2 = spl.y2;
    auto width = [&](int k) { return x(k + 1) - x(k); };
    const double ha = width(ka), hb = width(kb);
    double sum1 = ha * y(ka + 1) + hb * y(kb);
    double sum3 = ha * ha * ha * y2(ka + 1) + hb * hb * hb * y2(kb);
    for (int k = ka + 1; k <= kb - 1; ++k) {
      const double hk = width(k);
      sum1 += hk * (y(k) + y(k + 1));
      sum3 += hk * hk * hk * (y2(k) + y2(k + 1));
    }
    result += 0.5 * sum1 - sum3 / 24.0;
  }
  return xa > xb ? -result : result;
}

// Scalars such as n and h survive. An empty text frees everything, an unknown letter nothing.
void kill_spline(spline_data& spl, std::optional<std::string_view> what) {
  const char c = what && !what->empty() ? (*what)[0] : 'a';
  switch (c) {
    case 'a':
    case 'A':
      spl.x.deallocate();
      spl.y.deallocate();
      spl.y2.deallocate();
      break;
    case 'd':
    case 'D':
      spl.x.deallocate();
      spl.y.deallocate();
      break;
    case '2':
      spl.y2.deallocate();
      break;
    default:
      break;
  }
}

double splintdx(const spline_data& spl, double x) {
  need_values(spl, " splintdx ");
  const double t = (x - spl.xmin) / spl.h;
  // Below the first node there is no interval (the tables start at |G| = 0).
  if (!(t >= 0.0)) errore(" splintdx ", " x below the first node ", 1);
  const double kd = std::floor(t) + 1.0;
  // When t is exactly n - 1, with x on the last node, kd is n and x is refused, whereas interv
  // would put it in interval n - 1.
  if (kd + 1.0 > spl.n) {
    // The error code is the index of the missing upper node, capped so that a huge x cannot
    // overflow the int.
    const int code = kd + 1.0 < static_cast<double>(INT_MAX) ? static_cast<int>(kd) + 1 : INT_MAX;
    errore(" splintdx ", " khi grether than N ", code);
  }
  // With xmin = 0, h = 0.5 and x = 1.2, t = 2.4 gives k = 3 and a = (1.5 - 1.2) / 0.5 = 0.6.
  const int k = static_cast<int>(kd);
  const double a = (node(spl, k + 1) - x) / spl.h;
  const double b = 1.0 - a;
  return a * spl.y(k) + b * spl.y(k + 1) +
         ((a * a * a - a) * spl.y2(k) + (b * b * b - b) * spl.y2(k + 1)) * spl.h * spl.h / 6.0;
}

}  // namespace sorvane::splines
