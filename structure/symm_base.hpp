// Symmetry operations of the lattice and of the crystal.
//
// An operation k is an integer matrix s(:,:,k) in crystal axes with a fractional translation
// frac_tr(:,k): S a_i = sum_j s(i,j,k) a_j, and a position with crystal coordinates x goes to
// y(j) = sum_i s(i,j,k) x(i) - frac_tr(j,k). set_sym_bl finds the nrot rotations of the Bravais
// lattice (proper ones first, then the same times inversion); find_sym keeps, in front, the nsym
// of them that map the atoms (species and moments) onto themselves and fit the FFT grid.
// Crystal coordinates of a position: x(i) = b_i . tau; at and bg come from cell_base.
#pragma once

#include <array>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// True when x - y - f has integer components, each within accep (strictly).
bool eqvect(std::span<const double, 3> x, std::span<const double, 3> y,
            std::span<const double, 3> f, double accep);

}  // namespace sorvane

namespace sorvane::symm_base {

inline constexpr int max_sym = 48;  // room for operations

inline farray<int, 3> s(3, 3, max_sym);           // rotations in crystal axes
inline farray<double, 3> s_cart(3, 3, max_sym);   // the same in Cartesian axes (1..nsym)
inline farray<double, 2> frac_tr(3, max_sym);     // fractional translations (crystal)
inline farray<int, 2> frac_tr_grid(3, max_sym);   // ... in FFT grid points
inline farray<int, 2> atom_map;                   // (48, nat): image of atom na under op k
inline farray<int, 1> inv_op(max_sym);            // index of the inverse (1..nsym)
inline farray<int, 1> t_rev(max_sym);             // 1: combined with time reversal
inline std::array<std::string, max_sym> op_name;  // 45 characters, blank-padded
inline int nrot = 0;                              // lattice operations
inline int nsym = 1;                              // crystal operations (the first nsym)
inline int nsym_ns = 0;                           // kept operations with a translation
inline int nsym_na = 0;                           // dropped: translation off the FFT grid
inline bool invsym = false;                       // operation nsym/2+1 is minus operation 1
inline double accept_tol = 1.0e-5;                // atom matching, per crystal component
inline bool use_time_rev = true;                  // time reversal is a symmetry: k ~ -k
inline bool force_symmorphic = false;             // search no fractional translations
inline bool use_all_frac = false;                 // keep translations off the FFT grid
inline bool no_t_rev = false;                     // drop operations needing time reversal
inline bool nosym_evc = false;                    // keep the identity only
// Rotations of the real harmonics of l = 1, 2, 3 under operations 1..nsym (d_matrix), filled by
// the ground-state set-up for DFT+U and PAW runs.
inline farray<double, 3> d1(3, 3, max_sym), d2(5, 5, max_sym), d3(7, 7, max_sym);

// Rotations of the lattice at: nrot, s, op_name; frac_tr cleared.
void set_sym_bl();

// Crystal operations for nat atoms at tau (3 x nat, Cartesian, alat units) of species ityp on an
// nr1 x nr2 x nr3 FFT grid; with magnetic, the axial moments m_loc (3 x nat, Cartesian) must be
// kept or reversed (then t_rev = 1). Needs set_sym_bl; t_rev cleared by the caller beforehand.
void find_sym(int nat, fview<const double, 2> tau, fview<const int, 1> ityp, int nr1, int nr2,
              int nr3, bool magnetic, fview<const double, 2> m_loc);

// As find_sym for force constants of supercells: no grid, moments or group check, and a pure
// translation of the cell does not disable fractional translations.
void find_sym_ifc(int nat, fview<const double, 2> tau, fview<const int, 1> ityp);

// use_time_rev = (spin_comps != 4), t_rev cleared, then set_sym_bl and find_sym.
void set_sym(int nat, fview<const double, 2> tau, fview<const int, 1> ityp, int spin_comps,
             fview<const double, 2> m_loc, int nr1, int nr2, int nr3);

// Stops the run unless the nsym operations are orthogonal and still map the atoms at tau.
void checkallsym(int nat, fview<const double, 2> tau, fview<const int, 1> ityp);

// inv_op(1..nsym).
void inverse_s();
// s_cart(:,:,1..nsym).
void s_axis_to_cart();

// Moves the flagged operations among 1..n to the front, keeping their order; returns how many.
int copy_sym(int n, std::span<bool, max_sym> sym);

// Whether operations 1..n, with their translations, are closed under composition.
bool is_group(int n);

// Whether every atom, moved by rotation irot (images xr of the crystal coordinates xa) and
// translated by -ft, lands on an atom of its species; fills row irot of atom_map on the way.
bool checksym(int irot, int nat, fview<const int, 1> ityp, fview<const double, 2> xa,
              fview<const double, 2> xr, std::span<const double, 3> ft);

}  // namespace sorvane::symm_base
