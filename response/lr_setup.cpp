/*
 * Fixes the occupied-band counts and the energy shift of a response run, and does its vector
 * geometry for the wave vector q. For smeared systems the counts and the shift use the same cutoff
 * energy; for insulators setup_alpha_pv reads the counts that setup_nbnd_occ left in control_lr,
 * so the counts must come first. set_giq compares vectors in crystal axes, where equivalent ones
 * differ by integers, and converts its shifts back to Cartesian. setqmod writes only to the
 * caller's arrays, while qdipol_cryst rewrites the shared integrals in phus.
 */
#include "response/lr_setup.hpp"

#include <algorithm>
#include <cmath>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

double occupation_window(int ngauss) {
  return ngauss == -99 ? 9.572225675326942 : 2.9999999999999996;
}

void setup_nbnd_occ() {
  start_clock("setup_nbnd_occ");
  namespace bs = band_set;
  auto& nbnd_occ = control_lr::nbnd_occ;
  const int nks = kpoint_set::nks, nbnd = bs::nbnd;
  if (bs::smearing_on) {
    const double target =
        scf_state::energy_terms.fermi + occupation_window(bs::smearing_kind) * bs::degauss;
    for (int ik = 1; ik <= nks; ++ik) {
      // occ keeps the index of the last band under the cutoff, so it includes every lower index
      // even where the energies are not in order: 1.0, 3.0, 2.0 against 2.5 gives 3. With no band
      // below, the count is 0.
      int occ = 0;
      for (int ib = 1; ib <= nbnd; ++ib)
        if (bs::et(ib, ik) < target) occ = ib;
      nbnd_occ(ik) = occ;
      if (occ == nbnd)
        edit::writef(io_roles.out_unit, "(5x,/,\"Possibly too few bands at point \", i4,3f10.5)",
                     ik, kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik));
    }
  } else if (bs::tetrahedra_on) {
    errore("setup_nbnd_occ", "Tetrahedra not implemented", 1);
  } else if (noncollin_module::noncolin) {
    // A spinor band holds one electron, so the electron number is not halved. The fill covers the
    // whole array, not just the first nks entries.
    nbnd_occ.fill(static_cast<int>(std::lround(kpoint_set::nelec)));
  } else if (bs::two_fermi) {
    farray<double, 2> wg_up(std::max(nbnd, 1), std::max(nks, 1));
    farray<double, 2> wg_dw(std::max(nbnd, 1), std::max(nks, 1));
    double ef_up = 0.0, ef_dw = 0.0;
    fview<const int, 1> isk(spin_layout::kpoint_spin.data(), std::max(nks, 1));
    // These two calls use the true k weights and serve to obtain ef_up and ef_dw; the arrays wg_up
    // and wg_dw are reused for the counting below.
    iweights(nks, kpoint_set::wk.view(), nbnd, kpoint_set::nelup, bs::et.view(), ef_up,
             wg_up.view(), 1, isk);
    iweights(nks, kpoint_set::wk.view(), nbnd, kpoint_set::neldw, bs::et.view(), ef_dw,
             wg_dw.view(), 2, isk);
    // The bands are counted on unit weights: the k+q points of a response list carry zero
    // weight, yet as many occupied bands of their spin as the k points.
    farray<double, 1> unit(std::max(nks, 1));
    unit.fill(1.0);
    iweights_only(nks, unit.view(), 1, isk, nbnd, kpoint_set::nelup, wg_up.view());
    iweights_only(nks, unit.view(), 2, isk, nbnd, kpoint_set::neldw, wg_dw.view());
    for (int ik = 1; ik <= nks; ++ik) {
      const auto& w = spin_layout::kpoint_spin(ik) == 1 ? wg_up : wg_dw;
      int occ = 0;
      for (int ib = 1; ib <= nbnd; ++ib)
        if (w(ib, ik) > 0.0) ++occ;
      nbnd_occ(ik) = occ;
    }
    // This replaces the shared Fermi energy: 0.30 and 0.20 Ry leave 0.25.
    scf_state::energy_terms.fermi = 0.5 * (ef_up + ef_dw);
  } else {
    if (spin_layout::lsda) infomsg("setup_nbnd_occ", "Occupation numbers probably wrong");
    // The cut to an integer comes after the halving: 8 electrons give 4 bands, while 7 give 3.5
    // and so 3.
    const int occ = static_cast<int>(std::lround(kpoint_set::nelec) * 0.5);
    for (int ik = 1; ik <= nks; ++ik) nbnd_occ(ik) = occ;
  }
  stop_clock("setup_nbnd_occ");
}

void setup_alpha_pv() {
  start_clock("setup_alpha_pv");
  namespace bs = band_set;
  const int nks = kpoint_set::nks, nbnd = bs::nbnd;
  const MPI_Comm cross = mp_pools::pool_cross_comm;
  // A pool without points starts from a huge value, so it cannot win the minimum over the pools.
  // The search covers all nbnd bands, occupied or not.
  double emin = nks > 0 && nbnd > 0 ? bs::et(1, 1) : 1.0e300;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) emin = std::min(emin, bs::et(ib, ik));
  if (cross != MPI_COMM_NULL) mp::mp_min(emin, cross);
  double alpha = 0.0;
  if (bs::smearing_on) {
    const double emax =
        scf_state::energy_terms.fermi + occupation_window(bs::smearing_kind) * bs::degauss;
    // This emax comes from the Fermi energy and not from the bands of this pool, so it needs no
    // maximum over the pools.
    alpha = emax - emin;
  } else {
    double emax = nks > 0 && nbnd > 0 ? bs::et(1, 1) : -1.0e300;
    for (int ik = 1; ik <= nks; ++ik)
      for (int ib = 1; ib <= control_lr::nbnd_occ(ik); ++ib) emax = std::max(emax, bs::et(ib, ik));
    // Without this step each pool would get its own shift. With emax = 0.3 and emin = -0.5 the
    // result is 2 * 0.8 = 1.6 Ry.
    if (cross != MPI_COMM_NULL) mp::mp_max(emax, cross);
    alpha = 2.0 * (emax - emin);
  }
  // A single flat occupied band gives a width of zero and is raised to the floor here.
  if (!(alpha >= 0.01)) alpha = 0.01;  // also when not a number
  control_lr::alpha_pv = alpha;
  stop_clock("setup_alpha_pv");
}

void set_giq(const std::array<double, 3>& xq, fview<const int, 3> s, int nsymq, int nsym,
             int& isym_minus_q, bool minus_q, fview<double, 2> g_shift,
             std::array<double, 3>& g_shift_minus_q) {
  // Clearing first means that columns past nsymq, and every shift at q = 0, read as zero.
  g_shift.fill(0.0);
  g_shift_minus_q = {0.0, 0.0, 0.0};
  isym_minus_q = 0;
  // At q = 0 every operation maps q to itself and to -q alike, so the first one serves.
  if (qpoint::lgamma) {
    isym_minus_q = 1;
    return;
  }
  const double accep = 1.0e-5;
  std::array<double, 3> aq = xq;
  cryst_to_cart(1, aq.data(), cell_base::at.view(), -1);
  const std::array<double, 3> zero{0.0, 0.0, 0.0};
  auto rotate = [&](int isym) {
    std::array<double, 3> raq{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) raq[i] += s(i + 1, j + 1, isym) * aq[j];
    return raq;
  };
  // S q = -q + G is tested as -S q being equivalent to q, and G is then q + S q. For crystal q =
  // (0.5, 0, 0) and the identity, -S q = (-0.5, 0, 0) differs from q by an integer, so it matches
  // with G = (1, 0, 0).
  auto try_minus_q = [&](int isym, const std::array<double, 3>& raq) {
    const std::array<double, 3> mraq{-raq[0], -raq[1], -raq[2]};
    if (!eqvect(mraq, aq, zero, accep)) return false;
    isym_minus_q = isym;
    std::array<double, 3> gs{aq[0] + raq[0], aq[1] + raq[1], aq[2] + raq[2]};
    cryst_to_cart(1, gs.data(), cell_base::bg.view(), 1);
    g_shift_minus_q = gs;
    return true;
  };
  for (int isym = 1; isym <= nsymq; ++isym) {
    const auto raq = rotate(isym);
    if (!eqvect(raq, aq, zero, accep)) errore("set_giq", "problems with the input group", 1);
    std::array<double, 3> gs{raq[0] - aq[0], raq[1] - aq[1], raq[2] - aq[2]};
    cryst_to_cart(1, gs.data(), cell_base::bg.view(), 1);
    for (int c = 0; c < 3; ++c) g_shift(c + 1, isym) = gs[c];
    // The small group is searched whatever minus_q says, and the first match is kept.
    if (isym_minus_q == 0) try_minus_q(isym, raq);
  }
  // Operations outside the small group are tried only when the caller expects one to send q to -q
  // + G and none inside did; finding none is then an error.
  if (minus_q && isym_minus_q == 0) {
    for (int isym = nsymq + 1; isym <= nsym && isym_minus_q == 0; ++isym)
      try_minus_q(isym, rotate(isym));
    if (isym_minus_q == 0) errore("set_giq", "problem with minus_q", 1);
  }
}

void setqmod(int ngm, const std::array<double, 3>& xq, fview<const double, 2> g,
             fview<double, 1> qmod, fview<double, 2> qpg) {
  for (int ig = 1; ig <= ngm; ++ig) {
    double q2 = 0.0;
    for (int c = 1; c <= 3; ++c) {
      qpg(c, ig) = xq[c - 1] + g(c, ig);
      q2 += qpg(c, ig) * qpg(c, ig);
    }
    // This is the squared length; a caller that wants the length takes the root itself, as newdq
    // does.
    qmod(ig) = q2;
  }
}

void qdipol_cryst() {
  const auto& at = cell_base::at;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh) {
        // All three components are copied before any is written back, since each new component
        // mixes the three old ones.
        double d[3], r[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) d[i] = phus::dpqq(ih, jh, i + 1, nt);
        for (int k = 0; k < 3; ++k)
          for (int i = 0; i < 3; ++i) r[k] += at(i + 1, k + 1) * d[i];
        for (int k = 0; k < 3; ++k) phus::dpqq(ih, jh, k + 1, nt) = r[k];
        if (!magnetic_settings::lspinorb) continue;
        for (long is = 1; is <= phus::dpqq_so.extent(3); ++is) {
          std::complex<double> z[3], w[3] = {};
          for (int i = 0; i < 3; ++i) z[i] = phus::dpqq_so(ih, jh, is, i + 1, nt);
          for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) w[k] += at(i + 1, k + 1) * z[i];
          for (int k = 0; k < 3; ++k) phus::dpqq_so(ih, jh, is, k + 1, nt) = w[k];
        }
      }
  }
}

}  // namespace sorvane
