// Conjugate-gradient eigensolvers of the optimal polarizability basis: one band-by-band scheme with
// an exact line minimization (each vector kept orthonormal to those done, a Polak-Ribiere search
// direction, the rotation angle that minimizes the Rayleigh quotient in the plane of the vector
// and the direction), run on
//   - real vectors of ndim entries held whole by every process, the scalar product summed over
//     each process's block of rows (diago_cg: the largest eigenvalues of a dense symmetric matrix,
//     the operator being minus the matrix);
//   - Gamma-point plane-wave vectors (o_rcgdiagg: the lowest eigenpairs of a symmetric operator);
// and the subspace diagonalization that starts the latter (o_rinitcgg).
//
// Operator seam: the operator is an argument. diago_cg binds minus its matrix; the plane-wave
// solvers take a pw_operator, which production binds to the optimal-basis operator and tests to a
// dense matrix. All are collective over the whole run (mp_world::run_comm); the dense subspace
// problems are solved by rdiaghg of the band group. Plane-wave vectors carry npw coefficients
// with G = 0 flag gvect::first_nonzero_g.
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

// y = O x for whole real vectors of ndim entries, the same y on every process. Collective.
using real_operator = std::function<void(const double* x, double* y)>;
// opsi = O psi for one plane-wave vector; lin_thr the threshold handed to the operator.
using pw_operator =
    std::function<void(fview<const cplx, 1> psi, fview<cplx, 1> opsi, double lin_thr)>;

// Row block of rank p (from 0) of n rows over nproc processes: l_blk = ceil(n / nproc), rows
// nbegin .. nend (nsize = nend - nbegin + 1, none when not positive).
struct column_block {
  int l_blk = 0, nbegin = 1, nend = 0, nsize = 0;
};
column_block block_of(int n, int rank, int nproc);

// e(k) = minus the k-th largest eigenvalue of omat, ovec(:, k) its eigenvector (orthonormal, the
// same on every process), k = 1 .. found_state. With l_para omat holds this process's columns
// nbegin .. nend (ndim x nsize). The search stops after the first vector with |e| < eig_cutoff
// (counted) or after max_state. The random start is drawn on the root and broadcast.
void diago_cg(int ndim, fview<const double, 2> omat, int maxter, int max_state, fview<double, 1> e,
              fview<double, 2> ovec, double eig_cutoff, double ethr, int& found_state, bool l_para);

// The same scheme with the operator given: e(k) its k-th lowest eigenvalue.
void diago_cg_operator(int ndim, const real_operator& op, int maxter, int max_state,
                       fview<double, 1> e, fview<double, 2> ovec, double eig_cutoff, double ethr,
                       int& found_state);

// Refines the lowest nbnd eigenpairs of op from the vectors in psi (npwx x nbnd); e ascending to
// within 2 ethr when reorder; notconv counts vectors whose iteration count reached maxter;
// avg_iter the mean of (final iteration counter + 1). precondition is not read.
void o_rcgdiagg(int npwx, int npw, int nbnd, fview<cplx, 2> psi, fview<double, 1> e,
                fview<const double, 1> precondition, double ethr, int maxter, bool reorder,
                int& notconv, double& avg_iter, const pw_operator& op);

// Subspace rotation of nstart trial vectors psi: evc(:, 1 .. nbnd) the lowest nbnd eigenvectors
// of the projected problem, e their eigenvalues ascending; evc may be psi. lin_thr is handed to
// op.
void o_rinitcgg(int npwx, int npw, int nstart, int nbnd, fview<const cplx, 2> psi,
                fview<cplx, 2> evc, fview<double, 1> e, const pw_operator& op, double lin_thr);

}  // namespace sorvane::wannier_gw
