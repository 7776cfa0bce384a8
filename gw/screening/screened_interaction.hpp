// Stage 4 of quasiel: the screened interaction on the polarizability basis. For each frequency
// of this process the P of the polaw files becomes W = (eps^-1 - 1) V (eps^-1 V with
// xc_together), eps = 1 - f V P (f the real part of P's factor), written back under the same
// label as W(iw) with factor (1, 0). In the symmetric form (l_symm_epsilon) the products go
// through V^1/2: eps = 1 - f V^1/2 P V^1/2, W = V^1/2 (eps^-1 - 1) V^1/2. The G = 0 variants:
// w_divergence 0 (calculate_w: n x n, head term and wings along the G = 0 vector in the
// symmetric form), 1 and 2 (calculate_w_g: an extra row and column for G = 0; 2 also takes the
// G = 0,G = 0 element of eps^-1 - 1 out and keeps it for the divergence terms) and 3
// (calculate_w_g_l: the last basis vector is G = 0; eps inverted for each of the three
// directions of the head and wings of ".head" and ".wing", W their mean). A singular eps stops
// every process.
#pragma once

#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/screening/polaw.hpp"

namespace sorvane::quasiel {

// Stage 4 (collective): the frequencies this process owns (para.is_my_pola).
void go_dressed_w(const input_options& o);

// Variant 0. v is V, or V^1/2 in the symmetric form; a (G = 0 vector) and b (wing) have numpw
// values. With the divergence flag d returns the G = 0,G = 0 element of eps^-1 - 1, removed from
// the diagonal.
void calculate_w(const v_pot& v, polaw& p, polaw& w, bool xc_together, bool l_symm_epsilon,
                 bool l_head_epsilon, const double* a, double h, bool l_divergence, double& d,
                 bool l_wing_epsilon, const double* b, bool verbose);
// Variants 1 and 2 (c the second wing).
void calculate_w_g(const v_pot& v, polaw& p, polaw& w, bool xc_together, bool l_symm_epsilon,
                   bool l_head_epsilon, const double* a, double h, bool l_divergence, double& d,
                   bool l_wing_epsilon, const double* b, const double* c);
// Variant 3: head(3), wings (numpw, 3); wings_c is not used.
void calculate_w_g_l(const v_pot& v, polaw& p, polaw& w, bool xc_together, bool l_head_epsilon,
                     const double* head, double& d, bool l_wing_epsilon,
                     const farray<double, 2>& wings, const farray<double, 2>& wings_c,
                     bool verbose);
// A diagnostic of the polarizability files that no stage calls (collective): the process that
// owns time 15 (para.is_my_time) reads the P of label 15 (on time or on frequency, whichever the
// header says), transformed by the orthonormalization matrix with lnonorthogonal, and prints
// "SUM VCVC:" with its trace, which it returns; every other process returns 0, as does every
// process when the grid has fewer than 15 points. All processes meet at a barrier.
cplx control_polarization(const input_options& o);

// A := A^1/2 of the symmetric n x n matrix (column-major); a negative eigenvalue stops with its
// index.
void square_root_polaw(double* a, int n);

}  // namespace sorvane::quasiel
