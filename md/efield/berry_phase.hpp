// The Berry-phase field along one cell axis d: the overlap matrix Q of exp(i b . r) between the
// occupied states (plane-wave pairs from the neighbour tables plus the augmentation part), its
// determinant and inverse; the electronic phase term and the field force on the coefficients of
// one state; the ionic phase term with the direct ionic force, and the ionic force from the
// augmentation terms. Energies and forces here are before multiplication by the intensity.
// Q is complex symmetric (the states are real in real space). Collective over the band group
// where stated.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::efield_module {

using cplx = std::complex<double>;

// 2 pi / (alat |at(:, d)|); a direction outside 1..3 stops ("gmes", "incorrect ipol").
double g_mes(int d, fview<const double, 2> at, double alat);
// (2 / nspin) arg(det) / gmes(d), arg in (-pi, pi].
double enberry(cplx det, int d);

// gqqm0(iv, jv, a, s) = Q_iv,jv(b) = integral of Q_iv,jv(r) exp(-i b . r), the augmentation
// charge of the projector pair at the field vector b of axis d (the same for every atom of a
// species; zero when no process stores b). The radial integrals use |b| as the argument of the
// spherical Bessel functions, so a cell whose axes are not orthogonal gets the Fourier component
// at b itself. Collective.
void qqberry2(farray<cplx, 4>& gqqm0, int d);

// gqq(iv, jv, a, s) = conj(gqqm0(iv, jv, a, s) eigr(w, atom)), w the stored plane wave equal to
// the field vector b of axis d (zero when no process stores it). Collective.
void qqupdate(fview<const cplx, 2> eigr, const farray<cplx, 4>& gqqm0, farray<cplx, 4>& gqq, int d);

// Q of the nbsp states c (ngw, states) with projections bec (rows, states), table = slice d of
// ctable and gqq; det Q into det and the symmetrised inverse into qmat (nbspx, nbspx).
// States of different spin do not overlap. A factorisation or inversion that fails, or a
// singular Q (whose phase is undefined), stops the run on every process. Collective.
void qmatrixd(fview<const cplx, 2> c, fview<const double, 2> bec, fview<const int, 2> table,
              const farray<cplx, 4>& gqq, farray<cplx, 2>& qmat, cplx& det, int d);

// Into df (ngw) the field force on state i: beta (ngw, rows) the projectors times phases,
// table = slice d of ctabin, qmat the inverse of the last qmatrixd. Collective for d = 1, 2.
void dforceb(fview<const cplx, 2> c, int i, fview<const cplx, 2> beta, int d,
             fview<const double, 2> bec, fview<const int, 2> table, const farray<cplx, 4>& gqq,
             const farray<cplx, 2>& qmat, fview<cplx, 1> df);

// The ionic phase term arg(exp(-i gmes sum zv tau_d)) / gmes of positions tau (3, nat, bohr);
// with move set adds intensity * zv to fion(d, atom).
double berryion(fview<const double, 2> tau, fview<double, 2> fion, bool move, int d,
                double intensity);
// With move set, subtracts the ionic force of the augmentation terms (through the atomic phase
// in gqq and the position derivative becdr (rows, states, 3) of the projections).
void bforceion(fview<double, 2> fion, bool move, int d, const farray<cplx, 2>& qmat,
               fview<const double, 2> bec, fview<const double, 3> becdr, const farray<cplx, 4>& gqq,
               double intensity);
// The centre of the ionic charge of tau.
void cofcharge(fview<const double, 2> tau, double centre[3]);
// Removes the net force along d in proportion to the ionic charges.
void noforce(fview<double, 2> fion, int d);

}  // namespace sorvane::efield_module
