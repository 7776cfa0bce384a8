// The symmetry rules shared by stepwise and finiforce: the orbit of an atom, the test that two
// displacement directions coincide, the symmetrisation of force constants; and the supercell
// analysis both programs repeat identically, so that the displacements one leaves out are
// exactly those the other rebuilds.
//
// State read: symm_base (nsym, s, s_cart, frac_tr, atom_map, inv_op), cell_base (at, bg, alat),
// ions_base (nat, tau, ityp). The supercell analysis scales cell_base::at and bg and replaces
// the symmetry tables by those of the supercell.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane::forceconst {

inline constexpr double direction_tol = 1.0e-5;

// Orbit of atom na: map holds its images under operations 1..nsym; orbit and ops receive the
// distinct images (first operation reaching each); count the orbit size. Prints the orbit.
void equiv_atoms(int na, int nsym, std::span<const int> map, std::span<int> orbit,
                 std::span<int> ops, int& count);

// |a(i) - b(i)| < tol for i = 1..3.
bool eqdisp(std::span<const double, 3> a, std::span<const double, 3> b, double tol);

// Symmetrises fc (3, 3, n, n), Cartesian, over symm_base's nsym operations with the atom map
// (48, n). Unchanged, bit for bit, when nsym is 1.
void symifc(int n, fview<double, 4> fc, fview<const int, 2> map);

// The switches both programs must be given alike.
struct fd_settings {
  int nrx1 = 1, nrx2 = 1, nrx3 = 1;
  bool noatsym = false;
  bool nodispsym = false;  // stepwise's default; finiforce starts from true
  bool hex = false;
  bool verbose = false;
};

// What the analysis finds.
struct fd_cell {
  int nat = 0, nat_sc = 0;
  std::vector<int> indep;          // independent unit-cell atoms, increasing
  farray<int, 2> orbit, orbit_op;  // (nat, 48): orbit of each independent atom
  std::vector<int> orbit_n;        // orbit size per atom (0: dependent)
  farray<int, 2> flag;             // (3, nat): 1 = displace along x, y, z
  farray<int, 2> dir_op;           // (3, nat): operation making y~x, z~x, z~y (0: none)
  farray<double, 2> tau_sc;        // (3, nat_sc) alat units
  farray<int, 1> ityp_sc;          // (nat_sc)
  std::array<std::array<double, 3>, 3> tdir{};  // test directions
  // Supercell atom of unit-cell atom na in cell (i, j, k), 0-based cell indices.
  int sc_atom(int na, int i, int j, int k) const;
  // Cell indices (0-based) and unit-cell atom of supercell atom a.
  void cell_of(int a, int& na, int& i, int& j, int& k) const;
  // Supercell atom a moved by (di, dj, dk) cells, folded into the supercell.
  int translate(int a, int di, int dj, int dk) const;
  int nrx1 = 1, nrx2 = 1, nrx3 = 1;
};

// Orbits of the loaded unit cell (printed) and the independent list (all atoms with noatsym).
void find_independent_atoms(fd_cell& c, const fd_settings& set);
// Supercell positions and species; scales the lattice vectors and recomputes bg.
void build_supercell(fd_cell& c, const fd_settings& set);
// Test directions, and unless nodispsym the equivalent displacement directions of every
// independent atom (flags and operations); the verbose lines are printed with `format`.
void find_equivalent_directions(fd_cell& c, const fd_settings& set, bool finiforce_format);
// The supercell symmetry with atom `origin` shifted to the origin (0: unshifted).
void supercell_symmetry(const fd_cell& c, int origin);

}  // namespace sorvane::forceconst
