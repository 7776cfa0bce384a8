/*
 * Turns the Lanczos chains into a spectrum and writes it as a table. Both entry points call plot,
 * which checks the chains, adds up their weighted continued fractions by run, energy and spin,
 * sums over the pools and only then applies the photon factor. When occupied states are cut,
 * paste_fermi supplies the values and a cubic bridges a window around the Fermi level. Energies
 * are in Ry inside and in eV in the input range and the output. All processes must reach the sum,
 * though only one writes.
 */
#include "xray/xanes_plot.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/continued_fraction.hpp"

namespace sorvane::absorbix {

namespace {

namespace ks = kpoint_set;
namespace sl = spin_layout;

constexpr double alpha_inv = 137.04;  // the fine-structure constant of the cross section, 1/alpha

void plot(const farray<double, 3>& la, const farray<double, 3>& lb, const farray<double, 2>& xnorm,
          const farray<int, 2>& ncalcv, bool term, double core_energy, bool quadrupole,
          const char* routine) {
  // A quadrupole calculation has a single run, so only the first row of the chain arrays is read.
  const int nruns = quadrupole ? 1 : n_lanczos, nks = ks::nks, n = xnepoint;
  const int nspin = sl::nspin == 2 ? 2 : 1;
  const int nit = static_cast<int>(la.extent(1));
  // Every chain that contributes must hold the levels its fraction uses.
  const int p = term ? xcheck_conv / 2 : 0;
  // A count of 0 marks a chain that adds nothing, and both loops skip it. Otherwise nc
  // coefficients give nc - 1 levels, which must be at least 1 and exceed p: without the terminator
  // 2 coefficients are enough, while with it and xcheck_conv = 50, p is 25 and 27 are needed.
  for (int ik = 1; ik <= nks; ++ik)
    for (int r = 1; r <= nruns; ++r) {
      const int nc = ncalcv(r, ik);
      if (nc == 0) continue;
      if (nc < 0 || nc > nit)
        errore(routine, "ncalcv outside 0 .. xnitermax for run " + std::to_string(r), 1);
      if (nc - 1 < 1 || nc - 1 <= p)
        errore(routine,
               "run " + std::to_string(r) + " of k point " + std::to_string(ik) + " holds " +
                   std::to_string(nc) + " coefficients: too few for its continued fraction" +
                   (term ? " with the terminator" : ""),
               1);
    }

  const double e1 = xemin / rytoev + xe0_ry, en = xemax / rytoev + xe0_ry;
  const double de = (en - e1) / (n - 1);
  auto energy = [&](int i) { return e1 + (i - 1) * de; };
  // Only "file" and "variable" build a table; any other mode is the constant xgamma.
  const bool constant = !gamma_tab.allocated();
  auto gamma_at = [&](int i) { return constant ? xgamma / rytoev : gamma_tab(i); };
  // The grid point of the energy zero; one that is no number lies below every point.
  const double at_zero = (xe0_ry - e1) / de;
  // The size is tested first because converting a double that does not fit an int is undefined. A
  // NaN fails both comparisons and ends at INT_MIN, so every i counts as above i_f.
  const int i_f = std::fabs(at_zero) < INT_MAX ? static_cast<int>(at_zero)
                  : at_zero > 0.0              ? INT_MAX
                                               : INT_MIN;

  farray<double, 3> sigma(nruns, n, nspin);
  cut_parameters cp = cut_parameters_from_input();
  for (int r = 1; r <= nruns; ++r) {
    for (int ik = 1; ik <= nks; ++ik) {
      const int nc = ncalcv(r, ik);
      if (nc == 0) continue;
      const int m = nc - 1;
      // With two spin channels each k point belongs to one of them, and its chains go into that
      // column only.
      const int s = nspin == 2 ? sl::kpoint_spin(ik) : 1;
      // Each span covers nit consecutive elements from the first coefficient, which relies on the
      // first index being the contiguous one.
      const std::span<const double> a(&la(1, r, ik), nit), b(&lb(1, r, ik), nit);
      const double w = ks::wk(ik), x2 = xnorm(r, ik) * xnorm(r, ik);
      if (!cut_occ_states) {
        for (int i = 1; i <= n; ++i)
          sigma(r, i, s) += w * x2 * continued_fraction(a, b, energy(i), gamma_at(i), m, term);
        continue;
      }
      if (n < 1) continue;  // no energy point: nothing to add, no table entry to read
      // The cache and the flag start anew for every chain, so nothing they hold passes from one
      // pair of a and b to the next. All paste_fermi calls of the chain share them.
      cut_cache cache(cp);
      bool first = true;
      const double ef_ry = xe0_ry, delta = cut_desmooth / rytoev;
      // The broadening at the Fermi level: its grid point, inside the table.
      const double gamma_f = constant ? xgamma / rytoev : gamma_tab(std::clamp(i_f, 1, n));
      auto pf = [&](double x) {
        return paste_fermi(x, ef_ry, a, b, gamma_f, m, term, first, cp, cache);
      };
      auto cf = [&](double x) { return continued_fraction(a, b, x, gamma_f, m, term); };
      const double x1 = ef_ry - delta, x2p = ef_ry + delta;
      // The slope is a difference over one grid step away from the window, here from x1 - de to x1
      // and on the other side from x2p to x2p + de, so no value inside the window is used.
      const double y1 = pf(x1), d1 = (pf(x1) - pf(x1 - de)) / de;
      // Above the Fermi level the continued fraction is added to the paste_fermi value, as in the
      // loop below, so that the cubic meets the same expression at its upper edge.
      const double y2 = cf(x2p) + pf(x2p);
      const double d2 = (cf(x2p + de) + pf(x2p + de) - y2) / de;
      const std::array<double, 4> c = determine_polycut(x1, x2p, y1, y2, d1, d2);
      for (int i = 1; i <= n; ++i) {
        const double e = energy(i), g = gamma_at(i);
        // Both comparisons are strict: points exactly on an edge take the direct formula, and a
        // cut_desmooth of 0 leaves no point to the cubic.
        if (-delta < e - ef_ry && e - ef_ry < delta) {
          // The cubic is in the absolute energy e in Ry, not in the distance from the Fermi level,
          // and its coefficients carry neither the weight nor the norm.
          sigma(r, i, s) += w * x2 * (c[0] + c[1] * e + c[2] * e * e + c[3] * e * e * e);
        } else {
          double v = x2 * paste_fermi(e, ef_ry, a, b, g, m, term, first, cp, cache);
          if (i > i_f) v += x2 * continued_fraction(a, b, e, g, m, term);
          sigma(r, i, s) += w * v;
        }
      }
    }
  }
  // This is a collective sum, so it has to stay ahead of the return below; a process that left
  // earlier would not take part in it.
  mp::mp_sum(sigma, mp_pools::pool_cross_comm);
  if (!io_roles.image_io) return;

  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = "xanes.dat";
  spec.status = "replace";
  spec.action = "write";
  spec.form = "formatted";
  auto check = [&](int ios) {
    if (ios != 0)
      errore(routine, "xanes.dat cannot be written (" + file_units::iostat_message(ios) + ")", 1);
  };
  check(file_units::open(unit, spec));
  check(edit::writef(unit,
                     quadrupole ? "('# final state angular momentum:',1x,i3)"
                                : "('# Final state angular momentum:',1x,i3)",
                     xang_mom));
  const std::string g = adjusted(gamma_mode);
  if (g == "constant") {
    check(edit::writef(unit, "('# Broadening parameter (in eV):',1x,f8.3)", xgamma));
  } else {
    check(edit::writef(unit, "(\"# Energy-dependent broadening parameter:\")"));
    if (g == "file") {
      // The a50 field prints only the first 50 characters of the 256 in the padded name.
      check(edit::writef(unit, "('# -> using gamma_file:',1x,a50)", fixed_text(gamma_file, 256)));
    } else if (g == "variable") {
      check(edit::writef(unit, "('# -> first, constant up to point (',f5.2,a1,f5.2,a)",
                         gamma_energy(1), std::string(","), gamma_value(1), std::string(") [eV]")));
      check(edit::writef(unit, "('# -> then, linear up to point (',f5.2,a1,f5.2,a)",
                         gamma_energy(2), std::string(","), gamma_value(2), std::string(") [eV]")));
      check(edit::writef(unit, "('# -> finally, constant up to xemax')"));
    }
  }
  check(edit::writef(unit, "('# Absorbing atom type (xiabs):',i4)", xiabs));
  check(edit::writef(unit, nspin == 1 ? "('# Energy (eV)   sigma')"
                                      : "('# Energy (eV)   sigma_tot   sigma_up    sigma_down ')"));
  for (int i = 1; i <= n; ++i) {
    const double hw = energy(i) + core_energy;
    // At hw = 137.04 the dipole factor is 4 pi and the quadrupole factor is pi.
    const double factor =
        quadrupole ? hw * hw * hw * std::numbers::pi / (alpha_inv * alpha_inv * alpha_inv)
                   : hw * 4.0 * std::numbers::pi / alpha_inv;
    double tot[2] = {0.0, 0.0};
    for (int s = 1; s <= nspin; ++s)
      for (int r = 1; r <= nruns; ++r) {
        // The scaling is done in place after the pool sum, so each element must pass here exactly
        // once.
        sigma(r, i, s) *= factor;
        tot[s - 1] += sigma(r, i, s);
      }
    // The printed energy counts from xe0_ry, so the column runs from xemin to xemax.
    const double e_ev = (energy(i) - xe0_ry) * rytoev;
    if (nspin == 1)
      check(edit::writef(unit, "(2f14.8)", e_ev, tot[0]));
    else
      check(edit::writef(unit, "(4f14.8)", e_ev, tot[0] + tot[1], tot[0], tot[1]));
  }
  check(file_units::close(unit));
}

}  // namespace

void plot_xanes_dipole(const farray<double, 3>& a, const farray<double, 3>& b,
                       const farray<double, 2>& xnorm, const farray<int, 2>& ncalcv,
                       bool terminator, double core_energy) {
  plot(a, b, xnorm, ncalcv, terminator, core_energy, false, "plot_xanes_dipole");
}

void plot_xanes_quadrupole(const farray<double, 3>& a, const farray<double, 3>& b,
                           const farray<double, 2>& xnorm, const farray<int, 2>& ncalcv,
                           bool terminator, double core_energy) {
  plot(a, b, xnorm, ncalcv, terminator, core_energy, true, "plot_xanes_quadrupole");
}

}  // namespace sorvane::absorbix
