// Occupation weights of the bands and the Fermi energy of a run: the dispatch over the
// occupation schemes and the insulator, smearing and tetrahedron weights.
#include "groundstate/density/weights.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/smearing.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

// With is == 0 the test ends before isk is read.
bool selected(int k, int is, fview<const int, 1> isk) { return is == 0 || isk(k) == is; }

// The full weights (nbnd, nkstot) of the I/O process handed to every process of every pool,
// each keeping its own k points in columns 1..nks.
void scatter_weights_to_pools(farray<double, 2>& wg, int nbnd, int nks) {
  if (nks < 1 || nbnd < 1) return;
  const farray<double, 2> full = wg;  // the scatter writes over the first columns
  poolscatter(nbnd, kpoint_set::nkstot, full.view(), nks, wg.columns(1, nks));
}

// The pools' weights gathered onto the I/O process.
void gather_weights_from_pools(int nbnd, int nks) {
  poolrecover(band_set::wg.view(), nbnd, kpoint_set::nkstot, nks);
}

// Fixed occupations: wg from the input occupations of each band and spin, on the full list.
void fixed_weights(bool set_fermi) {
  namespace bs = band_set;
  // Runs over the full k list, so wg and et must have nkstot columns filled here, which
  // band_weights arranges by calling it on the I/O process only.
  const int nkstot = kpoint_set::nkstot, nbnd = bs::nbnd;
  auto& f_inp = occupation_set::f_inp;
  // Starts below any realistic level; if no band is occupied, this value is what ends up as the
  // Fermi energy.
  double ef = -1.0e10;
  for (int k = 1; k <= nkstot; ++k) {
    const int s = spin_layout::kpoint_spin(k);
    if (!f_inp.allocated() || f_inp.extent(1) < nbnd || f_inp.extent(2) < s)
      errore("weights", "occupations from input not set for every band and spin", 1);
    for (int b = 1; b <= nbnd; ++b) {
      bs::wg(b, k) = f_inp(b, s) * kpoint_set::wk(k);
      // Input occupations count up to 2 electrons per band without spin, while wk already includes
      // that factor. At wk = 0.5 an occupation of 2 gives 2 * 0.5 * 0.5 = 0.5, the same as a
      // filled band in iweights_only.
      if (spin_layout::nspin == 1) bs::wg(b, k) *= 0.5;
      if (bs::wg(b, k) > 0.0) ef = std::max(ef, bs::et(b, k));
    }
  }
  if (set_fermi) scf_state::energy_terms.fermi = ef;
}

}  // namespace

void iweights_only(int nks, fview<const double, 1> wk, int is, fview<const int, 1> isk, int nbnd,
                   double nelec, fview<double, 2> wg) {
  // A band holds two electrons only when spins are not resolved. With nelec = 8 and is = 0 this
  // fills bands 1 to 4; with 4 electrons of one spin, degspin is 1 and again four bands fill.
  // Rounding first keeps a count such as 7.9999999 from losing the last band.
  const double degspin = (noncollin_module::noncolin || is != 0) ? 1.0 : 2.0;
  const double filled = static_cast<double>(std::lround(nelec)) / degspin;
  for (int k = 1; k <= nks; ++k) {
    if (!selected(k, is, isk)) continue;
    for (int b = 1; b <= nbnd; ++b) wg(b, k) = b <= filled ? wk(k) : 0.0;
  }
}

void iweights(int nks, fview<const double, 1> wk, int nbnd, double nelec, fview<const double, 2> et,
              double& ef, fview<double, 2> wg, int is, fview<const int, 1> isk) {
  iweights_only(nks, wk, is, isk, nbnd, nelec, wg);
  // A pool without any selected k point keeps this low start value, so it cannot win the maximum
  // taken over the pools.
  ef = -1.0e20;
  for (int k = 1; k <= nks; ++k) {
    if (!selected(k, is, isk)) continue;
    for (int b = 1; b <= nbnd; ++b)
      if (wg(b, k) > 0.0) ef = std::max(ef, et(b, k));
  }
  mp::mp_max(ef, mp_pools::pool_cross_comm);
}

void gweights_only(int nks, fview<const double, 1> wk, int is, fview<const int, 1> isk, int nbnd,
                   double /*nelec*/, double degauss, int ngauss, fview<const double, 2> et,
                   double ef, double& demet, fview<double, 2> wg) {
  // Reset on every call, so the term covers just the selected k points of this call and this pool;
  // band_weights adds the spins and pools together.
  demet = 0.0;
  for (int k = 1; k <= nks; ++k) {
    if (!selected(k, is, isk)) continue;
    for (int b = 1; b <= nbnd; ++b) {
      // x is positive for levels below ef, so wgauss turns it into an occupation near 1 far below
      // and near 0 far above. degauss must not be zero.
      const double x = (ef - et(b, k)) / degauss;
      wg(b, k) = wk(k) * wgauss(x, ngauss);
      demet += wk(k) * degauss * w1gauss(x, ngauss);
    }
  }
}

void gweights(int nks, fview<const double, 1> wk, int nbnd, double nelec, double degauss,
              int ngauss, fview<const double, 2> et, double& ef, double& demet, fview<double, 2> wg,
              int is, fview<const int, 1> isk) {
  ef = efermig(et, nbnd, nks, nelec, wk, degauss, ngauss, is, isk);
  gweights_only(nks, wk, is, isk, nbnd, nelec, degauss, ngauss, et, ef, demet, wg);
}

// Weights are accumulated tetrahedron by tetrahedron, so the selected columns are cleared first.
// Columns of the other spin are not cleared, which lets band_weights call this once per spin on
// the same wg.
void tweights_only(int nks, int nspin, int is, fview<const int, 1> isk, int nbnd, double /*nelec*/,
                   int ntetra, fview<const int, 2> tetra, fview<const double, 2> et, double ef,
                   fview<double, 2> wg) {
  for (int k = 1; k <= nks; ++k)
    if (selected(k, is, isk))
      for (int b = 1; b <= nbnd; ++b) wg(b, k) = 0.0;

  // Each tetrahedron carries 1 / ntetra of the zone. With six of them a filled band gives each of
  // the four corners 1/24 per tetrahedron, and the whole zone sums to 1 per spin.
  const double f = 1.0 / ntetra;
  const int nspin_lsda = nspin == 2 ? 2 : 1;
  std::array<double, 4> e_store{};
  std::array<int, 4> i_store{};
  fview<double, 1> etetra(e_store.data(), 4);
  fview<int, 1> itetra(i_store.data(), 4);
  for (int ns = 1; ns <= nspin_lsda; ++ns) {
    if (is != 0 && ns != is) continue;
    // With two spins the second half of the k list holds spin 2, while tetra names points of the
    // first half only. For nks = 8, corner 3 of spin 2 is column 7.
    const int offset = ns == 1 ? 0 : nks / 2;
    for (int nt = 1; nt <= ntetra; ++nt)
      for (int b = 1; b <= nbnd; ++b) {
        for (int i = 1; i <= 4; ++i) etetra(i) = et(b, tetra(i, nt) + offset);
        itetra(1) = 0;
        // Sorting makes e1 <= e2 <= e3 <= e4, on which the case split rests, and itetra returns
        // which corner each energy came from.
        hpsort(4, etetra, itetra);
        const double e1 = etetra(1), e2 = etetra(2), e3 = etetra(3), e4 = etetra(4);
        std::array<int, 4> kp{};
        // Maps a sorted position back to its column in wg and et; without it weights would go to
        // the wrong k points.
        for (int i = 0; i < 4; ++i) kp[i] = tetra(itetra(i + 1), nt) + offset;
        auto add = [&](int corner, double w) { wg(b, kp[corner - 1]) += w; };
        // Bloechl's correction: the density of states at ef times the spread of the corners.
        const double sum_e = e1 + e2 + e3 + e4;
        // The four corrections sum to zero, so they move weight between corners without changing
        // the electron count. Energies 0, 1, 2, 3 give the factors 6, 2, -2 and -6, so lower
        // corners gain.
        auto correct = [&](double dos) {
          for (int i = 1; i <= 4; ++i) add(i, dos * (sum_e - 4.0 * et(b, kp[i - 1])) / 40.0);
        };
        // Testing from the top down means each later branch has ef strictly below the energy above
        // it. That keeps its denominators positive even when other corners are degenerate. Below
        // e1 no branch applies and the tetrahedron adds nothing.
        if (ef >= e4) {
          for (int i = 1; i <= 4; ++i) add(i, f / 4.0);
        } else if (ef >= e3) {
          const double d = (e4 - e1) * (e4 - e2) * (e4 - e3);
          // The empty part is a small tetrahedron at corner 4, so its share is subtracted from the
          // full f / 4. For energies 0, 1, 2, 3 and ef = 2.5, d = 6 and the total missing is 4 c4
          // = f * 0.125 / 6, about 0.021 f.
          const double c4 = f / 4.0 * std::pow(e4 - ef, 3) / d;
          const double dos = 3.0 * f * (e4 - ef) * (e4 - ef) / d;
          add(1, f / 4.0 - c4 * (e4 - ef) / (e4 - e1));
          add(2, f / 4.0 - c4 * (e4 - ef) / (e4 - e2));
          add(3, f / 4.0 - c4 * (e4 - ef) / (e4 - e3));
          add(4, f / 4.0 - c4 * (4.0 - (e4 - ef) *
                                           (1.0 / (e4 - e1) + 1.0 / (e4 - e2) + 1.0 / (e4 - e3))));
          correct(dos);
        } else if (ef >= e2) {
          // The occupied part is cut into three tetrahedra, with c1, c2 and c3 a quarter of the
          // weight of each. For energies 0, 1, 2, 3 and ef = 1.5 they are 0.375, 0.0625 and 0.0625
          // times f / 4, so the corners add up to 0.5 f.
          const double c1 = f / 4.0 * (ef - e1) * (ef - e1) / ((e4 - e1) * (e3 - e1));
          const double c2 =
              f / 4.0 * (ef - e1) * (ef - e2) * (e3 - ef) / ((e4 - e1) * (e3 - e2) * (e3 - e1));
          const double c3 =
              f / 4.0 * (ef - e2) * (ef - e2) * (e4 - ef) / ((e4 - e2) * (e3 - e2) * (e4 - e1));
          const double dos =
              f / ((e3 - e1) * (e4 - e1)) *
              (3.0 * (e2 - e1) + 6.0 * (ef - e2) -
               3.0 * (e3 - e1 + e4 - e2) * (ef - e2) * (ef - e2) / ((e3 - e2) * (e4 - e2)));
          add(1, c1 + (c1 + c2) * (e3 - ef) / (e3 - e1) + (c1 + c2 + c3) * (e4 - ef) / (e4 - e1));
          add(2, c1 + c2 + c3 + (c2 + c3) * (e3 - ef) / (e3 - e2) + c3 * (e4 - ef) / (e4 - e2));
          add(3, (c1 + c2) * (ef - e1) / (e3 - e1) + (c2 + c3) * (ef - e2) / (e3 - e2));
          add(4, (c1 + c2 + c3) * (ef - e1) / (e4 - e1) + c3 * (ef - e2) / (e4 - e2));
          correct(dos);
        } else if (ef >= e1) {
          const double d = (e2 - e1) * (e3 - e1) * (e4 - e1);
          // Mirror image of the case near the top: only a small tetrahedron at corner 1 is filled.
          // Energies 0, 1, 2, 3 with ef = 0.5 give a total of 4 c4 = f * 0.125 / 6.
          const double c4 = f / 4.0 * std::pow(ef - e1, 3) / d;
          const double dos = 3.0 * f * (ef - e1) * (ef - e1) / d;
          add(1, c4 * (4.0 - (ef - e1) * (1.0 / (e2 - e1) + 1.0 / (e3 - e1) + 1.0 / (e4 - e1))));
          add(2, c4 * (ef - e1) / (e2 - e1));
          add(3, c4 * (ef - e1) / (e3 - e1));
          add(4, c4 * (ef - e1) / (e4 - e1));
          correct(dos);
        }
      }
  }
  // Without spin resolution each band holds two electrons. The doubling comes after all tetrahedra
  // are added, so it covers the corrections too.
  if (nspin == 1)
    for (int k = 1; k <= nks; ++k)
      for (int b = 1; b <= nbnd; ++b) wg(b, k) *= 2.0;
}

void tweights(int nks, int nspin, int nbnd, double nelec, int ntetra, fview<const int, 2> tetra,
              fview<const double, 2> et, double& ef, fview<double, 2> wg, int is,
              fview<const int, 1> isk) {
  ef = efermit(et, nbnd, nks, nelec, nspin, ntetra, tetra, is, isk);
  // Catches the 1e10 that efermit returns when it cannot bracket the level, before it would be
  // used to fill every band.
  if (std::abs(ef) > 1.0e8) errore("tweights", "bad Fermi energy ", 1);
  tweights_only(nks, nspin, is, isk, nbnd, nelec, ntetra, tetra, et, ef, wg);
}

namespace {

// The dispatch of weights and weights_only: with find_fermi the Fermi energies come from the
// bands and are shared, without it the ones in scf_state are used as they stand.
void band_weights(bool find_fermi) {
  namespace bs = band_set;
  namespace os = occupation_set;
  auto& en = scf_state::energy_terms;
  const int nks = kpoint_set::nks, nkstot = kpoint_set::nkstot, nbnd = bs::nbnd;
  const int nspin = spin_layout::nspin;
  const fview<const double, 1> wk = kpoint_set::wk.view();
  const fview<const int, 1> isk = spin_layout::kpoint_spin.view();
  const fview<const double, 2> et = bs::et.view();
  const fview<double, 2> wg = bs::wg.view();
  const fview<const int, 2> tetra = os::tetra.view();
  // One scheme for the electrons nel of spin is (0: all), with its Fermi energy ef.
  auto tetrahedra = [&](int is, double nel, double& ef) {
    if (find_fermi)
      tweights(nkstot, nspin, nbnd, nel, os::ntetra, tetra, et, ef, wg, is, isk);
    else
      tweights_only(nkstot, nspin, is, isk, nbnd, nel, os::ntetra, tetra, et, ef, wg);
  };
  auto smearing = [&](int is, double nel, double& ef, double& demet) {
    if (find_fermi)
      gweights(nks, wk, nbnd, nel, os::degauss, os::ngauss, et, ef, demet, wg, is, isk);
    else
      gweights_only(nks, wk, is, isk, nbnd, nel, os::degauss, os::ngauss, et, ef, demet, wg);
  };
  auto insulator = [&](int is, double nel, double& ef) {
    if (find_fermi)
      iweights(nks, wk, nbnd, nel, et, ef, wg, is, isk);
    else
      iweights_only(nks, wk, is, isk, nbnd, nel, wg);
  };

  // Cleared up front, so the schemes without smearing leave no term from an earlier call.
  en.smearing = 0.0;
  if (os::tfixed_occ || os::ltetra) {
    // These two schemes need the whole k list at once, so one process computes all nkstot columns
    // and the scatter below hands them out.
    if (io_roles.image_io) {
      if (os::tfixed_occ) {
        if (nkstot >= 1)
          fixed_weights(find_fermi);
        else if (find_fermi)
          en.fermi = -1.0e10;
      } else if (os::two_fermi_energies) {
        tetrahedra(1, os::nelup, en.fermi_up);
        tetrahedra(2, os::neldw, en.fermi_down);
      } else {
        tetrahedra(0, os::nelec, en.fermi);
      }
    }
    scatter_weights_to_pools(bs::wg, nbnd, nks);
    if (find_fermi) {
      const MPI_Comm image = mp_images::image_comm;
      mp::mp_bcast(en.fermi, io_roles.image_io_rank, image);
    }
    // The full weight list was built on the I/O process, so the gather at the end is needed only
    // by the schemes that work on each pool's own k points.
    return;
  }
  if (os::lsmear) {
    if (os::two_fermi_energies) {
      // gweights_only clears the term it is given, so each spin needs its own variable before the
      // two are added.
      double t1 = 0.0, t2 = 0.0;
      smearing(1, os::nelup, en.fermi_up, t1);
      smearing(2, os::neldw, en.fermi_down, t2);
      en.smearing = t1 + t2;
    } else {
      smearing(0, os::nelec, en.fermi, en.smearing);
    }
    mp::mp_sum(en.smearing, mp_pools::pool_cross_comm);
  } else if (os::two_fermi_energies) {
    insulator(1, os::nelup, en.fermi_up);
    insulator(2, os::neldw, en.fermi_down);
    // Only a search updates the common level, as the midpoint of the two: 0.4 and 0.6 give 0.5.
    // With given energies it stays as it was.
    if (find_fermi) en.fermi = (en.fermi_up + en.fermi_down) * 0.5;
  } else {
    insulator(0, os::nelec, en.fermi);
  }
  gather_weights_from_pools(nbnd, nks);
}

}  // namespace

void weights() { band_weights(true); }

void weights_only() { band_weights(false); }

}  // namespace sorvane
