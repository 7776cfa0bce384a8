/*
 * Makes the densities of states of a noncollinear run from its projections and writes one file per
 * orbital group and one for the totals. The grid and the file opening come from the collinear
 * writer, and the bands are spread over the grid in the same way. What differs is the grouping:
 * without spin-orbit a group holds an up and a down copy of each orbital, while with it a group is
 * one j channel in a single column. Both cases depend on the labels in nlmchi being in the order
 * fill_nlmchi gives them.
 */
#include "postproc/projections/partialdos_nc.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "numeric/constants.hpp"
#include "numeric/smearing.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/projections/partialdos.hpp"
#include "postproc/projections/projections.hpp"
#include "pseudo/spin_orbit.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

void partialdos_nc(double& emin, double& emax, double& deltae, bool kresolveddos,
                   std::string_view filpdos) {
  namespace pj = projections;
  namespace kps = kpoint_set;
  const bool so = noncollin_module::lspinorb;
  const int nkstot = kps::nkstot, nbnd = band_set::nbnd;
  const int natomwfc = static_cast<int>(pj::proj.extent(1));
  // Without spin-orbit the columns are spin up and spin down; with it the orbitals mix both spins
  // and one column is kept.
  const int nspin0 = so ? 1 : 2;
  // Each k point holds both components of its spinor bands, so the list is not halved as it is for
  // two collinear spins.
  const int nkseff = kresolveddos ? nkstot : 1;
  const double degauss = occupation_set::degauss;
  const int ngauss = occupation_set::ngauss;
  const auto& et = band_set::et;

  const int ne = dos_energy_grid(emin, emax, deltae);
  const int ne_alloc = std::max(ne, 0);
  // Needs deltae already in Ry, as dos_energy_grid leaves it, to match degauss.
  const int ie_delta = static_cast<int>(5.0 * degauss / deltae) + 1;

  const int nk1 = std::max(nkseff, 1);
  farray<double, 4> pdos(fbounds{0, ne_alloc}, std::max(natomwfc, 1), nspin0, nk1);
  farray<double, 2> dostot(fbounds{0, ne_alloc}, nk1);
  farray<double, 3> pdostot(fbounds{0, ne_alloc}, nspin0, nk1);
  farray<double, 3> ldos(fbounds{0, ne_alloc}, nspin0, nk1);
  pdos.fill(0.0), dostot.fill(0.0), pdostot.fill(0.0), ldos.fill(0.0);

  // Column of each orbital: without spin-orbit the first spinor copy goes up, the second down.
  std::vector<int> column(std::max(natomwfc, 1), 1);
  for (int i = 1; i <= natomwfc; ++i) {
    const auto& lab = pj::nlmchi(i);
    // For l = 1, ind 1 to 3 go to column 1 and ind 4 to 6 to column 2.
    column[i - 1] = (!so && lab.ind > 2 * lab.l + 1) ? 2 : 1;
  }
  for (int ik = 1; ik <= nkstot; ++ik) {
    const int kk = kresolveddos ? ik : 1;
    const double w = kresolveddos ? 1.0 : kps::wk(ik);
    for (int n = 1; n <= nbnd; ++n) {
      // The grid point nearest the band may lie outside the grid. The loop limits cut the window
      // to 0..ne, so a band far outside adds nothing.
      const int ind = static_cast<int>(std::lround((et(n, ik) - emin) / deltae));
      for (int ie = std::max(ind - ie_delta, 0); ie <= std::min(ind + ie_delta, ne); ++ie) {
        const double delta =
            w0gauss((emin + ie * deltae - et(n, ik)) / degauss, ngauss) / degauss / rytoev;
        // An orbital adds to its own column only, and its other column stays zero. The sums over a
        // whole group further down therefore separate up from down without testing the orbital
        // again.
        for (int i = 1; i <= natomwfc; ++i)
          pdos(ie, i, column[i - 1], kk) += w * delta * pj::proj(i, n, ik);
        dostot(ie, kk) += w * delta;
      }
    }
  }
  for (int kk = 1; kk <= nkseff; ++kk)
    for (int is = 1; is <= nspin0; ++is)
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
    // ind restarts at 1 in each group, so this finds the group's first orbital. m would not do:
    // with spin-orbit it can start at -l-1, and without it m = 1 comes twice.
    if (lab.ind != 1) continue;
    if (lab.atom >= 10000)
      errore("partialdos_nc", "file extension not supporting so many atoms", i);
    if (lab.l > 3) errore("partialdos_nc", "file extension not supporting so many l", i);
    if (lab.wfc >= 100)
      errore("partialdos_nc", "file extension not supporting so many atomic wfc", i);
    const int l = lab.l, nm = 2 * l + 1;
    const std::string species(trim_trailing(ions_base::atm[ions_base::ityp(lab.atom) - 1]));
    std::string name = base + ".pdos_atm#" + std::to_string(lab.atom) + "(" + species + ")_wfc#" +
                       std::to_string(lab.wfc) + "(" + letters[l];
    if (so) name += "_j" + edit::sformat("(f3.1)", lab.j);
    name += ")";
    open_pdos_file(name, "partialdos_nc");
    // Orbitals of the group: both spinor copies, or the states of the j channel.
    int ngroup = 2 * nm;
    if (so) {
      // A j channel has 2j + 1 states: for l = 1, j = 1.5 gives 4 and j = 0.5 gives 2.
      if (std::abs(lab.j - l - 0.5) < 1e-8)
        ngroup = 2 * l + 2;
      else if (std::abs(lab.j - l + 0.5) < 1e-8)
        ngroup = 2 * l;
      else
        ngroup = 0;  // a j that fits neither channel: header only
    }
    std::string head = kresolveddos ? "# ik   " : "#";
    if (so) {
      head += " E(eV)   ldos(E)   ";
      int count = 0;
      // Same range of m and same threshold as in fill_nlmchi, so the column pdos(E)_2 belongs to
      // the orbital with ind = 2.
      for (int m = -l - 1; m <= l; ++m)
        if (std::abs(spin_orbit::spinor(l, lab.j, m, 1)) > 1e-8 ||
            std::abs(spin_orbit::spinor(l, lab.j, m, 2)) > 1e-8)
          head += "pdos(E)_" + std::to_string(++count) + "   ";
    } else {
      head += " E(eV)  ldosup(E)  ldosdw(E)";
      for (int m = 1; m <= nm; ++m) head += " pdosup(E)  pdosdw(E) ";
    }
    edit::writef(iunpdos, "(a)", head);
    if (ngroup > 0) {
      for (int kk = 1; kk <= nkseff; ++kk) {
        for (int ie = 0; ie <= ne; ++ie) {
          std::string line = energy_prefix(kk, ie);
          for (int is = 1; is <= nspin0; ++is) {
            double s = 0.0;
            for (int k = 0; k < ngroup; ++k) s += pdos(ie, i + k, is, kk);
            ldos(ie, is, kk) = s;
            line += edit::sformat("(e11.3)", s);
          }
          if (so) {
            for (int k = 0; k < ngroup; ++k)
              line += edit::sformat("(e11.3)", pdos(ie, i + k, 1, kk));
          } else {
            // The down copy lies nm orbitals after the up copy: with l = 1 and i = 1, m = 2 pairs
            // orbitals 2 and 5.
            for (int m = 1; m <= nm; ++m) {
              line += edit::sformat("(e11.3)", pdos(ie, i + m - 1, 1, kk));
              line += edit::sformat("(e11.3)", pdos(ie, i + nm + m - 1, 2, kk));
            }
          }
          edit::writef(iunpdos, "(a)", line);
        }
        if (kresolveddos) edit::writef(iunpdos, "()");
      }
    }
    file_units::close(iunpdos);
  }

  open_pdos_file(base + ".pdos_tot", "partialdos_nc");
  std::string head = kresolveddos ? "# ik   " : "#";
  head += so ? " E (eV)  dos(E)    pdos(E)" : " E (eV)  dos(E)   pdosup(E)  pdosdw(E)";
  edit::writef(iunpdos, "(a)", head);
  for (int kk = 1; kk <= nkseff; ++kk) {
    for (int ie = 0; ie <= ne; ++ie) {
      // The full density of states has one column without a spin split; the projected sums follow,
      // one per spin column.
      std::string line = energy_prefix(kk, ie) + edit::sformat("(e11.3)", dostot(ie, kk));
      for (int is = 1; is <= nspin0; ++is) line += edit::sformat("(e11.3)", pdostot(ie, is, kk));
      edit::writef(iunpdos, "(a)", line);
    }
    if (kresolveddos) edit::writef(iunpdos, "()");
  }
  file_units::close(iunpdos);

  // The labels must go too, since fill_nlmchi refuses to run while they are allocated.
  pj::nlmchi.deallocate();
  pj::proj.deallocate();
}

}  // namespace sorvane
