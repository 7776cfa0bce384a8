// The bare perturbation of a uniform electric field on the occupied bands of one k point, along a
// lattice direction: P_c^+ d psi / dk, from the linear system (H - e S + alpha_pv P_v) x =
// P_c^+ [H, x_ipol] psi (dvpsi_e), kept in the work buffer "ebar"; and the derivatives of the
// projectors with respect to k along the lattice vectors (dvkb3), kept in the file "dvkb3".
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// eqv::dvpsi = the field perturbation of the occupied bands of response k point ik along a_ipol
// (other columns zero); eqv::dpsi is used as scratch and zeroed. The first call for (ik, ipol)
// solves and saves the result as record (ipol - 1) nksq + ik of "ebar" (ultrasoft runs: the
// solution before S in "com") and sets units_ph::this_pcxpsi_is_on_file(ik, ipol); later calls
// read it back. Needs evc, the plane-wave list and vkb of ik current. Clock "dvpsi_e".
void dvpsi_e(int ik, int ipol);

// dvkb(npwx, nkb, 3): d beta(k + G) / dk along a_1, a_2, a_3 for the plane waves of ik (the
// angular derivative plus the radial one times a_ipol . (k + G) / |k + G|), record ik of
// "dvkb3"; units_ph::this_dvkb3_is_on_file(ik) marks it, and later calls read it back.
void dvkb3(int ik, fview<std::complex<double>, 3> dvkb);

}  // namespace sorvane
