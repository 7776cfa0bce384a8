/*
 * Writes the projections of bands on atomic orbitals in two forms: fixed-width text with a run
 * header, and a structured file of nested named elements. The header writer opens the unit and
 * leaves it open, so that a caller adds its own body and then closes it. Sizes, energies and
 * labels come from the shared run state, which must already hold the whole k list. In a run with
 * two spin components that list is split in half, spin up first, and both writers pair or separate
 * the halves by an index offset.
 */
#include "postproc/projections/projwave_files.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/projections/projections.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
constexpr int iuntext = 33;
constexpr int iunproj = 14;
}  // namespace

void write_io_header(std::string_view filename, int unit, std::string_view title, int nr1x,
                     int nr2x, int nr3x, int nr1, int nr2, int nr3, int nat, int ntyp, int ibrav,
                     const double* celldm, fview<const double, 2> at, double gcutm, double dual,
                     double ecutwfc, int nkstot, int nbnd, int natomwfc) {
  // Trailing blanks are dropped first, so a name made up of blanks counts as missing and is
  // refused before the unit is touched.
  const std::string name(trim_trailing(filename));
  if (name.empty()) errore("write_io_h", "filename missing", 1);
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "formatted";
  spec.status = "unknown";
  const int ios = file_units::open(unit, spec);
  if (ios != 0) errore("write_io_header", "opening file " + name, std::abs(ios));
  file_units::endfile(unit);  // an existing file starts afresh
  file_units::rewind(unit);
  edit::writef(unit, "(a)", fixed_text(title, 75));
  edit::writef(unit, "(8i8)", nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp);
  // celldm must point to at least six values, as the span is built on the bare pointer without a
  // check.
  edit::writef(unit, "(i6,6f12.8)", ibrav, std::span<const double>(celldm, 6));
  // With ibrav 0 the lattice does not follow from ibrav and celldm, so the three vectors are
  // written out, one per line. A reader has to expect these extra lines only in that case.
  if (ibrav == 0)
    for (int i = 1; i <= 3; ++i) listio::writel(unit, at(1, i), at(2, i), at(3, i));
  edit::writef(unit, "(3f20.10,i6)", gcutm, dual, ecutwfc, 9);
  for (int nt = 1; nt <= ntyp; ++nt)
    edit::writef(unit, "(i4,3x,a2,3x,f5.2)", nt, fixed_text(ions_base::atm[nt - 1], 2),
                 ions_base::zv[nt - 1]);
  // The last number on an atom's line is its species index, which refers to the numbered species
  // lines just above.
  for (int na = 1; na <= nat; ++na)
    edit::writef(unit, "(i4,3x,3f15.9,3x,i2)", na, ions_base::tau(1, na), ions_base::tau(2, na),
                 ions_base::tau(3, na), ions_base::ityp(na));
  // The k count is the one passed in, not the run's total: write_projection_text passes the number
  // per spin, which matches the k points that follow in that file.
  edit::writef(unit, "(3i8)", natomwfc, nkstot, nbnd);
  edit::writef(unit, "(2l5)", noncollin_module::noncolin, noncollin_module::lspinorb);
}

void write_projection_text(std::string_view filproj, const farray<double, 2>&) {
  namespace pj = projections;
  const int nkstot = kpoint_set::nkstot, nbnd = band_set::nbnd, natomwfc = band_set::natomwfc;
  const int nspin = spin_layout::nspin == 2 ? 2 : 1;
  // Each spin file holds half the list. With nkstot = 8 both headers say 4; the .up file lists k
  // points 1 to 4 and the .down file 5 to 8, keeping their numbers in the full list.
  const int nkfile = nkstot / nspin;
  const std::string base(trim_trailing(filproj));
  const auto& dense = fft_base::dfft_dense;
  for (int is = 1; is <= nspin; ++is) {
    const std::string name = nspin == 2 ? base + (is == 1 ? ".up" : ".down") : base;
    write_io_header(name, iuntext, io_files::title, dense.nr1, dense.nr2, dense.nr3, dense.nr1,
                    dense.nr2, dense.nr3, ions_base::nat, ions_base::nsp, cell_base::ibrav,
                    cell_base::celldm.data(), cell_base::at.view(), gvect::gcutm, gvecs::dual,
                    gvecw::ecutwfc, nkfile, nbnd, natomwfc);
    const int k0 = (is - 1) * nkfile;
    // The orbital is the outer loop, so each label line is followed by nkfile * nbnd value lines.
    for (int i = 1; i <= natomwfc; ++i) {
      const auto& lab = pj::nlmchi(i);
      edit::writef(iuntext, "(2i5,a3,3i5)", i, lab.atom,
                   fixed_text(ions_base::atm[ions_base::ityp(lab.atom) - 1], 3), lab.wfc, lab.l,
                   lab.m);
      for (int ik = k0 + 1; ik <= k0 + nkfile; ++ik)
        for (int n = 1; n <= nbnd; ++n)
          edit::writef(iuntext, "(2i8,f20.10)", ik, n, std::abs(pj::proj(i, n, ik)));
    }
    // Both spin files use the same unit, so the first must be closed before the header of the
    // second is opened.
    file_units::close(iuntext);
  }
}

void write_proj(std::string_view name, bool lbinary, const farray<cplx, 3>& proj_aux,
                bool lwrite_overlaps, const farray<cplx, 3>& ovps_aux,
                const farray<double, 2>& xk_full, const farray<double, 2>& wk_full) {
  const int nbnd = band_set::nbnd, nkstot = kpoint_set::nkstot, natomwfc = band_set::natomwfc;
  const int nspin = spin_layout::nspin;
  const bool lsda = nspin == 2;
  // Only nspin = 2 splits the list in halves. Any other value is written with one set per k point,
  // though the header records nspin as it is.
  const int nk = lsda ? nkstot / 2 : nkstot;
  // No separator is put between tmp_dir and prefix, so tmp_dir has to end with one.
  const std::string path = std::string(trim_trailing(io_files::tmp_dir)) +
                           std::string(trim_trailing(io_files::prefix)) + ".save/" +
                           std::string(name) + (lbinary ? ".dat" : ".xml");
  int ierr = 0;
  strata_open_write(iunproj, path,
                    {.binary = lbinary, .root = "ATOMIC_PROJECTIONS", .ierr = &ierr});
  // A file that cannot be opened is skipped; the run goes on.
  if (ierr != 0) return;

  const int u = iunproj;
  strata_write_begin(u, "HEADER");
  strata_write_dat(u, "NUMBER_OF_BANDS", nbnd);
  strata_write_dat(u, "NUMBER_OF_K-POINTS", nk);
  strata_write_dat(u, "NUMBER_OF_SPIN_COMPONENTS", nspin);
  strata_write_dat(u, "NON-COLINEAR_CALCULATION", noncollin_module::noncolin);
  strata_write_dat(u, "NUMBER_OF_ATOMIC_WFC", natomwfc);
  strata_write_dat(u, "NUMBER_OF_ELECTRONS", kpoint_set::nelec);
  std::string attr;
  strata_write_attr(attr, "UNITS", " 2 pi / a", {.first = true});
  strata_write_empty(u, "UNITS_FOR_K-POINTS", attr);
  strata_write_attr(attr, "UNITS", "Rydberg", {.first = true});
  strata_write_empty(u, "UNITS_FOR_ENERGY", attr);
  strata_write_dat(u, "FERMI_ENERGY", scf_state::energy_terms.fermi);
  strata_write_end(u, "HEADER");

  // Only the first nk columns are written. With two spins, entries ik and ik + nk are treated as
  // the same k point, so the second half would add nothing.
  strata_write_dat(u, "K-POINTS",
                   fview<const double, 2>(xk_full.data(), fbounds(3), fbounds(std::max(nk, 1))),
                   {.columns = 3});
  // The weights are a 1 x nkstot array, hence contiguous, and can be viewed as a plain vector of
  // the first nk values.
  strata_write_dat(u, "WEIGHT_OF_K-POINTS",
                   fview<const double, 1>(wk_full.data(), fbounds(std::max(nk, 1))),
                   {.columns = 8});

  // Views one column of the shared energies, so et must hold all nkstot k points, including the
  // spin-down half reached through ik + nk.
  const auto eig = [&](int ik) {
    return fview<const double, 1>(&band_set::et(1, ik), fbounds(nbnd));
  };
  strata_write_begin(u, "EIGENVALUES");
  for (int ik = 1; ik <= nk; ++ik) {
    const std::string kname = "K-POINT" + strata_index(ik);
    strata_write_begin(u, kname);
    if (lsda) {
      strata_write_dat(u, "EIG.1", eig(ik));
      strata_write_dat(u, "EIG.2", eig(ik + nk));
    } else {
      strata_write_dat(u, "EIG", eig(ik));
    }
    strata_write_end(u, kname);
  }
  strata_write_end(u, "EIGENVALUES");

  const auto atmwfc = [&](int ik) {
    for (int i = 1; i <= natomwfc; ++i) {
      // The orbital is the first index of proj_aux, so one orbital's values over the bands are not
      // adjacent in memory. They are copied into a contiguous vector before writing.
      std::vector<cplx> v(nbnd);
      for (int n = 1; n <= nbnd; ++n) v[n - 1] = proj_aux(i, n, ik);
      strata_write_dat(u, "ATMWFC" + strata_index(i),
                       fview<const cplx, 1>(v.data(), fbounds(nbnd)));
    }
  };
  strata_write_begin(u, "PROJECTIONS");
  for (int ik = 1; ik <= nk; ++ik) {
    const std::string kname = "K-POINT" + strata_index(ik);
    strata_write_begin(u, kname);
    if (lsda) {
      strata_write_begin(u, "SPIN.1");
      atmwfc(ik);
      strata_write_end(u, "SPIN.1");
      strata_write_begin(u, "SPIN.2");
      // The spin-down half starts nk places further on: with nk = 4, k point 3 takes its second
      // block from index 7.
      atmwfc(ik + nk);
      strata_write_end(u, "SPIN.2");
    } else {
      atmwfc(ik);
    }
    strata_write_end(u, kname);
  }
  strata_write_end(u, "PROJECTIONS");

  // Without this flag the overlaps must not be touched, because projwave_nc then passes a 1 x 1 x
  // 1 placeholder array.
  if (lwrite_overlaps) {
    strata_write_begin(u, "OVERLAPS");
    for (int ik = 1; ik <= nk; ++ik) {
      const std::string kname = "K-POINT" + strata_index(ik);
      strata_write_begin(u, kname);
      // An overlap belongs to a spin and a k point, and (is - 1) * nk + ik finds it in the same
      // halved list as the energies.
      for (int is = 1; is <= (lsda ? 2 : 1); ++is)
        strata_write_dat(u, "OVERLAP" + strata_index(is),
                         fview<const cplx, 2>(&ovps_aux(1, 1, (is - 1) * nk + ik),
                                              fbounds(natomwfc), fbounds(natomwfc)));
      strata_write_end(u, kname);
    }
    strata_write_end(u, "OVERLAPS");
  }
  strata_close_write(u);
}

}  // namespace sorvane
