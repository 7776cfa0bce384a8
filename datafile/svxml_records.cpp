// Record files on the calling process (svxml_records.hpp).
#include "datafile/svxml_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datafile/svxml_module.hpp"
#include "datafile/svxml_symmetry.hpp"
#include "platform/file_units.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

namespace {

// Writers and readers both build their record names here, so the name written for an index is the
// one looked up for it. The trim keeps trailing blanks of the index text out of the name.
std::string indexed(std::string_view name, int i) {
  return std::string(name) + std::string(trim_trailing(strata_index(i)));
}

// After a failure: the unit's toolkit record removed and its file disconnected, whatever state
// the failure left them in, so that no unit stays taken.
void abandon(int unit) {
  // The toolkit may hold no record of the unit, depending on how far the failed step got, so it is
  // asked first; the disconnect below runs either way. An error from the removal itself is
  // cleared, which leaves the caller with the record of the first failure alone.
  if (strata_unit_get(unit)) {
    int e = 0;
    strata_unit_del(unit, &e);
    if (e != 0) strata_error_clear(e);
  }
  file_units::close(unit);
}

// Closes the unit when nothing failed, abandons it otherwise; the first failure is the result.
int finish(int unit, bool reading, int ierr) {
  // A failed body skips the normal close, and its code goes back unchanged whatever abandon meets
  // on the way.
  if (ierr != 0) {
    abandon(unit);
    return ierr;
  }
  if (reading)
    strata_close_read(unit, {.ierr = &ierr});
  else
    strata_close_write(unit, {.ierr = &ierr});
  // The close can fail as well, and the unit must then still be given up. The result is 0 only
  // when the body and the close both succeeded, which is why the readers set their scalar outputs
  // after this call.
  if (ierr != 0) abandon(unit);
  return ierr;
}

// A free unit and `file` opened on it; unit is valid only when the result is 0.
int open_read(int& unit, const std::string& file) {
  int ierr = 0;
  // Without a unit there is nothing to release, so this return skips abandon; a failed open below
  // does have a unit to give back.
  strata_free_unit(unit, &ierr);
  if (ierr != 0) return ierr;
  strata_open_read(unit, file, {.ierr = &ierr});
  if (ierr != 0) abandon(unit);
  return ierr;
}

int open_write(int& unit, const std::string& file, bool binary, std::string_view root) {
  int ierr = 0;
  strata_free_unit(unit, &ierr);
  if (ierr != 0) return ierr;
  // An empty root leaves the option out altogether. svxml_write_rho comes this way and writes its
  // own CHARGE-DENSITY element, while the wavefunction and G-vector writers name their root here.
  if (root.empty())
    strata_open_write(unit, file, {.binary = binary, .ierr = &ierr});
  else
    strata_open_write(unit, file, {.binary = binary, .root = root, .ierr = &ierr});
  if (ierr != 0) abandon(unit);
  return ierr;
}

// The wavefunction file of ik in `dir`, evc<ispin>.dat or evc<ipol>.dat.
std::string wfc_file(std::string_view dir, int ik, std::optional<int> ispin,
                     std::optional<int> ipol) {
  // Both callers refuse a call with ispin and ipol set together, so preferring ispin here never
  // hides a second value. With neither set the component stays empty.
  return svxml_wfc_filename(dir, "evc", ik, {.component = ispin ? ispin : ipol});
}

// Storage of n values without initialisation (the records fill it); empty on failure.
struct work_vector {
  // The memory comes from malloc, so the deleter has to be free and not delete. Ownership by the
  // pointer releases it on each early return of the reading code.
  std::unique_ptr<cplx, decltype(&std::free)> p{nullptr, &std::free};
  bool allocate(long n) {
    if (n < 0) return false;
    // A count of 0 still asks for one element, because malloc(0) may return null and that would
    // pass for a failure. Negative counts are refused above, since the cast to size_t would turn
    // them into huge sizes.
    p.reset(
        static_cast<cplx*>(std::malloc(sizeof(cplx) * static_cast<std::size_t>(n > 0 ? n : 1))));
    return p != nullptr;
  }
  cplx* data() const { return p.get(); }
};

// Returning void lets a writer leave with "return deliver(...)" in one statement. Without a
// pointer the status is dropped, so a caller that must know the outcome has to pass ierr.
void deliver(int* ierr, int status) {
  if (ierr) *ierr = status;
}

}  // namespace

void svxml_write_wfc(int nbnd, int nk, int nspin, int ik, int ngw, int igwx, bool gamma_only,
                     const svxml_write_wfc_options& opt) {
  if (opt.ispin && opt.ipol) return deliver(opt.ierr, svxml_err_spin_and_spinor);
  // wf takes precedence: when both arrays are given, wf_kindip and igk are ignored. With neither,
  // bands is 0, which skips the size tests and the band loop, yet INFO still states the nbnd
  // passed in.
  const bool plain = opt.wf.data() != nullptr;
  const bool through_index = !plain && opt.wf_kindip.data() != nullptr;
  const int bands = (plain || through_index) ? nbnd : 0;
  if (bands > 0) {
    // The records are ngw long; INFO declares igwx as their length.
    if (ngw != igwx) return deliver(opt.ierr, svxml_err_record_length);
    if (ngw < 0) return deliver(opt.ierr, svxml_err_outside_array);
    if (plain && (opt.wf.extent(1) < ngw || opt.wf.extent(2) < nbnd))
      return deliver(opt.ierr, svxml_err_outside_array);
    if (through_index) {
      if (!opt.igk.data() || opt.igk.extent(1) < ngw)
        return deliver(opt.ierr, svxml_err_no_index_list);
      if (opt.wf_kindip.extent(2) < nbnd) return deliver(opt.ierr, svxml_err_outside_array);
      // Each entry is a 1-based row that the gather loop further down uses without another test.
      // For a wf_kindip of 500 rows, 1 to 500 pass, while 0 or 501 ends the call.
      for (long i = 0; i < ngw; ++i) {
        const int row = opt.igk.data()[i];
        if (row < 1 || row > opt.wf_kindip.extent(1))
          return deliver(opt.ierr, svxml_err_outside_array);
      }
    }
  }
  std::vector<cplx> wtmp;
  if (through_index) {
    try {
      wtmp.resize(static_cast<std::size_t>(ngw));
    } catch (const std::bad_alloc&) {
      return deliver(opt.ierr, svxml_err_allocation);
    }
  }

  // The argument checks and the work vector come before the open, so a call they turn down neither
  // creates nor overwrites a file.
  int unit = 0;
  int ierr = open_write(unit, wfc_file(write_dir, ik, opt.ispin, opt.ipol), true, "WFC");
  if (ierr != 0) return deliver(opt.ierr, ierr);
  // This string is shared by the writers of the module, so the first attribute of a list is
  // written with .first to start afresh; the later ones add to it. Each step runs only while ierr
  // is 0, which keeps the first failure as the result.
  std::string& attr = write_attributes;
  strata_write_attr(attr, "ngw", ngw, {.first = true, .ierr = &ierr});
  if (ierr == 0) strata_write_attr(attr, "igwx", igwx, {.ierr = &ierr});
  if (ierr == 0) strata_write_attr(attr, "gamma_only", gamma_only, {.ierr = &ierr});
  if (ierr == 0) strata_write_attr(attr, "nbnd", nbnd, {.ierr = &ierr});
  if (ierr == 0) strata_write_attr(attr, "ik", ik, {.ierr = &ierr});
  if (ierr == 0) strata_write_attr(attr, "nk", nk, {.ierr = &ierr});
  // A spinor-component file belongs to the one spin channel of its run.
  if (ierr == 0) strata_write_attr(attr, "ispin", opt.ispin.value_or(1), {.ierr = &ierr});
  if (ierr == 0) strata_write_attr(attr, "nspin", nspin, {.ierr = &ierr});
  if (ierr == 0 && opt.scale_factor)
    strata_write_attr(attr, "scale_factor", *opt.scale_factor, {.ierr = &ierr});
  if (ierr == 0) strata_write_empty(unit, "INFO", attr, {.ierr = &ierr});
  // The step from one band to the next is the declared row count, not ngw. With 100 rows and ngw =
  // 80, band 3 starts at offset 200 and its first 80 values are written.
  const long rows = plain ? opt.wf.extent(1) : opt.wf_kindip.extent(1);
  for (int j = 1; j <= bands && ierr == 0; ++j) {
    if (plain) {
      const cplx* column = opt.wf.data() + (j - 1) * rows;
      strata_write_dat(unit, indexed("evc", j), fview<const cplx, 1>(column, ngw), {.ierr = &ierr});
    } else {
      const cplx* column = opt.wf_kindip.data() + (j - 1) * rows;
      // Gathers the scattered coefficients into consecutive order: an igk entry of 5 for plane
      // wave i takes column[4] into wtmp[i]. The reader undoes this with the same list.
      for (long i = 0; i < ngw; ++i)
        wtmp[static_cast<std::size_t>(i)] = column[opt.igk.data()[i] - 1];
      strata_write_dat(unit, indexed("evc", j), fview<const cplx, 1>(wtmp.data(), ngw),
                       {.ierr = &ierr});
    }
  }
  deliver(opt.ierr, finish(unit, false, ierr));
}

void svxml_read_wfc(int ibnds, int ibnde, int ik, int& ngw, int& igwx, int& ierr,
                    const svxml_read_wfc_options& opt) {
  ierr = 0;
  if (opt.ispin && opt.ipol) {
    ierr = svxml_err_spin_and_spinor;
    return;
  }
  int unit = 0;
  ierr = open_read(unit, wfc_file(read_dir, ik, opt.ispin, opt.ipol));
  if (ierr != 0) return;
  // The values go into locals first, so the caller's ngw, igwx and gamma_only stay as they were if
  // a later record or the close fails.
  int ngw_file = 0, igwx_file = 0;
  bool gamma = false;
  // Reads the bands; the first failure is the result, the unit is closed by the caller.
  const auto body = [&]() -> int {
    int e = 0;
    std::string& attr = read_attributes;
    strata_scan_empty(unit, "INFO", {.attr = &attr, .ierr = &e});
    if (e != 0) return e;
    // ngw and igwx must be taken out before the gamma_only step, because svxml_read_planewaves
    // reuses read_attributes for its own elements and INFO's attributes are gone afterwards.
    strata_scan_attr(attr, "ngw", ngw_file, {.ierr = &e});
    if (e != 0) return e;
    strata_scan_attr(attr, "igwx", igwx_file, {.ierr = &e});
    if (e != 0) return e;
    // The flag is fetched only on request, so a caller who leaves it out does not need the data
    // file open on read_unit, even for an older file.
    if (opt.gamma_only) {
      // Files before 1.4.0 carry the flag only in the data file.
      if (older_than_1_4_0)
        svxml_read_planewaves({.gamma_only = &gamma}, e);
      else
        strata_scan_attr(attr, "gamma_only", gamma, {.ierr = &e});
      if (e != 0) return e;
    }
    // The band numbers name records, while the columns count from the first one asked for: ibnds =
    // 5 and ibnde = 8 give nb = 4, with bands 5 to 8 in columns 1 to 4. If ibnde is below ibnds,
    // no band is read.
    const int nb = ibnde - ibnds + 1;
    const long length = igwx_file > 0 ? igwx_file : 0;
    if (opt.wf.data()) {
      if (nb > 0 && (opt.wf.extent(1) < length || opt.wf.extent(2) < nb))
        return svxml_err_outside_array;
      for (int j = ibnds, col = 0; j <= ibnde; ++j, ++col) {
        // Columns lie extent(1) apart, which may exceed the record length; rows past that length
        // keep what the caller had in them.
        cplx* column = opt.wf.data() + col * opt.wf.extent(1);
        strata_scan_dat(unit, indexed("evc", j), fview<cplx, 1>(column, length), {.ierr = &e});
        if (e != 0) return e;
      }
    } else if (opt.wf_kindip.data()) {
      if (!opt.igk.data() || opt.igk.extent(1) < length) return svxml_err_no_index_list;
      const long rows = opt.wf_kindip.extent(1);
      // The entries become write positions below, so the whole list is tested before any band is
      // read.
      for (long i = 0; i < length; ++i)
        if (opt.igk.data()[i] < 1 || opt.igk.data()[i] > rows) return svxml_err_outside_array;
      if (nb > 0 && opt.wf_kindip.extent(2) < nb) return svxml_err_outside_array;
      work_vector wtmp;
      // The records hold igwx values in file order, so they need a place of their own before they
      // are scattered. A negative igwx in the file ends here with the allocation code.
      if (!wtmp.allocate(igwx_file)) return svxml_err_allocation;
      for (int j = ibnds, col = 0; j <= ibnde; ++j, ++col) {
        strata_scan_dat(unit, indexed("evc", j), fview<cplx, 1>(wtmp.data(), length), {.ierr = &e});
        if (e != 0) return e;
        cplx* column = opt.wf_kindip.data() + col * rows;
        // The list need not cover all rows, so the column is cleared first. With 4 rows and igk =
        // (3, 1), values a and b give the column (b, 0, a, 0).
        std::fill(column, column + rows, cplx(0.0, 0.0));
        for (long i = 0; i < length; ++i) column[opt.igk.data()[i] - 1] = wtmp.data()[i];
      }
    }
    return 0;
  };
  // The body runs first, as an argument, and finish then closes or abandons the unit according to
  // its code; returns inside the body therefore need no clean-up.
  ierr = finish(unit, true, body());
  if (ierr != 0) return;
  ngw = ngw_file;
  igwx = igwx_file;
  if (opt.gamma_only) *opt.gamma_only = gamma;
}

void svxml_write_gk(int ik, int npwk, int npwkx, bool gamma_only, fview<const double, 1> xk,
                    std::string_view k_units, fview<const int, 1> index, fview<const int, 2> igk,
                    int* ierr_out) {
  // The clamped count sizes the arrays, while NUMBER_OF_GK-VECTORS receives npwk as passed.
  const long n = npwk > 0 ? npwk : 0;
  // The first extent of igk must be exactly 3, because the data are written as one contiguous 3 x
  // n block; a larger leading dimension would shift each vector after the first.
  if (xk.size() < 3 || index.extent(1) < n || (n > 0 && igk.extent(1) != 3) || igk.extent(2) < n)
    return deliver(ierr_out, svxml_err_outside_array);
  int unit = 0;
  int ierr = open_write(unit, svxml_wfc_filename(write_dir, "gkvectors", ik), true, "GK-VECTORS");
  if (ierr != 0) return deliver(ierr_out, ierr);
  strata_write_dat(unit, "NUMBER_OF_GK-VECTORS", npwk, {.ierr = &ierr});
  if (ierr == 0) strata_write_dat(unit, "MAX_NUMBER_OF_GK-VECTORS", npwkx, {.ierr = &ierr});
  if (ierr == 0) strata_write_dat(unit, "GAMMA_ONLY", gamma_only, {.ierr = &ierr});
  if (ierr == 0) {
    std::string& attr = write_attributes;
    strata_write_attr(attr, "UNITS", trim_trailing(k_units), {.first = true, .ierr = &ierr});
    if (ierr == 0)
      strata_write_dat(unit, "K-POINT_COORDS", fview<const double, 1>(xk.data(), 3),
                       {.attr = attr, .ierr = &ierr});
  }
  if (ierr == 0)
    strata_write_dat(unit, "INDEX", fview<const int, 1>(index.data(), n), {.ierr = &ierr});
  if (ierr == 0)
    strata_write_dat(unit, "GRID", fview<const int, 2>(igk.data(), 3, n), {.ierr = &ierr});
  deliver(ierr_out, finish(unit, false, ierr));
}

void svxml_read_gk(int ik, int& npwk, int& npwkx, bool& gamma_only, std::string& k_units, int& ierr,
                   const svxml_read_gk_options& opt) {
  int unit = 0;
  ierr = open_read(unit, svxml_wfc_filename(read_dir, "gkvectors", ik));
  if (ierr != 0) return;
  // Collected here and handed out after the close, so a failure leaves the caller's scalars alone.
  int n = 0, nx = 0;
  bool gamma = false;
  std::string units_text;
  const auto body = [&]() -> int {
    int e = 0;
    strata_scan_dat(unit, "NUMBER_OF_GK-VECTORS", n, {.ierr = &e});
    if (e != 0) return e;
    strata_scan_dat(unit, "MAX_NUMBER_OF_GK-VECTORS", nx, {.ierr = &e});
    if (e != 0) return e;
    // svxml_read_planewaves overwrites read_attributes, which does no harm here because the UNITS
    // of the k point are loaded into it only afterwards.
    if (older_than_1_4_0)
      svxml_read_planewaves({.gamma_only = &gamma}, e);
    else
      strata_scan_dat(unit, "GAMMA_ONLY", gamma, {.ierr = &e});
    if (e != 0) return e;
    // The coordinates are read even when the caller does not want them, since k_units comes from
    // an attribute of that element; the local array then takes the values.
    double xk_local[3] = {0.0, 0.0, 0.0};
    if (opt.xk.data() && opt.xk.size() < 3) return svxml_err_outside_array;
    double* xk = opt.xk.data() ? opt.xk.data() : xk_local;
    std::string& attr = read_attributes;
    strata_scan_dat(unit, "K-POINT_COORDS", fview<double, 1>(xk, 3), {.attr = &attr, .ierr = &e});
    if (e != 0) return e;
    strata_scan_attr(attr, "UNITS", units_text, {.ierr = &e});
    if (e != 0) return e;
    // The extents can be tested only now that the file's count is known. An array longer than
    // needed keeps its tail unchanged.
    const long count = n > 0 ? n : 0;
    if (opt.index.data()) {
      if (opt.index.extent(1) < count) return svxml_err_outside_array;
      strata_scan_dat(unit, "INDEX", fview<int, 1>(opt.index.data(), count), {.ierr = &e});
      if (e != 0) return e;
    }
    if (opt.igk.data()) {
      if ((count > 0 && opt.igk.extent(1) != 3) || opt.igk.extent(2) < count)
        return svxml_err_outside_array;
      strata_scan_dat(unit, "GRID", fview<int, 2>(opt.igk.data(), 3, count), {.ierr = &e});
      if (e != 0) return e;
    }
    return 0;
  };
  ierr = finish(unit, true, body());
  if (ierr != 0) return;
  npwk = n;
  npwkx = nx;
  gamma_only = gamma;
  k_units = std::string(trim_trailing(units_text));
}

void svxml_write_rho(int nr1, int nr2, int nr3, const svxml_write_rho_options& opt) {
  const bool binary = opt.binary.value_or(true);
  const bool cube = opt.rho.data() != nullptr;
  // rho takes precedence when both arrays are given. With neither, the plane loop is skipped.
  const bool flat = !cube && opt.rhov.data() != nullptr;
  const long n1 = nr1, n2 = nr2, n3 = nr3;
  // The strides of rhov may exceed the grid. For a 3 x 2 x 2 grid with nr1x = 4 and nr2x = 3, the
  // last point sits at 12 + 4 + 3 = 19, so 19 values are enough; the padding after it is not asked
  // for.
  const long lx = opt.nr1x.value_or(nr1), ly = opt.nr2x.value_or(nr2);
  if ((cube || flat) && (n1 < 0 || n2 < 0 || n3 < 0))
    return deliver(opt.ierr, svxml_err_outside_array);
  if (cube && (opt.rho.extent(1) < n1 || opt.rho.extent(2) < n2 || opt.rho.extent(3) < n3))
    return deliver(opt.ierr, svxml_err_outside_array);
  // The last point the flat vector must hold.
  if (flat && n1 > 0 && n2 > 0 && n3 > 0 &&
      static_cast<long>(opt.rhov.size()) < (n3 - 1) * lx * ly + (n2 - 1) * lx + n1)
    return deliver(opt.ierr, svxml_err_outside_array);
  if (flat && (lx < 0 || ly < 0)) return deliver(opt.ierr, svxml_err_outside_array);
  std::vector<double> plane;
  try {
    plane.resize(static_cast<std::size_t>(n1 * n2 > 0 ? n1 * n2 : 1));
  } catch (const std::bad_alloc&) {
    return deliver(opt.ierr, svxml_err_allocation);
  }

  const std::string file = held_path(std::string(trim_trailing(write_dir)) + "/charge-density." +
                                     (binary ? "dat" : "xml"));
  int unit = 0;
  int ierr = open_write(unit, file, binary, {});
  if (ierr != 0) return deliver(opt.ierr, ierr);
  strata_write_begin(unit, "CHARGE-DENSITY", {}, {.ierr = &ierr});
  if (ierr == 0) {
    std::string& attr = write_attributes;
    strata_write_attr(attr, "nr1", nr1, {.first = true, .ierr = &ierr});
    if (ierr == 0) strata_write_attr(attr, "nr2", nr2, {.ierr = &ierr});
    if (ierr == 0) strata_write_attr(attr, "nr3", nr3, {.ierr = &ierr});
    if (ierr == 0) strata_write_empty(unit, "INFO", attr, {.ierr = &ierr});
  }
  // A view of the buffer, not a copy: each pass refills plane and writes it through the same view,
  // so plane must not be resized from here on.
  const fview<const double, 2> p(plane.data(), n1, n2);
  for (int k = 1; k <= nr3 && ierr == 0 && (cube || flat); ++k) {
    if (cube) {
      // The array may be larger than the grid, so points are picked with its own extents as
      // strides and packed to n1 x n2. Writing the slab directly would put padding into the
      // record.
      const long e1 = opt.rho.extent(1), e2 = opt.rho.extent(2);
      const double* slab = opt.rho.data() + (k - 1) * e1 * e2;
      for (long j = 0; j < n2; ++j)
        for (long i = 0; i < n1; ++i)
          plane[static_cast<std::size_t>(i + j * n1)] = slab[i + j * e1];
      strata_write_dat(unit, indexed("z", k), p, {.ierr = &ierr});
    } else if (lx != n1 || ly != n2) {
      // Same packing for the flat vector, with lx and ly as strides: for lx = 4 and n1 = 3, point
      // (1, 2) moves from offset 4 to offset 3.
      const double* slab = opt.rhov.data() + (k - 1) * lx * ly;
      for (long j = 0; j < n2; ++j)
        for (long i = 0; i < n1; ++i)
          plane[static_cast<std::size_t>(i + j * n1)] = slab[i + j * lx];
      strata_write_dat(unit, indexed("z", k), p, {.ierr = &ierr});
    } else {
      // Without padding a plane is already contiguous, so it is written in place as n1 * n2 values
      // in the same order; the reader takes planes as plain runs of that length.
      strata_write_dat(unit, indexed("z", k),
                       fview<const double, 1>(opt.rhov.data() + (k - 1) * n1 * n2, n1 * n2),
                       {.ierr = &ierr});
    }
  }
  if (ierr == 0) strata_write_end(unit, "CHARGE-DENSITY", {.ierr = &ierr});
  deliver(opt.ierr, finish(unit, false, ierr));
}

void svxml_read_rho(int& ierr, const svxml_read_rho_options& opt) {
  const std::string base = std::string(trim_trailing(read_dir)) + "/charge-density.";
  // The binary file wins when both exist; the textual one is looked for only if it is absent.
  std::string file = held_path(base + "dat");
  if (!check_file_exst(file)) {
    file = held_path(base + "xml");
    if (!check_file_exst(file)) {
      ierr = svxml_err_no_density_file;
      return;
    }
  }
  int unit = 0;
  ierr = open_read(unit, file);
  if (ierr != 0) return;
  int n1 = 0, n2 = 0, n3 = 0;
  const auto body = [&]() -> int {
    int e = 0;
    strata_scan_begin(unit, "CHARGE-DENSITY", {.ierr = &e});
    if (e != 0) return e;
    std::string& attr = read_attributes;
    strata_scan_empty(unit, "INFO", {.attr = &attr, .ierr = &e});
    if (e != 0) return e;
    strata_scan_attr(attr, "nr1", n1, {.ierr = &e});
    if (e != 0) return e;
    strata_scan_attr(attr, "nr2", n2, {.ierr = &e});
    if (e != 0) return e;
    strata_scan_attr(attr, "nr3", n3, {.ierr = &e});
    if (e != 0) return e;
    if (n1 < 0 || n2 < 0 || n3 < 0) return svxml_err_outside_array;
    // The product is formed in long, since two int dimensions from the file could exceed int when
    // multiplied.
    const long points = static_cast<long>(n1) * n2;
    // rhoz and rho are independent requests, and one call may ask for both. Only the single plane
    // needs a number, so ip is looked at here alone.
    if (opt.rhoz.data()) {
      if (!opt.ip) return svxml_err_no_plane_number;
      if (static_cast<long>(opt.rhoz.size()) < points) return svxml_err_outside_array;
      strata_scan_dat(unit, indexed("z", *opt.ip), fview<double, 1>(opt.rhoz.data(), points),
                      {.ierr = &e});
      if (e != 0) return e;
    }
    if (opt.rho.data()) {
      // The caller's extents may exceed the file's grid; points outside it are left untouched.
      const long e1 = opt.rho.extent(1), e2 = opt.rho.extent(2);
      if (e1 < n1 || e2 < n2 || opt.rho.extent(3) < n3) return svxml_err_outside_array;
      std::vector<double> plane;
      try {
        plane.resize(static_cast<std::size_t>(points > 0 ? points : 1));
      } catch (const std::bad_alloc&) {
        return svxml_err_allocation;
      }
      for (int k = 1; k <= n3; ++k) {
        strata_scan_dat(unit, indexed("z", k), fview<double, 1>(plane.data(), points),
                        {.ierr = &e});
        if (e != 0) return e;
        // Spreads the packed plane over the caller's strides, the reverse of the copy in
        // svxml_write_rho. With n1 = 3 and e1 = 4, plane[3] goes to slab[4].
        double* slab = opt.rho.data() + (k - 1) * e1 * e2;
        for (long j = 0; j < n2; ++j)
          for (long i = 0; i < n1; ++i)
            slab[i + j * e1] = plane[static_cast<std::size_t>(i + j * n1)];
      }
    }
    strata_scan_end(unit, "CHARGE-DENSITY", {.ierr = &e});
    return e;
  };
  ierr = finish(unit, true, body());
  if (ierr != 0) return;
  // The grid is reported whether or not a density was asked for, so a first call without arrays
  // can serve to size them.
  if (opt.nr1) *opt.nr1 = n1;
  if (opt.nr2) *opt.nr2 = n2;
  if (opt.nr3) *opt.nr3 = n3;
}

}  // namespace sorvane::svxml_module
