// Subspace rotation (Rayleigh-Ritz): the nbnd lowest approximate eigenpairs in the span of
// nstart trial vectors. H and S are built in the span, the small problem solved by the dense
// solvers, and the trial vectors rotated.
//
// psi: npwx*npol x nstart trial vectors (at the Gamma point their G = 0 imaginary parts are
// zeroed in place); evc: npwx*npol x nbnd rotated vectors out, and may be psi itself; e: their
// eigenvalues, ascending. overlap false takes S as the identity. h_psi and s_psi apply H and S
// (solver_operators.hpp). Collective over the band group, and over the diagonalization grid's
// parent communicator for the distributed workers.
#pragma once

#include <complex>

#include "groundstate/hamiltonian/solver_operators.hpp"

namespace sorvane {

// Chooses the worker: distributed when electronic_algorithms::parallel_diag is on, Gamma point
// when control_flags::gamma_only is on (gfirst is used only there, npol only elsewhere).
void rotate_wfc(int npwx, int npw, int nstart, int gfirst, int nbnd, std::complex<double>* psi,
                int npol, bool overlap, std::complex<double>* evc, double* e,
                const band_operator& h_psi, const band_operator& s_psi);

void rotate_wfc_k(int npwx, int npw, int nstart, int nbnd, int npol, std::complex<double>* psi,
                  bool overlap, std::complex<double>* evc, double* e, const band_operator& h_psi,
                  const band_operator& s_psi);
void rotate_wfc_gamma(int npwx, int npw, int nstart, int gfirst, int nbnd,
                      std::complex<double>* psi, bool overlap, std::complex<double>* evc, double* e,
                      const band_operator& h_psi, const band_operator& s_psi);
void protate_wfc_k(int npwx, int npw, int nstart, int nbnd, int npol, std::complex<double>* psi,
                   bool overlap, std::complex<double>* evc, double* e, const band_operator& h_psi,
                   const band_operator& s_psi);
void protate_wfc_gamma(int npwx, int npw, int nstart, int gfirst, int nbnd,
                       std::complex<double>* psi, bool overlap, std::complex<double>* evc,
                       double* e, const band_operator& h_psi, const band_operator& s_psi);

}  // namespace sorvane
