// The dipole right-hand side of the absorption: for each valence state v of spin channel 1 the
// solution x_v of (H_KS - e_v) x_v = [H_KS, r_ipol] v in the conduction manifold (x_v kept
// orthogonal to every valence state), the commutator formed in plane waves from the kinetic
// term -2i (k+G)_ipol and the derivatives of the non-local projectors along k_ipol. x_v is the
// conduction part of r_ipol v. The preconditioned constrained conjugate-gradient solver
// (cgsolve) takes its operator as an argument; the program's is h_h = H_KS - e_v at Gamma.
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane::bse {

// ah(:, 1..m) = A h(:, 1..m) for the band energies e (m the column count of h). It may set the
// imaginary part of the G = 0 coefficient of h to zero.
using band_operator = std::function<void(fview<const double, 1> e, fview<std::complex<double>, 2> h,
                                         fview<std::complex<double>, 2> ah)>;

// hpsi_v = (H_KS - e_v) psi_v on kpoint_basis::npw plane waves: g2kin, the local potential of
// spin 1 and the non-local term of the current vkb; the G = 0 imaginary parts of psi and of
// the result set to zero. Timer "h_h". Collective.
void h_h(fview<const double, 1> e, fview<std::complex<double>, 2> psi,
         fview<std::complex<double>, 2> hpsi);

// A x = b for m bands at once with x orthogonal to the m bands evc: u = A x - b (u = -b when
// startwith0) projected so that P u is orthogonal to evc (overlap: the upper Cholesky factor of
// <P evc|evc> unless orthonormal), then conjugate gradients on the summed band products until
// the squared residual measure sum_v <u|P u> is at most tol or niter iterations are done (the
// two-line message of non-convergence, every process). b is read only in the first residual (b
// and Ah may share an array). iter: the iterations done. Timer "cgsolve". Collective.
void cgsolve(const band_operator& a_op, int npw, fview<const std::complex<double>, 2> evc, int m,
             fview<const double, 2> overlap, bool orthonormal, bool precondition,
             fview<const double, 1> diagonal, bool startwith0, fview<const double, 1> e,
             fview<std::complex<double>, 2> b, fview<std::complex<double>, 2> u,
             fview<std::complex<double>, 2> h, fview<std::complex<double>, 2> Ah,
             fview<std::complex<double>, 2> pu, int niter, double tol, int& iter,
             fview<std::complex<double>, 2> x);

// dvpsi(:, 1..n_val) = the dipole right-hand side of direction ipol (1..3) for the k point ik,
// n_val = num_nbndv(1); rows beyond npw zero. Reads the wavefunctions from pp_wfc::iunwfc (evc
// must not be allocated on entry; freed on return); leaves npw, igk, g2kin (Ry) and vkb of ik.
// Fatal "dvpsi_e": evc allocated, projectors that do not add up to nkb ("unexpected error"),
// the preconditioned valence overlap not positive ("cannot factorize"). Timer "dvpsi_e".
// Collective.
void dvpsi_e(int ik, int ipol, fview<std::complex<double>, 2> dvpsi);

}  // namespace sorvane::bse
