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

#include <functional>
#include <string_view>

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

// Test seam: the reader of the data directory in a mode ("reset", "ef", "fcpopt", "fcpdyn" for
// setup, "wave" for wfcinit), returning its status; pw_restart::pw_readfile by default. Tests
// script the status and put the default back with `setup_seam = {}`. Kept: the callers' answers
// to a failed read (a stop naming the file, the atomic+random start) are reached only through
// it, since the reader stops the run itself on every failure it meets.
struct setup_operations {
  setup_operations();
  std::function<int(std::string_view mode)> pw_readfile;
};
extern setup_operations setup_seam;

}  // namespace sorvane
