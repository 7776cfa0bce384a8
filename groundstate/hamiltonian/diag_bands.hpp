// Diagonalization of one k point by the chosen iterative solver, with retries while too many
// bands stay unconverged.
#pragma once

#include <complex>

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
// Fatal "too many bands, or too few plane waves" (routine diag_bands) when npwx summed over the
// band group is smaller than the Davidson space nvecx, or nbnd exceeds the basis of the k point.
// When the Davidson space exceeds the basis of this k point (fewer plane waves than npwx) the
// complete basis is diagonalized directly (exact eigenpairs, one iteration counted).
void diag_bands(int iter, int ik, double& avg_iter);

// Real dimension of the band basis of a k point with npw local plane waves, summed over the
// band group: npol npw complex coefficients, or at Gamma (gamma_only) the real and imaginary
// parts of the half sphere less the imaginary part of G = 0 (first_nonzero_g = 2 on the process
// holding it). `local` receives this process's share.
int band_basis_dimension(int npw, int& local);

// Stops when nbnd exceeds the basis of a k point with npw local plane waves: fatal
// diag_bands "too many bands, or too few plane waves". Returns the dimension.
int check_bands_fit(int nbnd, int npw);

// The nbnd lowest eigenpairs of the loaded k point (npw local plane waves, rows npwx) from the
// complete basis: one vector per real basis direction (a unit coefficient; at Gamma also the
// unit imaginary one), rotated by rotate_wfc (with S when overlap), so evc and et are exact.
// Leaves becmod::becp deallocated.
void diag_full_basis(int npwx, int npw, int nbnd, bool overlap, std::complex<double>* evc,
                     double* et);

}  // namespace sorvane
