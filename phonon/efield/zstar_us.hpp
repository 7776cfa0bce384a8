// The ultrasoft terms of the Born effective charges at q = 0 (collinear, spinor and spin-orbit
// runs; with spin-orbit qq_so and dpqq_so couple the spinor components) and the augmentation
// part of the field response density. S = 1 + sum |beta_i> qq_ij <beta_j| moves with the atoms:
// dS/du = sum (|d beta_i> qq_ij <beta_j| + |beta_i> qq_ij <d beta_j|) u, d beta = -i (k + G) beta.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// The plane-wave list and bands of response k point ik (read when the pool has several), the
// current spin, the projectors in uspp::vkb. Shared by the effective-charge loops.
void zstar_load_k_point(int ik);

// pdsp(n, m) = <evc_n| dS/du |evc_m> of all bands (both spinor halves) for the pattern uact
// (3 nat), this process's plane waves only (the caller sums over the plane-wave group). Uses
// phus::becp1(ik) and phus::alphap(:, ik).
void psidspsi(int ik, fview<const std::complex<double>, 1> uact,
              fview<std::complex<double>, 2> pdsp);
// eqv::dvpsi += dS/du |eqv::dpsi> for all bands.
void add_for_charges(int ik, fview<const std::complex<double>, 1> uact);
// eqv::dvpsi += the terms of dS/du with the k derivative of the projectors along field
// perturbation jpol (dvkb from dvkb3) and with the augmentation dipoles phus::dpqq, for the
// occupied bands.
void add_dkmds(int ik, fview<const std::complex<double>, 1> uact, int jpol,
               fview<const std::complex<double>, 3> dvkb);
// The ultrasoft terms of representation imode0 + 1 .. imode0 + npe added to
// efield_mod::zstarue0_rec (after add_zstar_ue). Clock "add_zstar_us".
void add_zstar_ue_us(int imode0, int npe);
// The ultrasoft terms of the charges from the field response added to efield_mod::zstareu0:
// the response potential of the field against the density change of each pattern at fixed
// bands ("prd"), the core-charge term and the overlap terms.
void zstar_eu_us();
// The exchange-correlation term of the partial core charge: minus the integral of the xc
// potential change of the field response density drhoscf (dense grid, magnetization
// components, 3) against the core-charge change of each pattern, added to zstareu0 on the
// processes of the first pool only; with gradient corrections and non-local functionals their
// response terms join the potential change.
void addnlcc_zstar_eu_us(fview<std::complex<double>, 3> drhoscf);
// drhoscf(:, is, k) += 2 x the augmentation density of the projection sums dbecsum(:, :, is, k)
// of the three field perturbations (dense grid). Nothing in norm-conserving runs. Clock
// "addusddense".
void addusddense(fview<std::complex<double>, 3> drhoscf,
                 fview<const std::complex<double>, 4> dbecsum);

}  // namespace sorvane
