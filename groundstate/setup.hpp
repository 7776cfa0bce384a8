// The set-up of a ground-state calculation, run once after the input transfer: electrons and
// bands, spin layout, diagonalization threshold, cut-offs and FFT grid sizes, symmetry, the k
// points with their weights and spins and their division over pools, and the Hubbard and
// symmetry matrices; combinations the engine does not support are refused.
//
// What it derives lives in the records it fills:
//   electrons        kpoint_set::nelec, nelup, neldw; ions_base::zv
//   bands            band_set::nbnd, band_set::natomwfc; electronic_algorithms::nbnd_basis,
//                    parallel_diag; control_flags::ethr
//   pseudopotentials uspp::okvan, paw_variables::paw_enabled
//   spin             noncollin_module::npol, domag, m_loc, ux; spin_layout::nspin_mag,
//                    nspin_channels, nspin_grad, kpoint_spin (isk), active_spin (current_spin)
//   cut-offs, grids  gvecw::gcut_wave, gvect::gcutm, gvecs::gcut_smooth, gvecs::smooth_differs
//                    (two grids); cell_base::tpiba, tpiba2; fft_base::dfft_dense, dffts sizes
//   symmetry         symm_base::nrot (lattice), nsym, invsym (inversion), t_rev, use_time_rev
//                    (k ~ -k), d1, d2, d3; run_switches::nosym, skip_reduction
//   k points         kpoint_set::xk, wk, nkstot, nks; ktetra::ntetra, tetra; bp::nx_el
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The whole set-up; every process of the image runs it with the same model. A second call
// needs clean_pw first (m_loc, tetra and nx_el must be free).
void setup();

// Whether the subspace diagonalization is distributed over the diagonalization grid. The first
// call decides, prints the choice on the I/O process and stores it; later calls return it.
bool check_para_diag(int nbnd);

namespace check_para_diag_state {
inline bool first_call = true;
inline bool distributed = false;
}  // namespace check_para_diag_state

// Operations of later subsystems that the set-up calls. Each default stops with "<name>: not
// yet available" in a run that needs it and does nothing in one that does not. Tests may
// replace them.
namespace setup_calls {
// Reads the data directory in the given mode ("reset", "ef", "fcpopt", "fcpdyn"); the status.
extern std::function<int(std::string_view mode)> pw_readfile;
// Averages the spin-orbit pseudopotentials of species 1..ntyp for a scalar run.
extern std::function<void(int ntyp)> average_pp;
// The common magnetization axis for gradient corrections from the moments m_loc (3 x nat).
extern std::function<void(fview<const double, 2> m_loc, std::array<double, 3>& ux, int nat)>
    compute_ux;
// Berry-phase strings of nppstr points along gdir through the grid nk1 x nk2 x nk3, reduced by
// time reversal when it holds (the default is kp_strings of berry_phase.hpp).
extern std::function<void(int nppstr, int gdir, int nrot, fview<const int, 3> s,
                          fview<const double, 2> bg, int npk, int k1, int k2, int k3, int nk1,
                          int nk2, int nk3, int& nkstot, fview<double, 2> xk, fview<double, 1> wk,
                          bool time_reversal)>
    kp_strings;
// The exact-exchange q grid, then the check of its Coulomb-divergence treatment.
extern std::function<void()> exx_grid_init;
extern std::function<void()> exx_div_check;
void restore_defaults();
}  // namespace setup_calls

}  // namespace sorvane
