// The band driver: the Kohn-Sham bands of the current potential at every k point of the pool,
// for an SCF iteration (c_bands), a band-structure run (c_bands_nscf) and a finite-field run
// (c_bands_efield). Each k point is loaded into the Hamiltonian, takes its starting bands from
// the wavefunction buffer (one k point and no field: from evc) or from init_wfc, is
// diagonalized by diag_bands and stored back; eigenvalues go to band_set::et(:, k).
//
// Between k points the soft stop is tested (only at positions every pool reaches, since the
// test is collective); a stop writes the restart record "restart_k" (k position, ethr,
// iteration sum; the eigenvalues of the pool) and returns at once. A restarted run
// (control_flags::restart_on) reads and deletes that record and goes on after its position.
#pragma once

#include <functional>

#include "platform/farray.hpp"

namespace sorvane {

// iter: SCF iteration (1 the first). Prints the solver line and the summary line with
// scf_state::ethr and the mean iteration count over the run's k points.
void c_bands(int iter);
// The same for a band-structure run: starting bands from the buffer ("file" start) or from
// init_wfc, every call of the solver as in a first iteration, bands stored unless disk I/O is
// "none".
void c_bands_nscf();
// c_bands(iter) berry_settings::nberrycyc times, the field operator rebuilt before each.
void c_bands_efield(int iter);

// The restart record of the k loop after a soft stop at position ik: the line "Calculation
// stopped in k-point loop, point #", then "restart_k" with ik, ethr, avg_iter and
// et(1..nbnd, 1..nks).
void save_in_cbands(int ik, double ethr, double avg_iter, fview<const double, 2> et);
// Reads "restart_k" into ik, ethr, avg_iter and et(1..nbnd, 1..nks), and deletes it. ik = 0
// (nothing else changed) when it is missing, unreadable or its position is not 1..nks.
void restart_in_cbands(int& ik, double& ethr, double& avg_iter, fview<double, 2> et);

// Test seam: the soft-stop test between k points, check_stop::check_stop_now by default. Tests
// script it and put the default back with `c_bands_seam = {}`. Kept: which k points are tested,
// and a restart from the one the loop stopped at, is a question of order that the stop file
// (whose answer, once yes, stays yes) cannot pose at a chosen k point.
struct c_bands_operations {
  c_bands_operations();
  std::function<bool()> check_stop_now;
};
extern c_bands_operations c_bands_seam;

}  // namespace sorvane
