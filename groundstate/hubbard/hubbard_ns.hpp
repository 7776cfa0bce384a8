// DFT+U occupation matrices of the Hubbard shells: starting values (init_ns, init_ns_nc), the
// requested starting eigenvalues imposed once (ns_adj), new matrices from the bands after each
// band step, symmetrized over the crystal operations (new_ns, new_ns_nc), and their report
// (write_ns, write_ns_nc, in write_ns.cpp).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Starting occupations of scf_state::rho.ns (collinear) or rho.ns_nc (noncollinear) from the
// nominal shell occupation (hubbard_occ), the starting magnetization and, noncollinear, its
// angles.
void init_ns();
void init_ns_nc();

// Replaces the eigenvalues of the starting occupation matrices by ldaU::starting_ns where it is
// >= 0, keeping the eigenvectors, reports them and resets starting_ns to -1. Nothing when all
// entries are -1.
void ns_adj();

// ns (2 lmax+1, 2 lmax+1, nspin, nat) = sum over the bands of the pool's k points of
// wg <P_m1|psi><psi|P_m2> (halved for nspin = 1), summed over the pools, symmetrized as
// (1/nsym) sum_S D(S)^T ns(S(na)) D(S). Fatal "non hermitean matrix" (routine "new_ns").
// Collective over the image.
void new_ns(farray<double, 4>& ns);
// The noncollinear form: ns(m1, m2, s1 + 2 (s2 - 1), na), spin rotations d_spin_ldau included.
void new_ns_nc(farray<std::complex<double>, 4>& ns);

// Symmetrization of band sums nr into ns (both (ldmax, ldmax, nspin, nat)), as new_ns does it.
void symmetrize_ns(const farray<double, 4>& nr, farray<double, 4>& ns);
// The noncollinear one: nr (ldmax, ldmax, 2, 2, nat) into ns (ldmax, ldmax, 4, nat), as
// (1/nsym) sum_S W(S)^+ n(S(na)) W(S), complex conjugated for an operation with time reversal,
// W(S) = D(S) (x) d_spin_ldau(S) and n the matrix of spin-orbitals that nr holds transposed.
void symmetrize_ns_nc(const farray<std::complex<double>, 5>& nr,
                      farray<std::complex<double>, 4>& ns);

// The occupation reports.
void write_ns();
void write_ns_nc();

}  // namespace sorvane
