/*
 * Averages scalars, vectors and tensors of rank two and three over the nsym operations held in
 * symm_base. Cartesian input is first taken to crystal axes, where the operations are integer
 * matrices, then rotated by each operation, summed, divided by nsym and taken back; third-rank
 * input arrives in crystal axes already. Per-atom vectors and tensors go through
 * average_over_atoms, which also reads atom_map, so the symmetry set-up has to come first. Results
 * overwrite the caller's array.
 */
#include "structure/symme.hpp"

#include <array>
#include <type_traits>
#include <vector>

#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::symme {

namespace {

using vec3 = std::array<double, 3>;
using mat3 = std::array<std::array<double, 3>, 3>;  // m[i][j], 0-based
using ten3 = std::array<mat3, 3>;                   // t[i][j][k]

using symm_base::nsym;
using symm_base::s;

// Shifts only the two matrix indices from 0-based to the 1-based storage; k is passed on unchanged
// and runs from 1 to nsym.
int sk(int i, int j, int k) { return s(i + 1, j + 1, k); }

// Per-atom symmetrization reads atom_map: it must cover the atoms.
void check_atom_map(const char* routine, int nat) {
  if (nsym > 1 && (!symm_base::atom_map.allocated() || symm_base::atom_map.extent(2) < nat))
    errore(routine, "atom_map does not cover nat atoms", 1);
}

void check_extents(const char* routine, bool ok) {
  if (!ok) errore(routine, "array of the wrong shape", 1);
}

// Component i is the dot product with lattice vector a_i, stored as column i of at. For a_1 =
// (0.5, 0.5, 0) and v = (2, 4, 0) the first component is 3.
vec3 to_crystal(const vec3& v) {
  const auto& at = cell_base::at;
  vec3 c{};
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a) c[i] += at(a + 1, i + 1) * v[a];
  return c;
}

// Undoes to_crystal because the columns of bg are dual to those of at (a_i . b_j is 1 for i = j,
// else 0).
vec3 to_cartesian(const vec3& c) {
  const auto& bg = cell_base::bg;
  vec3 v{};
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < 3; ++i) v[a] += bg(a + 1, i + 1) * c[i];
  return v;
}

vec3 rotate(int k, const vec3& c) {
  vec3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i] += sk(i, j, k) * c[j];
  return r;
}

// S C S^T written out by elements: each index of C gets its own factor of S, summed over the
// second index of s.
mat3 rotate(int k, const mat3& c) {
  mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l)
        for (int m = 0; m < 3; ++m) r[i][j] += sk(i, l, k) * sk(j, m, k) * c[l][m];
  return r;
}

ten3 rotate(int k, const ten3& c) {
  ten3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int p = 0; p < 3; ++p) {
        double v = 0.0;
        for (int l = 0; l < 3; ++l)
          for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 3; ++n) v += sk(i, l, k) * sk(j, m, k) * sk(p, n, k) * c[l][m][n];
        r[i][j][p] = v;
      }
  return r;
}

// C = at^T M at, or M = bg C bg^T.
mat3 transform(const farray<double, 2>& t, const mat3& m, bool transpose_first) {
  mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
          // The flag decides which index of t is summed over: the row when true (t^T M t), the
          // column when false (t M t^T).
          const double f = transpose_first ? t(k + 1, i + 1) * t(l + 1, j + 1)
                                           : t(i + 1, k + 1) * t(j + 1, l + 1);
          r[i][j] += f * m[k][l];
        }
  return r;
}

mat3 cart_to_crys(const mat3& m) { return transform(cell_base::at, m, true); }
mat3 crys_to_cart(const mat3& c) { return transform(cell_base::bg, c, false); }

ten3 crys_to_cart(const ten3& c) {
  const auto& bg = cell_base::bg;
  ten3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        double v = 0.0;
        for (int l = 0; l < 3; ++l)
          for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 3; ++n)
              v += bg(i + 1, l + 1) * bg(j + 1, m + 1) * bg(k + 1, n + 1) * c[l][m][n];
        r[i][j][k] = v;
      }
  return r;
}

// Takes x by value, so the caller's tensor keeps its values. A type other than vec3 or mat3 falls
// to the last branch, which expects three nested levels.
template <class T>
T scaled(T x, double f) {
  if constexpr (std::is_same_v<T, vec3>) {
    for (double& v : x) v *= f;
  } else if constexpr (std::is_same_v<T, mat3>) {
    for (auto& row : x)
      for (double& v : row) v *= f;
  } else {
    for (auto& m : x)
      for (auto& row : m)
        for (double& v : row) v *= f;
  }
  return x;
}

template <class T>
void accumulate(T& acc, const T& x) {
  if constexpr (std::is_same_v<T, vec3>) {
    for (int i = 0; i < 3; ++i) acc[i] += x[i];
  } else if constexpr (std::is_same_v<T, mat3>) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) acc[i][j] += x[i][j];
  } else {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) acc[i][j][k] += x[i][j][k];
  }
}

// Per-atom average over the operations: atom na collects S_k x(atom_map(k, na)).
template <class T>
std::vector<T> average_over_atoms(int nat, const std::vector<T>& x) {
  // Slot 0 stays unused so that atoms keep their 1-based numbers. The sums go into a separate
  // array because x must hold the unaveraged values until the last atom is done; if operation 2 of
  // 2 swaps atoms 1 and 2, out[1] = (S_1 x[1] + S_2 x[2]) / 2.
  std::vector<T> out(nat + 1, T{});
  for (int na = 1; na <= nat; ++na) {
    for (int k = 1; k <= nsym; ++k) accumulate(out[na], rotate(k, x[symm_base::atom_map(k, na)]));
    out[na] = scaled(out[na], 1.0 / nsym);
  }
  return out;
}

mat3 load(fview<const double, 2> m) {
  mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m(i + 1, j + 1);
  return r;
}

void store(const mat3& r, fview<double, 2> m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i + 1, j + 1) = r[i][j];
}

// Reads 27 consecutive doubles with the first index running fastest, so p[1] lands in r[1][0][0];
// store3 has to keep the same loop order.
ten3 load3(const double* p) {
  ten3 r;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) r[i][j][k] = *p++;
  return r;
}

void store3(const ten3& r, double* p) {
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) *p++ = r[i][j][k];
}

bool square3(fview<double, 2> m) { return m.extent(1) == 3 && m.extent(2) == 3; }
bool cube3(fview<double, 3> m) { return m.extent(1) == 3 && m.extent(2) == 3 && m.extent(3) == 3; }

}  // namespace

void symscalar(int nat, fview<double, 1> scalar) {
  if (nsym == 1) return;
  check_extents("symscalar", scalar.extent(1) >= nat);
  check_atom_map("symscalar", nat);
  // Summing in place would mix averaged and unaveraged atoms, so the results wait in work until
  // the loop over operations ends.
  std::vector<double> work(nat + 1, 0.0);
  for (int k = 1; k <= nsym; ++k)
    for (int na = 1; na <= nat; ++na) work[na] += scalar(symm_base::atom_map(k, na));
  for (int na = 1; na <= nat; ++na) scalar(na) = work[na] / nsym;
}

void symvector(int nat, fview<double, 2> vect) {
  if (nsym == 1) return;
  check_extents("symvector", vect.extent(1) == 3 && vect.extent(2) >= nat);
  check_atom_map("symvector", nat);
  std::vector<vec3> w(nat + 1);
  for (int na = 1; na <= nat; ++na) w[na] = to_crystal({vect(1, na), vect(2, na), vect(3, na)});
  const std::vector<vec3> avg = average_over_atoms(nat, w);
  for (int na = 1; na <= nat; ++na) {
    const vec3 v = to_cartesian(avg[na]);
    for (int a = 0; a < 3; ++a) vect(a + 1, na) = v[a];
  }
}

void symtensor(int nat, fview<double, 3> tens) {
  if (nsym == 1) return;
  check_extents("symtensor", tens.extent(1) == 3 && tens.extent(2) == 3 && tens.extent(3) >= nat);
  check_atom_map("symtensor", nat);
  std::vector<mat3> w(nat + 1);
  for (int na = 1; na <= nat; ++na) w[na] = cart_to_crys(load(tens.column(na)));
  const std::vector<mat3> avg = average_over_atoms(nat, w);
  for (int na = 1; na <= nat; ++na) store(crys_to_cart(avg[na]), tens.column(na));
}

void symmatrix(fview<double, 2> matr) {
  if (nsym == 1) return;
  check_extents("symmatrix", square3(matr));
  const mat3 c = cart_to_crys(load(matr));
  mat3 acc{};
  for (int k = 1; k <= nsym; ++k) accumulate(acc, rotate(k, c));
  store(crys_to_cart(scaled(acc, 1.0 / nsym)), matr);
}

// There is no early return for nsym = 1, since the crystal components still have to become
// Cartesian ones. A second call on the same array would convert it again.
void symmatrix3(fview<double, 3> mat3_) {
  check_extents("symmatrix3", cube3(mat3_));
  ten3 c = load3(mat3_.data());
  if (nsym > 1) {
    ten3 acc{};
    for (int k = 1; k <= nsym; ++k) accumulate(acc, rotate(k, c));
    c = scaled(acc, 1.0 / nsym);
  }
  store3(crys_to_cart(c), mat3_.data());
}

void symtensor3(int nat, fview<double, 4> tens3) {
  check_extents("symtensor3", tens3.extent(1) == 3 && tens3.extent(2) == 3 &&
                                  tens3.extent(3) == 3 && tens3.extent(4) >= nat);
  std::vector<ten3> w(nat + 1);
  for (int na = 1; na <= nat; ++na) w[na] = load3(tens3.column(na).data());
  if (nsym > 1) {
    check_atom_map("symtensor3", nat);
    w = average_over_atoms(nat, w);
  }
  for (int na = 1; na <= nat; ++na) store3(crys_to_cart(w[na]), tens3.column(na).data());
}

void symv(fview<double, 1> vect) {
  if (nsym == 1) return;
  check_extents("symv", vect.extent(1) == 3);
  const vec3 c = to_crystal({vect(1), vect(2), vect(3)});
  vec3 acc{};
  for (int k = 1; k <= nsym; ++k) {
    // An axial vector is unchanged by inversion, so operations whose name begins with inv get an
    // extra factor -1. For pure inversion S c = -c and f = -1, which gives back c; with t_rev = 1
    // as well, f is +1 and the contribution is -c. op_name counts from 0, t_rev from 1.
    double f = symm_base::op_name[k - 1].compare(0, 3, "inv") == 0 ? -1.0 : 1.0;
    if (symm_base::t_rev(k) == 1) f = -f;
    accumulate(acc, scaled(rotate(k, c), f));
  }
  const vec3 v = to_cartesian(scaled(acc, 1.0 / nsym));
  for (int a = 0; a < 3; ++a) vect(a + 1) = v[a];
}

void crys_to_cart(fview<double, 2> matr) {
  check_extents("crys_to_cart", square3(matr));
  // load returns a mat3, which selects the file-local overload instead of this function again;
  // that one works on a copy, so matr can be overwritten.
  store(crys_to_cart(load(matr)), matr);
}

void cart_to_crys(fview<double, 2> matr) {
  check_extents("cart_to_crys", square3(matr));
  store(cart_to_crys(load(matr)), matr);
}

void crys_to_cart_mat3(fview<double, 3> mat3_) {
  check_extents("crys_to_cart_mat3", cube3(mat3_));
  store3(crys_to_cart(load3(mat3_.data())), mat3_.data());
}

}  // namespace sorvane::symme
