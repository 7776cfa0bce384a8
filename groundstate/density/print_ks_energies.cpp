/*
 * Prints the band eigenvalues in eV under each k point's coordinates, then closes with the Fermi
 * energy or the band edges. print_ks_energies first gathers the k-point data still spread over the
 * pools, walks the whole k list, and leaves the last line to get_homo_lumo. Eigenvalues and
 * occupations are read straight from band_set with global k indices, so they must be gathered
 * before the call. In a collinear spin run the first half of the k list is spin up and the second
 * half spin down, and both functions rely on that order.
 */
#include "groundstate/density/print_ks_energies.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

// Plane waves of every k point of the run, on every process.
farray<int, 2> plane_wave_counts() {
  const int nkstot = kpoint_set::nkstot, nks = kpoint_set::nks;
  farray<int, 2> ngk_g(1, std::max(nkstot, 1));
  for (int ik = 1; ik <= nks; ++ik) ngk_g(1, ik) = kpoint_set::ngk(ik);
  // ngk counts the plane waves of this process only, so the sum over the band group comes first.
  // Only then are the pools' columns combined into one list, and the two broadcasts hand that
  // finished list to the rest of the band group and to the other band groups.
  mp::mp_sum(ngk_g, mp_bands::bgrp_comm);
  ipoolrecover(ngk_g.view(), 1, nkstot, nks);
  mp::mp_bcast(ngk_g, mp_bands::bgrp_root, mp_bands::bgrp_comm);
  if (mp_bands::nbgrp > 1) mp::mp_bcast(ngk_g, 0, mp_bands::bgrp_cross_comm);
  return ngk_g;
}

}  // namespace

void print_ks_energies() {
  namespace bs = band_set;
  const int out = io_roles.out_unit;
  const int nkstot = kpoint_set::nkstot, nks = kpoint_set::nks, nbnd = bs::nbnd;
  const bool raised = control_flags::iverbosity > 0;
  const bool bands_run = control_flags::bands_run;

  // The other branch makes collective calls, so every process has to take the same side of this
  // test.
  if (nkstot >= 100 && !raised) {
    edit::writef(out, "(/,5x,a)",
                 "Number of k-points >= 100: set verbosity='high' to print the bands.");
  } else {
    const farray<int, 2> ngk_g = plane_wave_counts();
    farray<double, 2> xk_g(3, std::max(nkstot, 1));
    xk_collect(xk_g.view(), kpoint_set::xk.columns(1, std::max(nks, 1)), nkstot, nks);
    farray<double, 2> wk_g(1, std::max(nkstot, 1));
    for (int ik = 1; ik <= nks; ++ik) wk_g(1, ik) = kpoint_set::wk(ik);
    poolcollect(wk_g.view(), 1, nkstot, nks);

    if (magnetic_settings::lforcet) {
      weights();
      double eband = 0.0;
      for (int ik = 1; ik <= nks; ++ik)
        for (int b = 1; b <= nbnd; ++b) eband += bs::et(b, ik) * bs::wg(b, ik);
      if (mp_pools::npool > 1) mp::mp_sum(eband, mp_pools::pool_cross_comm);
      listio::writel(out);
      listio::writel(out, "------");
      listio::writel(out, "eband, Ef (eV) = ", eband * rytoev,
                     scf_state::energy_terms.fermi * rytoev);
      listio::writel(out, "------");
      listio::writel(out);
    }

    std::vector<double> row(std::max(nbnd, 0));
    for (int ik = 1; ik <= nkstot; ++ik) {
      if (spin_layout::lsda) {
        if (ik == 1) edit::writef(out, "(/' ------ SPIN UP ------------'/ )");
        // With nkstot = 8 the spin-down heading is printed before k point 5.
        if (ik == nkstot / 2 + 1) edit::writef(out, "(/' ------ SPIN DOWN ----------'/ )");
      }
      if (scf_state::conv_elec)
        edit::writef(out, "(/'          k =',3F7.4,' (',I6,' PWs)   bands (ev):'/ )", xk_g(1, ik),
                     xk_g(2, ik), xk_g(3, ik), ngk_g(1, ik));
      else
        edit::writef(out, "(/'          k =',3F7.4,'     band energies (ev):'/ )", xk_g(1, ik),
                     xk_g(2, ik), xk_g(3, ik));
      for (int b = 1; b <= nbnd; ++b) row[b - 1] = bs::et(b, ik) * rytoev;
      edit::writef(out, "( '  ',8F9.4 )", row);
      if (raised && !bands_run) {
        edit::writef(out, "(/'     occupation numbers ' )");
        // wg already contains the k-point weight, so dividing by it gives the bare occupation: wg
        // = 0.5 at w = 0.25 prints 2.0000. For a weight of practically zero the division is
        // skipped and wg is printed as it is.
        const double w = wk_g(1, ik);
        for (int b = 1; b <= nbnd; ++b)
          row[b - 1] = std::abs(w) > 1.0e-10 ? bs::wg(b, ik) / w : bs::wg(b, ik);
        edit::writef(out, "( '  ',8F9.4 )", row);
      }
    }
  }

  if (!bands_run) {
    // The two levels are dropped after the call, which is made for the line it prints.
    double e_homo = 0.0, e_lumo = 0.0;
    get_homo_lumo(e_homo, e_lumo);
  }
  file_units::flush(out);
}

void get_homo_lumo(double& e_homo, double& e_lumo) {
  namespace os = occupation_set;
  const int out = io_roles.out_unit;
  const int nkstot = kpoint_set::nkstot, nbnd = band_set::nbnd;
  const auto& et = band_set::et;
  const auto& ef = scf_state::energy_terms;
  e_homo = -1.0e6;
  e_lumo = +1.0e6;

  if (os::lsmear || os::ltetra) {
    if (os::two_fermi_energies)
      edit::writef(out, "(/'     the spin up/dw Fermi energies are ',2F10.4,' ev' )",
                   ef.fermi_up * rytoev, ef.fermi_down * rytoev);
    else
      edit::writef(out, "(/'     the Fermi energy is ',F10.4,' ev' )", ef.fermi * rytoev);
    // Occupations spread around a Fermi level define no band edges, so the arguments keep the
    // limits set above.
    return;
  }

  const int nspin = spin_layout::nspin;
  int n = 0, n_up = 0, n_dw = 0;
  if (os::tfixed_occ) {
    const auto& f = os::f_inp;
    // Index of the highest band with a positive input occupation in spin column s, or 0 if there
    // is none. Gaps below it do not matter: occupations 1, 0, 1, 0 give 3.
    auto highest = [&](int s) {
      int h = 0;
      for (int b = 1; b <= std::min<long>(nbnd, f.extent(1)); ++b)
        if (f(b, s) > 0.0) h = b;
      return h;
    };
    n = highest(1);
    if (spin_layout::lsda) {
      n_up = n;
      n_dw = f.extent(2) >= 2 ? highest(2) : 0;
      n = std::max(n_up, n_dw);
    }
  } else if (nspin == 1) {
    // Two electrons fill a band, so 8 electrons give n = 4. Rounding comes before the integer
    // division because 7.9999999 would otherwise be cut to 7 and give 3.
    n = static_cast<int>(std::lround(os::nelec)) / 2;
  } else {
    // Each band holds one electron here. With nspin 2 the search below uses n_up and n_dw and
    // ignores n.
    n = static_cast<int>(std::lround(os::nelec));
    n_up = static_cast<int>(std::lround(os::nelup));
    n_dw = static_cast<int>(std::lround(os::neldw));
  }
  // The counts become band indices into et, so they may not exceed the number of bands computed.
  n = std::min(n, nbnd);
  n_up = std::min(n_up, nbnd);
  n_dw = std::min(n_dw, nbnd);

  // No occupied band: the levels are undefined and nothing is printed.
  bool have_homo = false, have_lumo = false;
  auto max_over = [&](int b, int k0, int k1) {
    double m = -1.0e6;
    for (int k = k0; k <= k1; ++k) m = std::max(m, et(b, k));
    return m;
  };
  auto min_over = [&](int b, int k0, int k1) {
    double m = +1.0e6;
    for (int k = k0; k <= k1; ++k) m = std::min(m, et(b, k));
    return m;
  };
  // Only the output process searches; elsewhere the arguments keep their starting values.
  if (io_roles.image_io && !os::one_atom_occupations) {
    if (nspin != 2) {
      if (n > 0) {
        have_homo = true;
        e_homo = max_over(n, 1, nkstot);
        // Without an empty band above n there is no lowest unoccupied level, and only the highest
        // occupied one is printed.
        if (n < nbnd) {
          have_lumo = true;
          e_lumo = min_over(n + 1, 1, nkstot);
        }
      }
    } else if (n_up > 0 || n_dw > 0) {
      const int half = nkstot / 2;
      have_homo = true;
      // A spin channel without electrons would give band index 0, which et does not have, so it is
      // left out of the maximum.
      if (n_dw == 0)
        e_homo = max_over(n_up, 1, half);
      else if (n_up == 0)
        e_homo = max_over(n_dw, half + 1, nkstot);
      else
        e_homo = std::max(max_over(n_up, 1, half), max_over(n_dw, half + 1, nkstot));
      // Both channels need an empty band. With n_up = 5, n_dw = 3 and nbnd = 6 the candidates are
      // band 6 in the up half and band 4 in the down half.
      if (nbnd > n_up && nbnd > n_dw) {
        have_lumo = true;
        e_lumo = std::min(min_over(n_up + 1, 1, half), min_over(n_dw + 1, half + 1, nkstot));
      }
    }
  }
  if (have_lumo)
    edit::writef(out, "(/'     highest occupied, lowest unoccupied level (ev): ',2F10.4 )",
                 e_homo * rytoev, e_lumo * rytoev);
  else if (have_homo)
    edit::writef(out, "(/'     highest occupied level (ev): ',F10.4 )", e_homo * rytoev);
}

}  // namespace sorvane
