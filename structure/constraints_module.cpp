/*
 * Keeps a set of geometric constraints on atomic positions and enforces them on positions, forces
 * and other vectors. init_constraint copies the input into module arrays and must run before the
 * other routines that read them; deallocate_constraint releases them. Everything then rests on
 * constraint_grad, which gives the deviation from the target and the gradient for the movable
 * coordinates. check_constraint uses it to correct predicted positions iteratively, while the two
 * remove routines use it to project constraint directions out of a vector. Both the correction and
 * the force projection leave their multipliers in lagrange.
 */
#include "structure/constraints_module.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::constraints_module {

namespace {

using vec3 = std::array<double, 3>;
constexpr double tpi = 6.283185307179586;
// Degrees per radian, about 57.2958. Planar and torsional angles, their targets and their
// gradients are all in degrees.
constexpr double deg = 360.0 / tpi;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const vec3& a) { return std::sqrt(dot(a, a)); }
vec3 operator-(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 operator+(const vec3& a, const vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec3 operator*(double s, const vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }

// Indices are whole numbers once the set-up has checked them (constraint_indices).
int index_of(double v) { return static_cast<int>(std::lround(v)); }

// How many leading parameters of a kind are indices, and whether the first, the second are
// species (the coordination numbers count neighbours of a species).
struct index_layout {
  int count;
  bool species1, species2;
};
// The case numbers are the codes returned by constraint_code, so the two must change together.
// Kinds 6 and 7 have only real parameters and therefore no index to check.
index_layout layout_of(int code) {
  switch (code) {
    case 1:
      return {2, true, true};  // type_coord
    case 2:
      return {2, false, true};  // atom_coord
    case 3:
      return {2, false, false};  // distance
    case 4:
      return {3, false, false};  // planar_angle
    case 5:
      return {4, false, false};  // torsional_angle
    case 8:
      return {1, false, false};  // bennett_proj
    default:
      return {0, false, false};
  }
}

std::string number_text(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// "atoms 1, 2 and 3" of n indices.
std::string atom_list(const int* a, int n) {
  std::string s = n == 1 ? "atom " : "atoms ";
  for (int k = 0; k < n; ++k) {
    if (k > 0) s += k == n - 1 ? " and " : ", ";
    s += std::to_string(a[k]);
  }
  return s;
}

// tau holds one atom per column in units of tau_units; the product is the length that pbc expects.
vec3 position(fview<const double, 2> tau, int a, double tau_units) {
  return {tau_units * tau(1, a), tau_units * tau(2, a), tau_units * tau(3, a)};
}

// Folded difference r_a - r_b (bohr).
vec3 dist(fview<const double, 2> tau, int a, int b, double tau_units) {
  return pbc(position(tau, a, tau_units) - position(tau, b, tau_units));
}

void add(fview<double, 2> dg, int a, const vec3& v) {
  for (int k = 1; k <= 3; ++k) dg(k, a) += v[k - 1];
}
// Overwrites the column instead of adding to it, for kinds that build an atom's whole gradient in
// one go.
void set(fview<double, 2> dg, int a, const vec3& v) {
  for (int k = 1; k <= 3; ++k) dg(k, a) = v[k - 1];
}

void check_atom(int a, int nat, int idx) {
  if (a < 1 || a > nat)
    errore("constraint_grad", "atom index out of range in constraint " + int_to_char(idx), 1);
}

// Smooth step of the coordination kinds and its derivative.
void switching(double r, double rc, double s, double& f, double& df) {
  // The step is 1/2 at r = rc, where its slope is -1/(4s): with s = 0.5 that is -0.5. For positive
  // s it falls from 1 towards 0 as r grows, so near neighbours count almost fully and distant ones
  // hardly at all.
  const double e = std::exp((r - rc) / s);
  f = 1.0 / (e + 1.0);
  df = -(1.0 / s) * e / ((e + 1.0) * (e + 1.0));
}

// Value V of constraint idx and its gradient (not yet masked by the move flags).
double value_and_gradient(int idx, int nat, fview<const double, 2> tau, fview<const int, 1> ityp,
                          double tau_units, fview<double, 2> dg) {
  // Most kinds touch few atoms or accumulate with add, so the caller's buffer has to start from
  // zero.
  dg.fill(0.0);
  // The kind and the parameters come from the module arrays, so constr_type(idx) and column idx of
  // constr must be filled before the call.
  const int kind = constr_type(idx);
  auto p = [&](int i) { return constr(i, idx); };
  switch (kind) {
    case 1:
    case 2: {
      const int b_species = index_of(p(2));
      const double rc = p(3), s = p(4);
      // A zero width leaves the derivative of the step undefined (0/0 at the cutoff, 1/0 away).
      if (s == 0.0)
        errore("constraint_grad",
               "the smoothing width of constraint " + int_to_char(idx) + " must not be zero", 1);
      double v = 0.0;
      int n_a = 0;
      for (int a = 1; a <= nat; ++a) {
        // Kind 1 takes every atom of the first species as a centre, kind 2 just the one atom
        // named.
        const bool centre = kind == 1 ? ityp(a) == index_of(p(1)) : a == index_of(p(1));
        if (!centre) continue;
        ++n_a;
        for (int b = 1; b <= nat; ++b) {
          // An atom is not its own neighbour. When both species are the same, a pair is met twice,
          // once from each end: two such atoms at r = rc give 0.5 + 0.5, and the mean over two
          // centres is 0.5.
          if (b == a || ityp(b) != b_species) continue;
          const vec3 d = dist(tau, a, b, tau_units);
          const double r = norm(d);
          double f, df;
          switching(r, rc, s, f, df);
          v += f;
          // d points from b to a, so the chain rule gives opposite contributions to the two atoms
          // and the total gradient stays zero under a common shift.
          add(dg, b, (-df / r) * d);
          add(dg, a, (df / r) * d);
        }
      }
      if (kind == 2) {
        // Checking after the loop is enough because the index was only compared there, not used to
        // read an array.
        check_atom(index_of(p(1)), nat, idx);
        return v;
      }
      // Without a centre the mean below would divide by zero.
      if (n_a == 0)
        errore("constraint_grad", "no atom of the species of constraint " + int_to_char(idx), 1);
      for (double& x : dg) x /= n_a;
      return v / n_a;
    }
    case 3: {
      const int a1 = index_of(p(1)), a2 = index_of(p(2));
      check_atom(a1, nat, idx);
      check_atom(a2, nat, idx);
      const vec3 d = dist(tau, a1, a2, tau_units);
      const double r = norm(d);
      // Coincident atoms have no direction between them, so the gradient then remains zero.
      if (r > 0.0) {
        set(dg, a1, (1.0 / r) * d);
        set(dg, a2, (-1.0 / r) * d);
      }
      return r;
    }
    case 4: {
      const int a1 = index_of(p(1)), a2 = index_of(p(2)), a3 = index_of(p(3));
      for (int a : {a1, a2, a3}) check_atom(a, nat, idx);
      // The vertex is a2. q1 points from a2 to a1, but q2 points from a3 to a2, which is why the
      // cosine below is -o * h. Three atoms in a row give parallel q1 and q2, hence acos(-1), 180
      // degrees.
      const vec3 q1 = dist(tau, a1, a2, tau_units), q2 = dist(tau, a2, a3, tau_units);
      const double o = dot(q1, q2);
      const double h = 1.0 / std::sqrt(dot(q1, q1) * dot(q2, q2));
      // Rounding can push the cosine slightly past 1 in size, for which acos would return NaN.
      const double v = deg * std::acos(std::clamp(-o * h, -1.0, 1.0));
      const double c = deg / std::sqrt(1.0 - (o * h) * (o * h));
      // Derivatives of the angle for the two outer atoms. The vertex gets minus their sum, since
      // moving all three atoms together leaves the angle unchanged.
      const vec3 g1 = (c * h) * (q2 - (o / dot(q1, q1)) * q1);
      const vec3 g3 = (c * h) * ((o / dot(q2, q2)) * q2 - q1);
      set(dg, a1, g1);
      set(dg, a3, g3);
      set(dg, a2, -1.0 * (g1 + g3));
      return v;
    }
    case 5: {
      const int a1 = index_of(p(1)), a2 = index_of(p(2)), a3 = index_of(p(3)), a4 = index_of(p(4));
      for (int a : {a1, a2, a3, a4}) check_atom(a, nat, idx);
      const vec3 q1 = dist(tau, a1, a2, tau_units), q2 = dist(tau, a2, a3, tau_units),
                 q3 = dist(tau, a3, a4, tau_units);
      // m1 and m2 are the normals of the planes through atoms 1-2-3 and 2-3-4. The torsion is the
      // angle between them, and the triple product bs supplies its sign.
      const vec3 m1 = cross(q1, q2), m2 = cross(q2, q3), m3 = cross(q3, q1);
      const double bs = dot(q1, m2), x = dot(m1, m2), nq2 = norm(q2), y = nq2 * bs;
      // atan2 keeps the sign and the quadrant, so phi covers -180 to 180 degrees, where an acos of
      // x alone would lose the sense of rotation.
      const double phi = deg * std::atan2(y, x);
      const double dd = x * x + y * y;
      // g1, g2 and g3 are derivatives in radians with respect to the bond vectors q1, q2 and q3,
      // from d(atan2) = (x dy - y dx) / dd. An inner atom ends one bond and starts the next, so it
      // takes the difference of two of them, and the four atomic gradients sum to zero.
      const vec3 g1 = (1.0 / dd) * ((x * nq2) * m2 - y * cross(q2, m2));
      const vec3 g2 =
          (1.0 / dd) * (x * (nq2 * m3 + (bs / nq2) * q2) - y * (cross(q3, m1) + cross(m2, q1)));
      const vec3 g3 = (1.0 / dd) * ((x * nq2) * m1 - y * cross(m1, q2));
      set(dg, a1, deg * g1);
      set(dg, a2, deg * (g2 - g1));
      set(dg, a3, deg * (g3 - g2));
      set(dg, a4, -deg * g3);
      return phi;
    }
    case 6: {
      // The parameters are the components of k in units of 2 pi / tau_units.
      const vec3 k = {tpi * p(1) / tau_units, tpi * p(2) / tau_units, tpi * p(3) / tau_units};
      // Phases are measured from atom 1, whose own term is therefore the initial 1. A phase common
      // to all atoms drops out of the squared modulus.
      double re = 1.0, im = 0.0;
      for (int a = 2; a <= nat; ++a) {
        const double ph = dot(k, dist(tau, a, 1, tau_units));
        re += std::cos(ph);
        im += std::sin(ph);
      }
      for (int a = 1; a <= nat; ++a)
        for (int b = a + 1; b <= nat; ++b) {
          // The squared modulus is nat plus twice the sum of cos(k . (r_a - r_b)) over pairs.
          // Differentiating gives this sine along k, and the factor 2 is applied together with the
          // normalisation below.
          const double t = std::sin(dot(k, dist(tau, b, a, tau_units)));
          add(dg, a, t * k);
          add(dg, b, -t * k);
        }
      // Converting to double before multiplying avoids int overflow, which would set in above
      // 46340 atoms. Two atoms in phase give 4 / 4 = 1, and two in antiphase give 0.
      const double n2 = static_cast<double>(nat) * nat;
      for (double& x : dg) x *= 2.0 / n2;
      return (re * re + im * im) / n2;
    }
    case 7: {
      // Here the single parameter is only the length of k, and each pair enters through sin(x) / x
      // with x = k r.
      const double k = tpi * p(1) / tau_units;
      double sum = 0.0;
      for (int a = 1; a <= nat; ++a)
        for (int b = a + 1; b <= nat; ++b) {
          const vec3 d = dist(tau, a, b, tau_units);
          const double r = norm(d), x = k * r;
          // The limit of sin(x) / x at zero is 1 with zero slope, so the pair counts in the sum
          // but adds no gradient, and the divisions by x and r are avoided.
          if (x < 1.0e-32) {
            sum += 1.0;
            continue;
          }
          sum += std::sin(x) / x;
          // The derivative of sin(x) / x with respect to r is (cos(x) - sin(x) / x) / r; the
          // second division by r turns d into a unit vector.
          const double q = (std::cos(x) - std::sin(x) / x) / (r * r);
          add(dg, a, q * d);
          add(dg, b, -q * d);
        }
      const double f = 4.0 * tpi / nat;
      for (double& x : dg) x *= f;
      return f * sum;
    }
    case 8: {
      const int c = index_of(p(1));
      check_atom(c, nat, idx);
      // The value compares atom c with the mean of the others, so at least one other atom is
      // needed for the division by nat - 1.
      if (nat < 2)
        errore("constraint_grad", "constraint " + int_to_char(idx) + " needs two atoms", 1);
      // The direction is used as given, without normalisation, so its length scales both value and
      // gradient.
      const vec3 e = {p(2), p(3), p(4)};
      vec3 s{0.0, 0.0, 0.0};
      for (int a = 1; a <= nat; ++a) s = s + vec3{tau(1, a), tau(2, a), tau(3, a)};
      const vec3 tc = {tau(1, c), tau(2, c), tau(3, c)};
      // The sum over the other atoms is folded first and divided afterwards; folding the mean
      // instead would give a different vector.
      const vec3 w = (1.0 / (nat - 1)) * pbc(tau_units * (s - tc)) - pbc(tau_units * tc);
      // The loop also writes column c, which the next call replaces. With five atoms the four
      // others get e / (4 tau_units) each and c gets -e / tau_units, which again sum to zero.
      for (int a = 1; a <= nat; ++a) set(dg, a, (1.0 / ((nat - 1) * tau_units)) * e);
      set(dg, c, (-1.0 / tau_units) * e);
      return dot(e, w) / tau_units;
    }
    default:
      errore("constraint_grad", "collective-variable or constrait type not implemented", 1);
  }
  return 0.0;
}

// Solves M lambda = b for the projections of vec on the constraint gradients and removes them;
// returns lambda.
std::vector<double> project_out(const char* routine, int nat, fview<const double, 2> tau,
                                fview<const int, 2> if_pos, fview<const int, 1> ityp,
                                double tau_units, fview<double, 2> vec) {
  // The gradients come masked by if_pos, so fixed coordinates neither enter the products nor have
  // their components of vec altered.
  const int n = nconstr;
  std::vector<farray<double, 2>> g(n);
  std::vector<double> b(n), m(static_cast<std::size_t>(n) * n);
  double gv;
  for (int i = 1; i <= n; ++i) {
    g[i - 1] = farray<double, 2>(3, nat);
    constraint_grad(i, nat, tau, if_pos, ityp, tau_units, gv, g[i - 1].view());
  }
  for (int i = 0; i < n; ++i) {
    double bi = 0.0;
    // The flat index k runs over both arrays at once, which requires vec to have the same
    // contiguous 3 x nat layout as the gradients.
    for (std::size_t k = 0; k < g[i].size(); ++k) bi += vec.data()[k] * g[i].data()[k];
    b[i] = bi;
    for (int j = 0; j < n; ++j) {
      double mij = 0.0;
      for (std::size_t k = 0; k < g[i].size(); ++k) mij += g[i].data()[k] * g[j].data()[k];
      // Column-major storage as LAPACK_COL_MAJOR demands. The matrix of gradient products is
      // needed because the gradients are in general not orthogonal, so each can't be removed on
      // its own.
      m[static_cast<std::size_t>(j) * n + i] = mij;
    }
  }
  std::vector<lapack_int> ipiv(n);
  // The solver overwrites b with the multipliers and m with its factors. A positive info means a
  // singular matrix, as when two constraints have proportional gradients or one has none.
  const lapack_int info =
      LAPACKE_dgesv_work(LAPACK_COL_MAJOR, n, 1, m.data(), n, ipiv.data(), b.data(), n);
  if (info != 0)
    errore(routine, "error in the solution of the linear system", static_cast<int>(info));
  for (int i = 0; i < n; ++i)
    for (std::size_t k = 0; k < g[i].size(); ++k) vec.data()[k] -= b[i] * g[i].data()[k];
  return b;
}

double norm_of(fview<const double, 2> v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

}  // namespace

// The code is the position in the list counted from 1, so "distance" gives 3 and an unknown
// keyword gives 0. The order is tied to every switch on the kind, and the loop bound to the list's
// length.
int constraint_code(const std::string& keyword) {
  static const char* names[] = {"type_coord",      "atom_coord", "distance",       "planar_angle",
                                "torsional_angle", "struct_fac", "sph_struct_fac", "bennett_proj"};
  const std::string k(trim_trailing(keyword));
  for (int i = 0; i < 8; ++i)
    if (k == names[i]) return i + 1;
  return 0;
}

std::array<int, 4> constraint_indices(std::string_view kind, const double* p, int i,
                                      std::string_view routine) {
  // An unknown keyword yields a layout with no indices and passes through here; init_constraint
  // rejects it later.
  const index_layout l = layout_of(constraint_code(std::string(kind)));
  std::array<int, 4> n{};
  for (int k = 0; k < l.count; ++k) {
    const double v = p[k];
    // Written as a negated test so that NaN fails too, as NaN == NaN is false. The size limit
    // rejects infinities and values that the cast to int could not hold: 3.0 passes, 2.5 does not.
    if (!(std::trunc(v) == v && std::abs(v) < 2147483647.0)) {
      const bool species = (k == 0 && l.species1) || (k == 1 && l.species2);
      errore(routine,
             "constraint " + std::to_string(i) + " (" + std::string(trim_trailing(kind)) +
                 "): the " + (species ? "species" : "atom") + " index " + number_text(v) +
                 " is not a whole number",
             1);
    }
    n[k] = static_cast<int>(v);
  }
  return n;
}

std::string constraint_label(int i) {
  const int code = constr_type(i);
  int a[4];
  // All four parameters are rounded, although some may be real numbers such as a cutoff; the text
  // below uses only those that are indices for the kind.
  for (int k = 0; k < 4; ++k) a[k] = index_of(constr(k + 1, i));
  std::string what;
  switch (code) {
    case 1:
      what = "coordination of species " + std::to_string(a[0]) + " with species " +
             std::to_string(a[1]);
      break;
    case 2:
      what =
          "coordination of atom " + std::to_string(a[0]) + " with species " + std::to_string(a[1]);
      break;
    case 3:
      what = "distance between " + atom_list(a, 2);
      break;
    case 4:
      what = "planar angle between " + atom_list(a, 3);
      break;
    case 5:
      what = "torsional angle between " + atom_list(a, 4);
      break;
    case 6:
      what = "structure factor";
      break;
    case 7:
      what = "spherical structure factor";
      break;
    case 8:
      what = "projection of " + atom_list(a, 1);
      break;
    default:
      what = "unknown kind";
      break;
  }
  return "constraint " + std::to_string(i) + " (" + what + ")";
}

std::array<double, 3> pbc(const std::array<double, 3>& v) {
  namespace cb = cell_base;
  // Converts v to fractional coordinates along the lattice vectors, removes the nearest whole
  // number from each, and converts back. A fraction of 0.75 becomes -0.25. In a strongly skewed
  // cell the result need not be the shortest periodic image.
  std::array<double, 3> s{};
  for (int i = 1; i <= 3; ++i) {
    double x = 0.0;
    for (int k = 1; k <= 3; ++k) x += cb::bg(k, i) * v[k - 1];
    x /= cb::alat;
    // lround rounds halves away from zero, so 0.5 becomes -0.5 and every fraction ends within -0.5
    // to 0.5.
    s[i - 1] = x - static_cast<double>(std::lround(x));
  }
  std::array<double, 3> r{};
  for (int k = 1; k <= 3; ++k)
    r[k - 1] = cb::alat * (s[0] * cb::at(k, 1) + s[1] * cb::at(k, 2) + s[2] * cb::at(k, 3));
  return r;
}

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

void constraint_grad(int idx, int nat, fview<const double, 2> tau, fview<const int, 2> if_pos,
                     fview<const int, 1> ityp, double tau_units, double& g, fview<double, 2> dg) {
  const double v = value_and_gradient(idx, nat, tau, ityp, tau_units, dg);
  // Torsions are periodic, so the deviation is folded into -180 up to but not including 180. With
  // v = 170 and target -170, a is 520, which reduces to 160 and then to -20, not 340.
  if (constr_type(idx) == 5) {
    const double a = v - constr_target(idx) + 180.0;
    g = a - 360.0 * std::floor(a / 360.0) - 180.0;
  } else {
    g = v - constr_target(idx);
  }
  // The flags multiply the gradient only. The value still depends on fixed atoms, but no
  // correction or projection will move them.
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) dg(k, a) *= if_pos(k, a);
}

// A folded vector has fractions of at most one half in size, so its length can't exceed half the
// longest cell diagonal. For a cubic cell of side alat that is about 0.866 alat.
void compute_dmax() {
  namespace cb = cell_base;
  double largest = 0.0;
  for (int s1 : {-1, 1})
    for (int s2 : {-1, 1})
      for (int s3 : {-1, 1}) {
        double n2 = 0.0;
        for (int k = 1; k <= 3; ++k) {
          const double x = s1 * cb::at(k, 1) + s2 * cb::at(k, 2) + s3 * cb::at(k, 3);
          n2 += x * x;
        }
        largest = std::max(largest, std::sqrt(n2));
      }
  dmax = 0.5 * cb::alat * largest;
}

void init_constraint(int nat, fview<const double, 2> tau, fview<const int, 1> ityp,
                     double tau_units) {
  // A second set-up is refused until deallocate_constraint has released the arrays.
  if (lagrange.allocated())
    errore("init_constraint", "Attempting to allocate already allocated variable 'lagrange'", 1);
  nconstr = input.nconstr;
  constr_tol = input.tol;
  edit::writef(6, "(5x,a,i4,a,f12.6)", std::string("Setting up "), nconstr,
               std::string(" constraints; tolerance:"), constr_tol);
  lagrange.allocate(nconstr);
  constr_target.allocate(nconstr);
  constr_type.allocate(nconstr);
  constr.allocate(4, nconstr);
  gp.allocate(nconstr);
  // All index parameters are checked before any is used, because index_of rounds silently from
  // here on.
  for (int i = 1; i <= nconstr; ++i) {
    for (int k = 1; k <= 4; ++k) constr(k, i) = input.constr(k, i);
    (void)constraint_indices(input.type[i - 1], &input.constr(1, i), i, "init_constraint");
  }
  // dmax is needed only for the distance check, so one pass on the first such constraint is
  // enough.
  for (int i = 1; i <= nconstr; ++i)
    if (trim_trailing(input.type[i - 1]) == "distance") {
      compute_dmax();
      break;
    }

  farray<double, 2> dg(3, nat);
  auto p = [&](int k, int i) { return index_of(constr(k, i)); };
  for (int ia = 1; ia <= nconstr; ++ia) {
    const int code = constraint_code(input.type[ia - 1]);
    if (code == 0)
      errore("init_constraint", "collective-variable or constrait type not implemented", 1);
    // Has to be stored before the target is evaluated, since value_and_gradient reads the kind
    // from this array.
    constr_type(ia) = code;
    if (input.target_set[ia - 1]) {
      constr_target(ia) = input.target[ia - 1];
    } else {
      if (code == 5) {
        // The indices are checked first because dist reads the positions of these atoms directly.
        for (int k = 1; k <= 4; ++k) check_atom(p(k, ia), nat, ia);
        const vec3 q1 = dist(tau, p(1, ia), p(2, ia), tau_units);
        const vec3 q2 = dist(tau, p(2, ia), p(3, ia), tau_units);
        const vec3 q3 = dist(tau, p(3, ia), p(4, ia), tau_units);
        const vec3 m1 = cross(q1, q2), m2 = cross(q2, q3);
        // If three consecutive atoms lie on a line, one plane normal vanishes and the torsion is
        // undefined. This test runs only when the target is taken from the geometry.
        if (dot(m1, m1) < 1.0e-32 || dot(m2, m2) < 1.0e-32) {
          listio::writel(6, "torsional angle constraint #", ia, " contains collinear atoms");
          errore("set_torsional_angle", "collinear atoms in torsional angle constraint", 1);
        }
      }
      // Without a target in the input, the present value becomes the target and the constraint
      // starts out satisfied. The gradient in dg is discarded.
      constr_target(ia) = value_and_gradient(ia, nat, tau, ityp, tau_units, dg.view());
    }
    const double t = constr_target(ia);
    switch (code) {
      case 1:
      case 2:
        edit::writef(6, "(7x,i3,a,i3,a,i2,a,2f12.6,a,f12.6)", ia,
                     std::string(code == 1 ? ") type #" : ") atom #"), p(1, ia),
                     std::string(" coordination wrt type:"), p(2, ia),
                     std::string(" cutoff distance and smoothing:"), constr(3, ia), constr(4, ia),
                     std::string("; target:"), t);
        break;
      case 3:
        // Folded distances never exceed dmax, so a larger target could not be reached by any
        // arrangement.
        if (t > dmax) {
          edit::writef(6, "(/,5X,\"target = \",F12.8,/,   5X,\"dmax   = \",F12.8)", t, dmax);
          errore("init_constraint",
                 "the target for constraint " + std::string(trim_trailing(int_to_char(ia))) +
                     " is larger than the largest possible value",
                 1);
        }
        edit::writef(6, "(7x,i3,a,2i3,a,f12.6)", ia, std::string(") distance between atoms: "),
                     p(1, ia), p(2, ia), std::string("; target:"), t);
        break;
      case 4:
        edit::writef(6, "(7x,i3,a,3i3,a,f12.6)", ia, std::string(") planar angle between atoms: "),
                     p(1, ia), p(2, ia), p(3, ia), std::string("; target:"), t);
        break;
      case 5:
        edit::writef(6, "(7x,i3,a,4i3,a,f12.6)", ia,
                     std::string(") torsional angle between atoms: "), p(1, ia), p(2, ia), p(3, ia),
                     p(4, ia), std::string("; target:"), t);
        break;
      default:
        break;
    }
  }
}

void check_constraint(int nat, fview<double, 2> taup, fview<const double, 2> tau0,
                      fview<double, 2> force, fview<const int, 2> if_pos, fview<const int, 1> ityp,
                      double tau_units, double dt, double mass_factor) {
  const int maxiter = 100;
  // A zero time step would make the multipliers and the forces infinite.
  if (dt == 0.0) errore("check_constraint", "the time step must not be zero", 1);
  farray<double, 2> dgp(3, nat);
  farray<double, 3> g0(3, nat, nconstr);
  std::vector<bool> ok(nconstr, false);
  double g;
  // The gradients at the reference positions tau0 are computed once. They fix the direction of
  // every correction, while the deviation is measured anew at taup.
  for (int i = 1; i <= nconstr; ++i) {
    farray<double, 2> d(3, nat);
    constraint_grad(i, nat, tau0, if_pos, ityp, tau_units, g, d.view());
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) g0(k, a, i) = d(k, a);
  }
  const double invdtsq = 1.0 / (dt * dt);
  // Correcting one constraint can disturb another that shares atoms with it, so the sweeps repeat
  // until all hold together.
  for (int sweep = 1; sweep <= maxiter; ++sweep) {
    bool all_ok = true;
    for (int i = 1; i <= nconstr; ++i) {
      // Evaluated at the current taup, including the corrections made for earlier constraints in
      // the same sweep.
      constraint_grad(i, nat, taup, if_pos, ityp, tau_units, gp(i), dgp.view());
      // The comparison is strict, so a tolerance of zero can't be met and ends in the failure
      // report.
      ok[i - 1] = std::abs(gp(i)) < constr_tol;
      if (ok[i - 1]) continue;
      all_ok = false;
      double denominator = 0.0;
      for (int a = 1; a <= nat; ++a) {
        // Species count from 1 in ityp and from 0 in amass.
        const double w = mass_factor * ions_base::amass[ityp(a) - 1];
        // This sum is the first-order drop of the deviation per unit of multiplier, with each
        // coordinate weighted by its inverse mass so that heavy atoms move less.
        for (int k = 1; k <= 3; ++k) denominator += dgp(k, a) / w * g0(k, a, i);
      }
      // A violated constraint without a gradient (all its coordinates fixed, or a gradient
      // orthogonal to the reference one) cannot be corrected.
      if (denominator == 0.0)
        errore("check_constraint",
               constraint_label(i) + " is violated and has no gradient to correct it", 1);
      // One Newton step: with a deviation of 0.02 and a denominator of 4, c is 0.005, and to first
      // order the shift lowers the deviation by 0.005 * 4 = 0.02.
      const double c = gp(i) / denominator;
      for (int a = 1; a <= nat; ++a) {
        const double w = mass_factor * ions_base::amass[ityp(a) - 1];
        for (int k = 1; k <= 3; ++k) {
          // The shift is a length, and dividing by tau_units brings it into the units of taup. The
          // force below is the one that produces the same shift as force * dt^2 / mass, which
          // keeps positions and forces consistent.
          taup(k, a) -= c * g0(k, a, i) / (w * tau_units);
          force(k, a) -= c * invdtsq * g0(k, a, i);
        }
      }
      // Adds to what lagrange already holds, so repeated corrections accumulate; the array is not
      // cleared in this routine.
      lagrange(i) += c * invdtsq;
    }
    // Success needs a sweep that finds nothing to correct. A correction made in the last allowed
    // sweep is therefore not re-examined and counts as failure.
    if (all_ok) return;
  }
  edit::writef(6, "(/,5X,\"Number of step(s): \",I3)", maxiter);
  edit::writef(6, "(/,5X,\"constr_target convergence: \")");
  // The flags and deviations printed are those measured in the last sweep, before that sweep's own
  // correction of the constraint concerned.
  for (int i = 1; i <= nconstr; ++i)
    edit::writef(6, "(5X,\"constr # \",I3,2X,L1,3(2X,F16.10))", i, static_cast<bool>(ok[i - 1]),
                 std::abs(gp(i)), constr_tol, constr_target(i));
  errore("check_constraint", "on some constraint g = 0 is not satisfied", 1);
}

void remove_constr_force(int nat, fview<const double, 2> tau, fview<const int, 2> if_pos,
                         fview<const int, 1> ityp, double tau_units, fview<double, 2> force) {
  lagrange.fill(0.0);
  const double before = norm_of(force);
  const std::vector<double> lambda =
      project_out("remove_constr_force", nat, tau, if_pos, ityp, tau_units, force);
  for (int i = 1; i <= nconstr; ++i) lagrange(i) = lambda[i - 1];
  const double after = norm_of(force);
  // Removing an orthogonal projection can't lengthen a vector, so a larger norm points to an
  // inaccurate solution of the linear system.
  if (before < after) {
    edit::writef(6, "(/,5X,\"norm before = \",F16.10)", before);
    edit::writef(6, "(  5X,\"norm after  = \",F16.10)", after);
    errore("remove_constr_force", "norm(F) before < norm(F) after", 1);
  }
}

// The same projection as for the forces, but the multipliers are dropped and lagrange keeps its
// values.
void remove_constr_vec(int nat, fview<const double, 2> tau, fview<const int, 2> if_pos,
                       fview<const int, 1> ityp, double tau_units, fview<double, 2> vec) {
  (void)project_out("remove_constr_vec", nat, tau, if_pos, ityp, tau_units, vec);
}

void deallocate_constraint() {
  // lagrange is the array whose allocation init_constraint tests, so it has to be released before
  // a new set-up.
  lagrange.deallocate();
  constr.deallocate();
  constr_type.deallocate();
  constr_target.deallocate();
  gp.deallocate();
}

}  // namespace sorvane::constraints_module
