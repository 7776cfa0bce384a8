/*
 * Applies the operator of the loss recursion to a set of response orbitals, pair by pair. With the
 * interaction, the response density of the whole vector is built first and turned into a
 * potential; the pair loop then multiplies it onto the orbitals of k, projects the product, adds
 * (H - e S) x at k+q and finishes with S^-1. Plane-wave lists, orbitals, projectors and kinetic
 * energies live in shared module arrays, so they must be those of the current pair before H or the
 * potential is applied.
 */
#include "tdresponse/library/lr_apply_liouvillian_eels.hpp"

#include <algorithm>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_parallel.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/h_psiq.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "response/perturbations.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_calc_dens_eels.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace ls = lr_state;

std::span<const double, 3> xk_of(int ik) {
  return std::span<const double, 3>(&kpoint_set::xk(1, ik), 3);
}

// Leaves npw and igk for k, npw_kq and igkq_storage for k+q. Both gk_sort calls write g2kin, so
// afterwards it belongs to k+q and the values of k are gone. Storage is allocated at first use and
// kept for later pairs.
void pair_lists(int ik) {
  const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik), npwx = kpoint_basis::npwx;
  const long rows = static_cast<long>(npwx) * noncollin_module::npol;
  if (!kpoint_basis::igk.allocated()) kpoint_basis::igk.allocate(npwx);
  if (!kpoint_basis::g2kin.allocated()) kpoint_basis::g2kin.allocate(npwx);
  if (!eqv::igkq_storage.allocated()) eqv::igkq_storage.allocate(npwx);
  if (!eqv::evc_kq_storage.allocated()) eqv::evc_kq_storage.allocate(rows, band_set::nbnd);
  eqv::igkq = &eqv::igkq_storage;
  eqv::evc_kq = &eqv::evc_kq_storage;
  gk_sort(xk_of(ikk), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, kpoint_basis::npw,
          kpoint_basis::igk.view(), kpoint_basis::g2kin.view());
  gk_sort(xk_of(ikq), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, eqv::npw_kq,
          eqv::igkq_storage.view(), kpoint_basis::g2kin.view());
}

void read_pair(int ik) {
  auto& evc = wavefunctions_module::evc;
  auto& evq = eqv::evc_kq_storage;
  const int unit = work_buffers::wfc.unit;
  buffers::get_buffer(std::span(evc.data(), evc.size()), ls::wfc_record_words, unit,
                      qpoint::ikks(ik));
  buffers::get_buffer(std::span(evq.data(), evq.size()), ls::wfc_record_words, unit,
                      qpoint::ikqs(ik));
}

}  // namespace

// The lists come first because pair_lists also allocates the k+q array that read_pair fills.
void lr_load_pair_orbitals(int ik) {
  pair_lists(ik);
  read_pair(ik);
}

void lr_apply_liouvillian_eels(fview<const cplx, 3> evc1, fview<cplx, 3> evc1_new,
                               bool interaction) {
  start_clock("lr_apply");
  loss_task_groups tg;
  const int npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  const long rows = static_cast<long>(npwx) * npol;
  const int nbnd = band_set::nbnd, nksq = qpoint::nksq;
  const int nnrs = fft_base::dffts.nnr, nnr = fft_base::dfft_dense.nnr;
  const int ns = spin_layout::nspin_mag;
  const bool noncolin = noncollin_module::noncolin;
  farray<cplx, 2> hx_kq(rows, nbnd), sx_kq(rows, nbnd);
  farray<cplx, 3> lvec_kq(rows, nbnd, std::max(nksq, 1));
  farray<cplx, 2> orb_r(nnrs, npol), dv_dense(nnr, ns), dvrssc(nnrs, ns);
  auto& psic = wavefunctions_module::psic;
  if (!psic.allocated()) psic.allocate(nnr);

  const bool with_int = interaction && !ls::no_hxc;
  // The density sums over the pairs, so the potential has to be finished before the pair loop
  // starts. dv_dense holds the density until dv_of_drho replaces it with the potential, and is
  // kept for the augmentation integrals.
  if (with_int) {
    start_clock("lr_apply_int");
    if (noncolin) {
      lr_calc_dens_eels_nc(dv_dense.view(), evc1);
    } else {
      lr_calc_dens_eels(dv_dense.column(spin_layout::current_spin), evc1);
    }
    dv_of_drho(dv_dense.view(), false);
    for (int s = 1; s <= ns; ++s) cinterpolate(dv_dense.column(s), dvrssc.column(s), -1);
  } else {
    start_clock("lr_apply_no");
  }

  // With task groups: the potential on the task group's planes and ntg orbitals per transform.
  auto& ds = fft_base::dffts;
  const long v_size = tg.on ? std::max(long(ds.tg_nnr) * ds.ntg, 1L) : 0;
  farray<cplx, 2> tg_dvrssc, tg_psic;
  farray<int, 1> ibuf;
  if (tg.on) {
    tg_dvrssc.allocate(v_size, ns);
    tg_psic.allocate(v_size, npol);
    ibuf.allocate(npwx);
  }
  auto gather = [&](int from, int to) {
    fft_parallel::tg_cgather(ds, std::span<const cplx>(&dvrssc(1, from), nnrs),
                             std::span<cplx>(&tg_dvrssc(1, to), v_size));
  };

  auto& evc = wavefunctions_module::evc;
  auto& evq = eqv::evc_kq_storage;
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
    pair_lists(ik);
    init_us_2(eqv::npw_kq, eqv::igkq_storage.view(), xk_of(ikq), uspp::vkb.view());
    // The density step reads orbitals too and leaves evc at the k of the last pair, so with
    // several pairs they are read again here.
    if (nksq > 1) read_pair(ik);
    eqv::dpsi = cplx{};
    eqv::dvpsi = cplx{};
    const int nocc = control_lr::nbnd_occ(ikk);
    if (with_int) {
      if (tg.on) {
        // The mode was switched off after the previous pair's H and S: on again, or the band
        // groups would be transformed as single bands.
        ds.use_tg = true;
        // A collinear run gathers its one potential from column current_spin into column 1 of
        // tg_dvrssc; that is why apply_dpot gets spin 1 in this branch and current_spin in the one
        // without task groups.
        if (!noncolin) {
          gather(spin_layout::current_spin, 1);
        } else {
          gather(1, 1);
          if (noncollin_module::domag)
            for (int s = 2; s <= 4; ++s) gather(s, s);
        }
        // With nocc = 10 and ntg = 4 the band groups start at b = 1, 5 and 9; nocc is passed along
        // to bound the last, incomplete group.
        for (int b = 1; b <= nocc; b += ds.ntg) {
          cft_wave_tg(evc.view(), tg_psic.view(), +1, v_size, b, nocc);
          apply_dpot(static_cast<int>(v_size), tg_psic.view(), tg_dvrssc.view(), 1);
          cft_wave_tg(eqv::dvpsi.view(), tg_psic.view(), -1, v_size, b, nocc);
        }
        ds.use_tg = false;
      } else {
        for (int b = 1; b <= nocc; ++b) {
          cft_wave(evc.column(b), orb_r.view(), +1);
          apply_dpot(nnrs, orb_r.view(), dvrssc.view(), spin_layout::current_spin);
          cft_wave(eqv::dvpsi.column(b), orb_r.view(), -1);
        }
      }
      // The augmentation integrals of the potential, computed for each pair.
      if (uspp::okvan) {
        // The augmentation term has to be in dvpsi before the projection below, because P_c^+ acts
        // on the sum of both terms.
        newdq(fview<const cplx, 3>(dv_dense.data(), nnr, ns, 1), 1);
        adddvscf(1, ik);
      }
      // Projects against the orbitals of k+q. The result comes back with a minus sign, which the
      // next loop removes so that the term can be added to (H - e S) x.
      orthogonalize(eqv::dvpsi.view(), evq.view(), ikk, ikq, eqv::dpsi.view(), eqv::npw_kq, false);
      for (long i = 0; i < static_cast<long>(eqv::dvpsi.size()); ++i)
        eqv::dvpsi.data()[i] = -eqv::dvpsi.data()[i];
    }
    const double tpiba2 = cell_base::tpiba2;
    // Kinetic energies in the list order of k+q: k+q+G = (1.5, 0, 0) gives 2.25 tpiba2. H needs
    // them in place.
    for (int i = 1; i <= eqv::npw_kq; ++i) {
      const int g = eqv::igkq_storage(i);
      double q2 = 0.0;
      for (int c = 1; c <= 3; ++c) {
        const double x = kpoint_set::xk(c, ikq) + gvect::g(c, g);
        q2 += x * x;
      }
      kpoint_basis::g2kin(i) = q2 * tpiba2;
    }
    hx_kq = cplx{};
    sx_kq = cplx{};
    auto& psic_nc = wavefunctions_module::psic_nc;
    const bool own_nc = noncolin && !psic_nc.allocated();
    if (own_nc) psic_nc.allocate(nnr, npol);
    if (nocc > 0) {
      // H and S of k+q on the plane waves of k+q. With task groups: h_psi and s_psi with the
      // list of k+q in place of the current one and the mode on, so that the local potential
      // takes ntg bands per transform.
      fview<cplx, 2> x(const_cast<cplx*>(&evc1(1, 1, ik)), rows, nocc);
      if (tg.on) {
        auto& igk = kpoint_basis::igk;
        ds.use_tg = true;
        // The list of k is parked in ibuf while h_psi and s_psi find the list of k+q under its
        // name. All npwx entries are saved because npw_kq can exceed npw.
        for (int i = 1; i <= npwx; ++i) ibuf(i) = igk(i);
        for (int i = 1; i <= eqv::npw_kq; ++i) igk(i) = eqv::igkq_storage(i);
        h_psi(npwx, eqv::npw_kq, nocc, x, hx_kq.view());
        s_psi(npwx, eqv::npw_kq, nocc, x, sx_kq.view());
        for (int i = 1; i <= npwx; ++i) igk(i) = ibuf(i);
        ds.use_tg = false;
      } else {
        h_psiq(npwx, eqv::npw_kq, nocc, x, hx_kq.view(), sx_kq.view());
      }
    }
    if (own_nc) psic_nc.deallocate();
    for (int b = 1; b <= nocc; ++b) {
      // The energy is taken at k although H and S belong to k+q: x_v is the response of the
      // orbital psi_v(k).
      const cplx e(band_set::et(b, ikk), 0.0);
      // The second spinor component starts npwx rows down: with npwx = 100 it occupies rows 101 to
      // 100 + npw_kq.
      for (int p = 0; p < npol; ++p)
        for (int i = 1 + p * npwx; i <= eqv::npw_kq + p * npwx; ++i) {
          lvec_kq(i, b, ik) = hx_kq(i, b) - e * sx_kq(i, b);
          if (with_int) lvec_kq(i, b, ik) += eqv::dvpsi(i, b);
        }
    }
    lr_sm1_psiq(false, ik, npwx, eqv::npw_kq, eqv::igkq_storage.view(), nocc, lvec_kq.column(ik),
                evc1_new.column(ik));
  }
  psic.deallocate();
  stop_clock(with_int ? "lr_apply_int" : "lr_apply_no");
  stop_clock("lr_apply");
}

}  // namespace sorvane
