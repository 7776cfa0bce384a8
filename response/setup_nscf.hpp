// The k-point list of the band calculation at k and k+q that precedes a response calculation at
// wave vector q (setup_nscf), and the insertion of k+q after every k (set_kplusq).
//
// setup_nscf works on the loaded ground state: the k-point input of the run (start_k), the
// crystal operations (symm_base, reordered with the small group of q first), the spin layout
// and the band count. It replaces kpoint_set::xk, wk, nkstot, nks and spin_layout::kpoint_spin
// with those of the response run, sets the small group of q (lr_symm_base::nsymq, minus_q) and
// the settings of the band calculation (control_flags::ethr, electronic_algorithms).
#pragma once

#include <array>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The k and k+q list for the wave vector xq (Cartesian, 2 pi/alat). newgrid: a Monkhorst-Pack
// grid of the input sizes even when the ground state had an explicit list; no_reduction: the
// full grid, not reduced by symmetry. With q != 0 the list holds pairs (k, k+q), k+q with
// weight 0, and pools receive whole pairs (mp_pools::kunit = 2). Unpolarized weights carry the
// spin degeneracy 2. Fatal ("setup_nscf") on a spin layout that does not match nspin and on
// more than kpoint_set::npk points.
void setup_nscf(bool newgrid, const std::array<double, 3>& xq, bool no_reduction);

// Turns the list of nks k points into (k, k+q) pairs, k+q with weight 0, unless every
// component of xq is below 1e-12. xk is (3, npk), wk (npk). Fatal "too many k points" (code
// nks) when npk < 2 nks.
void set_kplusq(fview<double, 2> xk, fview<double, 1> wk, const std::array<double, 3>& xq, int& nks,
                int npk);

// The pieces of the k-point list and of the band calculation that the band runs of the response
// programs share.

// True when one of the first nrot operations s(:, :, k) is the inversion -1.
bool has_inversion(int nrot, fview<const int, 3> s);

// Adds -k for every k of the nks listed (xk Cartesian, at the lattice vectors) whose opposite
// is neither k itself nor already listed modulo reciprocal-lattice vectors, sharing the weight
// of k equally between the two. Fatal (routine, "too many k points") past npk points.
void add_opposite_points(fview<const double, 2> at, int npk, int& nks, fview<double, 2> xk,
                         fview<double, 1> wk, std::string_view routine);

// The k points of the run's input list (start_k) into kpoint_set. Fatal (routine, "too many k
// points") when they are more than npk.
void copy_start_kpoints(int npk, std::string_view routine);

// The band calculation: threshold control_flags::ethr 1e-9 per electron, Davidson with a basis
// of 4 nbnd, at most 20 cg iterations, and the count of atomic wavefunctions. The parallel
// diagonalization is the caller's choice.
void set_nscf_band_settings();

}  // namespace sorvane
