#include <gtest/gtest.h>

extern "C" {
#include <spglib.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crystal/space_group.hpp"
#include "crystal/wy_pos.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

using vec3 = std::array<double, 3>;
using mat3 = std::array<vec3, 3>;  // rows

constexpr double absent = 100000.0;
constexpr double tol = 1e-9;

struct stop_facts {
  std::string routine = "none", message;
};

stop_facts stop_of(const std::function<void()>& f) {
  stop_facts s;
  try {
    f();
  } catch (const fatal_stop_error& e) {
    s = {e.info.routine, e.info.message};
  }
  return s;
}

class WyPos : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler({}); }
};

bool monoclinic(int g) { return g >= 3 && g <= 15; }
bool rhombohedral_group(int g) {
  return g == 146 || g == 148 || g == 155 || g == 160 || g == 161 || g == 166 || g == 167;
}

// One table of the Wyckoff positions with the setting variables that select it.
struct setting {
  int g;
  char s;  // '0', '1', '2' as in wy_pos::entry_count
  bool uniqueb = false, rhombohedral = true;
  int origin = 1;
  std::string name() const { return std::to_string(g) + (s == '0' ? "" : std::string(1, s)); }
};

std::vector<setting> all_settings() {
  std::vector<setting> out;
  for (int g = 1; g <= 230; ++g)
    for (char s : {'0', '1', '2'}) {
      if (wy_pos::entry_count(g, s) == 0) continue;
      setting t{g, s};
      if (monoclinic(g)) t.uniqueb = s == '2';
      if (rhombohedral_group(g)) t.rhombohedral = s == '1';
      if (s != '0' && !monoclinic(g) && !rhombohedral_group(g)) t.origin = s - '0';
      out.push_back(t);
    }
  return out;
}

vec3 wypos(const setting& t, std::string_view label, const vec3& p) {
  vec3 tau{};
  wy_pos::wypos(tau, label, p, t.g, t.uniqueb, t.rhombohedral, t.origin);
  return tau;
}

// An affine operation x -> r x + v of the group, the centring included.
struct op {
  mat3 r{};
  vec3 v{};
  vec3 apply(const vec3& x) const {
    vec3 y = v;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) y[i] += r[i][j] * x[j];
    return y;
  }
};

bool same_mod_lattice(const vec3& a, const vec3& b) {
  for (int i = 0; i < 3; ++i) {
    const double d = a[i] - b[i];
    if (std::abs(d - std::round(d)) > 1e-7) return false;
  }
  return true;
}

// Images of x under the general positions of the table, through find_equivalent_tau.
std::vector<vec3> images(const setting& t, const vec3& x) {
  int n = 0, ibrav = 0;
  space_group::sym_brav(t.g, n, ibrav);
  farray<double, 2> pos(3, 1);
  for (int k = 0; k < 3; ++k) pos(k + 1, 1) = x[k];
  farray<double, 3> out(3, n, 1);
  space_group::find_equivalent_tau(t.g, pos.view(), out.view(), 1,
                                   t.s == '0' ? "1" : std::string(1, t.s));
  std::vector<vec3> v(n);
  for (int m = 1; m <= n; ++m)
    for (int k = 0; k < 3; ++k) v[m - 1][k] = out(k + 1, m, 1);
  return v;
}

// Centring translations of the conventional cell of the setting.
std::vector<vec3> centring(const setting& t) {
  int n = 0, ibrav = 0;
  space_group::sym_brav(t.g, n, ibrav);
  const double h = 0.5;
  switch (ibrav) {
    case 2:
    case 10:
      return {{0, 0, 0}, {0, h, h}, {h, 0, h}, {h, h, 0}};
    case 3:
    case 7:
    case 11:
      return {{0, 0, 0}, {h, h, h}};
    case 9:
      return {{0, 0, 0}, {h, h, 0}};
    case 91:
      return {{0, 0, 0}, {0, h, h}};
    case 13:  // C on unique axis b, B on unique axis c (y and z exchanged)
      return t.uniqueb ? std::vector<vec3>{{0, 0, 0}, {h, h, 0}}
                       : std::vector<vec3>{{0, 0, 0}, {h, 0, h}};
    case 5:
      if (t.rhombohedral) return {{0, 0, 0}};
      return {{0, 0, 0}, {2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}};
    default:
      return {{0, 0, 0}};
  }
}

std::vector<op> group_ops(const setting& t) {
  const vec3 o{0, 0, 0};
  const auto io = images(t, o);
  std::array<std::vector<vec3>, 3> ie;
  for (int j = 0; j < 3; ++j) {
    vec3 u{0, 0, 0};
    u[j] = 1;
    ie[j] = images(t, u);
  }
  std::vector<op> ops;
  for (const vec3& c : centring(t))
    for (std::size_t m = 0; m < io.size(); ++m) {
      op a;
      for (int i = 0; i < 3; ++i) {
        a.v[i] = io[m][i] + c[i];
        for (int j = 0; j < 3; ++j) a.r[i][j] = std::round(ie[j][m][i] - io[m][i]);
      }
      ops.push_back(a);
    }
  return ops;
}

std::vector<vec3> orbit(const std::vector<op>& ops, const vec3& x) {
  std::vector<vec3> out;
  for (const op& a : ops) {
    const vec3 y = a.apply(x);
    if (std::none_of(out.begin(), out.end(), [&](const vec3& z) { return same_mod_lattice(y, z); }))
      out.push_back(y);
  }
  return out;
}

int multiplicity_of(std::string_view label) { return std::stoi(std::string(label)); }

// An entry as an affine map of its parameters: x(p) = a0 + p1 m1 + p2 m2.
struct affine {
  vec3 a0, m1, m2;
  int dim = 0;
};

affine affine_of(const setting& t, std::string_view label) {
  affine f;
  f.a0 = wypos(t, label, {0, 0, 0.5});
  const vec3 b1 = wypos(t, label, {1, 0, 0.5}), b2 = wypos(t, label, {0, 1, 0.5});
  for (int i = 0; i < 3; ++i) {
    f.m1[i] = b1[i] - f.a0[i];
    f.m2[i] = b2[i] - f.a0[i];
  }
  auto nonzero = [](const vec3& v) { return v[0] != 0 || v[1] != 0 || v[2] != 0; };
  f.dim = nonzero(f.m1) + nonzero(f.m2);
  return f;
}

// Whether y lies, modulo the lattice, on the image under some operation of the subspace f.
bool on_images(const std::vector<op>& ops, const affine& f, const vec3& y) {
  for (const op& a : ops) {
    const vec3 base = a.apply(f.a0);
    vec3 d1{}, d2{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        d1[i] += a.r[i][j] * f.m1[j];
        d2[i] += a.r[i][j] * f.m2[j];
      }
    for (int n0 = -3; n0 <= 3; ++n0)
      for (int n1 = -3; n1 <= 3; ++n1)
        for (int n2 = -3; n2 <= 3; ++n2) {
          const vec3 v{y[0] - base[0] - n0, y[1] - base[1] - n1, y[2] - base[2] - n2};
          // least squares v = p d1 + q d2
          const double a11 = d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2];
          const double a22 = d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2];
          const double a12 = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2];
          const double b1 = d1[0] * v[0] + d1[1] * v[1] + d1[2] * v[2];
          const double b2 = d2[0] * v[0] + d2[1] * v[1] + d2[2] * v[2];
          double p = 0, q = 0;
          const double det = a11 * a22 - a12 * a12;
          if (a11 > 0 && a22 > 0 && det > 1e-12) {
            p = (b1 * a22 - b2 * a12) / det;
            q = (a11 * b2 - a12 * b1) / det;
          } else if (a11 > 0) {
            p = b1 / a11;
          } else if (a22 > 0) {
            q = b2 / a22;
          }
          double r = 0;
          for (int i = 0; i < 3; ++i) r += std::abs(v[i] - p * d1[i] - q * d2[i]);
          if (r < 1e-7) return true;
        }
  }
  return false;
}

// Rank of a list of 3-vectors.
int rank_of(std::vector<vec3> rows) {
  int rank = 0;
  for (int c = 0; c < 3 && rank < static_cast<int>(rows.size()); ++c) {
    int best = rank;
    for (int i = rank; i < static_cast<int>(rows.size()); ++i)
      if (std::abs(rows[i][c]) > std::abs(rows[best][c])) best = i;
    if (std::abs(rows[best][c]) < 1e-9) continue;
    std::swap(rows[rank], rows[best]);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
      if (i != rank) {
        const double f = rows[i][c] / rows[rank][c];
        for (int k = 0; k < 3; ++k) rows[i][k] -= f * rows[rank][k];
      }
    ++rank;
  }
  return rank;
}

constexpr vec3 generic{0.1371, 0.2893, 0.4127};

// The special positions the tables leave without an entry: their letters are skipped.
bool without_entry(const setting& t, char letter) {
  struct absent_position {
    int g;
    char s, letter;
  };
  static constexpr absent_position none[] = {{85, '1', 'c'},  {85, '2', 'c'},  {87, '0', 'e'},
                                             {139, '0', 'e'}, {140, '0', 'g'}, {148, '1', 'c'},
                                             {162, '0', 'e'}, {191, '0', 'e'}, {225, '0', 'f'}};
  for (const absent_position& a : none)
    if (a.g == t.g && a.s == t.s && a.letter == letter) return true;
  return false;
}

// The letter of entry k (from 1) and, for k one past the last entry, of the general position.
char letter_of_entry(const setting& t, int k) {
  char letter = 'a' - 1;
  for (int j = 0; j < k; ++j) {
    ++letter;
    while (without_entry(t, letter)) ++letter;
  }
  return letter;
}

}  // namespace

// Every entry of every table against the general positions of the same setting: multiplicity,
// site symmetry, dimension and parameters, distinct positions, letters in order.
TEST_F(WyPos, EveryEntryAgreesWithTheGeneralPositions) {
  int passed = 0, failed = 0;
  std::vector<std::string> faults;
  auto fault = [&](const setting& t, std::string_view label, const std::string& what) {
    ++failed;
    faults.push_back(t.name() + " " + std::string(label) + ": " + what);
  };
  for (const setting& t : all_settings()) {
    const auto ops = group_ops(t);
    const int order = static_cast<int>(ops.size());
    const int n = wy_pos::entry_count(t.g, t.s);
    std::vector<affine> maps;
    for (int k = 1; k <= n; ++k) {
      const std::string label(wy_pos::entry_label(t.g, t.s, k));
      const int before = failed;
      const vec3 x = wypos(t, label, generic);
      const int m = multiplicity_of(label);
      const auto orb = orbit(ops, x);
      if (static_cast<int>(orb.size()) != m)
        fault(t, label, "orbit of " + std::to_string(orb.size()) + " points");
      std::vector<vec3> fixed;
      int site = 0;
      for (const op& a : ops)
        if (same_mod_lattice(a.apply(x), x)) {
          ++site;
          for (int i = 0; i < 3; ++i) {
            vec3 row = a.r[i];
            row[i] -= 1;
            fixed.push_back(row);
          }
        }
      if (m * site != order) fault(t, label, "site-symmetry order " + std::to_string(site));
      const affine f = affine_of(t, label);
      if (3 - rank_of(fixed) != f.dim)
        fault(t, label,
              "free coordinates of the site " + std::to_string(3 - rank_of(fixed)) +
                  ", parameters " + std::to_string(f.dim));
      // Parameters: the first varying coordinate takes p1, each parameter stands plainly, and
      // the input reader's count by equality finds them all.
      const bool v1 = f.m1 != vec3{0, 0, 0}, v2 = f.m2 != vec3{0, 0, 0};
      if (v2 && !v1) fault(t, label, "p2 without p1");
      for (int i = 0; i < 3; ++i) {
        if (f.m2[i] != 0 && f.m1[i] == 0) {
          bool earlier = false;
          for (int j = 0; j < i; ++j) earlier |= f.m1[j] != 0;
          if (!earlier) fault(t, label, "first varying coordinate takes p2");
          break;
        }
        if (f.m1[i] != 0) break;
      }
      int counted = 0;
      if (x[0] == generic[0] || x[1] == generic[0] || x[2] == generic[0]) ++counted;
      if (x[1] == generic[1] || x[2] == generic[1]) ++counted;
      if (x[2] == generic[2]) ++counted;
      if (counted != f.dim) fault(t, label, "reader counts " + std::to_string(counted));
      // Letters consecutive from a (past the positions without an entry), multiplicities never
      // decreasing.
      const char want = letter_of_entry(t, k);
      if (label.back() != want) fault(t, label, std::string("letter should be ") + want);
      if (k > 1 && m < multiplicity_of(wy_pos::entry_label(t.g, t.s, k - 1)))
        fault(t, label, "multiplicity smaller than the one before");
      // No earlier entry of the same multiplicity and dimension names the same position.
      for (int j = 1; j < k; ++j) {
        const std::string other(wy_pos::entry_label(t.g, t.s, j));
        if (multiplicity_of(other) == m && maps[j - 1].dim == f.dim &&
            on_images(ops, maps[j - 1], x))
          fault(t, label, "the same position as " + other);
      }
      maps.push_back(f);
      if (failed == before) ++passed;
    }
  }
  for (std::size_t i = 0; i < faults.size() && i < 60; ++i) ADD_FAILURE() << faults[i];
  std::printf("%d passed, %d failed\n", passed, failed);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(passed, 1700);
}

namespace {

// The shifts s on a grid of eighths that carry the operations of one origin choice into those
// of the other: origin-2 coordinates are the origin-1 coordinates less s. There are several
// (the group's own translations and the shifts of its normalizer); the standard's is one.
std::vector<vec3> origin_shifts(const std::vector<op>& one, const std::vector<op>& two) {
  std::vector<vec3> out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k) {
        const vec3 s{i / 8.0, j / 8.0, k / 8.0};
        const bool all = std::all_of(one.begin(), one.end(), [&](const op& a) {
          op b = a;
          const vec3 rs = a.apply(s);  // r s + v
          for (int c = 0; c < 3; ++c) b.v[c] = rs[c] - s[c];
          return std::any_of(two.begin(), two.end(),
                             [&](const op& o) { return o.r == b.r && same_mod_lattice(o.v, b.v); });
        });
        if (all) out.push_back(s);
      }
  return out;
}

// Conventional cell vectors (rows, Cartesian) of a generic metric of the group's family.
mat3 cell_of(const setting& t) {
  const int g = t.g;
  const double a = 5.0, b = 5.6, c = 6.3, r3 = std::sqrt(3.0) / 2;
  if (g <= 2) return {{{a, 0, 0}, {0.7, b, 0}, {0.4, 0.9, c}}};
  if (g <= 15) {
    const double beta = 103.0 * M_PI / 180;
    if (t.uniqueb) return {{{a, 0, 0}, {0, b, 0}, {c * std::cos(beta), 0, c * std::sin(beta)}}};
    return {{{a, 0, 0}, {b * std::cos(beta), b * std::sin(beta), 0}, {0, 0, c}}};
  }
  if (g <= 74) return {{{a, 0, 0}, {0, b, 0}, {0, 0, c}}};
  if (g <= 142) return {{{a, 0, 0}, {0, a, 0}, {0, 0, c}}};
  if (g <= 194) {
    const vec3 A{a, 0, 0}, B{-a / 2, a * r3, 0}, C{0, 0, c};
    if (rhombohedral_group(g) && t.rhombohedral) {
      mat3 m{};
      for (int i = 0; i < 3; ++i) {
        m[0][i] = (2 * A[i] + B[i] + C[i]) / 3;
        m[1][i] = (-A[i] + B[i] + C[i]) / 3;
        m[2][i] = (-A[i] - 2 * B[i] + C[i]) / 3;
      }
      return m;
    }
    return {A, B, C};
  }
  return {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
}

struct spglib_view {
  int number = 0;
  char general = ' ', site = ' ';  // letters of the general atom and of the entry's atoms
  bool one_letter = true;
  int site_atoms = 0;
  bool identity = true;  // spglib's standard frame is the frame of the table
};

// The operations of one of spglib's settings, centring translations included.
std::vector<op> ops_of_hall(int hall) {
  static int r[192][3][3];
  static double v[192][3];
  const int n = spg_get_symmetry_from_database(r, v, hall);
  std::vector<op> out(n);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) {
      out[k].v[i] = v[k][i];
      for (int j = 0; j < 3; ++j) out[k].r[i][j] = r[k][i][j];
    }
  return out;
}

// The spglib setting whose operations are exactly those of the table (0 when none is).
int hall_of(const setting& t, const std::vector<op>& ours) {
  static int r[192][3][3];
  static double v[192][3];
  for (int h = 1; h <= 530; ++h) {
    if (spg_get_spacegroup_type(h).number != t.g) continue;
    const int n = spg_get_symmetry_from_database(r, v, h);
    if (n != static_cast<int>(ours.size())) continue;
    bool all = true;
    for (int k = 0; k < n && all; ++k) {
      op o;
      for (int i = 0; i < 3; ++i) {
        o.v[i] = v[k][i];
        for (int j = 0; j < 3; ++j) o.r[i][j] = r[k][i][j];
      }
      all = std::any_of(ours.begin(), ours.end(),
                        [&](const op& a) { return a.r == o.r && same_mod_lattice(a.v, o.v); });
    }
    if (all) return h;
  }
  return 0;
}

// spglib's reading of a crystal of the general orbit (type 1) and the orbit of x (type 2).
spglib_view spglib_of(const setting& t, const std::vector<op>& ops, const vec3& x, int hall) {
  std::vector<vec3> atoms;
  std::vector<int> types;
  for (const vec3& y : orbit(ops, {0.0713, 0.1619, 0.2737})) {
    atoms.push_back(y);
    types.push_back(1);
  }
  for (const vec3& y : orbit(ops, x)) {
    atoms.push_back(y);
    types.push_back(2);
  }
  for (vec3& y : atoms)
    for (double& c : y) c -= std::floor(c);
  const mat3 cell = cell_of(t);
  double lattice[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = cell[j][i];  // vectors as columns
  const int n = static_cast<int>(atoms.size());
  std::vector<double> flat(3 * n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) flat[3 * i + k] = atoms[i][k];
  auto* xyz = reinterpret_cast<double(*)[3]>(flat.data());
  SpglibDataset* d =
      hall > 0 ? spg_get_dataset_with_hall_number(lattice, xyz, types.data(), n, hall, 1e-5)
               : spg_get_dataset(lattice, xyz, types.data(), n, 1e-5);
  spglib_view v;
  if (d == nullptr) return v;
  v.number = d->spacegroup_number;
  v.general = d->wyckoffs[0] + 'a';
  for (int i = 0; i < 3; ++i) {
    if (std::abs(d->origin_shift[i] - std::round(d->origin_shift[i])) > 1e-6) v.identity = false;
    for (int j = 0; j < 3; ++j)
      if (std::abs(d->transformation_matrix[i][j] - (i == j)) > 1e-6) v.identity = false;
  }
  for (int i = 0; i < n; ++i)
    if (types[i] == 2) {
      const char w = d->wyckoffs[i] + 'a';
      if (v.site_atoms++ == 0) v.site = w;
      if (w != v.site) v.one_letter = false;
    }
  spg_free_dataset(d);
  return v;
}

}  // namespace

// The two origin choices of a group name the same positions under the same labels: one shift
// of origin carries every origin-1 entry onto the position of the same label in origin 2.
TEST_F(WyPos, OriginChoicesNameTheSamePositions) {
  int groups = 0;
  for (const setting& one : all_settings()) {
    if (one.s != '1' || monoclinic(one.g) || rhombohedral_group(one.g)) continue;
    const setting two{one.g, '2', false, true, 2};
    ++groups;
    const auto ops1 = group_ops(one), ops2 = group_ops(two);
    const auto shifts = origin_shifts(ops1, ops2);
    ASSERT_FALSE(shifts.empty()) << one.g;
    const int n = wy_pos::entry_count(one.g, '1');
    ASSERT_EQ(n, wy_pos::entry_count(one.g, '2')) << one.g;
    std::string best;
    int best_count = -1;
    for (const vec3& s : shifts) {
      int count = 0;
      std::string missed;
      for (int k = 1; k <= n; ++k) {
        const std::string label(wy_pos::entry_label(one.g, '1', k));
        EXPECT_EQ(label, wy_pos::entry_label(one.g, '2', k)) << one.g;
        vec3 x = wypos(one, label, generic);
        for (int c = 0; c < 3; ++c) x[c] -= s[c];
        if (on_images(ops2, affine_of(two, label), x))
          ++count;
        else
          missed += " " + label;
      }
      if (count > best_count) {
        best_count = count;
        best = missed;
      }
    }
    EXPECT_EQ(best_count, n) << one.g << ": no shift carries" << best;
  }
  EXPECT_EQ(groups, 24);
}

// spglib, given a crystal of a general orbit and the orbit of each entry at generic parameters,
// finds the group, the entry's letter for all its atoms and the next letter for the general
// position (so that no position is missing at the end of a table).
TEST_F(WyPos, SpglibFindsEveryLetter) {
  int checked = 0;
  std::vector<std::string> faults;
  for (const setting& t : all_settings()) {
    auto ops = group_ops(t);
    int hall = hall_of(t, ops);
    EXPECT_GT(hall, 0) << t.name() << ": no spglib setting has the operations of this table";
    // P21/c on unique axis c: the rows are the standard's cell choice 1, P 1 1 21/a (spglib's
    // Hall setting 84), the general positions cell choice 3, P 1 1 21/b. Under the latter the
    // rows 2b and 2c name the positions of the letters c and b; the letters are read with the
    // operations of the rows' own setting.
    if (t.g == 14 && t.s == '1') {
      hall = 84;
      ops = ops_of_hall(hall);
    }
    const int n = wy_pos::entry_count(t.g, t.s);
    for (int k = 1; k <= n; ++k) {
      const std::string label(wy_pos::entry_label(t.g, t.s, k));
      const spglib_view v = spglib_of(t, ops, wypos(t, label, generic), hall);
      ++checked;
      std::string what;
      if (v.number != t.g) what += " group " + std::to_string(v.number);
      if (!v.one_letter) what += " several letters";
      if (v.site != label.back()) what += std::string(" letter ") + v.site;
      if (v.general != letter_of_entry(t, n + 1)) what += std::string(" general ") + v.general;
      if (!v.identity) what += " (spglib moved the frame, hall " + std::to_string(hall) + ")";
      if (!what.empty()) faults.push_back(t.name() + " " + label + ":" + what);
    }
  }
  for (const auto& f : faults) ADD_FAILURE() << f;
  EXPECT_GT(checked, 1700);
}

namespace {

struct lookup {
  int g;
  const char* label;
  vec3 p;
  vec3 want;
  bool uniqueb = false, rhombohedral = true;
  int origin = 1;
};

}  // namespace

// Worked cases: parameters in order x, y, z, coordinates never folded, constants as doubles.
TEST_F(WyPos, LooksUpLabelsInEachSetting) {
  const double a = absent;
  const lookup cases[] = {
      {47, "4z", {0.1, 0.2, a}, {0.1, 0.2, 0.5}},
      {47, "4z      ", {0.1, 0.2, a}, {0.1, 0.2, 0.5}},
      {2, "1a", {0.1, 0.2, 0.3}, {0, 0, 0}},
      {62, "4c", {0.1, 0.2, a}, {0.1, 0.25, 0.2}},
      {36, "4a", {0.2, 0.7, a}, {0, 0.2, 0.7}},
      {141, "16g", {0.1, a, a}, {0.1, 0.1, 0}, false, true, 1},
      {141, "16g", {0.1, a, a}, {0.1, 0.35, 0.875}, false, true, 2},
      {227, "96h", {0.3, a, a}, {0.125, 0.3, 0.25 - 0.3}, false, true, 1},
      {227, "96h", {0.3, a, a}, {0, 0.3, -0.3}, false, true, 2},
      {3, "1a", {0.3, a, a}, {0, 0, 0.3}, false},
      {3, "1a", {0.3, a, a}, {0, 0.3, 0}, true},
      {10, "2m", {0.1, 0.3, a}, {0.1, 0, 0.3}, true},
      {10, "2m", {0.1, 0.3, a}, {0.1, 0.3, 0}, false},
      {5, "2b", {0.3, a, a}, {0, 0.5, 0.3}, false},
      {70, "16d", {a, a, a}, {0.625, 0.625, 0.625}, false, true, 1},
      {70, "16d", {a, a, a}, {0.5, 0.5, 0.5}, false, true, 2},
      {98, "8e", {0.2, a, a}, {-0.2, 0.2, 0}},
      {118, "4f", {0.1, a, a}, {0.1, 0.4, 0.25}},
      {151, "3b", {0.2, a, a}, {0.2, -0.2, 5.0 / 6.0}},
      {178, "6b", {0.2, a, a}, {0.2, 0.4, 0.25}},
      {194, "12k", {0.2, 0.7, a}, {0.2, 0.4, 0.7}},
      {167, "6e", {0.2, a, a}, {0.2, 0.3, 0.25}, false, true},
      {146, "3a", {0.2, a, a}, {0, 0, 0.2}, false, false},
      {146, "1a", {0.2, a, a}, {0.2, 0.2, 0.2}, false, true},
      {163, "4f", {0.1, a, a}, {1.0 / 3.0, 2.0 / 3.0, 0.1}},
      {224, "24j", {0.1, a, a}, {0.25, 0.1, 0.6}, false, true, 1},
      {224, "24j", {0.1, a, a}, {0.5, 0.1, -0.1}, false, true, 2},
      {221, "24m", {0.1, 0.3, a}, {0.1, 0.1, 0.3}},
      // unique axis c: the unique-axis-b rows permuted cyclically, parameters numbered again
      {3, "1b", {0.3, a, a}, {0.5, 0, 0.3}, false},
      {6, "1a", {0.1, 0.3, a}, {0.1, 0.3, 0}, false},
      {6, "1a", {0.1, 0.3, a}, {0.1, 0, 0.3}, true},
      {8, "2a", {0.1, 0.3, a}, {0.1, 0.3, 0}, false},
      {10, "1c", {a, a, a}, {0.5, 0, 0}, false},
      {10, "1c", {a, a, a}, {0, 0, 0.5}, true},
      {11, "2e", {0.1, 0.3, a}, {0.1, 0.3, 0.25}, false},
      {14, "2b", {a, a, a}, {0, 0.5, 0}, false},
      {14, "2b", {a, a, a}, {0.5, 0, 0}, true},
      {14, "2c", {a, a, a}, {0.5, 0, 0}, false},
      {14, "2d", {a, a, a}, {0.5, 0.5, 0}, false},
      // C2/m keeps y and z exchanged, the relabelling of its B-centred general positions
      {12, "4e", {a, a, a}, {0.25, 0, 0.25}, false},
  };
  for (const lookup& c : cases) {
    vec3 tau{};
    wy_pos::wypos(tau, c.label, c.p, c.g, c.uniqueb, c.rhombohedral, c.origin);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tau[i], c.want[i]) << c.g << " " << c.label << " " << i;
  }
  vec3 tau{};
  wy_pos::wypos(tau, "96h", {0.3, a, a}, 227, false, true, 1);
  EXPECT_EQ(tau[2], -0.04999999999999999);
}

// A label that matches no entry (a typo, upper case, the general position's label, a bare letter,
// a position without an entry, the other setting's label, an origin choice other than 1 or 2) is
// taken as x y z when three numbers are given, and stops the run otherwise.
TEST_F(WyPos, LabelsOfNoEntryFallBackToXYZ) {
  const double a = absent;
  struct fallback {
    int g;
    const char* label;
    bool uniqueb = false, rhombohedral = true;
    int origin = 1;
  } cases[] = {
      // typos, upper case, a leading blank, bare letters
      {47, "8A"},
      {47, "4Z"},
      {47, "4A"},
      {47, " 4z"},
      {47, "4z1"},
      {47, "e"},
      {47, "z"},
      {47, "{"},
      {139, "e"},
      {221, "c  "},
      // labels of no position, general positions
      {83, "8l"},
      {83, "8j"},
      {14, "4e"},
      {111, "2a"},
      {221, "48n"},
      // the other setting's label, an origin choice other than 1 or 2
      {167, "6e", false, false},
      {146, "1a", false, false},
      {146, "3a", false, true},
      {48, "2a", false, true, 3},
      {228, "16a", false, true, 3},
      {141, "4a", false, true, 0},
      // positions without an entry
      {85, "2c", false, true, 1},
      {85, "2c", false, true, 2},
      {87, "4e"},
      {139, "4e"},
      {140, "8g"},
      {148, "2c", false, true},
      {162, "2e"},
      {191, "2e"},
      {225, "32f"},
  };
  for (const auto& c : cases) {
    const std::string which = std::to_string(c.g) + " '" + c.label + "'";
    vec3 tau{};
    testing::internal::CaptureStdout();
    wy_pos::wypos(tau, c.label, {0.1, 0.2, 0.3}, c.g, c.uniqueb, c.rhombohedral, c.origin);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("     Message from routine wypos:"), std::string::npos) << which;
    EXPECT_NE(out.find("     wyckoff position not found, assuming x y z"), std::string::npos)
        << which;
    EXPECT_EQ(tau, (vec3{0.1, 0.2, 0.3})) << which;
    for (const vec3& fewer : {vec3{0.1, 0.2, a}, vec3{0.3, a, a}}) {
      const auto s = stop_of(
          [&] { wy_pos::wypos(tau, c.label, fewer, c.g, c.uniqueb, c.rhombohedral, c.origin); });
      EXPECT_EQ(s.routine, "wypos") << which;
      EXPECT_EQ(s.message, "wyckoff position not found") << which;
    }
  }
}

TEST_F(WyPos, StopsOnMissingParametersAndGroups) {
  const double a = absent;
  struct stop {
    int g;
    const char* label;
    vec3 p;
    const char* message;
  } cases[] = {
      {19, "4a", {0.1, 0.2, 0.3}, "group not recognized"},
      {1, "1a", {0.1, 0.2, 0.3}, "group not recognized"},
      {0, "1a", {0.1, 0.2, 0.3}, "group not recognized"},
      {231, "1a", {0.1, 0.2, 0.3}, "group not recognized"},
      {-5, "1a", {0.1, 0.2, 0.3}, "group not recognized"},
      {76, "4a", {0.1, 0.2, 0.3}, "group not recognized"},
      {170, "6a", {0.1, 0.2, 0.3}, "group not recognized"},
      {47, "4z", {0.1, a, a}, "wyckoff position not found"},
      {127, "8i", {0.1, a, a}, "wyckoff position not found"},
      {198, "4a", {a, a, a}, "wyckoff position not found"},
      {221, "24m", {0.1, a, a}, "wyckoff position not found"},
  };
  for (const auto& c : cases) {
    vec3 tau{};
    const auto s = stop_of([&] { wy_pos::wypos(tau, c.label, c.p, c.g, false, true, 1); });
    EXPECT_EQ(s.routine, "wypos") << c.g << " " << c.label;
    EXPECT_EQ(s.message, c.message) << c.g << " " << c.label;
  }
}
