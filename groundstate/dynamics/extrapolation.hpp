// Guesses of the density (and wavefunctions) at new ionic positions from the history of the
// last three configurations: the position history in the text file prefix.update, the
// density history in "charge-density.old"/"old2" of the data directory, the wavefunction
// history in per-process files; first- or second-order extrapolation in time, with
// second-order coefficients fitted to the atomic trajectory.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::extrapolation {

inline int history_count = 0;     // configurations in the history file, 0..3
inline double alpha_coeff = 0.0;  // second-order coefficients
inline double beta_coeff = 0.0;

// Name of the position history: tmp_dir + prefix + ".update".
std::string history_file_name();

// Before every ionic move: the current positions become block 1 of the history. I/O process.
void update_file();
// After a move that did not converge: extrapolates wavefunctions and density to the new
// positions and rebuilds the potential. All processes.
void update_pot();
// The density part for an effective order -1..3. All processes.
void extrapolate_charge(int density_order);
// The wavefunctions of every local k point at the new positions, for an effective order 1..3
// (1 only records them): the previous sets, kept in this process's files "oldwfc" and
// "old2wfc", are aligned with the current one by the unitary matrix closest to their overlap.
// All processes.
void extrapolate_wfcs(int wfc_extr);
// The path driver's entry for an image: extrapolates from the image's own history (when it has
// one) to the positions in tau, then records them. All processes of the image.
void update_neb();
// Least-squares coefficients of tau against the history tauold(3, nat, 3).
void find_alpha_and_beta(int nat, fview<const double, 2> tau, fview<const double, 3> tauold,
                         double& alpha0, double& beta0);

}  // namespace sorvane::extrapolation
