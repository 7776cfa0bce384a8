// Shared helpers of the symmetry and k-point tests: a table of crystals, the cell set-up, and
// spglib (the independent reference) run on the same structures.
#pragma once

#include <gtest/gtest.h>
#include <spglib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"

namespace symtest {

using ::capture_unit6;

using namespace sorvane;
using vec3 = std::array<double, 3>;
using mat3 = std::array<vec3, 3>;  // m[row][col]

// Requires the exact routine, message and code. An exception of another type passes through to the
// test framework.
inline void expect_fatal(const std::function<void()>& f, const std::string& routine,
                         const std::string& message, int code) {
  // Turns a fatal stop into an exception that can be caught here. The handler stays installed
  // after the call.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    // Reached only when f returns normally, which means that the expected stop did not happen.
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}


// A crystal: lattice vectors (alat units, one per entry), atoms in crystal coordinates, species,
// optional Cartesian moments.
struct crystal {
  std::string name;
  // a[v] is lattice vector v, and its three entries are Cartesian components.
  std::array<vec3, 3> a;
  std::vector<vec3> frac;
  // Runs parallel to frac, one entry per atom, as do the moments when there are any.
  std::vector<int> types;
  std::vector<vec3> moments;  // empty: not magnetic
  // Handed to find_sym as its three grid dimensions. With 24 points a shift of 1/4 is 6 points and
  // a shift of 1/3 is 8.
  std::array<int, 3> grid{24, 24, 24};
  int nat() const { return static_cast<int>(frac.size()); }
};

inline const double s3 = std::sqrt(3.0);

// Right-handed rotation by an angle in radians: R = cos 1 + (1 - cos) n n^T + sin [n]x. A quarter
// turn about z sets r[1][0] = 1 and r[0][1] = -1, so x goes to y.
inline mat3 rotation(vec3 axis, double angle) {
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  // The axis is a by-value copy, so normalising it leaves the caller's vector alone. A zero axis
  // would divide by zero.
  for (double& x : axis) x /= n;
  const double c = std::cos(angle), s = std::sin(angle);
  mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = (i == j ? c : 0.0) + (1 - c) * axis[i] * axis[j];
  // The antisymmetric part fixes the sense of rotation; flipping these six signs would give the
  // inverse.
  r[0][1] -= s * axis[2];
  r[0][2] += s * axis[1];
  r[1][0] += s * axis[2];
  r[1][2] -= s * axis[0];
  r[2][0] -= s * axis[1];
  r[2][1] += s * axis[0];
  return r;
}

inline std::array<vec3, 3> rotated(const std::array<vec3, 3>& a, const mat3& r) {
  // Has to start from zero, because the loops below accumulate R a[v] into it.
  std::array<vec3, 3> out{};
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[v][i] += r[i][j] * a[v][j];
  return out;
}

inline std::array<vec3, 3> sc_lattice() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
inline std::array<vec3, 3> fcc_lattice() {
  // Primitive vectors of the cube of side 1, spanning a quarter of its volume.
  return {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};
}
inline std::array<vec3, 3> bcc_lattice() {
  // Primitive vectors spanning half the volume of the unit cube.
  return {{{0.5, 0.5, 0.5}, {-0.5, 0.5, 0.5}, {-0.5, -0.5, 0.5}}};
}
inline std::array<vec3, 3> hex_lattice(double ca) {
  // The first two vectors enclose 120 degrees and the six-fold axis is along z, the orientation
  // that standard_axes_operation accepts. The argument is the ratio of the third length to the
  // first.
  return {{{1, 0, 0}, {-0.5, s3 / 2, 0}, {0, 0, ca}}};
}

inline crystal si_diamond() {
  // The inversion exchanges the two atoms and so needs the fractional translation (1/4, 1/4, 1/4).
  return {"diamond Si", fcc_lattice(), {{0, 0, 0}, {0.25, 0.25, 0.25}}, {1, 1}, {}, {24, 24, 24}};
}

// The structures compared with spglib.
inline std::vector<crystal> crystal_table() {
  // Separation of the two species along the third vector, as a fraction of its length.
  const double u = 0.382;
  // The two rotated crystals have cube axes off the Cartesian ones, so spglib finds operations for
  // them that standard_axes_operation turns down. In the cell with atoms at 0 and (1/3, 1/2, 1/2),
  // the inversion maps one atom onto the other through a centre at (1/6, 1/4, 1/4).
  std::vector<crystal> t = {
      {"simple cubic", sc_lattice(), {{0, 0, 0}}, {1}, {}, {24, 24, 24}},
      {"fcc", fcc_lattice(), {{0, 0, 0}}, {1}, {}, {24, 24, 24}},
      {"bcc", bcc_lattice(), {{0, 0, 0}}, {1}, {}, {24, 24, 24}},
      si_diamond(),
      {"rock salt", fcc_lattice(), {{0, 0, 0}, {0.5, 0.5, 0.5}}, {1, 2}, {}, {24, 24, 24}},
      {"hcp",
       hex_lattice(1.633),
       {{1.0 / 3, 2.0 / 3, 0.25}, {2.0 / 3, 1.0 / 3, 0.75}},
       {1, 1},
       {},
       {24, 24, 36}},
      {"wurtzite",
       hex_lattice(1.6),
       {{1.0 / 3, 2.0 / 3, 0},
        {2.0 / 3, 1.0 / 3, 0.5},
        {1.0 / 3, 2.0 / 3, u},
        {2.0 / 3, 1.0 / 3, 0.5 + u}},
       {1, 1, 2, 2},
       {},
       {24, 24, 36}},
      {"tetragonal two species",
       {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1.4}}},
       {{0, 0, 0}, {0.5, 0.5, 0.3}},
       {1, 2},
       {},
       {24, 24, 30}},
      {"rotated simple cubic",
       rotated(sc_lattice(), rotation({1, 2, 3}, 0.37)),
       {{0, 0, 0}},
       {1},
       {},
       {24, 24, 24}},
      {"rotated diamond",
       rotated(fcc_lattice(), rotation({-2, 1, 5}, 1.1)),
       {{0, 0, 0}, {0.25, 0.25, 0.25}},
       {1, 1},
       {},
       {24, 24, 24}},
      {"inversion centre at 1/6",
       {{{1, 0, 0}, {0, 1.3, 0}, {0, 0, 1.7}}},
       {{0, 0, 0}, {1.0 / 3, 0.5, 0.5}},
       {1, 1},
       {},
       {24, 24, 24}},
      {"ferromagnetic bcc, moment along z",
       bcc_lattice(),
       {{0, 0, 0}},
       {1},
       {{0, 0, 2.2}},
       {24, 24, 24}},
      {"antiferromagnetic hcp",
       hex_lattice(1.6),
       {{1.0 / 3, 2.0 / 3, 0.25}, {2.0 / 3, 1.0 / 3, 0.75}},
       {1, 1},
       {{0, 0, 1.5}, {0, 0, -1.5}},
       {24, 24, 36}},
      {"simple cubic, moment along [110]",
       sc_lattice(),
       {{0, 0, 0}},
       {1},
       {{0.7, 0.7, 0}},
       {24, 24, 24}},
  };
  return t;
}

// cell_base::at and bg from the crystal's vectors.
inline void set_cell(const std::array<vec3, 3>& a) {
  // A unit of length 1 makes the crystal's vectors valid as they stand.
  cell_base::alat = 1.0;
  // Lattice vectors become the columns of at, with 1-based indices.
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) cell_base::at(i + 1, v + 1) = a[v][i];
  std::array<double, 3> a1 = a[0], a2 = a[1], a3 = a[2], b1, b2, b3;
  // The reciprocal vectors satisfy a_i . b_j = 1 for i = j and 0 otherwise, with no factor 2 pi,
  // so the transpose of bg is the inverse of at. cartesian_of depends on this.
  recips(a1, a2, a3, b1, b2, b3);
  for (int i = 0; i < 3; ++i) {
    cell_base::bg(i + 1, 1) = b1[i];
    cell_base::bg(i + 1, 2) = b2[i];
    cell_base::bg(i + 1, 3) = b3[i];
  }
}

// Cartesian positions (alat units) of the crystal's atoms, ityp and moments.
struct atoms {
  farray<double, 2> tau, m_loc;
  farray<int, 1> ityp;
};

inline atoms atoms_of(const crystal& c) {
  atoms r{farray<double, 2>(3, c.nat()), farray<double, 2>(3, c.nat()), farray<int, 1>(c.nat())};
  for (int na = 1; na <= c.nat(); ++na) {
    for (int i = 0; i < 3; ++i) {
      double x = 0;
      // Position is the sum over lattice vectors of the crystal coordinate times the vector.
      for (int v = 0; v < 3; ++v) x += c.frac[na - 1][v] * c.a[v][i];
      r.tau(i + 1, na) = x;
      // A non-magnetic crystal gets explicit zeros, so the moment array has its full size either
      // way.
      r.m_loc(i + 1, na) = c.moments.empty() ? 0.0 : c.moments[na - 1][i];
    }
    r.ityp(na) = c.types[na - 1];
  }
  return r;
}

// Resets the switches of symm_base and runs set_sym_bl and find_sym on the crystal.
inline atoms find_symmetry(const crystal& c) {
  using namespace symm_base;
  // These settings are global and would otherwise carry over from an earlier test.
  accept_tol = 1.0e-5;
  force_symmorphic = use_all_frac = no_t_rev = nosym_evc = false;
  t_rev.fill(0);
  // The order matters: the cell is set first, set_sym_bl finds the lattice operations from it, and
  // find_sym then reduces them to those of the crystal.
  set_cell(c.a);
  set_sym_bl();
  atoms at = atoms_of(c);
  find_sym(c.nat(), at.tau.view(), at.ityp.view(), c.grid[0], c.grid[1], c.grid[2],
           !c.moments.empty(), at.m_loc.view());
  // The operations found stay in symm_base. The atoms are returned so that the caller can work on
  // the same positions.
  return at;
}

// One operation of spglib: x' = R x + t in crystal coordinates; flip -1 with time reversal.
struct spg_op {
  std::array<std::array<int, 3>, 3> R;
  vec3 t;
  int flip = 1;
};

inline void spg_lattice(const crystal& c, double lattice[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int v = 0; v < 3; ++v) lattice[i][v] = c.a[v][i];  // vectors as columns
}

inline std::vector<spg_op> spglib_operations(const crystal& c) {
  const int nat = c.nat();
  // A pure translation carries the first atom to one of nat sites, and each translation combines
  // with at most 48 rotations, doubled by time reversal. That bounds the count by 96 * nat, so the
  // buffers are large enough.
  const int max_ops = 192 * nat;
  std::vector<int> rot(9 * max_ops);
  std::vector<double> trans(3 * max_ops);
  std::vector<double> pos(3 * nat);
  for (int na = 0; na < nat; ++na)
    for (int i = 0; i < 3; ++i) pos[3 * na + i] = c.frac[na][i];
  double lattice[3][3];
  spg_lattice(c, lattice);
  // spglib takes arrays of 3x3 matrices and of 3-vectors, so the flat buffers are viewed in that
  // shape without copying.
  auto* R = reinterpret_cast<int(*)[3][3]>(rot.data());
  auto* T = reinterpret_cast<double(*)[3]>(trans.data());
  auto* P = reinterpret_cast<double(*)[3]>(pos.data());
  // The non-magnetic call does not fill this array, so the initial 1 stands for "no time
  // reversal".
  std::vector<int> flips(max_ops, 1);
  int n;
  if (c.moments.empty()) {
    n = spg_get_symmetry(R, T, max_ops, lattice, P, c.types.data(), nat, 1e-5);
  } else {
    std::vector<double> tensors(3 * nat);
    for (int na = 0; na < nat; ++na)
      for (int i = 0; i < 3; ++i) tensors[3 * na + i] = c.moments[na][i];
    std::vector<int> equivalent(nat);
    double primitive[3][3];
    // The 1 after the tensors is their rank, a vector per atom. The two flags after nat allow time
    // reversal and treat the moments as axial vectors, which inversion leaves unchanged.
    n = spg_get_symmetry_with_site_tensors(R, T, equivalent.data(), primitive, flips.data(),
                                           max_ops, lattice, P, c.types.data(), tensors.data(), 1,
                                           nat, 1, 1, 1e-5);
  }
  // spglib reports failure with a count of zero, and the returned list is then empty.
  EXPECT_GT(n, 0) << c.name;
  std::vector<spg_op> ops(n);
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) ops[k].R[i][j] = R[k][i][j];
      ops[k].t[i] = T[k][i];
    }
    ops[k].flip = flips[k];
  }
  return ops;
}

// The Cartesian form A R A^-1 of a crystal-axis rotation of spglib.
inline mat3 cartesian_of(const crystal& c, const std::array<std::array<int, 3>, 3>& R) {
  // Overwrites the global cell, so a caller that relies on another cell must set it again.
  set_cell(c.a);
  mat3 m{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          m[a][b] += cell_base::at(a + 1, i + 1) * R[i][j] * cell_base::bg(b + 1, j + 1);
  return m;
}

// Whether a Cartesian orthogonal matrix is one the lattice search can find: a signed permutation
// (the cube in the standard axes) or an element of the hexagonal holohedry with the six-fold axis
// along z and one two-fold axis along x.
inline bool standard_axes_operation(const mat3& m) {
  const double tol = 1e-6;
  bool signed_permutation = true;
  // Each row must hold exactly one element of magnitude 1 and zeros elsewhere. For an orthogonal
  // matrix this settles the columns too.
  for (int i = 0; i < 3; ++i) {
    int nonzero = 0;
    for (int j = 0; j < 3; ++j) {
      if (std::abs(std::abs(m[i][j]) - 1) < tol)
        ++nonzero;
      else if (std::abs(m[i][j]) > tol)
        signed_permutation = false;
    }
    if (nonzero != 1) signed_permutation = false;
  }
  if (signed_permutation) return true;
  // A hexagonal operation has to map z onto z or -z without mixing it into the plane.
  if (std::abs(std::abs(m[2][2]) - 1) > tol || std::abs(m[0][2]) > tol || std::abs(m[1][2]) > tol ||
      std::abs(m[2][0]) > tol || std::abs(m[2][1]) > tol)
    return false;
  const double theta = std::atan2(m[1][0], m[0][0]) * 180 / std::numbers::pi;
  const double sixths = theta / 60;
  return std::abs(sixths - std::round(sixths)) < 1e-6;
}

// The spglib operations the lattice search can reach.
inline std::vector<spg_op> reachable_operations(const crystal& c) {
  std::vector<spg_op> out;
  for (const spg_op& op : spglib_operations(c))
    if (standard_axes_operation(cartesian_of(c, op.R))) out.push_back(op);
  return out;
}

inline bool translation_equal(const vec3& a, const vec3& b, double tol = 1e-5) {
  for (int i = 0; i < 3; ++i) {
    // Translations count as equal modulo lattice vectors: 0.999999 against 0 leaves 1e-6 after
    // rounding and matches.
    const double d = a[i] - b[i];
    if (std::abs(d - std::round(d)) > tol) return false;
  }
  return true;
}

// The matrix of spglib for operation k of symm_base: R = transpose(s).
inline std::array<std::array<int, 3>, 3> spg_matrix_of(int k) {
  std::array<std::array<int, 3>, 3> r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = symm_base::s(j + 1, i + 1, k);
  return r;
}

}  // namespace symtest
