/*
 * Turns one frame into the structure to be written and resamples its density. frame_transform
 * passes positions through scaled coordinates, because both the fold and the change of orientation
 * act on those, and only then repeats atoms and enlarges the cell. scale_charge builds one weight
 * table per axis with scale_linear and combines them at each output point. Nothing is kept between
 * calls, and bad input ends in errore.
 */
#include "md/tools/swirlpost_transforms.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "runtime/error_handler.hpp"

namespace sorvane::swirlpost {

namespace {

constexpr double deg_per_rad = 180.0 / std::numbers::pi;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// arccos of a cosine formed from rounded products: |x| may exceed 1 by a few ulps.
double arccos_clamped(double x) { return std::acos(x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x)); }

}  // namespace

// Component i sums over the cell vectors, m[j][i] being component i of vector j. With the result
// of inverse as m, the same product takes a position to scaled coordinates.
vec3 cell_times(const mat3& m, const vec3& s) {
  vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[0][i] * s[0] + m[1][i] * s[1] + m[2][i] * s[2];
  return r;
}

mat3 inverse(const mat3& m) {
  // e(i, j): row i, column j.
  auto e = [&](int i, int j) { return m[j][i]; };
  const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                     e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                     e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  if (det == 0.0) errore("inverse", "singular cell matrix", 1);
  mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Inverse(i, j) = cofactor(j, i) / det.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      // The cyclic row and column indices already carry the cofactor's sign, so no (-1)^(i+j)
      // appears. For i = 0, j = 1 this is e(2,1)*e(0,2) - e(2,2)*e(0,1), the negated minor.
      r[j][i] = (e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0)) / det;
    }
  return r;
}

cell_parameters at_to_euler(const mat3& at) {
  const double a = std::sqrt(dot(at[0], at[0]));
  const double b = std::sqrt(dot(at[1], at[1]));
  const double c = std::sqrt(dot(at[2], at[2]));
  // Written as negated comparisons so that a NaN length stops here as well, before the divisions
  // below.
  if (!(a > 0.0) || !(b > 0.0) || !(c > 0.0))
    errore("at_to_euler", "cell vector of zero length", 1);
  return {a,
          b,
          c,
          arccos_clamped(dot(at[1], at[2]) / (b * c)) * deg_per_rad,
          arccos_clamped(dot(at[0], at[2]) / (a * c)) * deg_per_rad,
          arccos_clamped(dot(at[0], at[1]) / (a * b)) * deg_per_rad};
}

// Works from vector 3 back to vector 1: t is the y component of unit vector 1 that gives the angle
// gamma with vector 2, and q is what remains for its squared x component. For angles 90, 90, 120:
// sa = 1, t = -0.5, q = 0.75, so vector 1 is a*(0.866, -0.5, 0).
mat3 euler_to_at(const cell_parameters& p) {
  const double a = p[0], b = p[1], c = p[2];
  const double ca = std::cos(p[3] / deg_per_rad), cb = std::cos(p[4] / deg_per_rad),
               cg = std::cos(p[5] / deg_per_rad);
  const double sa = std::sqrt(1.0 - ca * ca);
  if (!(a > 0.0) || !(b > 0.0) || !(c > 0.0) || !(sa > 0.0))
    errore("euler_to_at", "cell parameters describe no cell", 1);
  const double t = (cg - ca * cb) / sa;
  double q = 1.0 - t * t - cb * cb;
  // Rounding may leave a flat but valid cell a few ulps below zero; anything more is no cell.
  if (q < 0.0 && q > -1.0e-12) q = 0.0;
  // Three angles that cannot close a cell, such as 60, 60, 170, leave q negative; the negated test
  // catches NaN too.
  if (!(q >= 0.0)) errore("euler_to_at", "cell parameters describe no cell", 2);
  mat3 at{};
  at[2] = {0.0, 0.0, c};
  at[1] = {0.0, b * sa, b * ca};
  at[0] = {a * std::sqrt(q), a * t, a * cb};
  return at;
}

// Floor rather than truncation, so negative values fold upwards: -0.25 gives 0.75, and 1.0 gives
// 0.
double fold(double s) { return s - std::floor(s); }

written_structure frame_transform(const mat3& cell, std::span<const vec3> pos,
                                  std::span<const vec3> force, std::span<const int> atomic_number,
                                  bool lpdb, bool lrotation, std::array<int, 3> np) {
  const std::size_t nat = pos.size();
  if (atomic_number.size() != nat || (!force.empty() && force.size() != nat))
    errore("frame_transform", "positions, forces and atomic numbers do not agree", 1);
  if (np[0] < 1 || np[1] < 1 || np[2] < 1)
    errore("frame_transform", "zero or negative replicas", 1);
  const mat3 inv = inverse(cell);
  // p starts as a plain copy, so with neither lpdb nor lrotation the positions are written without
  // a round trip through the inverse.
  std::vector<vec3> scaled(nat), p(pos.begin(), pos.end());
  for (std::size_t a = 0; a < nat; ++a) scaled[a] = cell_times(inv, pos[a]);
  written_structure w;
  // Taken from the cell before enlargement, since euler_to_at below must rebuild the single cell.
  w.params = at_to_euler(cell);
  w.cell = cell;
  if (lpdb) {
    for (std::size_t a = 0; a < nat; ++a) {
      // The folded values stay in scaled, so a following rotation places the folded atoms.
      for (double& s : scaled[a]) s = fold(s);
      p[a] = cell_times(w.cell, scaled[a]);
    }
  }
  if (lrotation) {
    w.cell = euler_to_at(w.params);
    for (std::size_t a = 0; a < nat; ++a) p[a] = cell_times(w.cell, scaled[a]);
  }
  const std::size_t copies = static_cast<std::size_t>(np[0]) * np[1] * np[2];
  w.pos.reserve(nat * copies);
  w.atomic_number.reserve(nat * copies);
  if (!force.empty()) w.force.reserve(nat * copies);
  for (int i1 = 0; i1 < np[0]; ++i1)
    for (int i2 = 0; i2 < np[1]; ++i2)
      for (int i3 = 0; i3 < np[2]; ++i3)
        for (std::size_t a = 0; a < nat; ++a) {
          vec3 r = p[a];
          // Shifts use the single cell's vectors, hence the enlargement comes after this loop.
          // With 3 atoms and np = {1, 1, 2}, entries 0 to 2 are the frame's own and 3 to 5 the
          // same atoms moved by vector 3.
          for (int k = 0; k < 3; ++k)
            r[k] += i1 * w.cell[0][k] + i2 * w.cell[1][k] + i3 * w.cell[2][k];
          w.pos.push_back(r);
          w.atomic_number.push_back(atomic_number[a]);
          if (!force.empty()) w.force.push_back(force[a]);
        }
  for (int j = 0; j < 3; ++j) {
    for (double& x : w.cell[j]) x *= np[j];
    // Only the three lengths grow; repetition leaves the angles alone.
    w.params[j] *= np[j];
  }
  return w;
}

// x is the 1-based position of output point i on the input grid continued over np cells. With nr =
// 4, ns = 6, np = 1, i = 6: x = 4.333, so lower = 4, upper wraps to 1 and w_upper = 0.333.
linear_weights scale_linear(int i, int nr, int ns, int np) {
  if (nr < 1 || ns < 1 || np < 1 || i < 1 || i > ns)
    errore("scale_linear", "grid index or sizes out of range", 1);
  // The product in integer arithmetic (64 bits: large grids over many cells), the quotient in
  // floating point.
  const double x =
      static_cast<double>(static_cast<long long>(i - 1) * nr * np) / static_cast<double>(ns) + 1.0;
  // Truncation equals the floor here because x is at least 1.
  const long long c = static_cast<long long>(x);
  linear_weights w;
  w.lower = static_cast<int>((c - 1) % nr) + 1;
  w.upper = static_cast<int>(c % nr) + 1;
  w.w_upper = x - static_cast<double>(c);
  w.w_lower = 1.0 - w.w_upper;
  return w;
}

std::vector<double> scale_charge(std::span<const double> rho, std::array<int, 3> nr,
                                 std::array<int, 3> ns, std::array<int, 3> np) {
  for (int d = 0; d < 3; ++d)
    if (nr[d] < 1 || ns[d] < 1 || np[d] < 1)
      errore("scale_charge", "grid sizes must be positive", d + 1);
  if (rho.size() < static_cast<std::size_t>(nr[0]) * nr[1] * nr[2])
    errore("scale_charge", "density smaller than its grid", 1);
  std::array<std::vector<linear_weights>, 3> lw;
  // The weights depend on one index each, so ns[0] + ns[1] + ns[2] evaluations serve the whole
  // output grid.
  for (int d = 0; d < 3; ++d)
    for (int i = 1; i <= ns[d]; ++i) lw[d].push_back(scale_linear(i, nr[d], ns[d], np[d]));
  auto at = [&](int i, int j, int k) {
    return rho[(i - 1) + static_cast<std::size_t>(nr[0]) *
                             ((j - 1) + static_cast<std::size_t>(nr[1]) * (k - 1))];
  };
  std::vector<double> out(static_cast<std::size_t>(ns[0]) * ns[1] * ns[2]);
  std::size_t n = 0;
  for (int k = 0; k < ns[2]; ++k)
    for (int j = 0; j < ns[1]; ++j)
      for (int i = 0; i < ns[0]; ++i) {
        const linear_weights &x = lw[0][i], &y = lw[1][j], &z = lw[2][k];
        double v = 0.0;
        // The bits of c pick the corner of the surrounding input box: c = 5 takes the upper
        // neighbour along axes 1 and 3 and the lower along 2. The eight weights sum to 1 up to
        // rounding, so a constant density stays constant.
        for (int c = 0; c < 8; ++c) {
          const bool ux = c & 1, uy = c & 2, uz = c & 4;
          const double w = (ux ? x.w_upper : x.w_lower) * (uy ? y.w_upper : y.w_lower) *
                           (uz ? z.w_upper : z.w_lower);
          v += w * at(ux ? x.upper : x.lower, uy ? y.upper : y.lower, uz ? z.upper : z.lower);
        }
        out[n++] = v;
      }
  return out;
}

}  // namespace sorvane::swirlpost
