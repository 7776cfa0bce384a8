// The nonlocal pseudopotential of swirl: the projector index tables and counts of every species
// (pseudopotential_indexes_x), the bare coefficients (compute_dvan_x), the radial tables of the
// projectors and augmentation functions on a uniform |G|^2 grid (betax), the projectors beta(G)
// on the wave-function G vectors, the augmentation functions Q_ij(G) on the small-box G vectors
// (qgb_mod) with the overlaps qq, their cell derivatives, and the set-up and refresh of it all
// (nlinit once, newnlinit after every change of the cell).
//
// Counts and index maps are the shared ones of pseudo/uspp.hpp: uspp_param::nh, nh_max,
// nbeta_max, l_max_beta, lmaxq, n_ultrasoft (ultrasoft species first); uspp::nkb,
// nkb_ultrasoft, indv, nhtol, nhtolm (combined index l^2 + m of numeric/ylmr2.hpp), qq and the
// Clebsch-Gordan table ap, lm_count, lm_list. Projector pair iv <= jv is stored at
// ijv = jv (jv - 1) / 2 + iv. Hartree units; table step cutoffs::refg (bohr^-2) and size
// cutoffs::mmx; point il of a table lies at |G|^2 = (il - 1) refg.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cp_uspp {

inline farray<int, 1> kb_offset;  // (nsp) projectors of the atoms of earlier species
inline farray<double, 3> dvan;    // (nh_max, nh_max, nsp) bare D, Hartree
inline farray<double, 3> beta;    // (ngw, nh_max, nsp) projectors
inline farray<double, 5> dbeta;   // (ngw, nh_max, nsp, 3, 3) d beta / d h(i, j)

}  // namespace sorvane::cp_uspp

namespace sorvane::betax {

inline farray<double, 3> betagx;   // (mmx, nh_max, nsp) radial transform of each projector
inline farray<double, 3> dbetagx;  // the same with x j_l'(x) in place of j_l (stress runs)
// (mmx or ngb, nbeta_max (nbeta_max + 1) / 2, lmaxq, nsp) radial transform of each radial pair
// in channel l (angular momentum l - 1), and its derivative table.
inline farray<double, 4> qradx;
inline farray<double, 4> dqradx;

void deallocate_betax();

}  // namespace sorvane::betax

namespace sorvane::qgb_mod {

inline farray<std::complex<double>, 3> qgb;   // (ngb, nh_max (nh_max + 1) / 2, nsp) Q_ij(G)
inline farray<std::complex<double>, 5> dqgb;  // (.., 3, 3) d Q_ij(G) / d h(i, j)

void deallocate_qgb_mod();

}  // namespace sorvane::qgb_mod

namespace sorvane {

// Counts, offsets and index tables; fatal " l > lmax " above l = 3.
void pseudopotential_indexes_x();
// dvan = dion / 2 between projectors of one (l, m).
void compute_dvan_x();
// The whole set-up before the first step (needs the cell, the G vectors and the small boxes).
void nlinit();

void compute_betagx_x(bool tpre);
void compute_qradx_x(bool tpre);
// The radial augmentation functions of species is per radial pair and channel.
void fill_qrl_x(int is, fview<double, 3> qrl);
void interpolate_beta_x(bool tpre);
void interpolate_qradb_x(bool tpre);
void exact_beta_x(bool tpre);
void exact_qradb_x(bool tpre);

// Q_ij(G) of projector pair (iv, jv) of species is on ngy small-box G vectors.
void qvan2b(int ngy, int iv, int jv, int is, fview<const double, 2> ylm,
            fview<std::complex<double>, 1> qg, fview<const double, 4> qradb);
// Its cell derivative; dqrad the derivative table of qradb (ngb, pairs, lmaxq, nsp, 3, 3).
void dqvan2b(int ngy, int iv, int jv, int is, fview<const double, 2> ylm,
             fview<const double, 4> dylm, fview<std::complex<double>, 3> dqg,
             fview<const double, 6> dqrad, fview<const double, 4> qradb);
// dylm(ig, lm, i, j) = d ylm(ig, lm) / d h(i, j) with the sign of -g(i) (see the source).
void dylmr2_(int nylm, int ngy, fview<const double, 2> g, fview<const double, 1> gg,
             fview<const double, 2> ainv, fview<double, 4> dylm);

// True when the tables no longer cover the largest |G|^2 (gmax, in table steps).
bool check_tables_x(double& gmax);
// Projectors, augmentation functions and core-charge transforms for the current cell.
void newnlinit();

}  // namespace sorvane
