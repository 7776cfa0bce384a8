// Band-by-band preconditioned conjugate-gradient diagonalization: each band S-orthogonalized
// to those below it, then its Rayleigh quotient minimized with an exact line search on the
// unit S-sphere until the estimate changes by less than the band's threshold.
//
// psi: npwx*npol x nbnd, starting bands in, improved bands out; e: estimates (Ry); btype(m) = 1
// converges band m to ethr, other values to max(5 ethr, 1e-5); precondition: the diagonal P
// (npwx*npol), applied as a division; maxter: iterations per band; reorder: converged bands may
// move down in energy order; notcnv: bands that used up maxter iterations without meeting the
// test; avg_iter: the mean over bands of (iterations + 1). h_1psi and s_1psi apply H and S to
// one band (solver_operators.hpp). rcgdiagg: the Gamma-point half sphere, G = 0 on the process
// with gvect::first_nonzero_g = 2.
#pragma once

#include <complex>

#include "groundstate/hamiltonian/solver_operators.hpp"

namespace sorvane {

void ccgdiagg(int npwx, int npw, int nbnd, int npol, std::complex<double>* psi, double* e,
              const int* btype, const double* precondition, double ethr, int maxter, bool reorder,
              int& notcnv, double& avg_iter, const single_band_hs& h_1psi,
              const single_band_s& s_1psi);
void rcgdiagg(int npwx, int npw, int nbnd, std::complex<double>* psi, double* e, const int* btype,
              const double* precondition, double ethr, int maxter, bool reorder, int& notcnv,
              double& avg_iter, const single_band_hs& h_1psi, const single_band_s& s_1psi);

}  // namespace sorvane
