// The third derivative of the bare pseudopotential energy of cubrix: three displacements of the
// same atom with the ground-state density (local part) and the occupied bands (non-local part)
// held fixed, d3dynwrk(3 (a - 1) + i, 3 (a - 1) + j, 3 (a - 1) + k) in Cartesian axes, then taken
// to the mode basis. The mode projection is shared with the core-correction term.
//
// Positions in alat, G in 2 pi/alat; the Cartesian indices follow the tensor's convention
// 3 (a - 1) + alpha (from 1).
#pragma once

#include <mpi.h>

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// out(nu, mu, tau) = sum_abc u0(a, nu) conj(u(b, mu)) x(a, b, c) u(c, tau) for the rows
// nu = first .. last with q0mode(nu); every other row of out is set to zero. x and out are
// n x n x n, u0 and u n x n.
void d3_mode_projection(fview<const std::complex<double>, 3> x,
                        fview<const std::complex<double>, 2> u0,
                        fview<const std::complex<double>, 2> u, int first, int last,
                        fview<const bool, 1> q0mode, fview<std::complex<double>, 3> out);

// Local part: adds, for the Cartesian rows nu = first .. last (atom a, direction i) and j, k,
// sum_G tpiba^3 Omega vloc(|G|, s_a) G_i G_j G_k Im(rhog(G) e^{i 2 pi G.tau_a}) to the real part
// of wrk(nu, 3 (a - 1) + j, 3 (a - 1) + k). rhog holds the density at this process's G vectors
// (gvect order); vloc is local_potential::vloc by shell. Not reduced.
void d3vrho_local(fview<const std::complex<double>, 1> rhog, int first, int last,
                  fview<std::complex<double>, 3> wrk);

// Work arrays of the non-local part, grown on demand and kept between k points.
struct d3vrho_work {
  farray<std::complex<double>, 2> derivs;  // (npwx, 20 bands): the monomials of G times psi
  farray<std::complex<double>, 2> proj;    // (nkb, 20 bands): their projections
};

// Non-local part of one k point: adds to the real part of wrk(3 (a - 1) + i, 3 (a - 1) + j,
// 3 (a - 1) + k) the third derivative of sum_b wg(b) sum_hh' D_hh' <psi_b|beta_h><beta_h'|psi_b>
// for the bands 1 .. nocc of evc (npw plane waves with the G vectors igk), the projectors vkb
// (npw x uspp::nkb, atom offsets uspp::indv_ijkb0) and the coefficients uspp::dvan. The
// projections are summed over comm (MPI_COMM_NULL: no sum).
void d3vrho_nonlocal(int npw, fview<const int, 1> igk, fview<const std::complex<double>, 2> evc,
                     fview<const std::complex<double>, 2> vkb, int nocc, std::span<const double> wg,
                     MPI_Comm comm, d3vrho_work& work, fview<std::complex<double>, 3> wrk);

// The step of cubrix: both parts from the run's density, the "igk" and "wfc" work files and the
// projectors at k (d3com::vkb_q0), summed over the pools, projected on the patterns (u_q0 for
// the first index, u for the others), added to d3com::d3dyn and stored in d3com::d3dyn_aux1.
void d3vrho();

}  // namespace sorvane
