// The Lanczos chains of the head program at one k point: for a block of nb occupied bands, one
// chain per band from a start vector (the projected right-hand side of one field direction),
// all bands advanced together with one Hamiltonian application per step. A chain gives the
// orthonormal Krylov basis, the tridiagonal form of H in it (diagonal d, off-diagonal f: f(j)
// couples basis vectors j and j + 1) and the overlaps omat(j, i, v) = <dirs(:, v, i)|basis j>
// of the three direction vectors of every band. The resolvent <x|(H - e + i w)^-1|psi> then
// follows from a tridiagonal solve (head_wings.hpp).
//
// Overlaps are sum_G conj(x) y, norms the square roots of the summed squared moduli, both summed
// over the processes of comm (the plane waves of the k point spread over them). A chain whose
// new residual falls below 1e-10 of |H q| has reached an invariant subspace of H: its later
// basis vectors are zero and so are its later elements of d and f; a zero start vector gives a
// zero chain.
#pragma once

#include <mpi.h>

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane::head {

using cplx = std::complex<double>;

// hpsi(1 .. n, 1 .. m) = H psi(1 .. n, 1 .. m), lda the leading dimension of both.
using head_operator =
    std::function<void(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi)>;

// The chains of H (npw plane waves of this process; lda = psi.extent(1)). psi (lda, nb) start
// vectors; d, f (nsteps, nb); omat (nsteps, 3, nb); dirs (lda, nb, 3); basis (lda, nsteps, nb),
// zero beyond npw. nsteps must be at least 2 (fatal "lanczos_state_k" otherwise). With verbose,
// the lines "Lanczos N1", "Lanczos alpha", "Lanczos beta", "Lanczos Diagonal 1" and the
// per-step markers go to standard output.
void lanczos_chains_k(const head_operator& h, MPI_Comm comm, int npw, int nb, int nsteps,
                      fview<const cplx, 2> psi, fview<cplx, 2> d, fview<cplx, 2> f,
                      fview<cplx, 3> omat, fview<const cplx, 3> dirs, fview<cplx, 3> basis,
                      bool verbose);

// The scissor terms added to a block of products: hpsi += s_c psi + (s_v - s_c) P_v psi with
// P_v = sum over the nocc bands of |evc_v><evc_v| (complex overlaps over all plane waves, summed
// over comm), s_v = scissor[0] / Ry-in-eV, s_c = scissor[1] / Ry-in-eV.
void h_psi_scissor_k(int nocc, fview<const cplx, 2> evc, MPI_Comm comm, const double scissor[2],
                     int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi);

// The program's chains at response k point ik: H of k (h_psiq, with the plane waves, projectors
// and kinetic energies of ik made current by the caller), with the scissor terms over the
// occupied bands of ik when l_scissor is set; over all processes of the run.
void lanczos_state_k(int ik, int nb, int nsteps, fview<const cplx, 2> psi, fview<cplx, 2> d,
                     fview<cplx, 2> f, fview<cplx, 3> omat, fview<const cplx, 3> dirs,
                     fview<cplx, 3> basis);

}  // namespace sorvane::head
