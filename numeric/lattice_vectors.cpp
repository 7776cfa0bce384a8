/*
 * Reciprocal vectors, cell volume, changes between crystal and Cartesian components, and a sorted
 * list of lattice vectors inside a sphere. The first two share the signed triple product, whose
 * sign recips keeps and volume drops. rgen folds the shift with bg, scans a box of lattice indices
 * large enough for the sphere, then sorts the squared lengths with hpsort and applies the
 * resulting permutation to the vectors. Its at and bg must be dual to each other, since both the
 * folding and the box size depend on it.
 */
#include "numeric/lattice_vectors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "numeric/hpsort.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// Signed triple product a1 . (a2 x a3) as the sum over the six permutations, cyclic ones first.
double triple_product(std::span<const double, 3> a1, std::span<const double, 3> a2,
                      std::span<const double, 3> a3) {
  return a1[0] * a2[1] * a3[2] + a1[1] * a2[2] * a3[0] + a1[2] * a2[0] * a3[1] -
         a1[0] * a2[2] * a3[1] - a1[1] * a2[0] * a3[2] - a1[2] * a2[1] * a3[0];
}

void check_matrix(const char* routine, fview<const double, 2> m) {
  if (m.extent(1) < 3 || m.extent(2) < 3) errore(routine, "a 3x3 matrix is needed", 1);
}

}  // namespace

void recips(std::span<const double, 3> a1, std::span<const double, 3> a2,
            std::span<const double, 3> a3, std::span<double, 3> b1, std::span<double, 3> b2,
            std::span<double, 3> b3) {
  const double den = triple_product(a1, a2, a3);
  if (den == 0.0) errore("recips", "the three vectors are coplanar", 1);
  // Work on copies: the outputs may be the inputs.
  const std::array<double, 3> x1{a1[0], a1[1], a1[2]}, x2{a2[0], a2[1], a2[2]},
      x3{a3[0], a3[1], a3[2]};
  const std::array<const std::array<double, 3>*, 3> a{&x1, &x2, &x3};
  const std::array<std::span<double, 3>, 3> b{b1, b2, b3};
  for (int i = 0; i < 3; ++i) {
    // The cyclic indices give the order of the cross product: for i = 1 they pick the third and
    // first vectors, so b2 is a3 x a1 over den.
    const auto& p = *a[(i + 1) % 3];
    const auto& q = *a[(i + 2) % 3];
    b[i][0] = (p[1] * q[2] - p[2] * q[1]) / den;
    b[i][1] = (p[2] * q[0] - p[0] * q[2]) / den;
    b[i][2] = (p[0] * q[1] - p[1] * q[0]) / den;
  }
}

void volume(double alat, std::span<const double, 3> a1, std::span<const double, 3> a2,
            std::span<const double, 3> a3, double& omega) {
  omega = std::abs(triple_product(a1, a2, a3)) * alat * alat * alat;
}

void cryst_to_cart(int nvec, double* vec, fview<const double, 2> trmat, int iflag) {
  if (nvec <= 0) return;
  check_matrix("cryst_to_cart", trmat);
  fview<double, 2> v(vec, 3, nvec);
  fview<const double, 2> m(trmat.data(), trmat.extent(1), trmat.extent(2));
  for (int k = 1; k <= nvec; ++k) {
    std::array<double, 3> t{};
    for (int i = 1; i <= 3; ++i) {
      // The whole product is summed in t before the column is written back, because v(:, k) is
      // still being read.
      for (int j = 1; j <= 3; ++j) t[i - 1] += (iflag == 1 ? m(i, j) : m(j, i)) * v(j, k);
    }
    for (int i = 1; i <= 3; ++i) v(i, k) = t[i - 1];
  }
}

void cryst_to_cart(int nvec, fview<double, 2> vec, fview<const double, 2> trmat, int iflag) {
  if (nvec <= 0) return;
  if (vec.extent(1) != 3 || vec.extent(2) < nvec)
    errore("cryst_to_cart", "the array holds fewer than nvec 3-vectors", 1);
  cryst_to_cart(nvec, vec.data(), trmat, iflag);
}

void rgen(std::span<const double, 3> dtau, double rmax, int mxr, fview<const double, 2> at_in,
          fview<const double, 2> bg_in, fview<double, 2> r_in, fview<double, 1> r2_in, int& nrm) {
  nrm = 0;
  if (rmax == 0.0) return;
  check_matrix("rgen", at_in);
  check_matrix("rgen", bg_in);
  // With no capacity the shapes are not checked; the first vector found then raises the fatal
  // error before anything is stored.
  if (mxr > 0 && (r_in.extent(1) != 3 || r_in.extent(2) < mxr || r2_in.extent(1) < mxr))
    errore("rgen", "output arrays smaller than the capacity", 1);
  // Index from 1 whatever the callers' lower bounds.
  fview<const double, 2> at(at_in.data(), at_in.extent(1), at_in.extent(2));
  fview<const double, 2> bg(bg_in.data(), bg_in.extent(1), bg_in.extent(2));
  fview<double, 2> r(r_in.data(), 3, std::max(mxr, 0));
  fview<double, 1> r2(r2_in.data(), std::max(mxr, 0));

  // Fold the shift into the cell: crystal components in [-0.5, 0.5].
  std::array<double, 3> s{}, d{};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) s[i - 1] += dtau[j - 1] * bg(j, i);
    // Removing whole lattice vectors leaves the set of R - dtau unchanged: a component of 0.7
    // becomes -0.3.
    s[i - 1] -= std::round(s[i - 1]);
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) d[i - 1] += at(i, j) * s[j - 1];

  std::array<int, 3> nm{};
  for (int i = 1; i <= 3; ++i) {
    const double len = std::sqrt(bg(1, i) * bg(1, i) + bg(2, i) * bg(2, i) + bg(3, i) * bg(3, i));
    // The index of R along at(:, i) is R . bg(:, i), at most len * rmax + 0.5 in size once the
    // shift is folded, so truncating and adding 2 covers it. For len = 1 and rmax = 2.5 the scan
    // goes to 4 where 3 is enough.
    nm[i - 1] = static_cast<int>(len * rmax) + 2;
  }

  const double rmax2 = rmax * rmax;
  for (int i = -nm[0]; i <= nm[0]; ++i) {
    for (int j = -nm[1]; j <= nm[1]; ++j) {
      for (int k = -nm[2]; k <= nm[2]; ++k) {
        std::array<double, 3> t;
        double tt = 0.0;
        for (int c = 1; c <= 3; ++c) {
          t[c - 1] = i * at(c, 1) + j * at(c, 2) + k * at(c, 3) - d[c - 1];
          tt += t[c - 1] * t[c - 1];
        }
        // The lower bound drops the zero vector, which rounding may leave slightly off zero; it
        // acts on the squared length, so it means a length of about 1e-5.
        if (tt <= rmax2 && std::abs(tt) > 1e-10) {
          ++nrm;
          if (nrm > mxr) errore("rgen", "too many r-vectors", nrm);
          for (int c = 1; c <= 3; ++c) r(c, nrm) = t[c - 1];
          r2(nrm) = tt;
        }
      }
    }
  }
  if (nrm <= 1) return;

  std::vector<int> irr(static_cast<std::size_t>(nrm));
  fview<int, 1> perm(irr.data(), nrm);
  // A zero first label makes hpsort number the entries itself, so perm(k) becomes the scan
  // position of the k-th shortest vector.
  perm(1) = 0;
  hpsort(nrm, r2, perm);
  // Apply the permutation to the columns in place, cycle by cycle.
  for (int p = 1; p < nrm; ++p) {
    // For perm = (2, 3, 1) and columns A, B, C, the first pass swaps columns 2 and 3, giving A, C,
    // B, and the second swaps 3 and 1, giving B, C, A. Each pass settles column q, and the loop
    // ends when p holds its own vector.
    while (perm(p) != p) {
      const int q = perm(p);
      const int qq = perm(q);
      for (int c = 1; c <= 3; ++c) std::swap(r(c, q), r(c, qq));
      perm(p) = qq;
      perm(q) = q;
    }
  }
}

}  // namespace sorvane
