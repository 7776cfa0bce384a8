// Orbits, direction tests, force-constant symmetrisation and the supercell analysis.
#include "postproc/forceconst/fd_symmetry.hpp"

#include <cmath>
#include <string>

#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"
#include "structure/symme.hpp"

namespace sorvane::forceconst {

namespace sb = symm_base;

// Walks the images in operation order and keeps the first operation that reaches each new atom.
// With na = 1 and images 1, 2, 1, 2 it gives orbit {1, 2}, ops {1, 2} and count 2. Both output
// spans need room for nsym entries, because no bound is checked.
void equiv_atoms(int na, int nsym, std::span<const int> map, std::span<int> orbit,
                 std::span<int> ops, int& count) {
  // The first entry is taken without a test, so operation 1 has to be the identity for na to head
  // its own orbit.
  orbit[0] = map[0];
  ops[0] = 1;
  count = 1;
  for (int isym = 2; isym <= nsym; ++isym) {
    const int k = map[isym - 1];
    bool seen = k == na;
    for (int e = 0; e < count && !seen; ++e) seen = orbit[e] == k;
    if (seen) continue;
    orbit[count] = k;
    ops[count] = isym;
    ++count;
  }
  const int out = io_roles.out_unit;
  edit::writef_noadvance(out, "(a,i0,a,i0,a)", std::string("Atom "), na, std::string(" has "),
                         count, std::string(" equivalent(s): "));
  // The spans are longer than the orbit, so only the first count entries are copied for printing.
  std::vector<int> o(orbit.begin(), orbit.begin() + count), p(ops.begin(), ops.begin() + count);
  listio::writel(out, o);
  edit::writef_noadvance(out, "(a)", std::string("for symmetry operation(s):  "));
  listio::writel(out, p);
}

bool eqdisp(std::span<const double, 3> a, std::span<const double, 3> b, double tol) {
  // The negated comparison also rejects a NaN component, which a plain ">= tol" test would let
  // through.
  for (int i = 0; i < 3; ++i)
    if (!(std::abs(a[i] - b[i]) < tol)) return false;
  return true;
}

// Averages S fc(S a, S b) S^T over the operations in crystal axes, where the rotations s are
// integer matrices. The atom map has to belong to the same n atoms and the same operations as
// symm_base's current tables.
void symifc(int n, fview<double, 4> fc, fview<const int, 2> map) {
  if (sb::nsym == 1) return;
  // A 3x3 view onto the storage of one atom pair, so the axis conversions act in place on fc. It
  // relies on the first two indices being contiguous.
  auto block = [&](int a, int b) { return fview<double, 2>(&fc(1, 1, a, b), 3, 3); };
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) symme::cart_to_crys(block(a, b));
  // The sums go to a separate array because each pair reads the blocks of its image pairs, which
  // have to stay unaveraged until the last sum is done.
  farray<double, 4> work(3, 3, n, n);
  work.fill(0.0);
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b)
      for (int isym = 1; isym <= sb::nsym; ++isym) {
        const int sa = map(isym, a), sbb = map(isym, b);
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) {
            double v = 0.0;
            for (int k = 1; k <= 3; ++k)
              for (int l = 1; l <= 3; ++l)
                v += double(sb::s(i, k, isym)) * double(sb::s(j, l, isym)) * fc(k, l, sa, sbb);
            work(i, j, a, b) += v;
          }
      }
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) {
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) fc(i, j, a, b) = work(i, j, a, b) / sb::nsym;
      symme::crys_to_cart(block(a, b));
    }
}

// The unit-cell atom runs fastest, then k, j and i. With nat = 2 and a 2x2x2 supercell, atom 1 of
// cell (1, 0, 1) is 1 + 2 * (1 + 2 * (0 + 2 * 1)) = 11.
int fd_cell::sc_atom(int na, int i, int j, int k) const {
  return na + nat * (k + nrx3 * (j + nrx2 * i));
}

// Inverse of sc_atom, peeling off the fastest index first. For the same 2x2x2 case a = 11 gives r
// = 10, so na = 1, then k = 1, j = 0 and i = 1.
void fd_cell::cell_of(int a, int& na, int& i, int& j, int& k) const {
  int r = a - 1;
  na = r % nat + 1;
  r /= nat;
  k = r % nrx3;
  r /= nrx3;
  j = r % nrx2;
  i = r / nrx2;
}

int fd_cell::translate(int a, int di, int dj, int dk) const {
  int na, i, j, k;
  cell_of(a, na, i, j, k);
  // In C++ the remainder keeps the sign of the dividend, so n is added before the second
  // remainder: -1 in 3 cells becomes 2, not -1.
  auto fold = [](int v, int n) { return ((v % n) + n) % n; };
  return sc_atom(na, fold(i + di, nrx1), fold(j + dj, nrx2), fold(k + dk, nrx3));
}

// Scans atoms in increasing order and computes an orbit just for those not reached by an earlier
// one, so the lowest index represents each orbit. It reads the unit cell's atom_map and therefore
// has to run before supercell_symmetry replaces that table. It also sets c.nat, which
// build_supercell needs.
void find_independent_atoms(fd_cell& c, const fd_settings& set) {
  const int nat = ions_base::nat;
  c.nat = nat;
  c.orbit = farray<int, 2>(nat, sb::max_sym);
  c.orbit_op = farray<int, 2>(nat, sb::max_sym);
  c.orbit.fill(0);
  c.orbit_op.fill(0);
  // One extra entry lets the sizes be indexed by the 1-based atom number; dependent atoms keep 0.
  c.orbit_n.assign(nat + 1, 0);
  c.indep.clear();
  std::vector<int> orbit(sb::max_sym), ops(sb::max_sym), map(sb::max_sym);
  auto orbit_of = [&](int na) {
    for (int k = 1; k <= sb::nsym; ++k) map[k - 1] = sb::atom_map(k, na);
    int count = 0;
    equiv_atoms(na, sb::nsym, map, orbit, ops, count);
    c.orbit_n[na] = count;
    for (int e = 1; e <= count; ++e) {
      c.orbit(na, e) = orbit[e - 1];
      c.orbit_op(na, e) = ops[e - 1];
    }
    c.indep.push_back(na);
  };
  for (int na = 1; na <= nat; ++na) {
    bool dependent = false;
    for (int nb : c.indep)
      for (int e = 1; e <= c.orbit_n[nb] && !dependent; ++e) dependent = c.orbit(nb, e) == na;
    if (!dependent) orbit_of(na);
  }
  // The orbits found above are kept, and atoms added to the list here still have orbit size 0, so
  // loops over their orbits do nothing.
  if (set.noatsym) {
    c.indep.clear();
    for (int na = 1; na <= nat; ++na) c.indep.push_back(na);
  }
}

// Needs c.nat from find_independent_atoms. It changes the global lattice vectors, so a second call
// would multiply them again.
void build_supercell(fd_cell& c, const fd_settings& set) {
  using cell_base::at;
  if (set.nrx1 < 1 || set.nrx2 < 1 || set.nrx3 < 1)
    errore("build_supercell", "supercell repetitions must be positive", 1);
  c.nrx1 = set.nrx1;
  c.nrx2 = set.nrx2;
  c.nrx3 = set.nrx3;
  c.nat_sc = c.nat * set.nrx1 * set.nrx2 * set.nrx3;
  c.tau_sc = farray<double, 2>(3, c.nat_sc);
  c.ityp_sc = farray<int, 1>(c.nat_sc);
  // Positions are built from the unit-cell vectors, so this loop has to finish before at is scaled
  // below.
  for (int i = 0; i < set.nrx1; ++i)
    for (int j = 0; j < set.nrx2; ++j)
      for (int k = 0; k < set.nrx3; ++k)
        for (int na = 1; na <= c.nat; ++na) {
          const int a = c.sc_atom(na, i, j, k);
          for (int x = 1; x <= 3; ++x)
            c.tau_sc(x, a) = ions_base::tau(x, na) + i * at(x, 1) + j * at(x, 2) + k * at(x, 3);
          c.ityp_sc(a) = ions_base::ityp(na);
        }
  const int rep[3] = {set.nrx1, set.nrx2, set.nrx3};
  for (int v = 1; v <= 3; ++v)
    for (int x = 1; x <= 3; ++x) at(x, v) *= rep[v - 1];
  auto col = [](farray<double, 2>& m, int v) { return std::span<double, 3>(&m(1, v), 3); };
  // The reciprocal vectors must follow the enlarged cell, or they would no longer match at.
  recips(col(at, 1), col(at, 2), col(at, 3), col(cell_base::bg, 1), col(cell_base::bg, 2),
         col(cell_base::bg, 3));
  // The rotations stay those of the loaded run; find_sym_ifc selects among them.
  c.flag = farray<int, 2>(3, c.nat);
  // Every direction starts as one to displace; find_equivalent_directions clears those that
  // symmetry can supply.
  c.flag.fill(1);
  c.dir_op = farray<int, 2>(3, c.nat);
  c.dir_op.fill(0);
}

// Moving the chosen atom to the origin makes the operations without fractional translation exactly
// those that leave it in place. Each call overwrites the shared tables, so results taken from an
// earlier origin are no longer valid.
void supercell_symmetry(const fd_cell& c, int origin) {
  farray<double, 2> shifted(3, c.nat_sc);
  for (int a = 1; a <= c.nat_sc; ++a)
    for (int x = 1; x <= 3; ++x)
      shifted(x, a) = c.tau_sc(x, a) - (origin > 0 ? c.tau_sc(x, origin) : 0.0);
  // The map is reallocated because it now needs a column for each supercell atom, not just for
  // those of the unit cell.
  sb::atom_map = farray<int, 2>(sb::max_sym, c.nat_sc);
  sb::find_sym_ifc(c.nat_sc, shifted.view(), c.ityp_sc.view());
}

// Looks for an operation that fixes the atom and turns one test direction into another. It needs
// the positions and flags from build_supercell, and leaves symm_base holding the symmetry about
// the last independent atom, so callers have to run supercell_symmetry again for another origin.
void find_equivalent_directions(fd_cell& c, const fd_settings& set, bool finiforce_format) {
  c.tdir = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  // In the hexagonal case the second direction lies at 120 degrees to x, where a threefold axis
  // along z can carry x onto it.
  if (set.hex) c.tdir[1] = {-0.5, 0.8660254037844386, 0.0};
  // The test directions are already set and the flags stay 1, so all three displacements are kept.
  if (set.nodispsym) return;
  const int out = io_roles.out_unit;
  const char* names[3] = {" x and y", " x and z", " y and z"};
  const int from[3] = {0, 0, 1}, to[3] = {1, 2, 2};
  for (int na : c.indep) {
    supercell_symmetry(c, na);
    for (int t = 0; t < 3; ++t) {
      for (int isym = 1; isym <= sb::nsym; ++isym) {
        // An operation with a fractional translation would move the atom off the origin, so its
        // rotation says nothing about displacements of this atom.
        if (sb::frac_tr(1, isym) != 0.0 || sb::frac_tr(2, isym) != 0.0 ||
            sb::frac_tr(3, isym) != 0.0)
          continue;
        std::array<double, 3> r{};
        for (int x = 0; x < 3; ++x)
          for (int y = 0; y < 3; ++y) r[x] += sb::s_cart(x + 1, y + 1, isym) * c.tdir[from[t]][y];
        if (!eqdisp(r, c.tdir[to[t]], direction_tol)) continue;
        // The row of dir_op names the pair, while the row of flag names the target direction. A
        // fourfold rotation about z taking x to y sets dir_op(1, na) and clears flag(2, na). The
        // first match is enough, hence the break.
        c.dir_op(t + 1, na) = isym;
        c.flag(to[t] + 1, na) = 0;
        if (set.verbose) {
          const std::string f = std::string("(\"on atom\",i4,\"") + names[t] +
                                " displacements are equivalent for symmetry operation" +
                                (finiforce_format ? " " : "") + "\",i4)";
          edit::writef(out, f, na, isym);
        }
        break;
      }
    }
  }
}

}  // namespace sorvane::forceconst
