// The machinery the finite homogeneous electric field shares between its operator set-up
// (h_epsi_her_set), its polarization (c_phase_field) and its forces (forces_us_efield): the
// length of a lattice vector, the geometry of the k-point strings of one direction, the occupied
// bands, the augmentation tables at a momentum transfer, the projections of a set of bands, and
// the plane-wave overlap of the bands of two string points (the neighbour's plane waves moved by
// the string's closing vector when the bond closes the string).
#pragma once

#include <array>
#include <complex>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

// length = |column dir of vectors| (vectors real 3 x 3, columns are vectors).
void factor_a(int dir, fview<const double, 2> vectors, double& length);

}  // namespace sorvane

namespace sorvane::efield {

using cplx = std::complex<double>;
inline constexpr double e2_sqrt = 1.4142135623730951;  // the electron charge, Rydberg units

// Refuses ultrasoft species in a noncollinear run without spin-orbit (their augmentation has no
// collinear form) and a direction outside 1..3, and with strings a run whose k-point strings
// (nx_el) are not set; fatal through errore on every process.
void check_field_run(std::string_view routine, int dir, bool strings = true);

// The strings of direction dir: points per string n, the vector g_par joining the first point
// to the one a reciprocal vector beyond the last (bg(:, dir) for one point per string), the step
// dk = g_par / n (units 2 pi / alat), |dk| tpiba (bohr^-1). Fatal when the k list holds fewer
// than n points, or, with whole_strings, a count that is not a multiple of n (the polarization
// and its forces use the complete strings only).
struct string_geometry {
  int n = 1;
  std::array<double, 3> g_par{}, dk{};
  double dk_modulus = 0.0;
};
string_geometry geometry(int dir, bool whole_strings = true);

// occupied[nb] (1-based) of spin channel s: fixed occupations with two spins, else the first
// nelec/2 bands (nelec when noncollinear).
std::vector<bool> occupied_bands(int s);

// omega Q_ij(q) of every ultrasoft species at the vector q (units 2 pi / alat), with the
// spin-orbit blocks when lspinorb, and the phases exp(-i 2 pi q.tau) of the atoms.
struct aug_tables {
  farray<cplx, 3> q;     // (nh_max, nh_max, ntyp)
  farray<cplx, 4> q_so;  // (nh_max, nh_max, 4, ntyp)
  std::vector<cplx> phase;
};
void build_aug_tables(const std::array<double, 3>& q, aug_tables& t);

// coef(a, s, m) = phase(atom of a) sum over b, s' of Q(a, b, s s') bec(b, s', m) over the
// projectors of each atom (collinear: Q, one spinor index; spin-orbit: the four blocks).
// With ultrasoft_only, species that are not ultrasoft give zero.
void augment(const aug_tables& t, const cplx* bec, int ldb, int nbands, cplx* coef,
             bool ultrasoft_only = true);

// Projections (nkb, npol, nbnd) of the bands psi of pool point ik; uspp::vkb then holds its
// projectors. Collective over the band group.
void project(int ik, const farray<cplx, 2>& psi, farray<cplx, 3>& bec);

// Work of the plane-wave overlaps of one direction.
struct bond_work {
  int dir = 0;
  string_geometry geo;
  bool local_path = true;    // G shifts found on the process (one process, or direction 3)
  farray<int, 3> g_index;    // local G position by Miller indices
  farray<cplx, 2> cur, par;  // (ngm npol, nbnd) bands on the local G list
  farray<cplx, 1> aux;       // (ngm_g npol) one band over the global list
  farray<cplx, 2> mat;       // (nbnd, nbnd)
  std::vector<int> target;   // local G position of each shifted neighbour plane wave
};
// With shifted_neighbours false the neighbours are never placed shifted (the closing bond goes
// through closing_overlap): no global band buffer and no check of g_par.
void init_bond_work(int dir, bond_work& w, std::string_view routine, bool whole_strings = true,
                    bool shifted_neighbours = true);
// The bands of psi (pool point ik) on the local G list (all columns).
void place_current(bond_work& w, const farray<cplx, 2>& psi, int ik);
// The occupied bands of psi1 (pool point nb) on the local G list, the plane wave G taken as
// G - shift g_par (shift -1, 0 or +1). A shifted vector missing from the G set is fatal on
// every process, with the report of the translated G.
void place_neighbour(bond_work& w, const farray<cplx, 2>& psi1, int nb, int shift,
                     const std::vector<bool>& occ, std::string_view routine);
// w.mat = cur^H par summed over the band group; pairs with an unoccupied band: identity.
void plane_wave_overlap(bond_work& w, const std::vector<bool>& occ);
// Whether the string-closing exchange is defined for the run: the band group is the image (one
// pool, one band group), so that the owners of mapg_owner are ranks of the band group.
bool closing_exchange_defined();
// The plane-wave overlap of the bond that closes a string, by the exchange of the shifted
// neighbour's coefficients: each plane wave G of psi1 (pool point nb) stands for G - b_dir
// (mapgm_global), and its coefficient goes to the process mapg_owner names, at its local index
// there; per spinor component and band of psi1 one all-reduce and two all-to-all calls over the
// band group. w.cur holds the current bands (place_current). w.mat(m, n) is the sum over the
// received and own entries of conj(cur(l, m)) times the coefficient, summed over the band group;
// pairs with an unoccupied band: identity. A local index outside 1..ngm is written as
// "OH BOY" and the index, and skipped; a zero index ends a list. Collective over the band group.
void closing_overlap(bond_work& w, const farray<cplx, 2>& psi1, int nb,
                     const std::vector<bool>& occ);
// mat(n, m) += sum over a, s of conj(bec(a, s, n)) coef(a, s, m) for occupied n and m.
void add_augmentation(farray<cplx, 2>& mat, const farray<cplx, 3>& bec, const farray<cplx, 3>& coef,
                      const std::vector<bool>& occ);
// Determinant of mat (destroyed: LU with partial pivoting); a singular matrix is fatal.
cplx determinant(farray<cplx, 2>& mat, std::string_view routine);
// Inverse of mat in place (LU with partial pivoting); a singular matrix is fatal.
void invert(farray<cplx, 2>& mat, std::string_view routine);

}  // namespace sorvane::efield
