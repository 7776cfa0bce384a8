/*
 * Applies the Liouvillian to a set of response orbitals, one vector per occupied band. With the
 * interaction on, the density of the input gives a response potential, which acts on the
 * ground-state orbitals in real space, two bands per transform; the result gathers in evc1_new. H
 * - e S acts on the input itself and gathers in sevc1_new. The two are then added, projected
 * against the ground state and multiplied by the inverse of S into evc1_new, which thus serves
 * first as work space and last as the result. lr_dv_setup has to run once before, since it
 * prepares dmuxc.
 */
#include "tdresponse/library/lr_apply_liouvillian.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_parallel.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_exx_kernel.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
using cplx = std::complex<double>;

void say(std::string_view format, std::string_view text) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, text);
}

// psic += sqrt(omega) beta_i(r) (b_i(ib) + i b_i(ib + 1)) at the projector points of every
// atom: the real-space form of vkb b for the pair held in psic.
void add_augmentation_rs(const farray<double, 2>& b, int ib, int nbnd) {
  auto& psic = wavefunctions_module::psic;
  const double so = std::sqrt(cell_base::omega);
  for (int na = 1; na <= ions_base::nat; ++na) {
    // off is the count of projectors before this atom's own, so off + i with i from 1 is the row
    // in b.
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
    for (int i = 1; i <= nh; ++i) {
      // The last band of an odd count has no partner: with nbnd = 5 and ib = 5 the imaginary part
      // is 0, and column 6, which does not exist, is not read.
      const cplx w(b(off + i, ib), ib < nbnd ? b(off + i, ib + 1) : 0.0);
      for (int p = 1; p <= realus::npt_beta(na); ++p)
        psic(realus::boxpt_beta(p, na)) += so * realus::betasave(na, i, p) * w;
    }
  }
}

}  // namespace

// Prepares what does not change from one application to the next; lr_main calls it once before the
// first chain.
void lr_dv_setup() {
  start_clock("lr_dv_setup");
  // Cleared first because the loop can only set it: one species with a core correction is enough.
  uspp::any_core_correction = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (uspp_param::upf(nt).core_correction) uspp::any_core_correction = true;
  control_lr::lrpa = ls::lrpa;
  // With lr_exx set but exact exchange not active, the local exchange-correlation derivative is
  // zeroed instead of computed.
  if (!funct::exx_is_active() && ls::lr_exx)
    eqv::dmuxc = 0.0;
  else
    setup_dmuxc();
  if (funct::dft_is_gradient()) setup_dgc();
  stop_clock("lr_dv_setup");
}

// For band v the result is built from (H - (e_v - scissor) S) x_v plus w times the interaction
// term, then projected, turned in sign and multiplied by the inverse of S. Previous contents of
// evc1_new are lost. The flag interaction decides whether the density response takes part at all.
void lr_apply_liouvillian(fview<const cplx, 3> evc1, fview<cplx, 3> evc1_new, bool interaction) {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_apply_liouvillian>");
  start_clock("lr_apply");
  start_clock(interaction ? "lr_apply_int" : "lr_apply_no");
  // With the orbitals on the task groups, every band loop of the call (H psi too) uses them.
  gamma_task_groups tg;
  // evc1_new is cleared and filled while evc1 is still needed for H x and S x, so shared storage
  // would destroy the input halfway.
  if (evc1.data() == evc1_new.data())
    errore("lr_apply_liouvillian", "evc1 and evc1_new share storage", 1);
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1), npwx = kpoint_basis::npwx;
  const long ld = static_cast<long>(npwx) * noncollin_module::npol;
  const int nkb = uspp::nkb, nat = ions_base::nat;
  const bool us = uspp::okvan && nkb > 0;
  const auto& dd = fft_base::dfft_dense;
  const auto& ds = fft_base::dffts;
  const int nspin = spin_layout::nspin_mag;

  // The extents are kept at 1 or more, so that the array is valid without projectors or atoms.
  farray<double, 4> d_deeq(std::max(uspp_param::nh_max, 1), std::max(uspp_param::nh_max, 1),
                           std::max(nat, 1), nspin);
  farray<cplx, 2> spsi1(ld, nbnd);
  farray<cplx, 3> sevc1_new(ld, nbnd, kpoint_set::nks);
  farray<double, 1> dvrss(std::max(ds.nnr, 1));

  if (interaction) {
    // Has to come before the potential is built, since rho_1, read just below, is the response
    // density of this evc1.
    lr_calc_dens(evc1, false);
    farray<double, 2> dvrs(std::max(dd.nnr, 1), nspin);
    // With no_hxc the potential and d_deeq are left as constructed, so the loops below still run
    // but should add nothing.
    if (!ls::no_hxc) {
      farray<cplx, 2> dvrs_temp(std::max(dd.nnr, 1), nspin);
      // dv_of_drho works in place on a complex array: the real density goes in, the potential
      // comes out, and its real part is kept.
      for (long r = 1; r <= dd.nnr; ++r) dvrs_temp(r, 1) = ls::rho_1(r, 1);
      dv_of_drho(dvrs_temp.view(), false);
      for (long i = 0; i < static_cast<long>(dvrs.size()); ++i)
        dvrs.data()[i] = dvrs_temp.data()[i].real();
      // The ultrasoft part of the response: integrals of the potential with the augmentation
      // charges, one matrix per atom. It needs the potential on the dense grid, hence its place
      // before the interpolation.
      if (uspp::okvan) {
        if (ls::tqr)
          realus::newq_r(dvrs.view(), d_deeq.view(), true, nspin);
        else
          dfunct::newq(dvrs.view(), d_deeq.view(), true, nspin);
      }
    }
    // The orbitals live on the smooth grid, so the potential is brought there. If the grids agree
    // a copy will do; min keeps it within dd.nnr when dvrss has been padded to one element.
    if (gvecs::smooth_differs)
      interpolate(dvrs.column(1), dvrss.view(), -1);
    else
      std::copy_n(dvrs.data(), std::min<long>(dvrss.size(), dd.nnr), dvrss.data());
  }

  farray<double, 2> becp2;
  if (us) becp2.allocate(nkb, nbnd);
  // The augmentation term and S at the real-space projector points (the task-group transforms
  // have no such form).
  const bool rs_augmentation = us && ls::real_space_debug > 7 && !tg.on;
  // The two thresholds differ: at level 8 the augmentation term is added at the points while S is
  // still applied in plane waves; at level 10 both are done at the points.
  const bool rs_overlap = us && ls::real_space_debug > 9 && !tg.on;
  // The terms below are added up, and bands handled by other band groups must stay zero here for
  // the sum over groups to be right.
  for (long i = 0; i < static_cast<long>(evc1_new.size()); ++i) evc1_new.data()[i] = cplx{};
  if (interaction) {
    start_clock("interaction");
    if (us) {
      // becp2 = d_deeq times becp_1, atom by atom: projectors of different atoms do not mix. It is
      // formed for all bands in each band group.
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
        for (int b = 1; b <= nbnd; ++b)
          for (int j = 1; j <= nh; ++j)
            for (int i = 1; i <= nh; ++i)
              becp2(off + i, b) += d_deeq(i, j, na, 1) * ls::becp_1(off + j, b);
      }
    }
    // The pair (ib, ib + 1) of psi times the potential, back to plane waves in one transform.
    int first = 1, last = 0;
    lr_band_pairs(nbnd, first, last);
    auto& psic = wavefunctions_module::psic;
    const long points = long(ds.nr1x) * ds.nr2x * ds.my_npp;
    if (ls::lr_exx) lr_exx_kernel::lr_exx_sum_int();
    if (tg.on) {
      // The pair groups of the task groups that start in this band group's range; each process
      // multiplies its own member's pair on the task group's planes.
      const int ntg = ds.ntg;
      std::vector<double> tg_dvrss(static_cast<std::size_t>(std::max(long(ds.tg_nnr) * ntg, 1L)));
      fft_parallel::tg_gather(ds, std::span<const double>(dvrss.data(), ds.nnr), tg_dvrss);
      const long held = long(ds.nr1x) * ds.nr2x * ds.tg_planes(ds.my_rank + 1);
      auto& tg_psic = realus::tg_psic_rs;
      // A step covers 2 * ntg bands, a pair per member: with ntg = 4 and 20 bands the starts are
      // 1, 9 and 17. The start alone decides which band group takes the whole step.
      for (int ib = 1; ib <= nbnd; ib += 2 * ntg) {
        if (ib < first || ib > last) continue;
        if (static_cast<long>(tg_psic.size()) < long(ds.tg_nnr) * ntg)
          tg_psic.allocate(std::max(long(ds.tg_nnr) * ntg, 1L));
        // Only the first held points are written below, so the rest must be cleared of the
        // previous step.
        tg_psic = cplx{};
        for (long r = 1; r <= held; ++r) tg_psic(r) = ls::tg_revc0(r, ib, 1) * tg_dvrss[r - 1];
        realus::fwfft_orbital_gamma(evc1_new.column(1), ib, nbnd, false);
      }
    } else {
      for (int ib = first; ib <= last; ib += 2) {
        if (static_cast<long>(psic.size()) < std::max<long>(ds.nnr, 1))
          psic.allocate(std::max<long>(ds.nnr, 1));
        for (long r = 1; r <= static_cast<long>(psic.size()); ++r) psic(r) = cplx{};
        for (long r = 1; r <= points; ++r) psic(r) = ls::revc0(r, ib, 1) * dvrss(r);
        if (ls::lr_exx)
          lr_exx_kernel::lr_exx_apply_revc_int(std::span(psic.data(), psic.size()), ib, nbnd, 1);
        // Has to precede the transform, since it adds to the real-space pair in psic.
        if (rs_augmentation) add_augmentation_rs(becp2, ib, nbnd);
        realus::fwfft_orbital_gamma(evc1_new.column(1), ib, nbnd, false);
      }
    }
    if (mp_bands::nbgrp > 1) {
      // Each band group has filled only its own bands; the sum gives every group all of them.
      farray<cplx, 2> block(ld, nbnd);
      std::copy_n(&evc1_new(1, 1, 1), block.size(), block.data());
      mp::mp_sum(block, mp_bands::bgrp_cross_comm);
      std::copy_n(block.data(), block.size(), &evc1_new(1, 1, 1));
    }
    // Comes after the sum over band groups on purpose: becp2 already covers all bands in each
    // group, so adding it earlier would count it once per group. The real-space form is added
    // inside the pair loop and is therefore summed with the rest.
    if (us && !rs_augmentation)
      for (int b = 1; b <= nbnd; ++b)
        for (int p = 1; p <= nkb; ++p) {
          const double c = becp2(p, b);
          if (c == 0.0) continue;
          for (int g = 1; g <= npw; ++g) evc1_new(g, b, 1) += uspp::vkb(g, p) * c;
        }
    stop_clock("interaction");
  }
  // Without the interaction exact exchange still differs from the bare band energies.
  const bool exx_noint = ls::lr_exx && !interaction && !ls::ltammd;
  if (exx_noint) lr_exx_kernel::lr_exx_kernel_noint(evc1, evc1_new);

  // H x and S x on all bands.
  h_psi(npwx, npw, nbnd, evc1.column(1), sevc1_new.column(1));
  if (rs_overlap) {
    // The projections of x are taken at the points too, so that a call without the
    // interaction does not use those of another vector.
    for (int ib = 1; ib <= nbnd; ib += 2) {
      realus::invfft_orbital_gamma(evc1.column(1), ib, nbnd, false);
      realus::calbec_rs_gamma(ib, nbnd, becmod::becp.r.view());
      realus::s_psir_gamma(ib, nbnd);
      realus::fwfft_orbital_gamma(spsi1.view(), ib, nbnd, false);
    }
  } else if (us) {
    becmod::calbec(npw, uspp::vkb.view(), evc1.column(1), becmod::becp, nbnd);
    s_psi_(npwx, npw, nbnd, evc1.column(1), spsi1.view());
  } else {
    // Without ultrasoft projectors S is the identity.
    std::copy_n(&evc1(1, 1, 1), spsi1.size(), spsi1.data());
  }
  for (int v = 1; v <= nbnd; ++v) {
    // The scissor lowers the band energy that is subtracted, which widens the gap: with et = 0.5,
    // scissor = 0.1 and H x = 0.9 x, S = 1, the factor is 0.5 instead of 0.4.
    const double e = band_set::et(v, 1) - ls::scissor;
    for (int g = 1; g <= npw; ++g) sevc1_new(g, v, 1) -= e * spsi1(g, v);
  }

  // The weight of what has gathered in evc1_new: 1 normally, 0.5 for Tamm-Dancoff, 0 when there is
  // nothing to add. Exchange without the interaction gets 1, because exx_noint already excludes
  // ltammd.
  double w = 0.0;
  if (interaction && !ls::ltammd) {
    if (!ls::davidson) say("(5x,a)", "lr_apply_liouvillian:  applying interaction: normal");
    w = 1.0;
  } else if (interaction) {
    if (!ls::davidson) say("(5x,a)", "lr_apply_liouvillian: applying interaction: Tamm-Dancoff");
    w = 0.5;
  } else if (exx_noint) {
    if (!ls::davidson) say("(5x,a)", "lr_apply_liouvillian:  applying interaction: normal");
    w = 1.0;
  } else if (!ls::davidson) {
    say("(5x,a)", "lr_apply_liouvillian: not applying interaction");
  }
  if (w != 0.0)
    for (long i = 0; i < static_cast<long>(sevc1_new.size()); ++i)
      sevc1_new.data()[i] += w * evc1_new.data()[i];

  // This process holds G = 0 as its first component. At Gamma the orbitals are real in real space,
  // so that component must be real; rounding or the pair transforms could leave an imaginary part.
  if (gvect::first_nonzero_g == 2)
    for (int ik = 1; ik <= kpoint_set::nks; ++ik)
      for (int v = 1; v <= nbnd; ++v) sevc1_new(1, v, ik) = cplx(sevc1_new(1, v, ik).real(), 0.0);

  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    // The projection uses both evc0 and sevc0, as the orbitals are orthonormal with respect to S.
    // It acts on the finished sum, before the inverse of S.
    orthogonalize(sevc1_new.column(ik), ls::evc0.column(ik), ik, ik, ls::sevc0.column(ik),
                  kpoint_set::ngk(ik), true);
    for (long i = 1; i <= ld; ++i)
      for (int v = 1; v <= nbnd; ++v) sevc1_new(i, v, ik) = -sevc1_new(i, v, ik);
  }
  // From here evc1_new holds the result; the interaction term stored in it has already been added
  // to sevc1_new and may be overwritten.
  for (int ik = 1; ik <= kpoint_set::nks; ++ik)
    lr_sm1_psi(false, ik, npwx, kpoint_set::ngk(ik), nbnd, sevc1_new.column(ik),
               evc1_new.column(ik));
  stop_clock(interaction ? "lr_apply_int" : "lr_apply_no");
  stop_clock("lr_apply");
}

}  // namespace sorvane
