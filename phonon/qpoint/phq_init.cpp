/*
 * Fills the tables that the response at one q point needs before any perturbation is solved. After
 * the atomic phases and the local potential at q + G, a loop over the pool's k points sorts the
 * plane waves of k and k+q, loads both sets of bands, projects them and derives the preconditioner
 * scale. The loop reuses shared arrays such as igk, vkb, evc and g2kin, so its steps depend on
 * their order. The ultrasoft terms, the dipoles and the bare dynamical matrix follow once the
 * tables of all k points are complete.
 */
#include "phonon/qpoint/phq_init.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elph_wannier.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "response/compute_qdipol.hpp"
#include "response/lr_setup.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

namespace qp = qpoint;
namespace kb = kpoint_basis;
using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

std::array<double, 3> point(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// The local pseudopotential of every species at |q + G|.
void local_potential_at_q() {
  const int ngm = gvect::ngm;
  eqv::vlocq.fill(0.0);
  // Stays unallocated until the first analytic species needs it; later ones reuse it, as |q + G|^2
  // does not depend on the species.
  farray<double, 1> qg2;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    fview<double, 1> v = eqv::vlocq.column(nt);
    if (upf.is_coulomb) {
      setlocq_coul(qp::xq, upf.z_valence, cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega,
                   v);
    } else if (upf.analytic_gth) {
      // Analytic species: the closed form at |q + G|^2 (tpiba2 units).
      if (!qg2.allocated()) {
        // The max gives a valid array even on a process that holds no G vectors.
        qg2.allocate({1, std::max(ngm, 1)});
        for (int ig = 1; ig <= ngm; ++ig) {
          double s = 0.0;
          // q and G are both Cartesian in units of tpiba: q = (0.5, 0, 0) and G = (1, 0, 0) give
          // 1.5^2 = 2.25.
          for (int i = 1; i <= 3; ++i) s += std::pow(qp::xq[i - 1] + gvect::g(i, ig), 2);
          qg2(ig) = s;
        }
      }
      m_gth::vloc_gth(nt, upf.z_valence, cell_base::tpiba2, ngm, qg2.view(), cell_base::omega, v);
    } else {
      const auto& grid = read_pseudo_mod::rgrid(nt);
      setlocq(qp::xq, grid.mesh, read_pseudo_mod::msh(nt), grid.rab, grid.r, upf.vloc,
              upf.z_valence, cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega, v);
    }
  }
}

void write_list(int npw, const farray<int, 1>& igk) {
  const std::int32_t n = npw;
  // One record holds the count and then the whole igk array, not just its first npw entries.
  // phq_init writes the list of k and, away from Gamma, that of k+q right after it, so readers
  // must follow this order.
  if (file_units::write_items(units_ph::iuigkq, n, igk) != file_units::ios_ok)
    errore("phq_init", "error writing igk", 1);
}

}  // namespace

void phq_init() {
  if (control_ph::q_all_done) return;
  start_clock("phq_init");
  const int nat = ions_base::nat, nbnd = band_set::nbnd, npwx = kb::npwx;
  const int npol = noncollin_module::npol;
  const bool noncolin = noncollin_module::noncolin;
  farray<cplx, 2> aux1(std::max(npwx * npol, 1), std::max(nbnd, 1));

  for (int na = 1; na <= nat; ++na) {
    double arg = 0.0;
    for (int i = 1; i <= 3; ++i) arg += qp::xq[i - 1] * ions_base::tau(i, na);
    arg *= tpi;
    // Multiplies out to exp(-i arg). For q = (0.5, 0, 0) and tau = (0.5, 0, 0) arg is pi/2, and
    // the phase is -i.
    qp::eigqts(na) = cplx(std::cos(arg), -std::sin(arg));
  }
  // phq_setup allocates drc under this same flag, so the view may be taken only when it is set.
  if (nlcc_ph::core_correction_present) set_drhoc(qp::xq, nlcc_ph::drc.view());
  local_potential_at_q();

  const int nksq = qp::nksq;
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  const bool wannier = el_phon::elph_wannier;
  int pair0 = 0;  // the number of this pool's first pair among those of the whole run, minus one
  if (wannier) {
    namespace ep = el_phon;
    const int nksqtot = qp::nksqtot;
    ep::xk_gamma = farray<double, 2>(3, std::max(nksqtot, 1));
    for (int ik = 1; ik <= nksqtot; ++ik)
      for (int i = 1; i <= 3; ++i)
        ep::xk_gamma(i, ik) = qp::xk_col(i, qp::lgamma ? ik : 2 * ik - 1);
    ep::kpq = farray<int, 1>(std::max(nksq, 1));
    ep::igqg = farray<int, 1>(std::max(nksq, 1));
    ep::g_kpq = farray<int, 2>(3, std::max(nksq, 1));
    get_equivalent_kpq(ep::xk_gamma.view(), qp::xq, ep::kpq.view(), ep::g_kpq.view(),
                       ep::igqg.view());
    if (nksq > 0) {
      const int k0 = find_current_k(qp::ikks(1), kpoint_set::nkstot, kpoint_set::nks);
      // k0 is the place of this pool's first k in the list of the whole run. Away from Gamma, k0 =
      // 5 gives (5 + 1) / 2 - 1 = 2, so ik = 1 reads pair 3 of the real-space file. A pool without
      // k points leaves pair0 at 0 and never uses it.
      pair0 = qp::lgamma ? k0 - 1 : (k0 + 1) / 2 - 1;
    }
  }

  auto& evc = wavefunctions_module::evc;
  const long nword = units_ph::lrwfc;
  const double tpiba = cell_base::tpiba;
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qp::ikks(ik), ikq = qp::ikqs(ik);
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
    const std::array<double, 3> xk = point(ikk), xkq = point(ikq);

    int npw = 0;
    gk_sort(xk, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npw, kb::igk.view(),
            kb::g2kin.view());
    kb::npw = npw;
    kb::current_kpoint = ikk;
    if (nksq > 1) write_list(npw, kb::igk);
    kpoint_set::ngk(ikk) = npw;
    // igk is overwritten by the next k point, so the list is also kept by k index.
    for (int ig = 1; ig <= npw; ++ig) kpoint_set::igk_k(ig, ikk) = kb::igk(ig);

    if (qp::lgamma) {
      // At Gamma k+q is k itself, so no second list is sorted or written. The code below still
      // reads igkq and evc_kq, which must then already stand for the list and the bands of k.
      eqv::npw_kq = npw;
    } else {
      // Overwrites g2kin with values for k+q; the ones for k are not needed again in this loop.
      gk_sort(xkq, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, eqv::npw_kq, eqv::igkq->view(),
              kb::g2kin.view());
      if (nksq > 1) write_list(eqv::npw_kq, *eqv::igkq);
      for (int i = 1; i <= 3; ++i) {
        // Compares the stored pair with q in units of tpiba. A list in another order would combine
        // unrelated bands without any other sign, so a difference above 1.0e-8 stops the run.
        if (std::abs(qp::xq[i - 1] - (xkq[i - 1] - xk[i - 1])) > 1.0e-8) {
          const int o = io_roles.out_unit;
          edit::writef(o, "(/,5x,\"k points #\",i6,\" and \",  i6,5x,\" total number \",i6)", ikk,
                       ikq, nksq);
          edit::writef(o, "(  5x,\"Expected q \",3f10.7)", qp::xq[0], qp::xq[1], qp::xq[2]);
          edit::writef(o, "(  5x,\"Found      \",3f10.7)", xkq[0] - xk[0], xkq[1] - xk[1],
                       xkq[2] - xk[2]);
          errore("phq_init", "wrong order of k points", 1);
        }
      }
    }

    // Must follow the sort of k, whose igk gives the order of the projectors' plane waves, and
    // come before both calbec calls, which use vkb.
    if (uspp::nkb > 0) init_us_2(npw, kb::igk.view(), xk, uspp::vkb.view());
    if (wannier) {
      // The bands of the real-space file, those at k+q refolded from the equivalent point.
      evc.fill(cplx{});
      read_wfc_rspace_and_fwfft(evc.view(), pair0 + ik, units_ph::lrwfcr, units_ph::iunwfcwann, npw,
                                kb::igk.view());
    } else {
      buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
    }
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), phus::becp1(ik));

    // Projections of the k-derivative of the bands: i (k + G)_alpha psi(G).
    for (int ipol = 1; ipol <= 3; ++ipol) {
      // The loops below fill only the first npw rows of each spinor component, so the rest must be
      // cleared of the previous direction.
      aux1.fill(cplx{});
      for (int ibnd = 1; ibnd <= nbnd; ++ibnd)
        for (int ig = 1; ig <= npw; ++ig) {
          const cplx f(0.0, tpiba * (xk[ipol - 1] + gvect::g(ipol, kb::igk(ig))));
          aux1(ig, ibnd) = f * evc(ig, ibnd);
          // The second spinor component starts npwx rows down, whatever npw is.
          if (noncolin) aux1(npwx + ig, ibnd) = f * evc(npwx + ig, ibnd);
        }
      becmod::calbec(npw, uspp::vkb.view(), aux1.view(), phus::alphap(ipol, ik));
    }

    auto& evq = *eqv::evc_kq;
    if (!qp::lgamma && wannier) {
      evq.fill(cplx{});
      calculate_and_apply_phase(ik, el_phon::kpq(ik), el_phon::igqg.view(), el_phon::npwq_refolded,
                                el_phon::g_kpq.view(), el_phon::xk_gamma.view(), evq.view(), true);
    } else if (!qp::lgamma) {
      buffers::get_buffer(std::span<cplx>(evq.data(), nword), nword, units_ph::iuwfc, ikq);
    }

    // Preconditioner scale: 1.35 times the kinetic energy of every occupied band at k+q.
    const auto& igkq = *eqv::igkq;
    for (int ig = 1; ig <= eqv::npw_kq; ++ig) {
      double s = 0.0;
      for (int i = 1; i <= 3; ++i) s += std::pow(xkq[i - 1] + gvect::g(i, igkq(ig)), 2);
      // tpiba2 turns the squared length into a kinetic energy. The values are built in the order
      // of igkq, the order in which evq is stored.
      kb::g2kin(ig) = s * cell_base::tpiba2;
    }
    aux1.fill(cplx{});
    const int nocc = control_lr::nbnd_occ(ikk);
    for (int ibnd = 1; ibnd <= nocc; ++ibnd) {
      for (int ig = 1; ig <= eqv::npw_kq; ++ig) {
        aux1(ig, ibnd) = kb::g2kin(ig) * evq(ig, ibnd);
        if (noncolin) aux1(npwx + ig, ibnd) = kb::g2kin(ig) * evq(npwx + ig, ibnd);
      }
      cplx s = 0.0;
      // Runs over the padding as well, which adds nothing because aux1 is zero there. A band with
      // weight 0.5 on two plane waves of energy 2 and 4 has the expectation value 3, and eprec
      // becomes 4.05.
      for (int r = 1; r <= npwx * npol; ++r) s += std::conj(evq(r, ibnd)) * aux1(r, ibnd);
      eqv::eprec(ibnd, ik) = 1.35 * s.real();
    }
  }
  // Each process has summed only over its own plane waves; the expectation values are complete
  // after this sum over the band group.
  mp::mp_sum(eqv::eprec, mp_bands::bgrp_comm);

  // The ultrasoft integrals and bare density-response terms (nothing for norm-conserving runs).
  if (uspp::okvan) {
    dvanqq();
    drho();
  }
  if ((control_ph::epsil || control_ph::zue) && uspp::okvan) {
    // Order matters: the spin-orbit dipoles take dpqq, filled just before, as their input.
    compute_qdipol(phus::dpqq.view());
    if (noncollin_module::lspinorb) compute_qdipol_so(phus::dpqq.view(), phus::dpqq_so.view());
    qdipol_cryst();
  }
  if (control_ph::trans) dynmat0_new();
  stop_clock("phq_init");
}

void trnvecc(std::span<cplx, 3> u, fview<const double, 2> at, fview<const double, 2> bg, int iflg) {
  // The input is copied first because u is overwritten component by component, and each new
  // component still needs all three old ones.
  const std::array<cplx, 3> w{u[0], u[1], u[2]};
  for (int i = 1; i <= 3; ++i) {
    cplx s = 0.0;
    // With u = (1, 0, 0) a positive iflg returns the first column of at, the first lattice vector.
    // Otherwise component i is the product of column i of bg with u, which undoes the first case
    // as at and bg are reciprocal to each other.
    for (int j = 1; j <= 3; ++j) s += (iflg > 0 ? at(i, j) : bg(j, i)) * w[j - 1];
    u[i - 1] = s;
  }
}

}  // namespace sorvane
