/*
 * Checks the dual basis, the cell volume, the change between crystal and Cartesian components, and
 * the list of lattice vectors inside a sphere. Most tests use a skewed cell, where a transposed
 * matrix or a lost sign shows up, which a cubic cell could hide. The lattice struct builds the
 * direct and dual matrices with recips, and the later tests pass them to cryst_to_cart and rgen.
 * The output of rgen is compared with a brute-force count and with the properties each vector must
 * have.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

using vec3 = std::array<double, 3>;

// Runs f with the throwing handler installed and compares the routine, message and code of the
// stop. A normal return from f is itself recorded as a failure.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A skewed, left-handed triclinic cell.
const std::array<vec3, 3> skew = {vec3{1.0, 0.1, -0.2}, vec3{0.3, -1.2, 0.15},
                                  vec3{-0.25, 0.4, 0.9}};

// Holds the cell vectors as the columns of at and their duals as the columns of bg, both 1-based:
// at(i, j) is Cartesian component i of vector j. The 0-based arrays have the vector first, so the
// indices swap in the copy.
struct lattice {
  farray<double, 2> at{3, 3}, bg{3, 3};
  explicit lattice(const std::array<vec3, 3>& a) {
    std::array<vec3, 3> b;
    recips(a[0], a[1], a[2], b[0], b[1], b[2]);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        at(i, j) = a[j - 1][i - 1];
        bg(i, j) = b[j - 1][i - 1];
      }
  }
};

}  // namespace

TEST(Recips, DualBasisAndInvolution) {
  std::array<vec3, 3> b, c;
  const std::array<vec3, 3> unit = {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}};
  recips(unit[0], unit[1], unit[2], b[0], b[1], b[2]);
  EXPECT_EQ(b, unit);

  recips(skew[0], skew[1], skew[2], b[0], b[1], b[2]);
  // The products are 1 on the diagonal, so the dual vectors carry no factor 2 pi.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(skew[i], b[j]), i == j ? 1.0 : 0.0, 1e-14);
  // The dual of the dual is the original basis. The sign of the determinant has to survive for
  // this to hold in a left-handed cell.
  recips(b[0], b[1], b[2], c[0], c[1], c[2]);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[i][k], skew[i][k], 1e-14);

  // In place: the outputs are the inputs.
  auto d = skew;
  // Each output depends on all three inputs, so recips must finish reading before it overwrites
  // any of them.
  recips(d[0], d[1], d[2], d[0], d[1], d[2]);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(d[i][k], b[i][k]);
}

TEST(Recips, CoplanarVectorsAreFatal) {
  std::array<vec3, 3> b;
  // a3 is a1 + a2, so the triple product is exactly zero.
  const vec3 a1{1, 0, 0}, a2{0, 1, 0}, a3{1, 1, 0};
  expect_fatal([&] { recips(a1, a2, a3, b[0], b[1], b[2]); }, "recips",
               "the three vectors are coplanar", 1);
}

TEST(Volume, CubicFccBccAndHandedness) {
  const vec3 e1{1, 0, 0}, e2{0, 1, 0}, e3{0, 0, 1};
  double omega = 0;
  volume(2.0, e1, e2, e3, omega);
  EXPECT_DOUBLE_EQ(omega, 8.0);
  // Swapping two vectors turns the triple product from 1 to -1. The volume stays 2^3 = 8 because
  // its absolute value is taken.
  volume(2.0, e2, e1, e3, omega);
  EXPECT_DOUBLE_EQ(omega, 8.0);
  // Primitive cells of the face- and body-centred cubic lattices hold 1/4 and 1/2 of the cube.
  volume(10.0, vec3{-0.5, 0, 0.5}, vec3{0, 0.5, 0.5}, vec3{-0.5, 0.5, 0}, omega);
  EXPECT_NEAR(omega, 250.0, 1e-12);
  volume(10.0, vec3{0.5, 0.5, 0.5}, vec3{-0.5, 0.5, 0.5}, vec3{-0.5, -0.5, 0.5}, omega);
  EXPECT_NEAR(omega, 500.0, 1e-12);
}

TEST(CrystToCart, RoundTripTransposeAndNoop) {
  lattice lat(skew);
  farray<double, 2> v(3, 4);
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 3; ++i) v(i, k) = 0.1 * i - 0.3 * k + 0.05 * i * k;
  // Kept for reference, since cryst_to_cart overwrites v.
  const farray<double, 2> v0 = v;

  // Crystal -> Cartesian: v' = at v; back with the dual matrix and flag -1.
  cryst_to_cart(4, v.view(), lat.at.view(), 1);
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 3; ++i) {
      double ref = 0;
      for (int j = 1; j <= 3; ++j) ref += lat.at(i, j) * v0(j, k);
      EXPECT_NEAR(v(i, k), ref, 1e-15);
    }
  // Flag -1 multiplies by the transpose of bg. Because a_i . b_j is 1 for i = j and 0 otherwise,
  // that transpose is the inverse of at, and the crystal components return.
  cryst_to_cart(4, v.view(), lat.bg.view(), -1);
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(v(i, k), v0(i, k), 1e-14);

  // Any flag other than 1 applies the transpose.
  for (int flag : {0, 2, -1}) {
    farray<double, 2> w = v0;
    cryst_to_cart(4, w.view(), lat.at.view(), flag);
    for (int k = 1; k <= 4; ++k)
      for (int i = 1; i <= 3; ++i) {
        double ref = 0;
        for (int j = 1; j <= 3; ++j) ref += lat.at(j, i) * v0(j, k);
        EXPECT_NEAR(w(i, k), ref, 1e-15);
      }
  }
  // A zero or negative count must leave the vectors untouched, so the comparison below is exact.
  farray<double, 2> w = v0;
  cryst_to_cart(0, w.view(), lat.at.view(), 1);
  cryst_to_cart(-2, w.data(), lat.at.view(), 1);
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(w(i, k), v0(i, k));
}

namespace {

struct rgen_result {
  int nrm = 0;
  farray<double, 2> r;
  farray<double, 1> r2;
};

// Calls rgen with room for mxr vectors; finding more is fatal. The arrays are first filled with
// -7, which no squared length can be, so entries that were not written can be recognised.
rgen_result run_rgen(const lattice& lat, vec3 dtau, double rmax, int mxr) {
  rgen_result out;
  out.r.allocate(3, mxr);
  out.r2.allocate(mxr);
  out.r = -7.0;
  out.r2 = -7.0;
  rgen(dtau, rmax, mxr, lat.at.view(), lat.bg.view(), out.r.view(), out.r2.view(), out.nrm);
  return out;
}

// Brute force: lattice points n1 a1 + n2 a2 + n3 a3 - d with 0 < |t|^2 <= rmax^2 in a wide box.
int count_inside(const lattice& lat, const vec3& d, double rmax) {
  int count = 0;
  // The box is ample: the dual vectors of skew are at most about 1.12 long, so for rmax = 3.1 and
  // a folded shift no index goes beyond 3.1 * 1.12 + 0.5, about 4.
  for (int i = -15; i <= 15; ++i)
    for (int j = -15; j <= 15; ++j)
      for (int k = -15; k <= 15; ++k) {
        double tt = 0;
        for (int c = 1; c <= 3; ++c) {
          const double t = i * lat.at(c, 1) + j * lat.at(c, 2) + k * lat.at(c, 3) - d[c - 1];
          tt += t * t;
        }
        // The lower bound drops the zero vector, which turns up when there is no shift.
        if (tt <= rmax * rmax && tt > 1e-10) ++count;
      }
  return count;
}

}  // namespace

TEST(Rgen, ZeroRadiusReturnsNothing) {
  lattice lat(skew);
  auto res = run_rgen(lat, {0.1, 0.2, 0.3}, 0.0, 5);
  EXPECT_EQ(res.nrm, 0);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(res.r2(k), -7.0);
}

TEST(Rgen, SortedCompleteAndConsistent) {
  lattice lat(skew);
  for (const vec3& shift : {vec3{0, 0, 0}, vec3{0.31, -0.12, 0.47}}) {
    // The folded shift: its crystal components in [-0.5, 0.5].
    vec3 d{};
    for (int i = 1; i <= 3; ++i) {
      double s = 0;
      for (int j = 1; j <= 3; ++j) s += shift[j - 1] * lat.bg(j, i);
      // Rounding takes off whole lattice vectors. For the second shift the third component is
      // about 0.549 and becomes -0.451, while the other two, 0.354 and 0.312, stay.
      s -= std::round(s);
      for (int c = 1; c <= 3; ++c) d[c - 1] += lat.at(c, i) * s;
    }
    const double rmax = 3.1;
    auto res = run_rgen(lat, shift, rmax, 2000);
    // Asserted because the loop below reads nrm columns. The count shows that no vector is
    // missing, and the loop checks that each one belongs.
    ASSERT_EQ(res.nrm, count_inside(lat, d, rmax));
    for (int m = 1; m <= res.nrm; ++m) {
      const double tt =
          res.r(1, m) * res.r(1, m) + res.r(2, m) * res.r(2, m) + res.r(3, m) * res.r(3, m);
      EXPECT_NEAR(res.r2(m), tt, 1e-13) << m;
      EXPECT_GT(res.r2(m), 1e-10);
      if (m > 1) {
        EXPECT_LE(res.r2(m - 1), res.r2(m));
      }
      // t + d is a lattice vector: integer crystal components.
      for (int i = 1; i <= 3; ++i) {
        double s = 0;
        for (int c = 1; c <= 3; ++c) s += (res.r(c, m) + d[c - 1]) * lat.bg(c, i);
        EXPECT_NEAR(s, std::round(s), 1e-12);
      }
    }
  }
}

// The folded shift is zero up to rounding, which may reorder vectors of equal length: compare
// the lengths in order and the vectors as sets.
TEST(Rgen, ShiftByLatticeVectorIsFolded) {
  lattice lat(skew);
  vec3 shift{};
  // The shift 2 a1 - a3 folds to zero up to rounding. What remains is far below the 1e-10 limit on
  // the squared length, so the origin is dropped in both runs.
  for (int c = 1; c <= 3; ++c) shift[c - 1] = 2 * lat.at(c, 1) - lat.at(c, 3);
  auto a = run_rgen(lat, {0, 0, 0}, 2.5, 500);
  auto b = run_rgen(lat, shift, 2.5, 500);
  ASSERT_EQ(a.nrm, b.nrm);
  // Keeps the comparison from passing on empty or very short lists.
  ASSERT_GT(a.nrm, 10);
  for (int m = 1; m <= a.nrm; ++m) {
    EXPECT_NEAR(a.r2(m), b.r2(m), 1e-12);
    int matches = 0;
    for (int k = 1; k <= b.nrm; ++k) {
      const double d = std::abs(a.r(1, m) - b.r(1, k)) + std::abs(a.r(2, m) - b.r(2, k)) +
                       std::abs(a.r(3, m) - b.r(3, k));
      if (d < 1e-12) ++matches;
    }
    // Exactly one match excludes both a missing vector and a duplicate.
    EXPECT_EQ(matches, 1) << m;
  }
}

// Simple cubic, rmax = 1: the six nearest neighbours lie exactly on the sphere and come in the
// order of the scan (first index outermost, from negative to positive).
TEST(Rgen, VectorsOnTheSphereInScanOrder) {
  lattice lat({vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}});
  // The room is exactly six, so a completely filled array is still accepted.
  auto res = run_rgen(lat, {0, 0, 0}, 1.0, 6);
  ASSERT_EQ(res.nrm, 6);
  // All lengths are equal, so the scan alone sets the order: first index -1, then 0 with the
  // second index at -1, 0 (third index -1, then 1) and 1, and last first index 1.
  const std::array<vec3, 6> expected = {vec3{-1, 0, 0}, vec3{0, -1, 0}, vec3{0, 0, -1},
                                        vec3{0, 0, 1},  vec3{0, 1, 0},  vec3{1, 0, 0}};
  for (int m = 1; m <= 6; ++m) {
    EXPECT_EQ(res.r2(m), 1.0);
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(res.r(c, m), expected[m - 1][c - 1]) << m;
  }
}

TEST(Rgen, TooManyVectorsIsFatal) {
  lattice lat({vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}});
  // The same six vectors with room for five: the code 6 is the number of the vector that no longer
  // fits.
  expect_fatal([&] { run_rgen(lat, {0, 0, 0}, 1.0, 5); }, "rgen", "too many r-vectors", 6);
}
