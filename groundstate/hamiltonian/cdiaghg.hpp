// Dense eigensolvers of the small subspace problems H v = e S v of the iterative band solvers.
//
// Serial forms: h, s (ldh x n, both triangles) on every process of the band group; the root of
// the band group computes and broadcasts e and v. On the root h and s come back rebuilt from
// their lower triangles and real diagonals (h only when m < n), with rows n+1..ldh of their
// first n columns zeroed; elsewhere they are not written. v (ldh x m) is S-orthonormal. LAPACK
// runs on copies with a spare column (OpenBLAS kernels read past the last column), so the
// arrays may end at the very end of readable memory.
//
// Distributed forms: h, s, v are the local blocks (ldh = desc.nrcx) of n x n matrices on the
// diagonalization grid; h and s are not modified; all n eigenpairs; e reaches every process of
// the band group, the eigenvector blocks only the grid.
//
// Every failure stops the run through errore with the library status as code.
#pragma once

#include <complex>

#include "linalg/distools.hpp"

namespace sorvane {

// Lowest m eigenpairs of the n x n Hermitian pencil (h, s): e(1..m) ascending, v(ldh, m).
void cdiaghg(int n, int m, std::complex<double>* h, std::complex<double>* s, int ldh, double* e,
             std::complex<double>* v);
void cdiaghg_compute(int n, int m, std::complex<double>* h, std::complex<double>* s, int ldh,
                     double* e, std::complex<double>* v);
// The real symmetric counterpart.
void rdiaghg(int n, int m, double* h, double* s, int ldh, double* e, double* v);
void rdiaghg_compute(int n, int m, double* h, double* s, int ldh, double* e, double* v);

// All eigenpairs of the Hermitian h (ldh x n, not modified): e(n), v(ldh, n).
void cdiagh(int n, const std::complex<double>* h, int ldh, double* e, std::complex<double>* v);

// All n eigenpairs of the distributed pencil: e(n) ascending, v the eigenvector blocks.
void pcdiaghg(int n, const std::complex<double>* h, const std::complex<double>* s, int ldh,
              double* e, std::complex<double>* v, const la_descriptor& desc);
void prdiaghg(int n, const double* h, const double* s, int ldh, double* e, double* v,
              const la_descriptor& desc);

}  // namespace sorvane
