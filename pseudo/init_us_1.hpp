// The projector tables of a run: the maps between projectors and beta functions, the bare
// coefficients in the beta-function basis, the spin-orbit coefficients, the augmentation table
// qrad with the integrals qq, and the projector table tab (with spline second derivatives when
// asked for); and the polynomial form of an augmentation function inside its inner radius.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Fills uspp (indv, nhtol, nhtolm, nhtoj, ijtoh, indv_ijkb0, dvan or dvan_so, qq, qq_so, the
// Clebsch-Gordan table), spin_orbit::fcoef and rot_ylm, and interpolation_tables (qrad, tab,
// tab_d2y) from uspp_param's records and counts, the radial grids, the cell and gvect. The
// arrays must be allocated beforehand (interpolation_tables::allocate_tables for the tables).
// Clamps each record's nqlc into 0..lmaxq. Collective over mp_bands::bgrp_comm: the q points
// are shared out and summed, and qq comes from the process holding G = 0.
void init_us_1();

// rho(ir) = r(ir)^(l+n) sum over i = 1..nqf of qfcoef(i) r(ir)^(2(i-1)), ir = 1..mesh.
void setqfnew(int nqf, fview<const double, 1> qfcoef, int mesh, fview<const double, 1> r, int l,
              int n, fview<double, 1> rho);
// drho(ir) = d/dr of r^l sum qfcoef(i) r^(2(i-1)): the sum over i = max(1, 2-l)..nqf of
// (l + 2i - 2) qfcoef(i) r^(l + 2i - 3). drho zeroed first; nothing for mesh < 1.
void setdqf(int nqf, fview<const double, 1> qfcoef, int mesh, fview<const double, 1> r, int l,
            fview<double, 1> drho);

}  // namespace sorvane
