// On-site Coulomb interaction u(m1, m2, m3, m4) of a Hubbard shell of real orbitals from the
// Slater integrals that U and J give, with the real Gaunt coefficients computed by inverting the
// real spherical harmonics on random directions. Replicated: no communication.
#pragma once

#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// u ((2 lmax+1)^4, resized and cleared) for a shell of l = L with parameters U and J (Ry); the
// leading (2L+1)^4 block filled, (m1, m3) and (m2, m4) the pairs of one electron coordinate.
// Fatal for L > 3: "lda_plus_u is not implemented for L > 3 ..." (routine "hubbard_matrix").
void hubbard_matrix(int lmax, int L, double U, std::span<const double, 3> J, farray<double, 4>& u);

// ap(LM, li, lj) = integral of Y_LM Y_li Y_lj over the unit sphere, LM = 1..llx (llx a perfect
// square), li, lj = 1..lli (lli <= llx); ap is resized to (llx, lli, lli).
void aainit_1(int llx, int lli, farray<double, 3>& ap);

// llx unit vectors r(3, llx) uniformly distributed over the sphere from randy; rr = 1.
void gen_rndm_r_1(int llx, fview<double, 2> r, fview<double, 1> rr);

}  // namespace sorvane
