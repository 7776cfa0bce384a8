// The perturbation of a response run, d0psi: for absorption the electric dipole along one or
// three directions applied to the occupied orbitals and projected on the empty states, from the
// commutator [H, r] through a Sternheimer system (lr_dvpsi_e) or from the position itself in
// real space (d0psi_rs); its files prefix.d0psi.<pol>, one record of the whole slice per
// polarization and process; S applied to it (sd0psi); the ultrasoft term of the loss
// perturbation (lr_addus_dvpsi).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Fills lr_state::d0psi for every polarization and writes the d0psi files.
void lr_solve_e();

// dvpsi (npwx npol, nbnd) = P_c^+ [H, r . a_ipol / |a_ipol|] psi of the occupied bands of ik
// (the Sternheimer solution, S^-1 applied with ultrasoft species). The caller sets the current
// k point, its plane waves, evc and the projectors.
void lr_dvpsi_e(int ik, int ipol, fview<std::complex<double>, 2> dvpsi);

// d0psi(:, :, 1, slot) = -P_c^+... the projected position r_c psi (bohr) of every band, the
// molecule's bounding box centred in the cell with lshift_d0psi. Gamma point, norm-conserving.
void compute_d0psi_rs();

// dpsi = psi plus the augmentation term of the loss perturbation at q = qpoint::xq:
// sum_ij |beta_i> (omega Q_ij(q) eigqts(na))^H <beta_j|psi_gs> with the k-form projections
// phus::becp1(ik) of the ground state; lda leading dimension, n plane waves, m bands. The
// projectors uspp::vkb are those of the plane waves of dpsi.
void lr_addus_dvpsi(int ik, int lda, int n, int m, fview<const std::complex<double>, 2> psi,
                    fview<std::complex<double>, 2> dpsi);

// d0psi := S d0psi, every polarization.
void sd0psi();

}  // namespace sorvane
