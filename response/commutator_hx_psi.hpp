// The velocity operator of the electric-field perturbation: [H - e S, x] along a lattice vector
// applied to the occupied bands of one k point (commutator_hx_psi), and the ultrasoft terms of
// the field perturbation from the position dependence of S (adddvepsi_us).
//
// The caller sets for the k point: kpoint_basis::igk with npw plane waves, kpoint_set::ngk and
// igk_k of the point (the projector derivatives read them), uspp::vkb of k, the bands
// wavefunctions_module::evc and becp1_k = <beta|psi> of those bands; phus::dpqq (and dpqq_so)
// in crystal axes for adddvepsi_us.
#pragma once

#include <complex>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"

namespace sorvane {

// dpsi(:, b) = [H - e_b S, a_ipol . r] psi_b for b = 1..n_occ (a_ipol in units of alat; the
// other columns zero), = -i d/dlambda (H - e_b S)(k + lambda a_ipol) psi_b with lambda in
// bohr^-1. becp2 receives <W|psi> of all bands, W the derivative of the projectors along a_ipol.
// kpoint_basis::g2kin becomes |k+G|^2 (Ry) of the plane waves of k. Spinor bands (noncolin)
// use the spin-pair coefficients deff_nc; dpsi then has npwx rows per component.
void commutator_hx_psi(int ik, int n_occ, const becmod::bec_type& becp1_k, becmod::bec_type& becp2,
                       int ipol, fview<std::complex<double>, 2> dpsi);

// dvpsi(1..npw, b) += sum over projectors of vkb (i qq <W|psi_b> + dpqq(ipol) <beta|psi_b>) for
// the nbnd_occ(kpoint) occupied bands; becp2 from commutator_hx_psi. Spinors: per component,
// or with spin-orbit summed over the other component with qq_so and dpqq_so of the spin pair.
void adddvepsi_us(const becmod::bec_type& becp1_k, const becmod::bec_type& becp2, int ipol,
                  int kpoint, fview<std::complex<double>, 2> dvpsi);

}  // namespace sorvane
