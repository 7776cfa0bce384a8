/*
 * Applies the first-order change of the potential to wavefunctions. The local part goes through
 * real space: cft_wave or cft_wave_tg transforms a band, apply_dpot multiplies it by the
 * potential, and the reverse transform adds the product to an array over the plane waves of k+q.
 * apply_dvscf_tg runs that sequence for groups of bands, and adddvscf adds the ultrasoft projector
 * part to dvpsi in reciprocal space.
 */
#include "response/perturbations.hpp"

#include <algorithm>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

using cplx = std::complex<double>;

// The two directions use different plane-wave sets: isw = 1 reads coefficients at k through igk,
// isw = -1 writes coefficients at k+q through igkq, because the perturbation carries the
// wavevector q. The reverse transform works in place and destroys evc_r.
void cft_wave(fview<cplx, 1> evc_g, fview<cplx, 2> evc_r, int isw) {
  const auto& d = fft_base::dffts;
  const int npol = noncollin_module::noncolin ? 2 : 1;
  const int npwx = kpoint_basis::npwx;
  if (evc_r.extent(1) < d.nnr || evc_r.extent(2) < npol)
    errore(" cft_wave", " evc_r smaller than the smooth grid", 1);
  if (isw == 1) {
    const auto& igk = kpoint_basis::igk;
    for (int s = 1; s <= npol; ++s) {
      cplx* r = &evc_r(1, s);
      // Only npw grid points are set below, so leftovers of an earlier band must be cleared.
      std::fill(r, r + evc_r.extent(1), cplx{});
      for (int j = 1; j <= kpoint_basis::npw; ++j)
        r[gvecs::nls(igk(j)) - 1] = evc_g(j + (s - 1) * npwx);
      invfft_x("Wave", std::span<cplx>(r, d.nnr), d);
    }
  } else if (isw == -1) {
    if (eqv::igkq == nullptr) errore(" cft_wave", " the plane waves of k+q are not set", 1);
    const auto& igkq = *eqv::igkq;
    for (int s = 1; s <= npol; ++s) {
      cplx* r = &evc_r(1, s);
      fwfft_x("Wave", std::span<cplx>(r, d.nnr), d);
      // Added, not assigned: the caller has to initialize evc_g. The second spinor component
      // starts at npwx + 1, whatever npw_kq is.
      for (int j = 1; j <= eqv::npw_kq; ++j)
        evc_g(j + (s - 1) * npwx) += r[gvecs::nls(igkq(j)) - 1];
    }
  } else {
    errore(" cft_wave", " Wrong value for isw", 1);
  }
}

void cft_wave_tg(fview<cplx, 2> evc_g, fview<cplx, 2> evc_r, int isw, long v_size, int ibnd,
                 int last_band) {
  const auto& d = fft_base::dffts;
  const int npol = noncollin_module::noncolin ? 2 : 1;
  const int npwx = kpoint_basis::npwx, ntg = d.ntg;
  const long slot_in = d.tg_nnr;
  // Bands lie slot_in apart when the grid is filled, but slot_out apart after the forward
  // transform, so the two strides must not be interchanged.
  const long slot_out = long(d.wsticks_proc(d.my_rank + 1)) * d.nr3x;
  if (isw != 1 && isw != -1) errore(" cft_wave_tg", " Wrong value for isw", 1);
  if (evc_r.extent(1) < v_size || v_size < ntg * slot_in || evc_r.extent(2) < npol)
    errore(" cft_wave_tg", " evc_r smaller than the task-group grid", 1);
  if (isw == 1) {
    const auto& igk = kpoint_basis::igk;
    for (int s = 1; s <= npol; ++s) {
      cplx* r = &evc_r(1, s);
      std::fill(r, r + v_size, cplx{});
      for (int g = 0; g < ntg; ++g) {
        // The last group may be incomplete. With ntg = 4, ibnd = 5 and last_band = 6, slots 0 and
        // 1 carry bands 5 and 6, while slots 2 and 3 stay zero and are skipped on the way back.
        if (ibnd + g > last_band) continue;
        for (int j = 1; j <= kpoint_basis::npw; ++j)
          r[g * slot_in + gvecs::nls(igk(j)) - 1] = evc_g(j + (s - 1) * npwx, ibnd + g);
      }
      invfft_x("Wave", std::span<cplx>(r, v_size), d);
    }
  } else {
    if (eqv::igkq == nullptr) errore(" cft_wave_tg", " the plane waves of k+q are not set", 1);
    const auto& igkq = *eqv::igkq;
    for (int s = 1; s <= npol; ++s) {
      cplx* r = &evc_r(1, s);
      fwfft_x("Wave", std::span<cplx>(r, v_size), d);
      for (int g = 0; g < ntg; ++g) {
        if (ibnd + g > last_band) continue;
        for (int j = 1; j <= eqv::npw_kq; ++j)
          evc_g(j + (s - 1) * npwx, ibnd + g) += r[g * slot_out + gvecs::nls(igkq(j)) - 1];
      }
    }
  }
}

void apply_dvscf_tg(fview<const cplx, 2> dv, fview<cplx, 2> aux2, int nbands) {
  auto& dffts = fft_base::dffts;
  // The flag must be on for the whole routine: apply_dpot also reads it to choose the potential
  // column. It is left off on return.
  dffts.use_tg = true;
  const int ntg = dffts.ntg, npol = noncollin_module::noncolin ? 2 : 1;
  const long v_size = long(ntg) * dffts.tg_nnr;
  const bool magnetic = noncollin_module::noncolin && noncollin_module::domag;
  const int ncomp = magnetic ? 4 : 1;
  farray<cplx, 2> tg_dv(std::max(v_size, 1L), ncomp), tg_psic(std::max(v_size, 1L), npol);
  for (int c = 1; c <= ncomp; ++c) {
    // A collinear run gathers just the current spin into column 1, so spin_layout::current_spin
    // must be set beforehand.
    const int from = noncollin_module::noncolin ? c : spin_layout::current_spin;
    fft_parallel::tg_cgather(dffts, std::span<const cplx>(&dv(1, from), dffts.nnr),
                             std::span<cplx>(&tg_dv(1, c), v_size));
  }
  for (int b = 1; b <= nbands; b += ntg) {
    cft_wave_tg(wavefunctions_module::evc.view(), tg_psic.view(), +1, v_size, b, nbands);
    apply_dpot(static_cast<int>(v_size), tg_psic.view(), tg_dv.view(), 1);
    cft_wave_tg(aux2, tg_psic.view(), -1, v_size, b, nbands);
  }
  dffts.use_tg = false;
}

void apply_dpot(int nrxxs, fview<cplx, 2> aux1, fview<const cplx, 2> dv, int spin) {
  const cplx I(0.0, 1.0);
  if (noncollin_module::noncolin) {
    if (noncollin_module::domag) {
      for (int r = 1; r <= nrxxs; ++r) {
        // Both components are saved first, since each output needs both inputs. The product is the
        // 2x2 matrix d0 + d . sigma: for d0 = 1, d3 = 0.5 and d1 = d2 = 0, up is scaled by 1.5 and
        // down by 0.5.
        const cplx up = aux1(r, 1), dw = aux1(r, 2);
        const cplx d0 = dv(r, 1), d1 = dv(r, 2), d2 = dv(r, 3), d3 = dv(r, 4);
        aux1(r, 1) = up * (d0 + d3) + dw * (d1 - I * d2);
        aux1(r, 2) = dw * (d0 - d3) + up * (d1 + I * d2);
      }
    } else {
      for (int r = 1; r <= nrxxs; ++r) {
        aux1(r, 1) *= dv(r, 1);
        aux1(r, 2) *= dv(r, 1);
      }
    }
  } else {
    const int col = fft_base::dffts.use_tg ? 1 : spin;  // the task-group potential: one column
    for (int r = 1; r <= nrxxs; ++r) aux1(r, 1) *= dv(r, col);
  }
}

// Adds the sum over projectors of int3 * becp * vkb. The projections becp1 belong to k, but vkb is
// read over npw_kq plane waves and must hold the projectors at k+q. With lsda the call also
// changes the global current_spin.
void adddvscf(int ipert, int ik) {
  if (!uspp::okvan) return;
  start_clock("adddvscf");
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(qpoint::ikks(ik));
  const int spin = spin_layout::current_spin;
  const bool noncolin = noncollin_module::noncolin;
  const int npw_kq = eqv::npw_kq, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const auto& bec = phus::becp1(ik);
  auto& dvpsi = eqv::dvpsi;
  int ijkb0 = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    const bool us = uspp_param::upf(nt).is_ultrasoft;
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      if (us)
        for (int b = 1; b <= nbnd; ++b)
          for (int ih = 1; ih <= nh; ++ih) {
            const int ikb = ijkb0 + ih;
            if (!noncolin) {
              cplx s = 0.0;
              for (int jh = 1; jh <= nh; ++jh)
                s += phus::int3(ih, jh, na, spin, ipert) * bec.k(ijkb0 + jh, b);
              for (int j = 1; j <= npw_kq; ++j) dvpsi(j, b) += s * uspp::vkb(j, ikb);
            } else {
              // The four spin blocks of int3_nc are numbered (is - 1) * 2 + js, so is = 2, js = 1
              // reads block 3.
              cplx s[2] = {0.0, 0.0};
              for (int jh = 1; jh <= nh; ++jh)
                for (int is = 1; is <= 2; ++is)
                  for (int js = 1; js <= 2; ++js)
                    s[is - 1] += phus::int3_nc(ih, jh, na, (is - 1) * 2 + js, ipert) *
                                 bec.nc(ijkb0 + jh, js, b);
              for (int j = 1; j <= npw_kq; ++j) {
                dvpsi(j, b) += s[0] * uspp::vkb(j, ikb);
                dvpsi(npwx + j, b) += s[1] * uspp::vkb(j, ikb);
              }
            }
          }
      // Advances for species without augmentation too, as the projector columns run over them as
      // well. If a first atom has 8 projectors, the next one starts at column 9 even when the
      // first was skipped.
      ijkb0 += nh;
    }
  }
  stop_clock("adddvscf");
}

}  // namespace sorvane
