/*
 * Reduces a Cartesian vector to its shortest periodic image and weighs points against the
 * Wigner-Seitz cell. ws_init stores the inverse and the dot products of the lattice vectors in the
 * record; the queries turn r into crystal coordinates, bound the lattice indices that can matter
 * and compare squared lengths through the metric. ws_init has to run before a query, and again
 * after ws_clean.
 */
#include "numeric/ws_base.hpp"

#include <cmath>

#include "numeric/matrix_inversion.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::ws_base {

namespace {

using vec3 = std::array<double, 3>;

vec3 crystal(const vec3& r, const ws_type& ws) {
  vec3 x{};
  for (int i = 0; i < 3; ++i)
    x[i] = ws.avec_inv[i][0] * r[0] + ws.avec_inv[i][1] * r[1] + ws.avec_inv[i][2] * r[2];
  return x;
}

double metric_norm2(const vec3& x, const ws_type& ws) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += x[i] * ws.avec_metric[i][j] * x[j];
  return s;
}

// Search bounds of the images within distance d of the point of crystal coordinates x.
void bounds(const vec3& x, double d, const ws_type& ws, std::array<int, 3>& lo,
            std::array<int, 3>& hi) {
  // An image n within d obeys |x[i] - n[i]| <= |row i of the inverse| * d. Rounding to the nearest
  // integer loses none: the range 0.4 +- 0.5 is -0.1 to 0.9 and gives 0 to 1.
  for (int i = 0; i < 3; ++i) {
    lo[i] = static_cast<int>(std::lround(x[i] - ws.avec_inv_norms[i] * d));
    hi[i] = static_cast<int>(std::lround(x[i] + ws.avec_inv_norms[i] * d));
  }
}

}  // namespace

void ws_init(fview<const double, 2> a, ws_type& ws) {
  ws.initialized = false;
  farray<double, 2> inv(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) ws.avec[j - 1][i - 1] = a(i, j);
  matrix_inversion::invmat_r(3, a, inv.view());
  for (int i = 0; i < 3; ++i) {
    double n2 = 0.0;
    for (int j = 0; j < 3; ++j) {
      ws.avec_inv[i][j] = inv(i + 1, j + 1);
      n2 += inv(i + 1, j + 1) * inv(i + 1, j + 1);
      double m = 0.0;
      for (int c = 0; c < 3; ++c) m += ws.avec[i][c] * ws.avec[j][c];
      ws.avec_metric[i][j] = m;
    }
    ws.avec_inv_norms[i] = std::sqrt(n2);
  }
  // Raised last, so a record counts as ready only when every field is filled.
  ws.initialized = true;
}

void ws_test(const ws_type& ws) {
  if (!ws.initialized) errore("ws_test", "trying to use an uninitialized ws_type variable", 1);
}

void ws_clean(ws_type& ws) { ws.initialized = false; }

vec3 ws_vect(const vec3& r, const ws_type& ws) {
  ws_test(ws);
  vec3 x = crystal(r, ws);
  // Folding leaves each coordinate within half a cell, which in a skewed cell need not be the
  // shortest image; the search below settles it.
  for (double& xi : x) xi -= std::round(xi);  // halves away from zero
  double best = metric_norm2(x, ws);
  std::array<int, 3> lo{}, hi{};
  bounds(x, std::sqrt(best), ws, lo, hi);
  vec3 nbest{0.0, 0.0, 0.0};
  // Only a strictly shorter image replaces the current one: ties keep the first in this order.
  for (int i = lo[0]; i <= hi[0]; ++i)
    for (int j = lo[1]; j <= hi[1]; ++j)
      for (int k = lo[2]; k <= hi[2]; ++k) {
        const vec3 y{x[0] - i, x[1] - j, x[2] - k};
        const double d2 = metric_norm2(y, ws);
        if (d2 < best) {
          best = d2;
          nbest = {double(i), double(j), double(k)};
        }
      }
  vec3 rws{};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v) rws[c] += ws.avec[v][c] * (x[v] - nbest[v]);
  return rws;
}

double ws_dist(const vec3& r, const ws_type& ws) {
  const vec3 v = ws_vect(r, ws);
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double ws_dist_stupid(const vec3& r, const ws_type& ws) {
  // r is not folded first, so this agrees with ws_dist only if the nearest lattice vector has
  // indices within -3..3.
  ws_test(ws);
  double best = 1.0e9;
  for (int i = -3; i <= 3; ++i)
    for (int j = -3; j <= 3; ++j)
      for (int k = -3; k <= 3; ++k) {
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double y = r[c] + i * ws.avec[0][c] + j * ws.avec[1][c] + k * ws.avec[2][c];
          d2 += y * y;
        }
        if (d2 < best) best = d2;
      }
  return std::sqrt(best);
}

double ws_weight(const vec3& r, const ws_type& ws) {
  ws_test(ws);
  const vec3 x = crystal(r, ws);
  const double f = metric_norm2(x, ws);
  std::array<int, 3> lo{}, hi{};
  bounds(x, std::sqrt(f), ws, lo, hi);
  // The unshifted point lies in the search range itself, so an interior point gives m = 1. On a
  // cubic cell of side a, r = (a/2, 0, 0) ties with its image at i = 1, so m = 2 and the weight is
  // 1/2.
  int m = 0;
  for (int i = lo[0]; i <= hi[0]; ++i)
    for (int j = lo[1]; j <= hi[1]; ++j)
      for (int k = lo[2]; k <= hi[2]; ++k) {
        const double a = metric_norm2({x[0] - i, x[1] - j, x[2] - k}, ws);
        if (f - 1.0e-6 > a) return 0.0;  // a shorter image exists
        if (f + 1.0e-6 > a) ++m;
      }
  if (m == 0) errore("ws_weight", "unexpected error", 1);
  return 1.0 / m;
}

}  // namespace sorvane::ws_base
