// The exact-exchange part of the response kernel of a hybrid ground state, Gamma point only.
// The occupied orbitals are kept in real space on the exchange grid (the custom FFT grid of
// exact exchange), two real bands per complex column; for a response vector x the two terms
//   K1d(j) = sum_n w_n x_n V[phi_n phi_j],   K2d(j) = sum_n w_n phi_n V[x_n phi_j],
// with w_n = wg(n)/omega and V[rho] the exchange Coulomb kernel of exx::g2_convolution applied to
// a pair density, enter the Liouvillian in two forms:
// - interacting: revc_int(:, j) = -x (K1d + K2d)(j) (-2 x K1d with Tamm-Dancoff), accumulated
//   band pair by band pair while the response density is built, then half of it added to the
//   real-space band pairs of the interaction step;
// - non-interacting: 0.5 x (K2d - K1d) of a whole response vector, in plane waves.
// x is the exchange fraction of the exact-exchange state (1 when the functional reports exact
// exchange off). The band pairs follow lr_band_pairs: pairs start at odd bands, each belongs to
// the band group of its first band, and an odd last band is transformed alone.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::lr_exx_kernel {

using cplx = std::complex<double>;

// (Nc, nbnd, k-q points of the exchange grid): column n (odd) holds occupied bands n and n+1 in
// real space on the exchange grid; even columns stay zero; only the first k-q index is used.
inline farray<cplx, 3> red_revc0;
// (Nc, nbnd): the interacting exchange term, one real-space column per occupied band.
inline farray<double, 2> revc_int;
// Work: (Nc, nspin) exchange potential of a packed pair density (column 1); (Nc) two packed pair
// densities.
inline farray<cplx, 2> vhart;
inline farray<cplx, 1> pseudo_dens_c;

// The four arrays for the exchange grid built by the exact-exchange set-up; red_revc0 cleared.
// Fatal when one is allocated already.
void lr_exx_alloc();
// red_revc0 from the first k slice of orbitals (npwx, nbnd, k points), the occupied bands.
void lr_exx_revc0_init(fview<const cplx, 3> orbitals, int ik);
// revc_int += the interacting term of the pair (n, n+1) of vector (npwx, nbnd), n odd.
void lr_exx_kernel_int(fview<const cplx, 2> vector, int n, int nbnd, int ik);
// revc_int summed over the band groups.
void lr_exx_sum_int();
// psi (the smooth grid's local points) holds bands n and n+1 of a response vector in real space:
// adds half of their interacting term, filtered to the plane waves of the Gamma point.
void lr_exx_apply_revc_int(std::span<cplx> psi, int n, int nbnd, int ik);
// result (npwx, nbnd, k points), overwritten: the non-interacting term of vector.
void lr_exx_kernel_noint(fview<const cplx, 3> vector, fview<cplx, 3> result);
// Releases the four arrays; fatal when one is missing.
void lr_exx_dealloc();

}  // namespace sorvane::lr_exx_kernel
