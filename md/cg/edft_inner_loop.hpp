// The inner loop of ensemble DFT: for fixed states c0 the free energy E = etot + entropy (the
// -T S term) is lowered over the occupation matrix of each spin. Every inner iteration builds the
// Hamiltonian matrix of the current potential in the c0 basis, mixes it into psihpsi with a step
// lambda, diagonalises (rotation z0t, eigenvalues e0), fills the occupations from the Fermi
// level and evaluates the density, potential and energy of the rotated states. The step is
// lambda_cold, or on outer iterations that are multiples of niter_cold_restart the minimum of a
// parabola through lambda = 0, 0.3 and 1. State in ensemble_dft; Hartree atomic units.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::ensemble_dft {

// The free energy after the last inner loop.
inline double free_energy = 0.0;

// The loop on the run's arrays (cp_main_variables, the energies module): bec is recomputed from
// c0 when the energy of c0 is not known (cg_module::energy_known); on return psihpsi, z0t, e0,
// c0diag, becdiag, the occupations f (and f_bgrp), fermi_energy, etot, entropy and free_energy
// describe the last state and energy_known is set. The forces of the inner evaluations are
// discarded. The root of the image writes three lines per inner iteration to the trace unit 37
// of the minimisation. Collective over the band group. Timer "inner_loop".
void inner_loop_cold(int nfi, bool first_step, fview<std::complex<double>, 2> c0,
                     fview<double, 2> bec);

// The free energy of the trial matrix (1 - lam) psihpsi + lam ham_matrix (block layout), with
// its occupations; f is restored afterwards, the density and potentials keep the trial ones.
// Timer "inner_lambda".
double inner_loop_lambda(int nfi, bool first_step, fview<std::complex<double>, 2> c0,
                         fview<double, 2> bec, fview<const double, 3> ham_matrix, double lam);

// Eigenvectors of matrix (block layout of each spin) into rotation (cyclic rows, like z0t) and
// eigenvalues (like e0, spin after spin, on every process); then c0diag, becdiag = c0, bec
// rotated. Timer "inner_diag".
void inner_loop_diag(fview<const std::complex<double>, 2> c0, fview<const double, 2> bec,
                     fview<const double, 3> matrix, fview<double, 3> rotation,
                     fview<double, 1> eigenvalues);

// The parabola E(t) = a t^2 + b t + e0 through (0, e0), (x, ex), (1, e1): its minimum t* when
// 0 <= t* <= 1 and E(t*) <= e0, e1 (a > 0); otherwise the better end, 1 when e1 <= e0, else 0.
void three_point_min(double e0, double ex, double e1, double x, double& xmin, double& emin);

}  // namespace sorvane::ensemble_dft
