/*
 * Turns the projections of a collinear run into densities of states on an energy grid and writes
 * them as text. The grid is fixed first; each band is then spread over nearby grid points with the
 * smearing function, weighted by its projection on each orbital, and the result goes to one file
 * per orbital group and one for the totals. Energies are held in Ry and printed in eV. The files
 * share the unit iunpdos, so each is closed before the next is opened.
 */
#include "postproc/projections/partialdos.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "numeric/constants.hpp"
#include "numeric/smearing.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/projections/projections.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void open_pdos_file(const std::string& name, std::string_view routine) {
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "formatted";
  spec.status = "unknown";
  const int ios = file_units::open(iunpdos, spec);
  if (ios != 0) errore(std::string(routine), "opening file " + name, std::abs(ios));
  // An existing file opens with its old contents. Ending it at the first record and rewinding
  // empties it, so no old lines stay behind a shorter table.
  file_units::endfile(iunpdos);
  file_units::rewind(iunpdos);
}

int dos_energy_grid(double& emin, double& emax, double& deltae) {
  const int nkstot = kpoint_set::nkstot, nbnd = band_set::nbnd;
  const double degauss = occupation_set::degauss;
  const auto& et = band_set::et;
  // Only the first and last bands are looked at, which relies on the bands of a k point being in
  // ascending order.
  double etmin = et(1, 1), etmax = et(nbnd, 1);
  for (int ik = 2; ik <= nkstot; ++ik) {
    etmin = std::min(etmin, et(1, ik));
    etmax = std::max(etmax, et(nbnd, ik));
  }
  if (degauss != 0.0) {
    etmin -= 3.0 * degauss;
    etmax += 3.0 * degauss;
  }
  emin = std::max(emin / rytoev, etmin);
  emax = std::min(emax / rytoev, etmax);
  deltae = deltae / rytoev;
  // Rounds up past the window: 10.3 steps give lround(10.800001) = 11, and exactly 10 steps also
  // give 11. The extra 0.000001 keeps a quotient just under a whole number from losing a step.
  return static_cast<int>(std::lround((emax - emin) / deltae + 0.500001));
}

void partialdos(double& emin, double& emax, double& deltae, bool kresolveddos,
                std::string_view filpdos) {
  namespace pj = projections;
  namespace kps = kpoint_set;
  const int nkstot = kps::nkstot, nbnd = band_set::nbnd;
  const int natomwfc = static_cast<int>(pj::proj.extent(1));
  const int nspin = spin_layout::nspin == 2 ? 2 : 1;
  const int nkseff = kresolveddos ? nkstot / nspin : 1;
  const double degauss = occupation_set::degauss;
  const int ngauss = occupation_set::ngauss;
  const auto& et = band_set::et;

  // Changes emin, emax and deltae to Ry in place; the code from here on counts on that unit.
  const int ne = dos_energy_grid(emin, emax, deltae);
  // An empty window can make ne negative. The arrays then keep one energy point, and the loops up
  // to ne do nothing.
  const int ne_alloc = std::max(ne, 0);
  // Half width of a band's window in grid steps: a degauss of 2.5 steps gives int(12.5) + 1 = 13.
  const int ie_delta = static_cast<int>(5.0 * degauss / deltae) + 1;

  farray<double, 4> pdos(fbounds{0, ne_alloc}, std::max(natomwfc, 1), nspin, std::max(nkseff, 1));
  farray<double, 3> dostot(fbounds{0, ne_alloc}, nspin, std::max(nkseff, 1));
  farray<double, 3> pdostot(fbounds{0, ne_alloc}, nspin, std::max(nkseff, 1));
  farray<double, 3> ldos(fbounds{0, ne_alloc}, nspin, std::max(nkseff, 1));
  pdos.fill(0.0), dostot.fill(0.0), pdostot.fill(0.0);

  for (int ik = 1; ik <= nkstot; ++ik) {
    // With two spins the first half of the k list is spin up and the second half spin down. Of 8
    // entries, number 6 is spin 2 and, with kresolveddos, shares block 2 with entry 2.
    const int is = nspin == 2 ? (ik <= nkstot / 2 ? 1 : 2) : 1;
    int kk = 1;
    double w = kps::wk(ik);
    if (kresolveddos) {
      w = 1.0;
      kk = is == 2 ? ik - nkstot / 2 : ik;
    }
    for (int n = 1; n <= nbnd; ++n) {
      const int ind = static_cast<int>(std::lround((et(n, ik) - emin) / deltae));
      for (int ie = std::max(ind - ie_delta, 0); ie <= std::min(ind + ie_delta, ne); ++ie) {
        // The smearing function over degauss is a density per Ry; dividing by rytoev makes it per
        // eV, to match the printed energies.
        const double delta =
            w0gauss((emin + ie * deltae - et(n, ik)) / degauss, ngauss) / degauss / rytoev;
        for (int i = 1; i <= natomwfc; ++i) pdos(ie, i, is, kk) += w * delta * pj::proj(i, n, ik);
        dostot(ie, is, kk) += w * delta;
      }
    }
  }
  for (int kk = 1; kk <= nkseff; ++kk)
    for (int is = 1; is <= nspin; ++is)
      for (int ie = 0; ie <= ne; ++ie) {
        double s = 0.0;
        for (int i = 1; i <= natomwfc; ++i) s += pdos(ie, i, is, kk);
        pdostot(ie, is, kk) = s;
      }

  const std::string base(trim_trailing(filpdos));
  const char* const letters = "spdf";
  const auto energy_prefix = [&](int kk, int ie) {
    std::string s = kresolveddos ? edit::sformat("(i5,1x)", kk) : std::string();
    return s + edit::sformat("(f7.3)", (emin + ie * deltae) * rytoev);
  };
  for (int i = 1; i <= natomwfc; ++i) {
    const auto& lab = pj::nlmchi(i);
    // m = 1 marks the start of a group, whose 2l + 1 orbitals sit at i to i + 2l, as fill_nlmchi
    // laid them out.
    if (lab.m != 1) continue;
    if (lab.atom >= 10000) errore("partialdos", "file extension not supporting so many atoms", i);
    if (lab.l > 3) errore("partialdos", "file extension not supporting so many l", i);
    if (lab.wfc >= 100) errore("partialdos", "file extension not supporting so many atomic wfc", i);
    const std::string species(trim_trailing(ions_base::atm[ions_base::ityp(lab.atom) - 1]));
    const std::string name = base + ".pdos_atm#" + std::to_string(lab.atom) + "(" + species +
                             ")_wfc#" + std::to_string(lab.wfc) + "(" + letters[lab.l] + ")";
    open_pdos_file(name, "partialdos");
    const int nm = 2 * lab.l + 1;
    std::string head = kresolveddos ? "# ik   " : "#";
    head += nspin == 1 ? " E (eV)   ldos(E)  " : " E (eV)  ldosup(E)  ldosdw(E)";
    for (int m = 1; m <= nm; ++m) head += nspin == 1 ? " pdos(E)   " : " pdosup(E)  pdosdw(E) ";
    edit::writef(iunpdos, "(a)", head);
    for (int kk = 1; kk <= nkseff; ++kk) {
      for (int ie = 0; ie <= ne; ++ie) {
        std::string line = energy_prefix(kk, ie);
        for (int is = 1; is <= nspin; ++is) {
          double s = 0.0;
          for (int m = 1; m <= nm; ++m) s += pdos(ie, i + m - 1, is, kk);
          ldos(ie, is, kk) = s;
          line += edit::sformat("(e11.3)", s);
        }
        // With m outside and spin inside, the columns come in the up, down pairs of the header.
        for (int m = 1; m <= nm; ++m)
          for (int is = 1; is <= nspin; ++is)
            line += edit::sformat("(e11.3)", pdos(ie, i + m - 1, is, kk));
        edit::writef(iunpdos, "(a)", line);
      }
      if (kresolveddos) edit::writef(iunpdos, "()");
    }
    file_units::close(iunpdos);
  }

  open_pdos_file(base + ".pdos_tot", "partialdos");
  std::string head = kresolveddos ? "# ik   " : "#";
  head += nspin == 1 ? " E (eV)  dos(E)    pdos(E)"
                     : " E (eV)  dosup(E)   dosdw(E)  pdosup(E)  pdosdw(E)";
  edit::writef(iunpdos, "(a)", head);
  for (int kk = 1; kk <= nkseff; ++kk) {
    for (int ie = 0; ie <= ne; ++ie) {
      std::string line = energy_prefix(kk, ie);
      for (int is = 1; is <= nspin; ++is) line += edit::sformat("(e11.3)", dostot(ie, is, kk));
      for (int is = 1; is <= nspin; ++is) line += edit::sformat("(e11.3)", pdostot(ie, is, kk));
      edit::writef(iunpdos, "(a)", line);
    }
    if (kresolveddos) edit::writef(iunpdos, "()");
  }
  file_units::close(iunpdos);

  // The store is used up here: another call needs a new projection first.
  pj::nlmchi.deallocate();
  pj::proj.deallocate();
}

}  // namespace sorvane
