/*
 * Classifies Cartesian 3x3 orthogonal matrices and names the point group they form. tipo_sym sorts
 * a matrix by determinant and eigenvalues, and find_group tallies those types into a group code
 * that indexes a constant table. Angles and axes come from the antisymmetric part of a matrix; it
 * vanishes for two-fold rotations, which take separate branches, and mirrors are first negated
 * into two-fold rotations. Axes from versor and mirror_axis can go through which_c2, whose
 * direction codes are the input of is_d2 and is_c2v.
 */
#include "structure/point_group.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/error_handler.hpp"
#include "structure/group_work.hpp"

namespace sorvane {

namespace {

using group_work::mat3;

constexpr double eps = 1.0e-7;
constexpr double pi = 3.141592653589793;
constexpr double sqrt3 = 1.7320508075688772;

struct group_entry {
  const char* name;
  int laue;
  bool complex;
};

// Row code - 1 belongs to group code, so the order must match the codes that find_group assigns;
// moving a row would silently relabel groups.
const group_entry groups[n_point_groups] = {
    {"C_1 (1)    ", 2, false},  {"C_i (-1)   ", 2, false},  {"C_s (m)    ", 16, false},
    {"C_2  (2)   ", 16, false}, {"C_3 (3)    ", 27, true},  {"C_4 (4)    ", 18, true},
    {"C_6 (6)    ", 19, true},  {"D_2  (222) ", 20, false}, {"D_3 (32)   ", 25, false},
    {"D_4 (422)  ", 22, false}, {"D_6 (622)  ", 23, false}, {"C_2v (mm2) ", 20, false},
    {"C_3v (3m)  ", 25, false}, {"C_4v (4mm) ", 22, false}, {"C_6v (6mm) ", 23, false},
    {"C_2h (2/m) ", 16, false}, {"C_3h (-6)  ", 19, true},  {"C_4h (4/m) ", 18, true},
    {"C_6h (6/m) ", 19, true},  {"D_2h (mmm) ", 20, false}, {"D_3h (-62m)", 23, false},
    {"D_4h(4/mmm)", 22, false}, {"D_6h(6/mmm)", 23, false}, {"D_2d (-42m)", 22, false},
    {"D_3d (-3m) ", 25, false}, {"S_4 (-4)   ", 18, true},  {"S_6 (-3)   ", 27, true},
    {"T    (23)  ", 29, true},  {"T_h (m-3)  ", 29, true},  {"T_d (-43m) ", 32, false},
    {"O   (432)  ", 32, false}, {"O_h (m-3m) ", 32, false},
};

const group_entry& entry(int code, const char* routine) {
  if (code < 1 || code > n_point_groups) errore(routine, "code is out of range", 1);
  return groups[code - 1];
}

bool is_diagonal_with(fview<const double, 2> s, double d) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const double target = i == j ? d : 0.0;
      if (!(std::abs(s(i, j) - target) < eps)) return false;
    }
  return true;
}

// Whether the axis sign convention flips the direction w.
bool needs_flip(const double w[3]) {
  // Components within eps count as zero and leave the decision to the next one, so rounding noise
  // cannot flip an axis: (1, 0, -1e-12) is kept, (-1, 0, 1e-12) is flipped.
  if (w[2] < -eps) return true;
  if (std::abs(w[2]) < eps) {
    if (w[1] < -eps) return true;
    if (std::abs(w[1]) < eps && w[0] < -eps) return true;
  }
  return false;
}

// Twice sin(angle) times the axis.
void axial_vector(fview<const double, 2> s, double w[3]) {
  // The symmetric part of a rotation cancels here. A 90 degree turn about z has s(2,1) = 1 and
  // s(1,2) = -1, giving (0, 0, 2); at 180 degrees all three differences vanish.
  w[0] = s(3, 2) - s(2, 3);
  w[1] = s(1, 3) - s(3, 1);
  w[2] = s(2, 1) - s(1, 2);
}

mat3 negated(fview<const double, 2> s) {
  mat3 m = group_work::copy3(s);
  for (double& x : m.a) x = -x;
  return m;
}

}  // namespace

std::string group_name(int code) { return entry(code, "group_name").name; }
int laue_class(int code) { return entry(code, "laue_class").laue; }
bool is_complex(int code) { return entry(code, "is_complex").complex; }

int tipo_sym(fview<const double, 2> s) {
  // Identity and inversion go first because the determinant tests below would call them 3 and 6:
  // det(I + I) = 8 and det(-I - I) = -8 are both nonzero.
  if (is_diagonal_with(s, 1.0)) return 1;
  if (is_diagonal_with(s, -1.0)) return 2;
  const mat3 m = group_work::copy3(s);
  const double det = group_work::det3(m);
  mat3 shifted = m;
  if (std::abs(det - 1.0) < eps) {
    // A rotation by t has eigenvalues 1 and exp(+-i t), so det(s + I) = 4 (1 + cos t): 0 at 180
    // degrees, 2 at 120.
    for (int i = 1; i <= 3; ++i) shifted(i, i) += 1.0;
    return std::abs(group_work::det3(shifted)) < eps ? 4 : 3;
  }
  if (std::abs(det + 1.0) < eps) {
    // Among improper operations only a mirror has the eigenvalue +1, which makes det(s - I)
    // vanish; a four-fold one gives -4.
    for (int i = 1; i <= 3; ++i) shifted(i, i) -= 1.0;
    return std::abs(group_work::det3(shifted)) < eps ? 5 : 6;
  }
  errore("tipo_sym", "symmetry not recognized", 1);
  return 0;
}

void find_group(int nrot, fview<const double, 3> smat, std::string& gname, int& code_group) {
  int c[7] = {};
  if (nrot >= 1) {
    if (smat.extent(1) != 3 || smat.extent(2) != 3 || smat.extent(3) < nrot)
      errore("find_group", "smat holds fewer than nrot matrices", 1);
    for (int k = 1; k <= nrot; ++k) ++c[tipo_sym(smat.column(k))];
  }
  if (nrot < 1 || c[1] != 1) errore("find_group", "the group has not identity", 1);

  int code = 0;
  bool listed = true;
  if (c[2] == 0) {
    switch (nrot) {
      case 1:
        code = 1;
        break;
      case 2:
        code = c[4] == 1 ? 4 : c[5] == 1 ? 3 : 0;
        break;
      case 3:
        code = c[3] == 2 ? 5 : 0;
        break;
      case 4:
        // The order of the tests matters: all four groups contain a two-fold rotation, so D_2 is
        // what remains once S_4 (improper), C_2v (mirrors) and C_4 (two quarter turns) are
        // excluded.
        code = c[6] >= 1 ? 26 : c[5] >= 1 ? 12 : c[3] >= 1 ? 6 : c[4] >= 1 ? 8 : 0;
        break;
      case 6:
        code = c[5] == 3 ? 13 : c[5] == 1 ? 17 : c[4] == 3 ? 9 : c[3] >= 1 ? 7 : 0;
        break;
      case 8:
        code = c[5] == 4 ? 14 : c[5] == 2 ? 24 : c[3] >= 1 ? 10 : 0;
        break;
      case 12:
        // D_6 has seven two-fold rotations and T three, but both also have type 3 rotations, so
        // c[4] > 6 has to come before c[3] >= 1.
        code = c[5] == 6 ? 15 : c[5] == 4 ? 21 : c[4] > 6 ? 11 : c[3] >= 1 ? 28 : 0;
        break;
      case 24:
        code = c[5] >= 1 ? 30 : 31;
        break;
      default:
        listed = false;
    }
  } else if (c[2] == 1) {
    switch (nrot) {
      case 2:
        code = 2;
        break;
      case 4:
        code = 16;
        break;
      case 6:
        code = 27;
        break;
      case 8:
        code = c[5] == 3 ? 20 : c[5] == 1 ? 18 : 0;
        break;
      case 12:
        code = c[5] == 3 ? 25 : c[5] == 1 ? 19 : 0;
        break;
      case 16:
        code = c[5] == 5 ? 22 : 0;
        break;
      case 24:
        code = c[5] >= 7 ? 23 : c[5] == 3 ? 29 : 0;
        break;
      case 48:
        code = 32;
        break;
      default:
        listed = false;
    }
  } else {
    errore("find_group", "too many inversions", 1);
  }
  if (!listed) errore("find_group", "wrong number of elements", 1);
  if (code == 0) errore("find_group", "incompatible operations", 1);
  code_group = code;
  gname = group_name(code);
}

double angle_rot(fview<const double, 2> s) {
  if (tipo_sym(s) == 4) return 180.0;
  double w[3];
  axial_vector(s, w);
  double sint = 0.5 * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (sint < eps) errore("angle_rot", "problem with the matrix", 1);
  if (std::abs(sint) > 1.0000001) errore("angle_rot", "problem with sint", 1);
  if (std::abs(sint) > 1.0) sint = std::copysign(1.0, sint);
  // Turning by t about n equals turning by -t about -n, so the sine changes sign with the axis.
  if (needs_flip(w)) {
    for (double& x : w) x = -x;
    sint = -sint;
  }
  double u[3];
  for (int i = 0; i < 3; ++i) u[i] = (w[i] / (2.0 * sint)) * (w[i] / (2.0 * sint));
  double cost;
  // A diagonal entry is cos + (1 - cos) u_i, u_i being the squared axis component. The first
  // direction not along the axis is used, since 1 - u_i would be zero along it.
  if (std::abs(u[0] - 1.0) > eps)
    cost = (s(1, 1) - u[0]) / (1.0 - u[0]);
  else if (std::abs(u[1] - 1.0) > eps)
    cost = (s(2, 2) - u[1]) / (1.0 - u[1]);
  else
    cost = (s(3, 3) - u[2]) / (1.0 - u[2]);
  if (std::abs(sint * sint + cost * cost - 1.0) > eps)
    errore("angle_rot", "problem with the matrix", 1);
  // asin covers only -90 to 90, so the sign of the cosine picks the half circle. For 240 degrees
  // about z, sint = -0.866 gives t = -60 and cost = -0.5, hence 180 + 60 = 240; with cost = 0.5
  // the same t gives 300.
  const double t = std::asin(sint) * 180.0 / pi;
  if (cost < 0.0) return 180.0 - t;
  if (t < 0.0) return t + 360.0;
  return t;
}

// The result is the turning angle of the operation seen as a rotation times a mirror: for a
// quarter turn, -s turns by 270, and 450 modulo 360 is 90.
double angle_rot_s(fview<const double, 2> s) {
  const mat3 m = negated(s);
  return std::fmod(angle_rot(m.view()) + 180.0, 360.0);
}

std::array<double, 3> versor(fview<const double, 2> s) {
  const int t = tipo_sym(s);
  std::array<double, 3> ax{};
  // An improper matrix needs no sign change here: negating s only reverses w, and the axis
  // convention fixes the sign afterwards.
  if (t == 3 || t == 6) {
    double w[3];
    axial_vector(s, w);
    if (needs_flip(w))
      for (double& x : w) x = -x;
    const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (norm < eps) errore("versor", "problem with the matrix", 1);
    for (int i = 0; i < 3; ++i) ax[i] = w[i] / norm;
    return ax;
  }
  if (t != 4) errore("versor", "called in the wrong case", 1);
  // A two-fold axis along a Cartesian axis has 1 on that diagonal entry.
  for (int i = 1; i <= 3; ++i) ax[i - 1] = std::abs(s(i, i) - 1.0) < eps ? 1.0 : 0.0;
  if (std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]) > eps) return ax;
  // Otherwise s = 2 n n^T - I: |n_i| from the diagonal, relative signs from s(i, j).
  for (int i = 1; i <= 3; ++i) ax[i - 1] = std::sqrt(std::abs(s(i, i) + 1.0) / 2.0);
  // (1, 3) overwrites what (1, 2) set, so the signs end up relative to the last nonzero component,
  // which stays positive as the axis convention asks. For an axis along (1, -1, 0), s(1, 2) = -1
  // turns (0.707, 0.707, 0) into (-0.707, 0.707, 0).
  const int pairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
  for (const auto& p : pairs) {
    const int i = p[0], j = p[1];
    if (std::abs(ax[i - 1] * ax[j - 1]) > eps) ax[i - 1] = s(i, j) / (2.0 * ax[j - 1]);
  }
  return ax;
}

// A mirror with normal n is I - 2 n n^T; its negative is the two-fold rotation about n, which
// versor accepts.
std::array<double, 3> mirror_axis(fview<const double, 2> s) {
  const mat3 m = negated(s);
  return versor(m.view());
}

bool is_axis(std::span<const double, 3> ax, int iflag) {
  switch (iflag) {
    case 1:
      return std::abs(ax[1]) < eps && std::abs(ax[2]) < eps;
    case 2:
      return std::abs(ax[0]) < eps && std::abs(ax[2]) < eps;
    case 3:
      return std::abs(ax[0]) < eps && std::abs(ax[1]) < eps;
    default:
      errore("is_axis", "iflag not allowed", 1);
  }
  return false;
}

int which_c2(std::span<const double, 3> ax) {
  for (int i = 1; i <= 3; ++i)
    if (is_axis(ax, i)) return i;
  const double a = ax[0], b = ax[1], c = ax[2];
  int code = 0, err = 0;
  if (std::abs(a) < eps) {
    code = std::abs(b - c) < eps ? 4 : std::abs(b + c) < eps ? 5 : 0;
    err = 1;
  } else if (std::abs(b) < eps) {
    code = std::abs(a - c) < eps ? 6 : std::abs(a + c) < eps ? 7 : 0;
    err = 2;
  } else if (std::abs(c) < eps) {
    if (std::abs(a - b) < eps)
      code = 8;
    else if (std::abs(a + b) < eps)
      code = 9;
    else if (std::abs(a - b / sqrt3) < eps)
      code = 10;
    else if (std::abs(a + b / sqrt3) < eps)
      code = 11;
    else if (std::abs(a - b * sqrt3) < eps)
      code = 12;
    else if (std::abs(a + b * sqrt3) < eps)
      code = 13;
    err = 3;
  } else {
    err = 4;
  }
  if (code == 0) errore("which_c2", "c2 axis not recognized", err);
  return code;
}

// Two axes fix the third, so icx is not needed. iax = 8 with ibx = 3 gives {2, 1, 3}: z is
// principal, (1,1,0) primed and the remaining axis double-primed.
std::array<int, 3> is_d2(int iax, int ibx, int /*icx*/) {
  struct row {
    int a;
    int err;
    struct {
      int b;
      int ind[3];
    } cases[4];
    int n;
  };
  static const row rows[] = {
      {1, 1, {{2, {3, 2, 1}}, {3, {3, 1, 2}}, {4, {1, 2, 3}}, {5, {1, 3, 2}}}, 4},
      {2, 2, {{1, {2, 3, 1}}, {3, {2, 1, 3}}, {6, {1, 2, 3}}, {7, {1, 3, 2}}}, 4},
      {4, 4, {{1, {2, 1, 3}}, {5, {2, 3, 1}}}, 2},
      {5, 4, {{1, {3, 1, 2}}, {4, {3, 2, 1}}}, 2},
      {6, 5, {{2, {2, 1, 3}}, {7, {2, 3, 1}}}, 2},
      {7, 6, {{2, {3, 1, 2}}, {6, {3, 2, 1}}}, 2},
      {8, 7, {{3, {2, 1, 3}}, {9, {2, 3, 1}}}, 2},
      {9, 8, {{3, {3, 1, 2}}, {8, {3, 2, 1}}}, 2},
      {10, 9, {{3, {2, 1, 3}}, {13, {2, 3, 1}}}, 2},
      {11, 10, {{3, {2, 1, 3}}, {12, {2, 3, 1}}}, 2},
      {12, 11, {{3, {3, 1, 2}}, {11, {3, 2, 1}}}, 2},
      {13, 12, {{3, {3, 1, 2}}, {10, {3, 2, 1}}}, 2},
  };
  if (iax == 3) {
    if (ibx == 1 || ibx == 9 || ibx == 12 || ibx == 13) return {1, 3, 2};
    if (ibx == 2 || ibx == 8 || ibx == 10 || ibx == 11) return {1, 2, 3};
    errore("is_d2", "D_2h problem with C_2 axis", 3);
  }
  for (const row& r : rows) {
    if (r.a != iax) continue;
    for (int k = 0; k < r.n; ++k)
      if (r.cases[k].b == ibx) return {r.cases[k].ind[0], r.cases[k].ind[1], r.cases[k].ind[2]};
    errore("is_d2", "D_2h problem with C_2 axis", r.err);
  }
  errore("is_d2", "D_2h problem with C_2 axis", 9);
  return {0, 0, 0};
}

// The triple is matched in order: (1, 2, 3) is accepted and (1, 3, 2) is not, so false can mean
// that the two mirrors are swapped.
bool is_c2v(int iax, int ibx, int icx) {
  static const int settings[18][3] = {
      {1, 2, 3},   {1, 4, 5},   {2, 3, 1},   {2, 6, 7},   {3, 2, 1},   {3, 8, 9},
      {3, 12, 11}, {3, 13, 10}, {4, 1, 5},   {5, 1, 4},   {6, 2, 7},   {7, 2, 6},
      {8, 3, 9},   {9, 3, 8},   {10, 3, 13}, {11, 3, 12}, {12, 3, 11}, {13, 3, 10},
  };
  for (const auto& t : settings)
    if (t[0] == iax && t[1] == ibx && t[2] == icx) return true;
  return false;
}

bool compare_mat(fview<const double, 2> a, fview<const double, 2> b) {
  double hi = -1.0e300, lo = 1.0e300;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      const double d = a(i, j) - b(i, j);
      hi = std::max(hi, d);
      lo = std::min(lo, d);
    }
  return std::abs(hi) < eps && std::abs(lo) < eps;
}

// With an orthogonal a this is conjugation, a^T being its inverse. c is written while a is still
// read, so c may share storage with b but not with a.
void coniug_mat(fview<const double, 2> a, fview<const double, 2> b, fview<double, 2> c) {
  mat3 w;  // b a^T
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double v = 0.0;
      for (int l = 1; l <= 3; ++l) v += b(i, l) * a(j, l);
      w(i, j) = v;
    }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double v = 0.0;
      for (int l = 1; l <= 3; ++l) v += a(i, l) * w(l, j);
      c(i, j) = v;
    }
}

bool is_parallel(std::span<const double, 3> a, std::span<const double, 3> b) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  // For unit vectors this is the squared sine, so the limit is an angle of about 0.06 degrees;
  // antiparallel vectors pass too.
  return x * x + y * y + z * z < 1.0e-6;
}

double angle_vectors(std::span<const double, 3> a, std::span<const double, 3> b) {
  const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  if (na < 1.0e-12 || nb < 1.0e-12) errore("angle vectors", "zero module vector", 1);
  // Rounding can push the cosine of (anti)parallel vectors just past 1.
  const double cosine = std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / na / nb, -1.0, 1.0);
  return std::acos(cosine) * 180.0 / pi;
}

}  // namespace sorvane
