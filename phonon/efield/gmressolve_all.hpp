// The solver of the shifted field response at an imaginary frequency: restarted GMRES(m) with
// left preconditioning for the occupied bands of one k point (gmressolve_all), the complex-shift
// Sternheimer operator it is given (cch_psi_all) and its diagonal preconditioner (ccg_psi).
//
// Blocks are wavefunction blocks as in response/cgsolve_all.hpp: ld * npol rows, one band per
// column, the n active coefficients of each spinor component first (the second at ld + 1).
// Scalar products are summed over the band group (mp_bands::bgrp_comm).
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane {

// The operator: column j of ah = A_j h_j for j = 1..m, A_j = H - e(j) S + alpha_pv S P_v S with a
// complex shift e(j).
using lr_complex_operator =
    std::function<void(int n, fview<std::complex<double>, 2> h, fview<std::complex<double>, 2> ah,
                       fview<const std::complex<double>, 1> e, int ik, int m)>;
// The preconditioner: psi(i, j) *= d(i, j) (flag 1) or *= conj(d(i, j)) (flag -1) for the active
// rows of the m columns.
using lr_complex_preconditioner =
    std::function<void(int lda, int n, int m, fview<std::complex<double>, 2> psi,
                       fview<const std::complex<double>, 2> d, int flag)>;

// Solves A_v dpsi_v = d0psi_v for v = 1..nbnd, one band at a time (dpsi: the starting guess on
// entry). Every restart cycle checks the preconditioned residual of the bands still open (one
// operator application each) and runs m Arnoldi steps (m applications) on each band still above
// ethr; at most 5000 cycles. An Arnoldi step that finds the Krylov space exhausted ends the cycle
// of that band early (the solution of the cycle is then exact). kter: the cycles weighted by the
// fraction of bands open, truncated; conv_root: every band below ethr; anorm: the largest
// residual norm of the last check. m outside 1..30 stops the run.
void gmressolve_all(const lr_complex_operator& h_psi, const lr_complex_preconditioner& cg_psi,
                    fview<const std::complex<double>, 1> e,
                    fview<const std::complex<double>, 2> d0psi, fview<std::complex<double>, 2> dpsi,
                    fview<const std::complex<double>, 2> h_diag, int ndmx, int ndim, double ethr,
                    int ik, int& kter, bool& conv_root, double& anorm, int nbnd, int m, int npol);

// ah = (H - e(b) S + alpha_pv S P_v S) h for the m columns of h at the response k point ik (k + q
// = k: the field stage runs at q = 0). H and S by h_psiq; P_v over the nbnd_occ(ikqs(ik)) bands of
// eqv::evc_kq. becmod::becp must hold m bands. Clock "ch_psi".
void cch_psi_all(int n, fview<std::complex<double>, 2> h, fview<std::complex<double>, 2> ah,
                 fview<const std::complex<double>, 1> e, int ik, int m);

// psi(G, b) *= h_diag(G, b) (flag 1) or conj(h_diag(G, b)) (flag -1) for G <= n (and the second
// spinor half with noncolin), b <= m; any other flag stops the run.
void ccg_psi(int lda, int n, int m, fview<std::complex<double>, 2> psi,
             fview<const std::complex<double>, 2> h_diag, int flag);

}  // namespace sorvane
