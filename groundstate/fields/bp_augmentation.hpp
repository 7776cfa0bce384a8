// Augmentation terms of the overlap of Bloch functions at k and k + dk (ultrasoft and PAW
// species): the radial integrals of the augmentation functions with j_L(|dk| r) for every species
// (calc_btq), and their angular combination for one pair of beta functions (qvan3). A caller
// evaluates the table once per dk and takes omega * qvan3 for each pair of a species.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// qr(nb, mb, L + 1, nt) = qr(mb, nb, L + 1, nt) = 4 pi / omega * int Q_nb,mb^L(r) j_L(ql r) dr
// (or the derivative of j_L when idbes = 1) for every species with augmentation and every L
// allowed for the pair (|l_nb - l_mb| .. l_nb + l_mb in steps of 2); ql in bohr^-1. qr is
// (nbeta_max, nbeta_max, lmaxq, ntyp); entries of other species and of forbidden L untouched.
void calc_btq(double ql, fview<double, 4> qr, int idbes);

// qg = sum over the harmonics LM of Y_iv Y_jv of (-i)^L ap(LM, iv, jv) ylk(LM) qr(nb, mb, L+1, is)
// for the beta functions iv, jv of species is; ylk holds the lmaxq^2 real harmonics of the
// direction of dk. Fatal: a projector beyond nbeta_max (" wrong dimensions (1)"), a harmonic
// index above 16 (" wrong dimensions (2)"), a harmonic above 49 (" l not programmed ").
void qvan3(int iv, int jv, int is, std::complex<double>& qg, fview<const double, 1> ylk,
           fview<const double, 4> qr);

}  // namespace sorvane
