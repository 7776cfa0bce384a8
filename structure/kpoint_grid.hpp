// k points of a run: Monkhorst-Pack grids reduced by the lattice rotations, lists of points
// split into the irreducible wedge of the crystal's group, and the spin doubling.
//
// Points are Cartesian in units of 2 pi/alat; their crystal components are kc(i) = a_i . k.
// Operation k rotates crystal components as kr(i) = sum_j s(i,j,k) kc(j), and t_rev(k) = 1
// also reverses the point. Rotations come as s(3, 3, >= nrot), t_rev(>= nrot).
#pragma once

#include <span>

#include "platform/farray.hpp"

namespace sorvane::kpoint_set {

inline constexpr int npk = 40000;  // capacity of the k-point arrays

inline int nkstot = 0;                   // points of the whole run (after spin doubling)
inline int nks = 0;                      // points of this pool
inline farray<double, 2> xk(3, npk);     // Cartesian, 2 pi/alat
inline farray<double, 1> wk(npk);        // weights
inline double nelec = 0.0;               // valence electrons of the run (set-up)
inline double nelup = 0.0, neldw = 0.0;  // of spin up and down (set-up)
inline farray<int, 1> ngk;               // (nks) plane waves of each k point of the pool
inline farray<int, 2> igk_k;             // (npwx, nks) their indices into the G-vector list

}  // namespace sorvane::kpoint_set

namespace sorvane {

// The nk1 x nk2 x nk3 grid with offsets k1, k2, k3 (0 or 1: half a step), reduced with the first
// nrot operations (and k -> -k when use_tr) unless skip; nks points in xk, weights summing to 1.
void kpoint_grid(int nrot, bool use_tr, bool skip, fview<const int, 3> s, fview<const int, 1> t_rev,
                 fview<const double, 2> bg, int npk, int k1, int k2, int k3, int nk1, int nk2,
                 int nk3, int& nks, fview<double, 2> xk, fview<double, 1> wk);

// The points xk(:, 1..nks), irreducible for the nrot lattice operations, split into the points
// inequivalent under the first nsym of them (also merging k with -k when minus_q); new points
// are appended, weights renormalized. magnetic: operations with t_rev, irrek_nc.
void irreducible_bz(int nrot, fview<const int, 3> s, int nsym, bool minus_q, bool magnetic,
                    fview<const double, 2> at, fview<const double, 2> bg, int npk, int& nks,
                    fview<double, 2> xk, fview<double, 1> wk, fview<const int, 1> t_rev);

// table(i, j) = k when s(:,:,k) = s(:,:,i) s(:,:,j), for i, j = 1..nsym; table is 48 x 48.
void multable(int nsym, fview<const int, 3> s, fview<int, 2> table);

// The subgroup flagged in sym (48 flags) first, then its left cosets in the group of nrot
// operations: clist (48) lists operation indices, nsym the subgroup's size.
void coset(int nrot, fview<const int, 2> table, std::span<const bool, 48> sym, int& nsym,
           std::span<int, 48> clist);

// Splits each point by the cosets clist of the nsym subgroup; r_inv(:,:,g) is the inverse of
// operation g.
void irrek(fview<const double, 2> at, fview<const double, 2> bg, int nrot,
           fview<const int, 3> r_inv, int nsym, std::span<const int, 48> clist, bool minus_q,
           int npk, int& nks, fview<double, 2> xk, fview<double, 1> wk, fview<const int, 1> t_rev);

// The same for a subgroup (the first nsym operations) with time reversal on some operations.
void irrek_nc(fview<const double, 2> at, fview<const double, 2> bg, int nrot,
              fview<const int, 3> r_inv, int nsym, int npk, int& nks, fview<double, 2> xk,
              fview<double, 1> wk, fview<const int, 1> t_rev);

// Appends a copy of the nkstot points for spin 2; spin_of_k gets 1 for the first half and 2 for
// the second. The weights are not halved.
void set_kup_and_kdw(fview<double, 2> xk, fview<double, 1> wk, fview<int, 1> spin_of_k, int& nkstot,
                     int npk);

}  // namespace sorvane
