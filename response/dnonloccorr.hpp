// The non-local (vdW-DF, vdW-DF2, rVV10) part of the exchange-correlation response: the second
// derivative of the interpolated-kernel energy applied to one density change at q.
//
// The term depends on the total charge only, as the ground-state functional does: rho and drho
// enter through their total (up plus down in a spin-polarized run, the charge column of a
// noncollinear one) and the term goes to every collinear channel (both columns of a
// spin-polarized run, the charge column of a noncollinear one). For a spin-polarized vdW-DF
// ground state (spin-resolved correlation) it is the unpolarized kernel's response at the total
// charge, exact where the magnetization vanishes.
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Adds the non-local term of the density change drho(nnr, ndc) at q (xq, Cartesian, 2 pi/alat)
// to dv(nnr, ndc); rho(nnr, ndc) the ground-state density with its core share. Nothing for a
// functional without non-local term. Collective over the band group; needs the kernel table.
void dnonloccorr(fview<const double, 2> rho, fview<const std::complex<double>, 2> drho,
                 const std::array<double, 3>& xq, fview<std::complex<double>, 2> dv);

namespace ph_vdw_df {
// dv(:, 1) (and dv(:, 2) when nspin = 2) = the vdW-DF term of the total density change; the
// family (vdW-DF or vdW-DF2) by funct::get_inlc.
void dv_drho_vdwdf(fview<const double, 2> rho, fview<const std::complex<double>, 2> drho, int nspin,
                   const std::array<double, 3>& xq, fview<std::complex<double>, 2> dv);
}  // namespace ph_vdw_df

namespace ph_rvv10 {
void dv_drho_rvv10(fview<const double, 2> rho, fview<const std::complex<double>, 2> drho, int nspin,
                   const std::array<double, 3>& xq, fview<std::complex<double>, 2> dv);
}  // namespace ph_rvv10

}  // namespace sorvane
