/*
 * Builds the symmetry group of a crystal in two stages: the rotations that map the lattice onto
 * itself, then those that, with an optional fractional translation, also map the atoms and
 * magnetic moments. The stages share the arrays of symm_base, in which one index numbers the
 * operation, so the rotation, translation, name, atom map and time-reversal flag of an operation
 * must move together. set_sym runs both stages in order; find_sym and find_sym_ifc need the
 * lattice rotations already set. Slot 1 holds the identity throughout, and the inverse table and
 * the inversion test rely on that. The inverses and Cartesian matrices are derived last, from the
 * final ordering.
 */
#include "structure/symm_base.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "numeric/matrix_inversion.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

// Tests whether x - y - f is a lattice vector, component by component in crystal coordinates. With
// accep = 1e-5, x = 0.999999, y = 0 and f = 0 give d - round(d) = -1e-6, so the two points count
// as equal across the cell boundary.
bool eqvect(std::span<const double, 3> x, std::span<const double, 3> y,
            std::span<const double, 3> f, double accep) {
  for (int i = 0; i < 3; ++i) {
    const double d = x[i] - y[i] - f[i];
    // Written as a negated "less than" so that a NaN coordinate gives false instead of passing as
    // a match.
    if (!(std::abs(d - std::round(d)) < accep)) return false;
  }
  return true;
}

}  // namespace sorvane

namespace sorvane::symm_base {

namespace {

constexpr double hr = 0.8660254037844386;  // sqrt(3)/2

// The 32 proper rotations tried on every lattice: rows of Cartesian matrices acting on column
// vectors. 1..24 are the cube's rotations in the standard axes, 25..32 the hexagonal ones with
// the six-fold axis along z and the first lattice vector along x.
struct candidate {
  double m[3][3];
  const char* name;
};

// The order matters: the identity must stay first so that it lands in slot 1 of s, and cand_name
// turns a position in this table into a name.
const candidate cand[32] = {
    {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, "identity"},
    {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, "180 deg rotation - cart. axis [0,0,1]"},
    {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, "180 deg rotation - cart. axis [0,1,0]"},
    {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, "180 deg rotation - cart. axis [1,0,0]"},
    {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, "180 deg rotation - cart. axis [1,1,0]"},
    {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}, "180 deg rotation - cart. axis [1,-1,0]"},
    {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, " 90 deg rotation - cart. axis [0,0,-1]"},
    {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, " 90 deg rotation - cart. axis [0,0,1]"},
    {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}, "180 deg rotation - cart. axis [1,0,1]"},
    {{{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, "180 deg rotation - cart. axis [-1,0,1]"},
    {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, " 90 deg rotation - cart. axis [0,1,0]"},
    {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, " 90 deg rotation - cart. axis [0,-1,0]"},
    {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, "180 deg rotation - cart. axis [0,1,1]"},
    {{{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, "180 deg rotation - cart. axis [0,1,-1]"},
    {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, " 90 deg rotation - cart. axis [-1,0,0]"},
    {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, " 90 deg rotation - cart. axis [1,0,0]"},
    {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, "120 deg rotation - cart. axis [-1,-1,-1]"},
    {{{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}, "120 deg rotation - cart. axis [-1,1,1]"},
    {{{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}, "120 deg rotation - cart. axis [1,1,-1]"},
    {{{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}, "120 deg rotation - cart. axis [1,-1,1]"},
    {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, "120 deg rotation - cart. axis [1,1,1]"},
    {{{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, "120 deg rotation - cart. axis [-1,1,-1]"},
    {{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, "120 deg rotation - cart. axis [1,-1,-1]"},
    {{{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}, "120 deg rotation - cart. axis [-1,-1,1]"},
    {{{0.5, -hr, 0}, {hr, 0.5, 0}, {0, 0, 1}}, " 60 deg rotation - cryst. axis [0,0,1]"},
    {{{0.5, hr, 0}, {-hr, 0.5, 0}, {0, 0, 1}}, " 60 deg rotation - cryst. axis [0,0,-1]"},
    {{{-0.5, -hr, 0}, {hr, -0.5, 0}, {0, 0, 1}}, "120 deg rotation - cryst. axis [0,0,1]"},
    {{{-0.5, hr, 0}, {-hr, -0.5, 0}, {0, 0, 1}}, "120 deg rotation - cryst. axis [0,0,-1]"},
    {{{0.5, -hr, 0}, {-hr, -0.5, 0}, {0, 0, -1}}, "180 deg rotation - cryst. axis [1,-1,0]"},
    {{{0.5, hr, 0}, {hr, -0.5, 0}, {0, 0, -1}}, "180 deg rotation - cryst. axis [2,1,0]"},
    {{{-0.5, -hr, 0}, {-hr, 0.5, 0}, {0, 0, -1}}, "180 deg rotation - cryst. axis [0,1,0]"},
    {{{-0.5, hr, 0}, {hr, 0.5, 0}, {0, 0, -1}}, "180 deg rotation - cryst. axis [1,1,0]"},
};

// Cuts or pads to exactly 45 characters. The longest name built here, "inv. " plus the rotation
// about [-1,-1,-1], has 45 and just fits.
std::string pad45(std::string_view t) {
  std::string out(t.substr(0, std::min<std::size_t>(t.size(), 45)));
  out.resize(45, ' ');
  return out;
}

// Name k = 1..64: the proper rotations, then the same times inversion.
std::string cand_name(int k) {
  // Improper operations get names beginning with "inv", and check_mag_sym recognizes them by that
  // prefix, so a change of wording here would alter how moments are rotated. For example k = 40
  // takes cand[7] and puts "inv. " before it.
  if (k <= 32) return pad45(cand[k - 1].name);
  if (k == 33) return pad45("inversion");
  return pad45(std::string("inv. ") + cand[k - 33].name);
}

int nint(double x) { return static_cast<int>(std::lround(x)); }

std::span<const double, 3> col3(fview<const double, 2> a, int j) {
  // Hands out three consecutive doubles from the address of a(1, j), so the first index must run
  // contiguously in memory.
  return std::span<const double, 3>(&a(1, j), 3);
}

// atom_map needs a column for every atom; contents of existing columns are kept.
void reserve_atom_map(int nat) {
  const int need = std::max(nat, 1);
  // The map only grows: a smaller nat keeps the wider array, so its second extent can exceed the
  // number of atoms in the current call.
  if (atom_map.allocated() && atom_map.extent(1) == max_sym && atom_map.extent(2) >= need) return;
  farray<int, 2> grown(max_sym, need);
  if (atom_map.allocated())
    for (long na = 1; na <= std::min<long>(atom_map.extent(2), need); ++na)
      for (long k = 1; k <= std::min<long>(atom_map.extent(1), max_sym); ++k)
        grown(k, na) = atom_map(k, na);
  atom_map = std::move(grown);
}

// Extra columns or entries are accepted; only arrays too short for nat are reported. nat = 0
// passes.
void check_atoms(const char* routine, int nat, fview<const double, 2> tau,
                 fview<const int, 1> ityp) {
  if (nat < 0 || tau.extent(1) != 3 || tau.extent(2) < nat || ityp.extent(1) < nat)
    errore(routine, "atom arrays hold fewer than nat atoms", 1);
}

// xa(i, na) = b_i . tau(:, na).
farray<double, 2> crystal_positions(int nat, fview<const double, 2> tau) {
  const auto& bg = cell_base::bg;
  // At least one column is allocated, so nat = 0 still gives a valid array. check_mag_sym also
  // uses this function to bring moments to crystal components.
  farray<double, 2> xa(3, std::max(nat, 1));
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i)
      xa(i, na) = bg(1, i) * tau(1, na) + bg(2, i) * tau(2, na) + bg(3, i) * tau(3, na);
  return xa;
}

// xr(j, na) = sum_i s(i, j, k) xa(i, na).
void rotate_positions(int k, int nat, const farray<double, 2>& xa, farray<double, 2>& xr) {
  // The sum runs over the first index of s, so s(:,:,k) is the transpose of the matrix acting on
  // crystal coordinates. set_sym_bl stores it that way, and is_group composes translations by the
  // same convention.
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j)
      xr(j, na) = s(1, j, k) * xa(1, na) + s(2, j, k) * xa(2, na) + s(3, j, k) * xa(3, na);
}

// ft = xr(:, na) - xa(:, 1), folded to the nearest lattice vector.
std::array<double, 3> folded_difference(const farray<double, 2>& xr, int na,
                                        const farray<double, 2>& xa) {
  std::array<double, 3> ft;
  for (int i = 1; i <= 3; ++i) {
    ft[i - 1] = xr(i, na) - xa(i, 1);
    // Each component ends up between -0.5 and 0.5: 0.75 becomes -0.25, and 2/3 becomes -1/3. Atom
    // 1 is the reference, so callers pass only atoms of the same type as atom 1.
    ft[i - 1] -= std::round(ft[i - 1]);
  }
  return ft;
}

// The crystal search: flags the operations that map the atoms, with their translations, and
// drops those whose rotation or translation does not fit the FFT grid.
void sgam_at(int nat, fview<const double, 2> tau, fview<const int, 1> ityp, int nr1, int nr2,
             int nr3, std::array<bool, max_sym>& sym) {
  const int out = io_roles.out_unit;
  farray<double, 2> xa = crystal_positions(nat, tau);
  farray<double, 2> xr(3, std::max(nat, 1));
  const std::array<double, 3> zero{};

  bool fractional_permitted = !force_symmorphic;
  if (fractional_permitted) {
    for (int na = 2; na <= nat; ++na) {
      if (ityp(na) != ityp(1)) continue;
      const std::array<double, 3> ft = folded_difference(xa, na, xa);
      // The identity combined with a nonzero translation that maps all atoms means that the cell
      // repeats a smaller one. Each rotation could then pair with several translations, so
      // fractional translations are given up for the whole search.
      if (checksym(1, nat, ityp, xa.view(), xa.view(), ft)) {
        edit::writef(out, "(5x,'Found symmetry operation: I + (',3f8.4,')',/,5x,a,a)", ft[0], ft[1],
                     ft[2], std::string_view("This is a supercell,"),
                     std::string_view(" fractional translations are disabled"));
        fractional_permitted = false;
        break;
      }
    }
  }

  nsym_ns = 0;
  for (int k = 1; k <= nrot; ++k) {
    // A rotation must carry FFT grid points onto grid points. With s(2,1,k) = 1, nr1 = 20 and nr2
    // = 24, 20 % 24 is not 0 and the operation is dropped; with nr1 = 24 it passes. Zero entries
    // pass for any grid. The remainders need nonzero dimensions, which find_sym checks first.
    const bool grid_ok = (s(2, 1, k) * nr1) % nr2 == 0 && (s(3, 1, k) * nr1) % nr3 == 0 &&
                         (s(1, 2, k) * nr2) % nr1 == 0 && (s(3, 2, k) * nr2) % nr3 == 0 &&
                         (s(1, 3, k) * nr3) % nr1 == 0 && (s(2, 3, k) * nr3) % nr2 == 0;
    if (!grid_ok) {
      sym[k - 1] = false;
      edit::writef(out,
                   "(5x,'warning: symmetry operation # ',i2,' not compatible with FFT grid. ')", k);
      for (int i = 1; i <= 3; ++i) edit::writef(out, "(3i4)", s(i, 1, k), s(i, 2, k), s(i, 3, k));
      continue;
    }
    rotate_positions(k, nat, xa, xr);
    for (int i = 1; i <= 3; ++i) {
      frac_tr(i, k) = 0.0;
      frac_tr_grid(i, k) = 0;
    }
    // Zero translation is tried first, so an operation that works without a fraction keeps frac_tr
    // = 0 and is not counted in nsym_ns.
    sym[k - 1] = checksym(k, nat, ityp, xa.view(), xr.view(), zero);
    if (sym[k - 1] || !fractional_permitted) continue;
    // A valid operation must bring some atom of the first type onto atom 1, up to its translation.
    // Trying each such atom therefore gives all the candidate translations, and the first that
    // maps the whole crystal is taken.
    for (int na = 1; na <= nat; ++na) {
      if (ityp(na) != ityp(1)) continue;
      const std::array<double, 3> ft = folded_difference(xr, na, xa);
      // Only translations whose components are 0 or the inverse of an integer are tried.
      bool plausible = true;
      for (double f : ft) {
        // The first test keeps near-zero components away from the division. 0.25 gives 4 and -1/3
        // gives -3, which pass; 0.4 gives 2.5 and rules the translation out.
        if (std::abs(f) > 1.0e-5 && std::abs(1.0 / f - std::round(1.0 / f)) > 1.0e-5)
          plausible = false;
      }
      if (!plausible) continue;
      if (checksym(k, nat, ityp, xa.view(), xr.view(), ft)) {
        sym[k - 1] = true;
        ++nsym_ns;
        for (int i = 1; i <= 3; ++i) frac_tr(i, k) = ft[i - 1];
        break;
      }
    }
  }

  nsym_na = 0;
  // With use_all_frac, translations that miss the FFT grid are kept, and frac_tr_grid stays at the
  // zeros set above.
  if (use_all_frac) return;
  const int nr[3] = {nr1, nr2, nr3};
  for (int k = 1; k <= nrot; ++k) {
    if (!sym[k - 1]) continue;
    bool fits = true;
    for (int i = 1; i <= 3; ++i) {
      // The translation in grid steps must be a whole number: 0.25 on 24 points is 6 and fits,
      // while on 18 points it is 4.5 and the operation is dropped. Dividing the deviation by the
      // grid size expresses the tolerance in crystal units again.
      const double f = frac_tr(i, k) * nr[i - 1];
      if (std::abs(f - std::round(f)) / nr[i - 1] > 1.0e-5) fits = false;
      frac_tr_grid(i, k) = nint(f);
    }
    if (!fits) {
      sym[k - 1] = false;
      ++nsym_na;
      // Only a nonzero translation can miss the grid, so a dropped operation was counted in
      // nsym_ns before.
      --nsym_ns;
    }
  }
}

// Keeps the flagged operations that leave every atom's axial moment unchanged, or reversed
// (then combined with time reversal unless no_t_rev).
void check_mag_sym(int nat, fview<const double, 2> m_loc, std::array<bool, max_sym>& sym) {
  // Runs after sgam_at, which fills the atom_map rows of the flagged operations.
  farray<double, 2> ma = crystal_positions(nat, m_loc);
  for (int k = 1; k <= nrot; ++k) {
    t_rev(k) = 0;
    if (!sym[k - 1]) continue;
    const bool improper = op_name[k - 1].compare(0, 3, "inv") == 0;
    // Both hypotheses start true and are narrowed atom by atom; the loop ends early once both have
    // failed. If all moments vanish both survive, and the operation is kept without time reversal.
    bool same = true, flipped = true;
    for (int na = 1; na <= nat && (same || flipped); ++na) {
      double mr[3];
      for (int j = 1; j <= 3; ++j) {
        mr[j - 1] = s(1, j, k) * ma(1, na) + s(2, j, k) * ma(2, na) + s(3, j, k) * ma(3, na);
        // An axial vector is unchanged by inversion, so the sign that the improper matrix brings
        // in is taken out again.
        if (improper) mr[j - 1] = -mr[j - 1];
      }
      // Rotated atom na lands on atom nb, so the rotated moment of na is compared with the moment
      // of nb and not with its own. The range check also catches entries still at the zero that
      // find_sym writes.
      const int nb = atom_map(k, na);
      if (nb < 1 || nb > nat)
        errore("check_mag_sym", "internal error: out-of-bound atomic index", na);
      double dsame = 0.0, dflip = 0.0;
      for (int i = 1; i <= 3; ++i) {
        dsame += std::abs(mr[i - 1] - ma(i, nb));
        dflip += std::abs(mr[i - 1] + ma(i, nb));
      }
      same = same && dsame < 1.0e-5;
      flipped = flipped && dflip < 1.0e-5;
    }
    if (!same && !flipped) {
      sym[k - 1] = false;
    } else if (flipped && !same) {
      if (no_t_rev)
        sym[k - 1] = false;
      else
        t_rev(k) = 1;
    }
    if (!sym[k - 1] &&
        (frac_tr_grid(1, k) != 0 || frac_tr_grid(2, k) != 0 || frac_tr_grid(3, k) != 0))
      --nsym_ns;
  }
}

bool same_matrix(const int a[3][3], int k) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a[i][j] != s(i + 1, j + 1, k)) return false;
  return true;
}

// c = s(:,:,i) times s(:,:,j).
void product(int i, int j, int c[3][3]) {
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) {
      int v = 0;
      for (int l = 1; l <= 3; ++l) v += s(a, l, i) * s(l, b, j);
      c[a - 1][b - 1] = v;
    }
}

void set_invsym() {
  // Proper operations precede the improper ones, and the identity leads the first half. If the
  // inversion is present, exactly half of the group is proper, so the inversion opens the second
  // half: slot 25 for nsym = 48. With nsym = 1, h is 1 and the identity compared with its own
  // negative gives false.
  const int h = nsym / 2 + 1;
  invsym = true;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (s(i, j, h) != -s(i, j, 1)) invsym = false;
}

}  // namespace

// Finds the lattice rotations by expressing each rotated lattice vector in the lattice vectors
// themselves; a candidate is kept when all nine coefficients are integers. The inverse of the
// overlap matrix turns the projections a_i . R a_j into these coefficients, which is needed
// because the axes need not be orthogonal.
void set_sym_bl() {
  const auto& at = cell_base::at;
  farray<double, 2> overlap(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      overlap(i, j) = at(1, i) * at(1, j) + at(2, i) * at(2, j) + at(3, i) * at(3, j);
  matrix_inversion::invmat_r(3, overlap.view());

  int source[max_sym + 1] = {};
  nrot = 1;
  for (int k = 1; k <= 32; ++k) {
    const auto& m = cand[k - 1].m;
    double rot[3][3], v[3][3];
    // rot(i, j) = a_i . R a_j
    for (int j = 1; j <= 3; ++j) {
      double ra[3];
      for (int a = 0; a < 3; ++a)
        ra[a] = m[a][0] * at(1, j) + m[a][1] * at(2, j) + m[a][2] * at(3, j);
      for (int i = 1; i <= 3; ++i)
        rot[i - 1][j - 1] = at(1, i) * ra[0] + at(2, i) * ra[1] + at(3, i) * ra[2];
    }
    // Both loops stop at the first non-integer coefficient and leave v partly filled, so the
    // candidate must be skipped before v is copied to s.
    bool integral = true;
    for (int l = 1; l <= 3 && integral; ++l)
      for (int j = 1; j <= 3 && integral; ++j) {
        v[l - 1][j - 1] = overlap(l, 1) * rot[0][j - 1] + overlap(l, 2) * rot[1][j - 1] +
                          overlap(l, 3) * rot[2][j - 1];
        if (std::abs(std::round(v[l - 1][j - 1]) - v[l - 1][j - 1]) > 1.0e-6) integral = false;
      }
    if (!integral) continue;
    for (int j = 1; j <= 3; ++j)
      for (int l = 1; l <= 3; ++l) s(j, l, nrot) = nint(v[l - 1][j - 1]);
    op_name[nrot - 1] = cand_name(k);
    source[nrot] = k;
    ++nrot;
    // Inside the loop nrot is the next free slot, so 25 means 24 rotations found, the most a
    // lattice can have. The count itself is nrot - 1.
    if (nrot > 25) errore("set_sym_bl", "some problem with symmetries", 1);
  }
  nrot -= 1;
  // These are the orders of the proper rotation groups of the lattice systems, from 1 for
  // triclinic to 24 for cubic. Another count means that the axes do not match the orientations
  // assumed by the table.
  if (nrot != 1 && nrot != 2 && nrot != 4 && nrot != 6 && nrot != 8 && nrot != 12 && nrot != 24)
    errore("set_sym_bl", "wrong number of symmetries! Use standard orientations for axis", nrot);
  for (int n = 1; n <= nrot; ++n) {
    // The second half repeats the first times inversion, at a fixed offset of nrot. This offset
    // needs the proper count, so nrot is doubled only after the loop.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) s(i, j, n + nrot) = -s(i, j, n);
    op_name[n + nrot - 1] = cand_name(32 + source[n]);
  }
  nrot *= 2;
  // is_group also compares translations, so values left from an earlier crystal would spoil the
  // test of the bare lattice group.
  frac_tr.fill(0.0);
  if (!is_group(nrot))
    errore("set_sym_bl", "Symmetry group not a group! Use standard orientations for axis", 1);
}

// Repeats the crystal search up to three times, until the kept operations form a group. m_loc is
// read only when magnetic is set. The lattice rotations must already be in s.
void find_sym(int nat, fview<const double, 2> tau, fview<const int, 1> ityp, int nr1, int nr2,
              int nr3, bool magnetic, fview<const double, 2> m_loc) {
  check_atoms("find_sym", nat, tau, ityp);
  if (nr1 < 1 || nr2 < 1 || nr3 < 1) errore("find_sym", "FFT grid dimensions must be positive", 1);
  if (magnetic && (m_loc.extent(1) != 3 || m_loc.extent(2) < nat))
    errore("find_sym", "m_loc holds fewer than nat moments", 1);
  if (nrot < 1) errore("find_sym", "lattice rotations not set", 1);
  reserve_atom_map(nat);
  atom_map.fill(0);

  std::array<bool, max_sym> sym{};
  for (int t = 1; t <= 3; ++t) {
    // A repeated pass can start from all nrot rotations again, in their new order, because
    // copy_sym swaps operations and discards none.
    sgam_at(nat, tau, ityp, nr1, nr2, nr3, sym);
    if (magnetic) check_mag_sym(nat, m_loc, sym);
    // With nosym_evc only the identity is kept, whatever the search found.
    if (nosym_evc) {
      sym.fill(false);
      sym[0] = true;
    }
    nsym = copy_sym(nrot, sym);
    if (is_group(nsym)) {
      if (t > 1) infomsg("find_sym", "Symmetry operations form a group");
      break;
    }
    if (t == 1) infomsg("find_sym", "Not a group! Trying with lower acceptance parameter...");
    // Each failed pass halves the tolerance that checksym uses, and the value persists after the
    // call: three failures leave an eighth of it. A tighter tolerance drops near-symmetries that
    // match only some of the products.
    accept_tol *= 0.5;
    if (t == 3) {
      infomsg("find_sym", "Still not a group! symmetry disabled");
      // Cutting the count to 1 leaves just the identity, since it sits in slot 1.
      nsym = 1;
    }
  }
  // These three read nsym and the first nsym slots of s, so they must follow the last reordering.
  set_invsym();
  inverse_s();
  s_axis_to_cart();
}

// Searches like sgam_at but without any FFT grid: frac_tr_grid stays zero, translations need not
// be inverses of integers, and a supercell does not disable them. There is no group test with
// retries; inverse_s still reports an operation whose inverse rotation is absent.
void find_sym_ifc(int nat, fview<const double, 2> tau, fview<const int, 1> ityp) {
  check_atoms("find_sym_ifc", nat, tau, ityp);
  if (nrot < 1) errore("find_sym_ifc", "lattice rotations not set", 1);
  reserve_atom_map(nat);
  atom_map.fill(0);
  farray<double, 2> xa = crystal_positions(nat, tau);
  farray<double, 2> xr(3, std::max(nat, 1));
  const std::array<double, 3> zero{};
  const bool fractional_permitted = !force_symmorphic;

  if (fractional_permitted) {
    for (int na = 2; na <= nat; ++na) {
      if (ityp(na) != ityp(1)) continue;
      const std::array<double, 3> ft = folded_difference(xa, na, xa);
      // A pure translation is accepted here unless it is practically zero. The limit applies to
      // the squared length, so atoms closer than about 1e-4 in crystal units count as overlapping.
      if (checksym(1, nat, ityp, xa.view(), xa.view(), ft) &&
          ft[0] * ft[0] + ft[1] * ft[1] + ft[2] * ft[2] < 1.0e-8)
        errore("sgam_at_ifc", "overlapping atoms", na);
    }
  }

  std::array<bool, max_sym> sym{};
  nsym_ns = 0;
  for (int k = 1; k <= nrot; ++k) {
    rotate_positions(k, nat, xa, xr);
    for (int i = 1; i <= 3; ++i) {
      frac_tr(i, k) = 0.0;
      frac_tr_grid(i, k) = 0;
    }
    sym[k - 1] = checksym(k, nat, ityp, xa.view(), xr.view(), zero);
    if (sym[k - 1] || !fractional_permitted) continue;
    for (int na = 1; na <= nat; ++na) {
      if (ityp(na) != ityp(1)) continue;
      const std::array<double, 3> ft = folded_difference(xr, na, xa);
      if (checksym(k, nat, ityp, xa.view(), xr.view(), ft)) {
        sym[k - 1] = true;
        ++nsym_ns;
        for (int i = 1; i <= 3; ++i) frac_tr(i, k) = ft[i - 1];
        break;
      }
    }
  }
  nsym = copy_sym(nrot, sym);
  set_invsym();
  inverse_s();
  s_axis_to_cart();
}

void set_sym(int nat, fview<const double, 2> tau, fview<const int, 1> ityp, int spin_comps,
             fview<const double, 2> m_loc, int nr1, int nr2, int nr3) {
  use_time_rev = spin_comps != 4;
  // Cleared here because only a magnetic search computes new flags, and copy_sym would otherwise
  // carry old ones along.
  t_rev.fill(0);
  set_sym_bl();
  find_sym(nat, tau, ityp, nr1, nr2, nr3, !use_time_rev, m_loc);
}

// Checks that the operations found earlier still hold for the present cell and positions: each
// must be orthogonal in Cartesian axes and must map the atoms with its stored translation. As a
// side effect checksym rewrites the atom_map rows tested.
void checkallsym(int nat, fview<const double, 2> tau, fview<const int, 1> ityp) {
  check_atoms("checkallsym", nat, tau, ityp);
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  for (int k = 1; k <= nsym; ++k) {
    // m = bg s at^T, the transpose of the Cartesian matrix.
    double m[3][3];
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        double v = 0.0;
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) v += bg(a, i) * s(i, j, k) * at(b, j);
        m[a - 1][b - 1] = v;
      }
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        // Element (a, b) of m^T m, which is the identity for a length-preserving operation. It
        // deviates when the cell has been deformed in a way that the integer matrix no longer
        // fits.
        const double mm = m[0][a] * m[0][b] + m[1][a] * m[1][b] + m[2][a] * m[2][b];
        if (std::abs(mm - (a == b ? 1.0 : 0.0)) > 1.0e-6)
          errore("checkallsym", "not orthogonal operation", k);
      }
  }
  farray<double, 2> xa = crystal_positions(nat, tau);
  farray<double, 2> xr(3, std::max(nat, 1));
  bool all_ok = true;
  for (int k = 1; k <= nsym; ++k) {
    rotate_positions(k, nat, xa, xr);
    const std::array<double, 3> ft{frac_tr(1, k), frac_tr(2, k), frac_tr(3, k)};
    if (!checksym(k, nat, ityp, xa.view(), xr.view(), ft)) all_ok = false;
  }
  if (!all_ok) errore("checkallsym", "some of the original symmetry operations not satisfied ", 1);
}

void inverse_s() {
  for (int k = 1; k <= nsym; ++k) {
    bool found = false;
    for (int m = 1; m <= nsym; ++m) {
      int ss[3][3];
      product(m, k, ss);
      // Slot 1 is the identity, so a match means that operation m undoes the rotation of k. Only
      // rotations are compared, not translations.
      if (same_matrix(ss, 1)) {
        inv_op(k) = m;
        found = true;
      }
    }
    if (!found) errore("inverse_s", " Not a group", 1);
  }
}

void s_axis_to_cart() {
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  for (int k = 1; k <= nsym; ++k)
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        double v = 0.0;
        // Read from right to left: bg takes a Cartesian vector to crystal components, s rotates
        // them as in rotate_positions, and at returns to Cartesian axes. The result acts on
        // Cartesian column vectors.
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) v += at(a, i) * s(j, i, k) * bg(b, j);
        s_cart(a, b, k) = v;
      }
}

// Moves the flagged operations to the front in their order and returns their number. Flags 1, 0,
// 1, 0, 1 swap slot 3 into 2 and slot 5 into 3, and the result is 3. inv_op and s_cart are not
// moved, so they must be rebuilt afterwards.
int copy_sym(int n, std::span<bool, max_sym> sym) {
  n = std::min(n, max_sym);
  const int nat = atom_map.allocated() ? static_cast<int>(atom_map.extent(2)) : 0;
  int j = 0;
  for (int k = 1; k <= n; ++k) {
    if (!sym[k - 1]) continue;
    ++j;
    if (j >= k) continue;
    for (int a = 1; a <= 3; ++a) {
      for (int b = 1; b <= 3; ++b) std::swap(s(a, b, j), s(a, b, k));
      std::swap(frac_tr(a, j), frac_tr(a, k));
      std::swap(frac_tr_grid(a, j), frac_tr_grid(a, k));
    }
    for (int na = 1; na <= nat; ++na) std::swap(atom_map(j, na), atom_map(k, na));
    std::swap(op_name[j - 1], op_name[k - 1]);
    std::swap(t_rev(j), t_rev(k));
  }
  // The flags are rewritten to match the new order; the old ones would point at the wrong slots.
  for (int k = 1; k <= n; ++k) sym[k - 1] = k <= j;
  return j;
}

// Requires each product of two operations to match exactly one operation, in rotation and in
// translation up to a lattice vector. A duplicate fails the test as well as a gap.
bool is_group(int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      int ss[3][3];
      product(i, j, ss);
      double st[3];
      // Translation of the product: that of i rotated by j, plus that of j. A two-fold screw with
      // 0.5 along its axis, applied twice, gives 1.0, which equals the zero translation of the
      // identity after rounding.
      for (int c = 1; c <= 3; ++c)
        st[c - 1] = s(1, c, j) * frac_tr(1, i) + s(2, c, j) * frac_tr(2, i) +
                    s(3, c, j) * frac_tr(3, i) + frac_tr(c, j);
      int found = 0;
      for (int k = 1; k <= n; ++k) {
        if (!same_matrix(ss, k)) continue;
        bool same_translation = true;
        for (int c = 1; c <= 3; ++c) {
          const double d = frac_tr(c, k) - st[c - 1];
          if (!(std::abs(d - std::round(d)) < 1.0e-5)) same_translation = false;
        }
        if (!same_translation) continue;
        if (++found > 1) return false;
      }
      if (found == 0) return false;
    }
  return true;
}

// Looks for each rotated atom an atom of the same type at the same place, after removing ft and
// whole lattice vectors, and records the first match. A false result may leave row irot partly
// overwritten, so the row is usable only after true. With nat = 0 the result is true.
bool checksym(int irot, int nat, fview<const int, 1> ityp, fview<const double, 2> xa,
              fview<const double, 2> xr, std::span<const double, 3> ft) {
  reserve_atom_map(nat);
  for (int na = 1; na <= nat; ++na) {
    int partner = 0;
    for (int nb = 1; nb <= nat; ++nb) {
      if (ityp(nb) == ityp(na) && eqvect(col3(xr, na), col3(xa, nb), ft, accept_tol)) {
        partner = nb;
        break;
      }
    }
    if (partner == 0) return false;
    atom_map(irot, na) = partner;
  }
  return true;
}

}  // namespace sorvane::symm_base
