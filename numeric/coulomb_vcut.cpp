/*
 * Builds and serves a Coulomb kernel that is cut off at the boundary of a cell. vcut_init derives
 * the reciprocal vectors, the determinants and the orthogonality flag, then fills a table over the
 * reciprocal grid by numerical integration; vcut_get maps a q back to its grid indices and reads
 * that table. The spherical variant needs only the cell vectors. Copies of a vcut_type share one
 * table, so filling or changing it through one copy is seen by the others.
 */
#include "numeric/coulomb_vcut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <span>

#include "numeric/error_functions.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::coulomb_vcut_module {

namespace {

using vec3 = std::array<double, 3>;
constexpr double pi = std::numbers::pi;
constexpr double tpi = 2.0 * std::numbers::pi;
constexpr double fpi = 4.0 * std::numbers::pi;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const vec3& a) { return std::sqrt(dot(a, a)); }

// Column-major element (i, j), 0-based.
double el(const mat3& m, int i, int j) { return m[j][i]; }

// Both factors and the result are stored by columns, hence p[j][i] for row i, column j.
mat3 product(const mat3& a, const mat3& b) {
  mat3 p{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += el(a, i, k) * el(b, k, j);
      p[j][i] = s;
    }
  return p;
}

// Nearest integer, halves away from zero.
double nint(double x) { return std::round(x); }

// r' = the image of r of smallest length.
vec3 minimal_image(const vcut_type& v, const vec3& r) {
  if (v.orthorhombic) {
    vec3 t{};
    // Fractional coordinates along the cell vectors, since avec[i] . bvec[j] = 2 pi delta_ij.
    for (int d = 0; d < 3; ++d) t[d] = dot(v.bvec[d], r) / tpi;
    // With orthogonal vectors each coordinate can be reduced alone: 0.75 becomes -0.25, and 0.5
    // becomes -0.5.
    for (double& x : t) x -= nint(x);
    vec3 out{};
    for (int c = 0; c < 3; ++c)
      for (int d = 0; d < 3; ++d) out[c] += v.avec[d][c] * t[d];
    return out;
  }
  // In a skewed cell rounding each coordinate need not give the shortest vector, so r is compared
  // with its 26 neighbouring images. A tie keeps the image found first.
  vec3 best = r;
  double best2 = dot(r, r);
  for (int n1 = -1; n1 <= 1; ++n1)
    for (int n2 = -1; n2 <= 1; ++n2)
      for (int n3 = -1; n3 <= 1; ++n3) {
        if (n1 == 0 && n2 == 0 && n3 == 0) continue;
        vec3 c{};
        for (int k = 0; k < 3; ++k)
          c[k] = r[k] + n1 * v.avec[0][k] + n2 * v.avec[1][k] + n3 * v.avec[2][k];
        const double c2 = dot(c, c);
        if (c2 < best2) {
          best = c;
          best2 = c2;
        }
      }
  return best;
}

// The truncated kernel at q: the erf part summed over the Wigner-Seitz cell, plus the
// short-range part analytically.
double vcut_formula(const vcut_type& v, const vec3& q) {
  double bmax = 0.0;
  for (int i = 0; i < 3; ++i) bmax = std::max(bmax, norm(v.bvec[i]));
  // Half the smallest spacing of the lattice planes; for a cube of side 10 it is 5.
  const double rwigner = pi / bmax;
  // At distance rwigner the short-range part has fallen to erfc(3 / sqrt 2), about 0.003 of 1/r,
  // so its transform over all space can stand for the one over the cell.
  const double sigma = 3.0 / rwigner;
  int m[3];
  // The grid step follows the width of the erf: the cube of side 10 has sigma = 0.6 and about 36
  // points along each vector.
  for (int d = 0; d < 3; ++d) m[d] = static_cast<int>(6.0 * sigma * norm(v.avec[d]));
  const double dvol = v.avec_det / (static_cast<double>(m[0]) * m[1] * m[2]);
  constexpr double half_root = 0.7071067690849304;
  double sum = 0.0;
  // Half of the grid along the first vector, the mirror points r -> -r counted by the weight 2;
  // up to m1/2 so that an odd m1 does not count its middle slice twice.
  for (int j1 = 0; j1 <= m[0] / 2; ++j1) {
    // The weights add up to m1: for 36 they are 1 + 17 * 2 + 1, for 35 they are 1 + 17 * 2. Slice
    // 0 and, for an even m1, the middle slice hold their own mirror points.
    const double weight = (j1 == 0 || 2 * j1 == m[0]) ? 1.0 : 2.0;
    for (int j2 = 0; j2 < m[1]; ++j2)
      for (int j3 = 0; j3 < m[2]; ++j3) {
        const double t[3] = {static_cast<double>(j1) / m[0], static_cast<double>(j2) / m[1],
                             static_cast<double>(j3) / m[2]};
        vec3 r{};
        for (int c = 0; c < 3; ++c)
          for (int d = 0; d < 3; ++d) r[c] += v.avec[d][c] * t[d];
        // The grid spans the parallelepiped of the cell vectors; folding moves each point into the
        // Wigner-Seitz cell, where its distance is the one the truncated kernel needs.
        r = minimal_image(v, r);
        const double rn = norm(r);
        // The quotient is 0/0 at the origin, which is the first grid point, so its limit is used
        // there.
        const double f = sigma * rn < 1.0e-6 ? sigma * 1.5957691216057308
                                             : 2.0 * sv_erf(sigma * half_root * rn) / rn;
        sum += weight * dvol * std::cos(dot(q, r)) * f;
      }
  }
  const double q2 = dot(q, q);
  // As q goes to 0, 8 pi / q2 times q2 / (2 sigma^2) tends to 4 pi / sigma^2, which replaces a
  // division by zero.
  if (q2 / (sigma * sigma) < 1.0e-6)
    sum += fpi / (sigma * sigma);
  else
    sum += 2.0 * fpi / q2 * (1.0 - std::exp(-q2 / (2.0 * sigma * sigma)));
  return sum;
}

}  // namespace

double num_determinant(const mat3& m) {
  auto a = [&](int i, int j) { return el(m, i - 1, j - 1); };
  return a(1, 1) * a(2, 2) * a(3, 3) + a(1, 2) * a(2, 3) * a(3, 1) + a(1, 3) * a(2, 1) * a(3, 2) -
         a(1, 3) * a(2, 2) * a(3, 1) - a(1, 2) * a(2, 1) * a(3, 3) - a(1, 1) * a(2, 3) * a(3, 2);
}

mat3 num_inverse(const mat3& m) {
  const double det = num_determinant(m);
  mat3 inv{};
  // inverse(i, j) = cofactor(j, i) / det, cofactors from the cyclically following rows/columns.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Taking the following rows and columns cyclically builds the cofactor sign in, so no
      // (-1)^(i+j) appears.
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      const double cof = el(m, j1, i1) * el(m, j2, i2) - el(m, j1, i2) * el(m, j2, i1);
      inv[j][i] = cof / det;
    }
  // The product must be the identity: the sum of P(i,j)**2 - I(i,j) is tested, the sum of the
  // squared deviations is reported.
  const mat3 p = product(m, inv);
  double check = 0.0, dev = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double unit = i == j ? 1.0 : 0.0;
      check += el(p, i, j) * el(p, i, j) - unit;
      dev += (el(p, i, j) - unit) * (el(p, i, j) - unit);
    }
  // A NaN (a singular matrix) fails too: it would reach the sizes of the kernel's grids.
  if (!(check <= 1.0e-5)) {
    const int u = io_roles.out_unit;
    const std::span<const double> mm(&m[0][0], 9), ii(&inv[0][0], 9), pp(&p[0][0], 9);
    listio::writel(u, "AHIA", dev);
    listio::writel(u, "A", mm);
    listio::writel(u, "inv", ii);
    listio::writel(u, ">>", pp);
    // The end after the four lines, with a failure status.
    plain_stop("num_inverse", "matrix is singular or badly conditioned");
  }
  return inv;
}

void vcut_init(vcut_type& vcut, const mat3& a, double cutoff) {
  vcut.cutoff = cutoff;
  vcut.avec = a;
  const mat3 inv = num_inverse(a);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) vcut.bvec[j][i] = tpi * el(inv, j, i);  // 2 pi transpose(inv)
  // Both determinants and the orthorhombic flag belong before the table loop: vcut_formula reads
  // avec_det, and minimal_image reads the flag.
  vcut.bvec_det = num_determinant(vcut.bvec);
  vcut.avec_det = num_determinant(vcut.avec);

  // Orthogonality by magnitude: an obtuse cell (hexagonal, ...) has negative dot products and is
  // not orthorhombic.
  const auto& a1 = a[0];
  const auto& a2 = a[1];
  const auto& a3 = a[2];
  vcut.orthorhombic = std::abs(dot(a1, a2)) / (dot(a1, a1) * dot(a2, a2)) < 1.0e-6 &&
                      std::abs(dot(a3, a2)) / (dot(a3, a3) * dot(a2, a2)) < 1.0e-6 &&
                      std::abs(dot(a3, a1)) / (dot(a3, a3) * dot(a1, a1)) < 1.0e-6;

  int n[3];
  for (int d = 0; d < 3; ++d) {
    const vec3 row = {a[0][d], a[1][d], a[2][d]};
    n[d] = static_cast<int>(std::ceil(cutoff * norm(row) / tpi));
  }
  try {
    vcut.corrected = std::make_shared<farray<double, 3>>(fbounds(-n[0], n[0]), fbounds(-n[1], n[1]),
                                                         fbounds(-n[2], n[2]));
  } catch (const std::bad_alloc&) {
    errore("vcut_init", "allocating cvut%corrected", 1);
  }
  auto& c = *vcut.corrected;
  c.fill(0.0);
  for (int i1 = -n[0]; i1 <= n[0]; ++i1)
    for (int i2 = -n[1]; i2 <= n[1]; ++i2)
      for (int i3 = -n[2]; i3 <= n[2]; ++i3) {
        vec3 q{};
        for (int k = 0; k < 3; ++k)
          q[k] = i1 * vcut.bvec[0][k] + i2 * vcut.bvec[1][k] + i3 * vcut.bvec[2][k];
        // Grid points outside the cutoff sphere keep the 0 of the fill; vcut_get answers for them
        // with the bare kernel and does not read the entry.
        if (dot(q, q) > cutoff * cutoff) continue;
        c(i1, i2, i3) = vcut_formula(vcut, q);
      }
}

double vcut_get(const vcut_type& vcut, const std::array<double, 3>& q) {
  vec3 x{};
  int i[3];
  double dev = 0.0;
  for (int d = 0; d < 3; ++d) {
    // The inverse of q = sum_d i_d bvec[d]: the product with cell vector d singles out i_d.
    x[d] = dot(vcut.avec[d], q) / tpi;
    i[d] = static_cast<int>(nint(x[d]));
    dev += (i[d] - x[d]) * (i[d] - x[d]);
  }
  // The squared distances to the nearest integers are summed, so an index may be off by about
  // 0.001 at most. The test precedes the cutoff, so an off-grid q is refused at any length.
  if (dev > 1.0e-6) errore("vcut_get", "q vector out of the grid", 10);
  const double q2 = dot(q, q);
  // q2 is above a square here, so it cannot be zero.
  if (q2 > vcut.cutoff * vcut.cutoff) return 2.0 * fpi / q2;
  if (!vcut.corrected) errore("vcut_get", "index out of bound", 10);
  const auto& c = *vcut.corrected;
  // The indices are checked against the table bounds before the access; c counts its dimensions
  // from 1, i from 0.
  for (int d = 0; d < 3; ++d)
    if (i[d] < c.lbound(d + 1) || i[d] > c.ubound(d + 1))
      errore("vcut_get", "index out of bound", 10);
  return c(i[0], i[1], i[2]);
}

double vcut_spheric_get(const vcut_type& vcut, const std::array<double, 3>& q) {
  double rcut = 0.5 * std::min({norm(vcut.avec[0]), norm(vcut.avec[1]), norm(vcut.avec[2])});
  // Keeps the sphere slightly inside half the shortest vector: length 10 gives 5 - 0.1 = 4.9.
  rcut -= rcut / 50.0;
  const double k = dot(q, q);
  // The limit for small k, where 1 - cos(R sqrt k) is about k R^2 / 2; it also covers q = 0.
  if (k < 1.0e-6) return fpi * rcut * rcut;
  return 2.0 * fpi / k * (1.0 - std::cos(rcut * std::sqrt(k)));
}

void vcut_info(int unit, const vcut_type& vcut) {
  if (!vcut.corrected) return;
  const auto& c = *vcut.corrected;
  // The bounds are symmetric about 0, so the upper ones give the half-widths.
  edit::writef(unit, "(  2x,'Cutoff: ',f6.2,4x,'  n grid: ',3i4,/)", vcut.cutoff,
               static_cast<int>(c.ubound(1)), static_cast<int>(c.ubound(2)),
               static_cast<int>(c.ubound(3)));
}

void vcut_destroy(vcut_type& vcut) {
  if (!vcut.corrected) errore("vcut_destroy", "deallocating vcut", 1);
  // Drops this copy's share only; the memory goes when the last copy lets go. A second call on the
  // same object finds no table and is fatal.
  vcut.corrected.reset();
}

}  // namespace sorvane::coulomb_vcut_module
