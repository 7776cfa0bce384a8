// Procedures shared by the electron dynamics of swirl around the orthonormality constraint: the
// force on the ions from the constraint of ultrasoft states (nlfl_bgrp_x), the printout of the
// S-overlap of the first states (dotcsc_x), the minimum-image folding (pbc), the projectors with
// their phases (prefor_x), and the moves of the multipliers, the projections and the z matrix
// between their replicated form and their blocks on the ortho grid. The kinetic energy enkin_x
// is in charge_density.hpp.
#pragma once

#include <complex>
#include <optional>
#include <span>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane {

using cplx_cf = std::complex<double>;

// fion (3, nat) += 2 sum_ij lambda_ij sum_pq qq_pq d bec_pi / d tau bec_qj over the blocks of
// each spin's multipliers: the derivative of sum_ij lambda_ij <c_i|S(tau)|c_j> in the positions.
// bec_bgrp (nkb, nbspx_bgrp), becdr_bgrp (nkb, nbspx_bgrp, 3), lambda (nblk, nblk, nspin).
// Collective over the band group and the band groups. Timer "nlfl".
void nlfl_bgrp_x(fview<const double, 2> bec_bgrp, fview<const double, 3> becdr_bgrp,
                 fview<const double, 3> lambda, std::span<const la_descriptor> descla,
                 fview<double, 2> fion);

// Prints the rows "dotcsc =" of the S-overlap <c_j|S|c_i> of the first min(12, n) states, from
// the last down to the first. Stops with more than one band group.
void dotcsc_x(fview<const cplx_cf, 2> eigr, fview<const cplx_cf, 2> c, int ngw, int n);

// rout = the minimum image of rin: s = ainv rin, s - nint(s) (halves away from zero), back to
// Cartesian with the lattice vectors a1, a2, a3.
void pbc(const double rin[3], const double a1[3], const double a2[3], const double a3[3],
         const double ainv[3][3], double rout[3]);

// vkb(g, row of projector p of atom a) = (-i)^l beta(g, p, s) eigr(g, A). Timer "prefor".
void prefor_x(fview<const cplx_cf, 2> eigr, fview<cplx_cf, 2> vkb);

// One spin's multipliers: the whole matrix full (ldf, n) on every process of the band group,
// from the blocks (collective); this process's block from the whole matrix; one element set in
// the block that holds it (nothing elsewhere). Indices from 1.
void collect_lambda_x(fview<double, 2> full, fview<const double, 2> block, const la_descriptor& d);
void distribute_lambda_x(fview<const double, 2> full, fview<double, 2> block,
                         const la_descriptor& d);
void setval_lambda_x(fview<double, 2> block, int i, int j, double value, const la_descriptor& d);
// On the I/O process: each spin's title, the "print only first" line when nshow < n, and the
// k x k corner (k = min(nudx, nshow)) scaled by fact, nine numbers a line. Collective.
void print_lambda_x(fview<const double, 3> lambda, std::span<const la_descriptor> descla, int n,
                    int nshow, double fact, std::optional<int> unit = std::nullopt);

// Projections between one column per state (full) and one column per local row of each spin's
// block (dist; spin 2 from column nrcx(1) + 1).
void collect_bec_x(fview<double, 2> full, fview<const double, 2> dist,
                   std::span<const la_descriptor> descla, int nspin);
void distribute_bec_x(fview<const double, 2> full, fview<double, 2> dist,
                      std::span<const la_descriptor> descla, int nspin);
// The z matrix in cyclic rows over the grid: local row i is global row (grid_rank + 1) +
// (i - 1) nproc.
void collect_zmat_x(fview<double, 2> full, fview<const double, 2> dist, const la_descriptor& d);
void distribute_zmat_x(fview<const double, 2> full, fview<double, 2> dist, const la_descriptor& d);

}  // namespace sorvane
