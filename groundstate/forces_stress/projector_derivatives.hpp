// Derivatives of the projector functions of all atoms with respect to k+G at one k point of the
// pool: of the radial part with respect to |k+G| (gen_us_dj) and of the spherical-harmonic part
// along a Cartesian direction (gen_us_dy). Together they give the change of the projectors under
// a strain of the cell. The result has the layout of uspp::vkb (init_us_2): columns by species,
// then the atoms of the species, then ih = 1..nh; rows are the ngk(ik) plane waves igk_k(:, ik).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// dvkb(p, j) = dbeta_b/d|q| (|q_p|) Y_lm(q_p) (-i)^l exp(-i q_p.tau) for q_p = xk(:, ik) + G_p,
// |q| in bohr^-1. Rows beyond ngk(ik) are not written; with no projectors nothing is.
void gen_us_dj(int ik, fview<std::complex<double>, 2> dvkb);

// dvkb(p, j) = beta_b(|q_p|) (u . grad_q Y_lm)(q_p) (-i)^l exp(-i q_p.tau), gradient in units
// of 2 pi/alat. dvkb is zeroed first; with s projectors only it stays zero.
void gen_us_dy(int ik, std::span<const double, 3> u, fview<std::complex<double>, 2> dvkb);

}  // namespace sorvane
