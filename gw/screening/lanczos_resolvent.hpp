// The resolvent of a Hamiltonian on the global Lanczos basis of the t vectors, from its Lanczos
// chains (lanczos_chain: every process holds diag and offdiag whole and the vectors o_mat of its
// own block of ceil(numt / nproc) chains). Column t of E(z) is O_t x with (T_t + z) x = e_1, T_t
// the tridiagonal matrix and O_t the vectors of chain t; E is then made symmetric,
// (E + E^T) / 2. Every member is collective: the vectors of each chain are broadcast by their
// owner, chain by chain, and a process without a shift takes part through the fake of the same
// precision. A failed tridiagonal solve ends the whole run ("ZGTSV info:" and the status).
#pragma once

#include <complex>
#include <vector>

#include "gw/quasiel/basic_structures.hpp"

namespace sorvane::quasiel {

// The owner of chain t (1-based) among nproc processes, and the block width ceil(numt / nproc).
int chain_block_width(int numt, int nproc);
int chain_owner(int t, int numt, int nproc);

// x = (T_t + z I)^-1 e_1 for the chain t of lc (K = num_steps entries); a solver failure prints
// "ZGTSV info:" with the status and stops every process (routine names the caller).
void solve_chain_tridiagonal(const char* routine, const lanczos_chain& lc, int t, cplx z,
                             std::vector<cplx>& x);

// result(:, :, q) = E(z_q), q = 1..count; result is allocated (numt, numt, count).
void solve_lanczos_complex(int count, const cplx* z, farray<cplx, 3>& result,
                           const lanczos_chain& lc);
// The broadcasts of one solve_lanczos_complex call, nothing computed.
void solve_lanczos_fake_complex(const lanczos_chain& lc);
// The real and imaginary parts of E(z) in single precision (each allocated numt x numt).
void solve_lanczos_single(cplx z, farray<float, 2>& re, farray<float, 2>& im,
                          const lanczos_chain& lc);
void solve_lanczos_fake_single(const lanczos_chain& lc);

// The polarizability's form, one shift per process and no calling stage: r (allocated
// numt x numt) is the real part of the resolvent as each chain gives it, column t = O_t Re x with
// (T_t + z I) x = e_1, not made symmetric. Each process's block of chain vectors is broadcast
// whole by its owner, in rank order; a process without a shift calls the fake, which takes part
// in the same broadcasts only.
void solve_lanczos(cplx z, farray<double, 2>& r, const lanczos_chain& lc);
void solve_lanczos_fake(const lanczos_chain& lc);

}  // namespace sorvane::quasiel
