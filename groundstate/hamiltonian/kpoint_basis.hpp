// The plane-wave basis of the Hamiltonian's current k point, and the operations that build it:
// the sorted plane-wave list of a k point (gk_sort), the kinetic energies of the loaded list
// (g2_kin) and the projector functions of all atoms in a basis (init_us_2).
//
// Wave vectors in units of 2 pi/alat, their squares in (2 pi/alat)^2, kinetic energies in Ry,
// radial-table moduli in bohr^-1. Projector columns: species in order, within a species its atoms
// in increasing index, within an atom its functions ih = 1..nh; rows beyond npw are zero.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::kpoint_basis {

inline int npwx = 0;             // largest plane-wave count of the pool's k points
inline int npw = 0;              // plane waves of the current k point
inline farray<int, 1> igk;       // (npwx) position of each plane wave in gvect's list
inline farray<double, 1> g2kin;  // (npwx) kinetic energy of each plane wave, Ry
inline int current_kpoint = 0;   // index of the loaded k point in the pool's list

}  // namespace sorvane::kpoint_basis

namespace sorvane {

// The plane waves k+G with |k+G|^2 <= ecut among the ngm vectors of g (sorted by |G|), ordered
// by increasing |k+G|^2 (lengths within 1e-8 keep the order of g): their count ngk, positions
// igk(1..ngk) and squares gk(1..ngk); both are zero beyond ngk up to npwx. More than
// kpoint_basis::npwx plane waves: fatal "array gk out-of-bounds".
void gk_sort(std::span<const double, 3> k, int ngm, fview<const double, 2> g, double ecut, int& ngk,
             fview<int, 1> igk, fview<double, 1> gk);

// kpoint_basis::g2kin(1..npw) = |xk(:, ik) + G_igk|^2 tpiba2, plus the kinetic step
// qcutz (1 + erf((g2kin - ecfixed) / q2sigma)) when qcutz > 0.
void g2_kin(int ik);

// vkb(:, 1..nkb) = the projector functions (-i)^l Y_lm(q+G) beta(|q+G|) exp(-i (q+G).tau) of
// every atom at the npw plane waves igk(1..npw) of the point q; rows npw+1.. are zero. Without
// projectors in the run vkb is left untouched.
void init_us_2(int npw, fview<const int, 1> igk, std::span<const double, 3> q,
               fview<std::complex<double>, 2> vkb);

}  // namespace sorvane
