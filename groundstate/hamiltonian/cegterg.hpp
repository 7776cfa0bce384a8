// Block Davidson diagonalization of H psi = e S psi at one k point: the nvec lowest eigenpairs
// from nvec starting vectors, the reduced matrices (at most nvecx x nvecx) held whole on every
// process of the band group (cegterg, regterg) or in blocks on the diagonalization grid
// (pcegterg, pregterg).
//
// evc: npwx*npol rows x nvec columns, starting vectors in, Ritz vectors out; e: Ritz values,
// ascending; btype(n) = 1 converges band n to ethr, any other value to max(5 ethr, 1e-5);
// notcnv: bands not converged on return; iter_count: iterations used (at most 20). The
// operators follow solver_operators.hpp: h_psi and s_psi (used only when uspp) apply H and S,
// g_psi preconditions the correction vectors. regterg and pregterg take the Gamma-point half
// sphere (npol = 1) and gfirst = 2 on the process holding G = 0.
#pragma once

#include <complex>

#include "groundstate/hamiltonian/solver_operators.hpp"

namespace sorvane {

void cegterg(int npw, int npwx, int nvec, int nvecx, int npol, std::complex<double>* evc,
             double ethr, bool uspp, double* e, const int* btype, int& notcnv, bool lrotated,
             int& iter_count, const band_operator& h_psi, const band_operator& s_psi,
             const band_preconditioner& g_psi);
void regterg(int npw, int npwx, int nvec, int nvecx, std::complex<double>* evc, double ethr,
             bool uspp, int gfirst, double* e, const int* btype, int& notcnv, bool lrotated,
             int& iter_count, const band_operator& h_psi, const band_operator& s_psi,
             const band_preconditioner& g_psi);

void pcegterg(int npw, int npwx, int nvec, int nvecx, int npol, std::complex<double>* evc,
              double ethr, bool uspp, double* e, const int* btype, int& notcnv, bool lrotated,
              int& iter_count, const band_operator& h_psi, const band_operator& s_psi,
              const band_preconditioner& g_psi);
void pregterg(int npw, int npwx, int nvec, int nvecx, std::complex<double>* evc, double ethr,
              bool uspp, int gfirst, double* e, const int* btype, int& notcnv, bool lrotated,
              int& iter_count, const band_operator& h_psi, const band_operator& s_psi,
              const band_preconditioner& g_psi);

// The four solvers keep their basis arrays between calls; this frees them.
void release_davidson_work();

}  // namespace sorvane
