// The spherical-Bessel basis test of a pseudopotential (test_bessel in pseudo_tests.hpp) and
// its parts: the pseudo-atom of the configuration under test in a box of radius rm, each
// channel expanded in the spherical Bessel functions that vanish at the box surface with
// kinetic energy q^2 below a cut-off, and the lowest eigenvalues of its Hamiltonian.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// q(1..nsw, 0..lmax): the zeros of j_l below q^2 = ecut, divided by rm; nq(0..lmax) their
// counts. Fatal when nsw zeros do not reach the cut-off ("nswx is too small").
void q_fill(int nsw, int lmax, double rm, double ecut, fview<int, 1> nq, fview<double, 2> q);

// A zero of j_l between x1 and x2 by bisection to `tol`; ierr 1 (and 0 returned) without a
// sign change.
double find_root(int l, double x1, double x2, double tol, int& ierr);

// Builds, diagonalizes and prints every channel; ik closes the box on the grid.
void h_diag(int ik, int nsw, fview<const int, 1> nq, int lmax, fview<const double, 2> q);

// The m lowest eigenvalues e and eigenvectors v of the symmetric h of order n (upper triangle),
// and of the generalized problem h v = e s v with s positive definite. h (and s) are destroyed.
void rdiagd(int n, fview<double, 2> h, int ldh, int m, fview<double, 1> e, fview<double, 2> v,
            int ldv);
void rdiags(int n, fview<double, 2> h, fview<double, 2> s, int ldh, int m, fview<double, 1> e,
            fview<double, 2> v, int ldv);

}  // namespace sorvane
