// The long-range dipole-dipole part of the dynamical matrix of a polar crystal (Ewald sum over
// reciprocal vectors, `rgd_blk`) and the non-analytic term at q = 0 for a direction of approach
// (`nonanal`, and `nonanal_ifc` as a constant correction of the force constants).
//
// zeu(i, j, na): i the field direction, j the displacement; epsil(3, 3); tau (3, nat) in alat;
// bg and q in 2 pi/alat; omega in bohr^3; dyn(3, 3, nat, nat), Ry/bohr^2 (not divided by masses).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// Adds sign (+1 or -1, anything else is fatal " wrong value for sign ") times the dipole term at
// q to dyn; nr_k = 1 marks a direction without periodic images (no G sum along it).
void rgd_blk(int nr1, int nr2, int nr3, int nat, fview<std::complex<double>, 4> dyn,
             std::span<const double, 3> q, fview<const double, 2> tau, fview<const double, 2> epsil,
             fview<const double, 3> zeu, fview<const double, 2> bg, double omega, double sign);

// Adds 4 pi e2 (q.Z_a)_i (q.Z_b)_j / (q.epsil.q) / omega to dyn; atom na of dyn takes its charges
// from atom iat_blk(na) of zeu. q is a direction of any length; for q.epsil.q < 1e-8 a line is
// printed and nothing is added.
void nonanal(int nat, int nat_blk, fview<const int, 1> iat_blk, fview<const double, 2> epsil,
             std::span<const double, 3> q, fview<const double, 3> zeu, double omega,
             fview<std::complex<double>, 4> dyn);

// The same term divided by nr1 nr2 nr3, written into fc_nonanal (dyn is not used); q = 0 or an
// ill-defined direction leaves fc_nonanal untouched.
void nonanal_ifc(int nat, int nat_blk, fview<const int, 1> iat_blk, fview<const double, 2> epsil,
                 std::span<const double, 3> q, fview<const double, 3> zeu, double omega,
                 fview<const std::complex<double>, 4> dyn, int nr1, int nr2, int nr3,
                 fview<std::complex<double>, 4> fc_nonanal);

}  // namespace sorvane
