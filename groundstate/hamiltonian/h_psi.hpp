// The Kohn-Sham Hamiltonian of the current k point and spin applied to a block of bands, and the
// single-band forms the conjugate-gradient solvers use.
//
// H psi = kinetic + meta-GGA + Hubbard + local potential + non-local pseudopotential + exact
// exchange + finite field, in this order. State read: kpoint_basis (g2kin, igk, current_kpoint),
// uspp::vkb for the same k point, spin_layout::current_spin, local_potential::vrs and kedtau,
// the run's switches. Written besides the result: becmod::becp, the projections of the bands
// passed (when there are projectors), and the work grid psic.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// hpsi(:, 1..m) = H psi(:, 1..m) (spare rows zero). With several band groups (no exact exchange,
// m > 1) each group computes its share of the bands and the result is summed over the groups;
// becp then holds the projections of this group's share, in its first columns.
void h_psi(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
           fview<std::complex<double>, 2> hpsi);
// The same on exactly the bands given.
void h_psi_(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
            fview<std::complex<double>, 2> hpsi);
// hpsi += the meta-GGA term -sum_j i q_j FFT[kedtau FFT^-1[i q_j psi]] (one spinor component).
void h_psi_meta(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
                fview<std::complex<double>, 2> hpsi);

// One band: hpsi = H psi, spsi = S psi; leaves the projections of psi in becp.
void h_1psi(int lda, int n, fview<const std::complex<double>, 2> psi,
            fview<std::complex<double>, 2> hpsi, fview<std::complex<double>, 2> spsi);
// One band: spsi = S psi, computing the projections of psi into becp first.
void s_1psi(int lda, int n, fview<const std::complex<double>, 2> psi,
            fview<std::complex<double>, 2> spsi);

}  // namespace sorvane
