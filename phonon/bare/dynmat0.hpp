// The bare part of the dynamical matrix of the current q (representation 0): the terms that
// need no response of the electrons. Each term is built as a Cartesian matrix
// phi(3 (na - 1) + alpha, 3 (nb - 1) + beta) (Ry/bohr^2, the e^{i q.R} sum over the images of
// atom nb) and enters dynmat::dyn in the basis of the patterns modes::u (rotate_pattern_add).
// Positions in alat, q and G in 2 pi/alat.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// dyn(mu, nu) += sum_ab conj(u(a, mu)) phi(a, b) u(b, nu), all 3 nat x 3 nat.
void rotate_pattern_add(int nat, fview<const std::complex<double>, 2> u,
                        fview<std::complex<double>, 2> dyn,
                        fview<const std::complex<double>, 2> phi);

// Adds the Ewald (ion-ion) term at q to dyn (pattern basis u). The Gaussian splitting is the
// largest of 2.8, 2.7, ... whose reciprocal truncation bound is <= 1e-9 (fatal "optimal alpha
// not found" otherwise); the real-space list is sized from the search radius. ntyp is not used.
// Collective over the band group (the G vectors are spread over it).
void d2ionq(int nat, int ntyp, fview<const int, 1> ityp, std::span<const double> zv,
            fview<const double, 2> tau, double alat, double omega, std::array<double, 3> q,
            fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> g,
            fview<const double, 1> gg, int ngm, double gcutm, int nmodes,
            fview<const std::complex<double>, 2> u, fview<std::complex<double>, 2> dyn);

// dy (3, nat, 3, nat): the Cartesian second derivatives at q of the DFT-D2 energy with the pair
// tables of london_module (init_london before). The atoms are shared over the image and summed.
void d2ionq_mm(double alat, int nat, fview<const int, 1> ityp, fview<const double, 2> at,
               fview<const double, 2> bg, fview<const double, 2> tau, std::array<double, 3> q,
               fview<std::complex<double>, 2> dy);

// Adds the non-linear core-correction term (the xc potential of the ground state against the
// second derivative of the core charges, diagonal atom blocks) to dynmat::dyn. Uses set_drhoc
// at q = 0 and restores nlcc_ph::drc at the current q. Nothing without core corrections.
void dynmatcc();

// Adds the local, non-local and augmentation terms to dynmat::dyn (dynmat_us.cpp).
void dynmat_us();
// Adds the augmentation terms of ultrasoft species to the Cartesian dynwrk; nothing without
// ultrasoft species.
void addusdynmat(fview<std::complex<double>, 2> dynwrk);

// The bare part of the current q when representation 0 is to be computed, is not done yet and
// the restart did not pass it (code read below -29): dyn = dyn00 + every bare term, copied to
// dyn_rec, done_irr(0) set and saved as representation 0 ("data_dyn"). Timer "dynmat0".
void dynmat0_new();
// The older driver, called by nothing: the same terms without the DFT-D2 one, and a single-mode
// run symmetrized by the index-list form symdyn_munu.
void dynmat0();

}  // namespace sorvane
