/*
 * Expands a few given vertices into a full list of points by linear interpolation, either segment
 * by segment along a path or row by row over a parallelogram. Both routines check counts and array
 * sizes first, then view the arrays through from_one so that the loops can count from 1. A running
 * index n is tested against nkstot before each write in the loops and must equal it at the end, so
 * a count that disagrees with the weights is fatal.
 */
#include "crystal/k_paths.hpp"

#include <cmath>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// The same storage indexed from 1 in every dimension, whatever bounds the caller's array has.
template <class T>
fview<T, 2> from_one(fview<T, 2> a) {
  // Only the data pointer and the extents are passed on, which drops the caller's lower bounds;
  // the elements must therefore lie contiguously.
  return fview<T, 2>(a.data(), a.extent(1), a.extent(2));
}
template <class T>
fview<T, 1> from_one(fview<T, 1> a) {
  return fview<T, 1>(a.data(), a.extent(1));
}

}  // namespace

void generate_k_along_lines(int nk_in, fview<const double, 2> xk_in_, fview<const int, 1> wk_in_,
                            fview<double, 2> xk_, fview<double, 1> wk_, int nkstot) {
  constexpr const char* routine = "generate_k_along_lines";
  if (nk_in < 1) errore(routine, "a path needs at least one vertex", 1);
  if (xk_in_.extent(1) < 3 || xk_in_.extent(2) < nk_in || wk_in_.extent(1) < nk_in)
    errore(routine, "vertex arrays smaller than the number of vertices", nk_in);
  // A count below 1 only comes from negative weights: refuse it before anything is stored.
  if (nkstot < 1) errore(routine, "wrong number of points", 1);
  if (xk_.extent(1) < 3 || xk_.extent(2) < nkstot || wk_.extent(1) < nkstot)
    errore(routine, "point arrays smaller than the number of points", nkstot);
  const auto xk_in = from_one(xk_in_);
  const auto wk_in = from_one(wk_in_);
  auto xk = from_one(xk_);
  auto wk = from_one(wk_);

  // Segments leave out their start, so the first vertex is stored here; it is the 1 in the nkstot
  // sum. Weights 2, 0 on three vertices give 1 + 2 + 1 = 4 points.
  for (int k = 1; k <= 3; ++k) xk(k, 1) = xk_in(k, 1);
  wk(1) = 0.0;
  int n = 1;
  for (int i = 2; i <= nk_in; ++i) {
    const int m = wk_in(i - 1);
    if (m > 0) {
      const double r = 1.0 / m;
      for (int j = 1; j <= m; ++j) {
        ++n;
        if (n > nkstot) errore(routine, "internal error 1: wrong nkstot", i);
        double step2 = 0.0;
        for (int k = 1; k <= 3; ++k) {
          // Interpolating from the start vertex rather than from the previous point keeps rounding
          // from building up. With m = 4 the fractions are 0.25, 0.5, 0.75 and 1.
          xk(k, n) = std::fma(xk_in(k, i) - xk_in(k, i - 1), j * r, xk_in(k, i - 1));
          const double d = xk(k, n) - xk(k, n - 1);
          step2 += d * d;
        }
        wk(n) = wk(n - 1) + std::sqrt(step2);
      }
    } else if (m == 0) {
      ++n;
      if (n > nkstot) errore(routine, "internal error 2: wrong nkstot", i);
      for (int k = 1; k <= 3; ++k) xk(k, n) = xk_in(k, i);
      // Repeating the length puts both sides of the jump at the same path position.
      wk(n) = wk(n - 1);
    } else {
      errore(routine, "wrong number of points", i);
    }
  }
  // Too small an nkstot already stops inside the loop, so this catches one too large, which would
  // leave trailing points unwritten.
  if (n != nkstot) errore(routine, "internal error 3: wrong nkstot", n);
}

void generate_k_in_plane(int nk_in, fview<const double, 2> xk_in_, fview<const int, 1> wk_in_,
                         fview<double, 2> xk_, fview<double, 1> wk_, int nkstot) {
  constexpr const char* routine = "generate_k_in_plane";
  if (nk_in < 3) errore(routine, "a plane needs three corners", 1);
  if (xk_in_.extent(1) < 3 || xk_in_.extent(2) < 3 || wk_in_.extent(1) < 3)
    errore(routine, "corner arrays smaller than three corners", 1);
  const auto xk_in = from_one(xk_in_);
  const auto wk_in = from_one(wk_in_);
  const int n1 = wk_in(2), n2 = wk_in(3);
  // Both ends of each edge are grid points: fewer than two would divide by zero or write nothing.
  if (n1 < 2) errore(routine, "at least 2 points are needed along the edge to corner 2", 2);
  if (n2 < 2) errore(routine, "at least 2 points are needed along the edge to corner 3", 3);
  if (nkstot < 1) errore(routine, "internal error : wrong nstot", 1);
  if (xk_.extent(1) < 3 || xk_.extent(2) < nkstot || wk_.extent(1) < nkstot)
    errore(routine, "point arrays smaller than the number of points", nkstot);
  auto xk = from_one(xk_);
  auto wk = from_one(wk_);

  double d1[3], d2[3];
  for (int k = 1; k <= 3; ++k) {
    // n1 points span n1 - 1 intervals: 3 points on an edge of length 1 are 0.5 apart.
    d1[k - 1] = (xk_in(k, 2) - xk_in(k, 1)) / (n1 - 1);
    d2[k - 1] = (xk_in(k, 3) - xk_in(k, 1)) / (n2 - 1);
  }
  const double w = 1.0 / nkstot;
  int n = 0;
  for (int i = 1; i <= n1; ++i) {
    for (int j = 1; j <= n2; ++j) {
      // n equals (i - 1) * n2 + j; with n2 = 3, the point i = 2, j = 1 is number 4.
      ++n;
      if (n > nkstot) errore(routine, "internal error : wrong nstot", i);
      for (int k = 1; k <= 3; ++k)
        xk(k, n) = std::fma(j - 1, d2[k - 1], std::fma(i - 1, d1[k - 1], xk_in(k, 1)));
      wk(n) = w;
    }
  }
  // A count larger than the grid would leave points unwritten and the weights not summing to 1.
  if (n != nkstot) errore(routine, "internal error : wrong nstot", n);
}

}  // namespace sorvane
