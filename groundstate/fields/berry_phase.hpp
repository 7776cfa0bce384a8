// The state of the Berry-phase, finite-field and orbital-magnetization methods beyond their
// input values (berry_settings, physics_switches.hpp) and the string maps of the k grid
// (structure/bp.hpp) and the finite-field bands (efield_bands.hpp): the global maps between G
// vectors one primitive reciprocal vector apart and the polarization history; their allocation
// and release; and the k-point strings of a Berry-phase run.
#pragma once

#include <array>
#include <complex>
#include <vector>

#include "groundstate/hamiltonian/efield_bands.hpp"
#include "platform/farray.hpp"
#include "structure/bp.hpp"

namespace sorvane::bp {

// Global G-vector maps (built by bp_global_map): mapgp_global(i, j) / mapgm_global(i, j) is the
// global index of G_i + b_j / G_i - b_j, 0 when outside the G set; mapg_owner(1, i) is the rank
// plus one in the image of the process holding G_i, mapg_owner(2, i) its local index there.
inline farray<int, 2> mapgp_global;  // (ngm_g, 3)
inline farray<int, 2> mapgm_global;  // (ngm_g, 3)
inline farray<int, 2> mapg_owner;    // (2, ngm_g)

// Polarization per direction: electronic, ionic and the quantum's factor; the history of the
// finite-field SCF that keeps the polarization on a continuous branch.
inline std::array<double, 3> pol_electronic{}, pol_ionic{}, pol_quantum{};
inline std::array<double, 3> pol_previous{};
inline std::array<double, 3> pol_branch_shift{};
inline bool pol_saved = false;
inline double berry_phase_total = 0.0;  // ionic plus electronic, units of 2 pi (mod 2)
// The phase of each k-point string of the last c_phase (radians, on the branch of its report;
// entry 0 unused).
inline std::vector<double> string_phases;

// Any of lberry, lelfield, lorbm, lcalc_z2.
bool any_berry_option();
// The global maps (with a Berry-phase option; an allocated map is fatal), then the polarization
// history cleared.
void allocate_bp_efield();
// With a Berry-phase option, frees the global maps and nx_el.
void deallocate_bp_efield();
// Fills the global maps from the G vectors of the run; collective over the image. Nothing
// without a Berry-phase option.
void bp_global_map();

}  // namespace sorvane::bp

namespace sorvane {

// The nks = nppstr * nks0 points of the strings through the base points of the nk1 x nk2 x nk3
// grid with the division along gdir set to 1 (reduced by the nrot operations s and, unless
// time_reversal is false, by time reversal): each string runs from a base point to it plus
// bg(:, gdir), both ends included, with weights divided by nppstr. gdir outside 1..3, nppstr
// below 2 and more points than the capacity npk of xk, wk are fatal.
void kp_strings(int nppstr, int gdir, int nrot, fview<const int, 3> s, fview<const double, 2> bg,
                int npk, int k1, int k2, int k3, int nk1, int nk2, int nk3, int& nks,
                fview<double, 2> xk, fview<double, 1> wk, bool time_reversal = true);

}  // namespace sorvane
