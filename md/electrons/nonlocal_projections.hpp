// Projections of the states on the nonlocal projectors of every atom, the nonlocal energy and
// the augmentation occupations rhovan (nlsm1_x and its wrappers calbec_x, calbec_bgrp_x, ennl_x,
// calrhovan_x), and their derivatives in the atomic positions and the cell (nlsm2_bgrp_x,
// nlfq_bgrp_x, caldbec_bgrp_x, dennl_x).
//
// Gamma point: a projection is the full-sphere sum 2 Re sum_G conj(w) c minus the G = 0 term,
// formed as one real matrix product per projector over 2 ngw reals. Rows follow proj_row of
// projection_rows.hpp; every process of a band group ends with the complete projections of the
// group's states. Tables: cp_uspp::beta, dbeta, dvan (Hartree), uspp::deeq (screened D per
// atom and spin, Hartree), uspp::nh, uspp::nhtol; phases eigr (ngw, nat).
#pragma once

#include <complex>
#include <span>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane {

using cplx_nl = std::complex<double>;

// becp rows of the species nspmn .. nspmx for the first n columns of c (ngw x n); other rows
// are left as they are. Collective over the band group (mp_bands::bgrp_comm) when it has more
// than one process.
void nlsm1_x(int n, int nspmn, int nspmx, fview<const cplx_nl, 2> eigr, fview<const cplx_nl, 2> c,
             fview<double, 2> becp);
// nlsm1_x over all nbsp states (timer "calbec"); with iverbosity > 1 the projections are
// printed atom by atom.
void calbec_x(int nspmn, int nspmx, fview<const cplx_nl, 2> eigr, fview<const cplx_nl, 2> c,
              fview<double, 2> becp);
// nlsm1_x over the band group's nbsp_bgrp states (timer "calbec").
void calbec_bgrp_x(int nspmn, int nspmx, fview<const cplx_nl, 2> eigr,
                   fview<const cplx_nl, 2> c_bgrp, fview<double, 2> bec_bgrp);
// The nonlocal energy sum_j f_j sum_pq dvan_pq bec_pj bec_qj of this band group's states; rhovan
// (pairs, nat, nspin) receives sum_j f_j bec_pj bec_qj per spin. Nothing is communicated.
double ennl_x(fview<double, 3> rhovan, fview<const double, 2> bec_bgrp);
// rhovan of the spin of state j (global numbering) from that state alone.
void calrhovan_x(fview<double, 3> rhovan, fview<const double, 2> bec, int j);
// rhovan(:, :, spin) = occupation bec_p bec_q of the one column of bec; other spins untouched.
void state_rhovan(fview<double, 3> rhovan, fview<const double, 2> bec, int column, int spin,
                  double occupation);

// becdr (nbeta_all, >= nbsp_bgrp, 3): d bec / d tau_k of the atom of each row.
void nlsm2_bgrp_x(int ngw, int nbeta_all, fview<const cplx_nl, 2> eigr, fview<const cplx_nl, 2> c,
                  fview<double, 3> becdr, int nbspx_bgrp, int nbsp_bgrp);
// becdr through nlsm2_bgrp_x and fion(3, nat) += the nonlocal force -d E_NL / d tau, summed over
// the band groups.
void nlfq_bgrp_x(fview<const cplx_nl, 2> c_bgrp, fview<const cplx_nl, 2> eigr,
                 fview<const double, 2> bec_bgrp, fview<double, 3> becdr, fview<double, 2> fion);
// dbec (nbeta_all, 2 nrcx, 3, 3): d bec / d h(i, j), one column per local row of each spin's
// Lagrange block (descla); fatal " l not implemented " for l outside 0 .. 3.
void caldbec_bgrp_x(fview<const cplx_nl, 2> eigr, fview<const cplx_nl, 2> c_bgrp,
                    fview<double, 4> dbec, std::span<const la_descriptor> descla);
// drhovan (pairs, nat, nspin, 3, 3) and denl (3, 3), the cell derivatives of rhovan and of the
// nonlocal energy, over the diagonal blocks of the ortho grid; summed over the band group and
// over the band groups, so every process ends with the derivative of all states.
void dennl_x(fview<const double, 2> bec_bgrp, fview<const double, 4> dbec, fview<double, 5> drhovan,
             fview<double, 2> denl, std::span<const la_descriptor> descla);

}  // namespace sorvane
