// Diagonalization of one k point by the chosen iterative solver, with retries while too many
// bands stay unconverged.
#pragma once

namespace sorvane {

// The bands of local k point ik: evc holds the starting bands (and the k point is loaded into
// the Hamiltonian); on return evc holds the new bands and band_set::et(:, ik) their energies.
// Builds the preconditioner diagonals (h_diag, s_diag) and the projections becp for the call.
// Davidson (electronic_algorithms::diag_kind 0; distributed with parallel_diag) or conjugate
// gradient (1; every try after the first of the first SCF iteration starts with a subspace
// rotation); Gamma-point runs use the real forms. An SCF run retries while more than 5 bands
// are unconverged, a band-structure run while any is, at most six solver calls. avg_iter gets
// the iterations used. Fatal "too many bands are not converged" (routine c_bands) when more
// than max(5, nbnd / 4) remain; fewer only print a warning line.
void diag_bands(int iter, int ik, double& avg_iter);

}  // namespace sorvane
