// Perturbations applied to bands: moving one band between its plane waves and the smooth grid
// (cft_wave: from the plane waves of k, back onto those of k+q), the change of the potential
// on a real-space band (apply_dpot) and the ultrasoft part of the change of the potential on
// the bands (adddvscf).
//
// Plane-wave lists: kpoint_basis::igk with npw at k, eqv::igkq with npw_kq at k+q; gvecs::nls
// places a G vector on the smooth grid fft_base::dffts (its "Wave" sticks); single-band
// transforms run with task groups off.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// isw = +1: evc_r(:, s) = the inverse transform of the npw coefficients of component s of
// evc_g (rows (s-1) npwx + 1 ...); isw = -1: the forward transform of evc_r added to the first
// npw_kq coefficients of each component of evc_g (evc_r then holds the transformed values).
// Other isw: fatal " Wrong value for isw" (routine " cft_wave").
void cft_wave(fview<std::complex<double>, 1> evc_g, fview<std::complex<double>, 2> evc_r, int isw);

// cft_wave for the group of bands ibnd .. ibnd + ntg - 1 (ntg the task groups of dffts, in use),
// one task-group transform for the whole group; bands above last_band keep their slots zero
// and their columns untouched. evc_g: the block of bands; evc_r: v_size values per component.
void cft_wave_tg(fview<std::complex<double>, 2> evc_g, fview<std::complex<double>, 2> evc_r,
                 int isw, long v_size, int ibnd, int last_band);

// aux1(r, :) *= dv(r, spin) (collinear); both components *= dv(r, 1) (noncollinear without
// magnetization); the 2 x 2 form [d0 + d3, d1 - i d2; d1 + i d2, d0 - d3] with magnetization.
void apply_dpot(int nrxxs, fview<std::complex<double>, 2> aux1,
                fview<const std::complex<double>, 2> dv, int spin);

// The potential change dv (one column per spin component, dffts.nnr rows) applied to the bands
// 1 .. nbands of evc in task groups: dv gathered onto the task-group grid (the current spin's
// component, or the charge and, with magnetization, the three magnetization components of a
// noncollinear run), then ntg bands per transform; the products are added to aux2.
void apply_dvscf_tg(fview<const std::complex<double>, 2> dv, fview<std::complex<double>, 2> aux2,
                    int nbands);

// eqv::dvpsi(1..npw_kq, b) += sum over the projectors of the ultrasoft atoms of
// vkb(:, ih) sum_jh int3(ih, jh, na, spin, ipert) <beta_jh|psi_b> (phus::becp1(ik)) for the
// nbnd bands; the spinor form with int3_nc. Nothing without ultrasoft species.
void adddvscf(int ipert, int ik);

}  // namespace sorvane
