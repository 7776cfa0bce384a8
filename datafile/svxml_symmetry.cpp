/*
 * Writes and reads the SYMMETRIES and PLANE_WAVES elements of the data file. The writers work on
 * write_unit and the readers on read_unit, so that file must already be open there; attributes
 * pass through one shared string per direction, and each list has to be used up before the next is
 * loaded. A reader gathers its scalars in locals, checks the counts that size later work and hands
 * values out at the end; only the G vectors go straight into the caller's array. Toolkit failures
 * return through ierr, while an output array too small goes to errore.
 */
#include "datafile/svxml_symmetry.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <array>
#include <tuple>
#include <vector>

#include "datafile/svxml_checks.hpp"
#include "datafile/svxml_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

namespace {

std::string indexed(std::string_view stem, int i) {
  return std::string(stem) + std::string(trim_trailing(strata_index(i)));
}

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// A short output array is a mistake of the caller and not of the file, so it is reported through
// errore and not through ierr.
void need(bool ok, std::string_view what) {
  if (!ok) errore("svxml_read_symmetry", "output too small for " + std::string(what), 1);
}

}  // namespace

void svxml_write_symmetry(const svxml_symmetry_in& in) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "SYMMETRIES");
  strata_write_dat(u, "NUMBER_OF_SYMMETRIES", in.nsym);
  strata_write_dat(u, "NUMBER_OF_BRAVAIS_SYMMETRIES", in.nrot);
  strata_write_dat(u, "INVERSION_SYMMETRY", in.invsym);
  strata_write_dat(u, "DO_NOT_USE_TIME_REVERSAL", in.noinv);
  strata_write_dat(u, "TIME_REVERSAL_FLAG", in.time_reversal);
  strata_write_dat(u, "NO_TIME_REV_OPERATIONS", in.no_t_rev);
  strata_write_dat(u, "NUMBER_OF_ATOMS", in.nat);
  strata_write_attr(attr, "UNITS", trimmed(in.s_units), {.first = true});
  strata_write_empty(u, "UNITS_FOR_SYMMETRIES", attr);
  // One buffer serves all operations; a negative nat counts as 0 so that the cast cannot give a
  // huge size.
  std::vector<int> row(static_cast<std::size_t>(std::max(in.nat, 0)));
  // The first nsym operations must be the ones in use, because only they carry T_REV, a
  // translation and equivalent atoms. With nsym = 4 and nrot = 48, SYMM 5 to 48 hold just a name
  // and a rotation.
  for (int i = 1; i <= in.nrot; ++i) {
    const std::string name = indexed("SYMM", i);
    strata_write_begin(u, name);
    strata_write_attr(attr, "NAME", trimmed(in.sname[static_cast<std::size_t>(i - 1)]),
                      {.first = true});
    if (i <= in.nsym) strata_write_attr(attr, "T_REV", in.t_rev(i));
    strata_write_empty(u, "INFO", attr);
    // The view covers nine consecutive values from the first element of operation i, which relies
    // on s being stored as 3 x 3 blocks one after another.
    const fview<const int, 2> rot(&in.s(1, 1, i), 3, 3);
    strata_write_dat(u, "ROTATION", rot, {.columns = 3});
    if (i <= in.nsym) {
      const fview<const double, 1> tr(&in.ft(1, i), 3);
      strata_write_dat(u, "FRACTIONAL_TRANSLATION", tr, {.columns = 3});
      if (in.nat > 0) {
        // irt runs over operations first, so the atoms of one operation are not adjacent in memory
        // and have to be gathered before they can be written as one record.
        for (int a = 1; a <= in.nat; ++a) row[static_cast<std::size_t>(a - 1)] = in.irt(i, a);
        strata_write_dat(u, "EQUIVALENT_IONS", fview<const int, 1>(row.data(), in.nat),
                         {.columns = 8});
      }
    }
    strata_write_end(u, name);
  }
  strata_write_end(u, "SYMMETRIES");
}

void svxml_read_symmetry(const svxml_symmetry_out& out_in, bool& found, int& ierr) {
  svxml_symmetry_out out = out_in;  // views written through
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  found = false;
  // A missing element is told through found, and the outputs then keep their values. The caller
  // has to look at found as well as ierr.
  strata_scan_begin(u, "SYMMETRIES", {.found = &found, .ierr = &ierr});
  if (!found || ierr != 0) return;
  int nsym = 0, nrot = 0, nat = 0;
  bool invsym = false, noinv = false, time_reversal = true, no_t_rev = false, has = false;
  strata_scan_dat(u, "NUMBER_OF_SYMMETRIES", nsym, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NUMBER_OF_BRAVAIS_SYMMETRIES", nrot, {.found = &has, .ierr = &ierr});
  if (ierr != 0) return;
  // Without a separate count the lattice operations are taken to be the nsym ones, so the loop
  // below reads exactly those and each carries the full set of data.
  if (!has) nrot = nsym;
  strata_scan_dat(u, "INVERSION_SYMMETRY", invsym, {.ierr = &ierr});
  if (ierr != 0) return;
  for (auto [name, dst, absent] :
       {std::tuple<const char*, bool*, bool>{"DO_NOT_USE_TIME_REVERSAL", &noinv, false},
        {"TIME_REVERSAL_FLAG", &time_reversal, true},
        {"NO_TIME_REV_OPERATIONS", &no_t_rev, false}}) {
    strata_scan_dat(u, name, *dst, {.found = &has, .ierr = &ierr});
    if (ierr != 0) return;
    // These three flags may be missing, and each then takes its own default: time reversal counts
    // as present, the other two as false. has is reused, so it must be tested straight after its
    // own scan.
    if (!has) *dst = absent;
  }
  strata_scan_dat(u, "NUMBER_OF_ATOMS", nat, {.ierr = &ierr});
  if (ierr != 0) return;
  std::string units;
  strata_scan_empty(u, "UNITS_FOR_SYMMETRIES", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", units, {.ierr = &ierr});
  if (ierr != 0) return;
  // Tested before nat sizes the tables below, so that a damaged count is measured against the file
  // size and not first met as an enormous allocation.
  if (nat > 0)
    check_count("svxml_read_symmetry", u, "SYMMETRIES/NUMBER_OF_ATOMS", nat, 0,
                reading_file_size(u) / element_bytes, "the file can hold");
  // The tables hold max_symmetries operations; a larger file is not read.
  if (nrot > max_symmetries || nsym > nrot || nsym < 0 || nat < 0) {
    // The element is still closed, so the unit is not left inside it. Code 1 then replaces
    // whatever the closing scan returned, and no output but found and ierr has been set.
    strata_scan_end(u, "SYMMETRIES", {.ierr = &ierr});
    ierr = 1;
    return;
  }
  // Everything is read into these local tables first, so a failure halfway through the operations
  // leaves the caller's arrays as they were.
  farray<int, 3> s(3, 3, max_symmetries);
  farray<double, 2> ft(3, max_symmetries);
  // At least one column is kept, so the table is a valid array even without atoms.
  farray<int, 2> irt(max_symmetries, std::max(nat, 1));
  std::array<int, max_symmetries> t_rev{};
  std::array<std::string, max_symmetries> sname;
  for (int i = 1; i <= nrot; ++i) {
    const std::string name = indexed("SYMM", i);
    strata_scan_begin(u, name, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_empty(u, "INFO", {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "NAME", sname[static_cast<std::size_t>(i - 1)], {.ierr = &ierr});
    if (ierr != 0) return;
    // Mirrors the writer: beyond nsym an operation has no such data, and scanning for it would
    // fail.
    if (i <= nsym) {
      strata_scan_attr(attr, "T_REV", t_rev[static_cast<std::size_t>(i - 1)], {.ierr = &ierr});
      if (ierr != 0) return;
    }
    strata_scan_dat(u, "ROTATION", fview<int, 2>(&s(1, 1, i), 3, 3), {.ierr = &ierr});
    if (ierr != 0) return;
    if (i <= nsym) {
      strata_scan_dat(u, "FRACTIONAL_TRANSLATION", fview<double, 1>(&ft(1, i), 3), {.ierr = &ierr});
      if (ierr != 0) return;
      if (nat > 0) {
        std::vector<int> row(static_cast<std::size_t>(nat));
        strata_scan_dat(u, "EQUIVALENT_IONS", fview<int, 1>(row.data(), nat), {.ierr = &ierr});
        if (ierr != 0) return;
        // Spreads the row back over the operation-first layout of irt.
        for (int a = 1; a <= nat; ++a) irt(i, a) = row[static_cast<std::size_t>(a - 1)];
      }
    }
    strata_scan_end(u, name, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_end(u, "SYMMETRIES", {.ierr = &ierr});
  if (ierr != 0) return;

  // All scans have succeeded by now. Null pointers and empty views mark results the caller does
  // not want; an array that turns out too small is met only here, after the scalars have been set.
  if (out.nsym) *out.nsym = nsym;
  if (out.nrot) *out.nrot = nrot;
  if (out.invsym) *out.invsym = invsym;
  if (out.noinv) *out.noinv = noinv;
  if (out.time_reversal) *out.time_reversal = time_reversal;
  if (out.no_t_rev) *out.no_t_rev = no_t_rev;
  if (out.nat) *out.nat = nat;
  if (out.s_units) *out.s_units = trimmed(units);
  if (out.ft.data()) {
    need(out.ft.extent(1) >= 3 && out.ft.extent(2) >= nsym, "fractional translations");
    // Positions are counted from the caller's own lower bounds, so a view starting at 0 receives
    // operation 1 at index 0. The same holds for the other arrays below.
    for (int i = 1; i <= nsym; ++i)
      for (int c = 1; c <= 3; ++c)
        out.ft(out.ft.lbound(1) + c - 1, out.ft.lbound(2) + i - 1) = ft(c, i);
  }
  if (out.s.data()) {
    need(out.s.extent(3) >= nrot, "rotations");
    // All nrot rotations are handed out, not just nsym. Nine values are copied in one run, so the
    // first two dimensions of the target must be 3 x 3 without gaps.
    for (int i = 1; i <= nrot; ++i)
      std::copy_n(&s(1, 1, i), 9,
                  &out.s(out.s.lbound(1), out.s.lbound(2), out.s.lbound(3) + i - 1));
  }
  if (!out.sname.empty()) {
    need(out.sname.size() >= static_cast<std::size_t>(nrot), "names");
    for (int i = 0; i < nrot; ++i)
      out.sname[static_cast<std::size_t>(i)] = trimmed(sname[static_cast<std::size_t>(i)]);
  }
  if (out.t_rev.data()) {
    need(out.t_rev.extent(1) >= nsym, "time-reversal tags");
    for (int i = 1; i <= nsym; ++i) out.t_rev(out.t_rev.lbound(1) + i - 1) = t_rev[i - 1];
  }
  // Without atoms the file has no EQUIVALENT_IONS records, so the caller's table is left alone.
  if (out.irt.data() && nat > 0) {
    need(out.irt.extent(1) >= nsym && out.irt.extent(2) >= nat, "equivalent atoms");
    for (int a = 1; a <= nat; ++a)
      for (int i = 1; i <= nsym; ++i)
        out.irt(out.irt.lbound(1) + i - 1, out.irt.lbound(2) + a - 1) = irt(i, a);
  }
}

void svxml_write_planewaves(const svxml_planewaves_in& in) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "PLANE_WAVES");
  strata_write_attr(attr, "UNITS", trimmed(in.cutoff_units), {.first = true});
  strata_write_empty(u, "UNITS_FOR_CUTOFF", attr);
  strata_write_dat(u, "WFC_CUTOFF", in.ecutwfc);
  strata_write_dat(u, "RHO_CUTOFF", in.ecutrho);
  strata_write_dat(u, "MAX_NUMBER_OF_GK-VECTORS", in.npwx);
  strata_write_dat(u, "GAMMA_ONLY", in.gamma_only);
  // Starts a new list in the shared string; without .first the cut-off units written before would
  // still be in it.
  strata_write_attr(attr, "nr1", in.nr1, {.first = true});
  strata_write_attr(attr, "nr2", in.nr2);
  strata_write_attr(attr, "nr3", in.nr3);
  strata_write_empty(u, "FFT_GRID", attr);
  strata_write_dat(u, "GVECT_NUMBER", in.ngm);
  strata_write_attr(attr, "nr1s", in.nr1s, {.first = true});
  strata_write_attr(attr, "nr2s", in.nr2s);
  strata_write_attr(attr, "nr3s", in.nr3s);
  strata_write_empty(u, "SMOOTH_FFT_GRID", attr);
  strata_write_dat(u, "SMOOTH_GVECT_NUMBER", in.ngms);
  // The vectors are optional on writing, and svxml_read_planewaves looks for them only when its
  // caller passes an array.
  if (in.lgvec) {
    // The G vectors go into "gvectors.dat", which the link creates and the end of G-VECTORS
    // closes.
    strata_link(u, "G-VECTORS", "./gvectors.dat", {.binary = true, .create = true});
    strata_write_begin(u, "G-VECTORS");
    strata_write_attr(attr, "nr1s", in.nr1s, {.first = true});
    strata_write_attr(attr, "nr2s", in.nr2s);
    strata_write_attr(attr, "nr3s", in.nr3s);
    strata_write_attr(attr, "gvect_number", in.ngm);
    strata_write_attr(attr, "gamma_only", in.gamma_only);
    strata_write_attr(attr, "units", std::string_view("crystal"));
    strata_write_empty(u, "INFO", attr);
    // Written as one block, so igv must hold 3 * ngm contiguous integers, three per vector.
    strata_write_dat(u, "g", fview<const int, 2>(in.igv.data(), 3, in.ngm), {.columns = 3});
    strata_write_end(u, "G-VECTORS");
  }
  strata_write_attr(attr, "nr1b", in.nr1b, {.first = true});
  strata_write_attr(attr, "nr2b", in.nr2b);
  strata_write_attr(attr, "nr3b", in.nr3b);
  strata_write_empty(u, "SMALLBOX_FFT_GRID", attr);
  strata_write_end(u, "PLANE_WAVES");
}

namespace {

// The grids and counts of PLANE_WAVES against the records that hold what they count: the
// charge density holds every point of the dense grid, "gvectors.dat" three numbers per G vector.
// Without the record a grid is bounded only by the int indices that address it, and the G
// vectors by the points of the dense grid. A grid dimension of 0 leaves the grid to the cut-off.
void check_planewave_counts(int u, const svxml_planewaves_in& v) {
  const std::string_view routine = "svxml_read_planewaves";
  check_finite(routine, u, "PLANE_WAVES/WFC_CUTOFF", v.ecutwfc);
  check_finite(routine, u, "PLANE_WAVES/RHO_CUTOFF", v.ecutrho);
  constexpr long long index_limit = std::numeric_limits<int>::max();
  // Either form of the density file may be present; taking the larger size uses whichever one is
  // there.
  const long long rho = std::max(record_size(u, "charge-density.dat"),
                                 record_size(u, "charge-density.xml"));
  const long long points = rho > 0 ? rho / number_bytes : index_limit;
  const char* points_why =
      rho > 0 ? "the charge-density record can hold" : "an int can index";
  const struct {
    const char* name;
    std::array<int, 3> n;
  } grids[] = {{"FFT_GRID", {v.nr1, v.nr2, v.nr3}}, {"SMOOTH_FFT_GRID", {v.nr1s, v.nr2s, v.nr3s}}};
  // Stays at the limit of an int until the dense grid is known in full, so a grid left to the
  // cut-off does not bound the G vectors to zero.
  long long dense = index_limit;
  for (const auto& g : grids) {
    long long product = 1;
    for (int k = 0; k < 3; ++k) {
      const int n = g.n[static_cast<std::size_t>(k)];
      const std::string grid = "PLANE_WAVES/" + std::string(g.name);
      check_count(routine, u, grid + " nr" + std::to_string(k + 1), n, 0, points, points_why);
      // A dimension of 0 counts as 1, so the others are still bounded: 0, 64, 64 gives 4096.
      // Testing after each factor keeps the running product within the bound before the next
      // multiplication, where two int-sized factors fit in long long.
      product *= std::max(n, 1);
      check_count(routine, u, grid + " points", product, 0, points, points_why);
    }
    // Only the first entry, FFT_GRID, sets the bound, and only when complete: 64 x 64 x 64 allows
    // 262144 vectors. This ties the code to the order of the table above.
    if (&g == &grids[0] && v.nr1 > 0 && v.nr2 > 0 && v.nr3 > 0) dense = product;
  }
  const long long gfile = record_size(u, "gvectors.dat");
  // With a G-vector record, its size divided by three numbers per vector gives the bound; the
  // dense grid stands in only when there is none.
  const long long gvectors = gfile > 0 ? gfile / (3 * number_bytes) : dense;
  const char* g_why = gfile > 0 ? "the G-vector record can hold" : "the points of the dense grid";
  check_count(routine, u, "PLANE_WAVES/GVECT_NUMBER", v.ngm, 0, gvectors, g_why);
  check_count(routine, u, "PLANE_WAVES/SMOOTH_GVECT_NUMBER", v.ngms, 0, gvectors, g_why);
  // The plane waves of a k point are G vectors of the dense grid, not all of those written.
  check_count(routine, u, "PLANE_WAVES/MAX_NUMBER_OF_GK-VECTORS", v.npwx, 0, std::min(dense, points),
              "the points of the dense grid");
}

}  // namespace

void svxml_read_planewaves(const svxml_planewaves_out& out, int& ierr) {
  const int u = read_unit;
  // Callers in the record readers share this string, so attributes they loaded earlier are
  // overwritten here and must be extracted beforehand.
  std::string& attr = read_attributes;
  ierr = 0;
  svxml_planewaves_in v;  // the values read, then handed out
  std::string units;
  strata_scan_begin(u, "PLANE_WAVES", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_empty(u, "UNITS_FOR_CUTOFF", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", units, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "WFC_CUTOFF", v.ecutwfc, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "RHO_CUTOFF", v.ecutrho, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "MAX_NUMBER_OF_GK-VECTORS", v.npwx, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "GAMMA_ONLY", v.gamma_only, {.ierr = &ierr});
  if (ierr != 0) return;
  // Loads one element and takes its three dimensions from the attributes. It reports through the
  // captured ierr, so the test after each call is needed; the loop stops at the first missing
  // attribute.
  const auto grid = [&](const char* element, std::array<const char*, 3> names,
                        std::array<int*, 3> dst) {
    strata_scan_empty(u, element, {.attr = &attr, .ierr = &ierr});
    for (int k = 0; k < 3 && ierr == 0; ++k)
      strata_scan_attr(attr, names[k], *dst[k], {.ierr = &ierr});
  };
  grid("FFT_GRID", {"nr1", "nr2", "nr3"}, {&v.nr1, &v.nr2, &v.nr3});
  if (ierr != 0) return;
  strata_scan_dat(u, "GVECT_NUMBER", v.ngm, {.ierr = &ierr});
  if (ierr != 0) return;
  grid("SMOOTH_FFT_GRID", {"nr1s", "nr2s", "nr3s"}, {&v.nr1s, &v.nr2s, &v.nr3s});
  if (ierr != 0) return;
  strata_scan_dat(u, "SMOOTH_GVECT_NUMBER", v.ngms, {.ierr = &ierr});
  if (ierr != 0) return;
  // Has to come before ngm is used as a length below, and after both grids and both vector counts
  // are in v.
  check_planewave_counts(u, v);
  if (out.igv.data()) {
    // 3L makes the multiplication long: where long has 64 bits, ngm = 800000000 gives 2400000000,
    // which no longer fits in a 32-bit int.
    if (out.igv.size() < static_cast<std::size_t>(3L * v.ngm))
      errore("svxml_read_planewaves", "output too small for the G vectors", 1);
    // Entered only when the caller wants the vectors. svxml_read_wfc and svxml_read_gk ask for
    // gamma_only alone and so pass over this element.
    strata_scan_begin(u, "G-VECTORS", {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_dat(u, "g", fview<int, 2>(out.igv.data(), 3, v.ngm), {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_end(u, "G-VECTORS", {.ierr = &ierr});
    if (ierr != 0) return;
  }
  grid("SMALLBOX_FFT_GRID", {"nr1b", "nr2b", "nr3b"}, {&v.nr1b, &v.nr2b, &v.nr3b});
  if (ierr != 0) return;
  strata_scan_end(u, "PLANE_WAVES", {.ierr = &ierr});
  if (ierr != 0) return;
  // The scalars go out together once the element has been closed without error; a null pointer
  // means the value is not wanted. The vectors above are the exception and may already be filled
  // when a later scan fails.
  if (out.ecutwfc) *out.ecutwfc = v.ecutwfc;
  if (out.ecutrho) *out.ecutrho = v.ecutrho;
  if (out.npwx) *out.npwx = v.npwx;
  if (out.gamma_only) *out.gamma_only = v.gamma_only;
  for (auto [dst, val] : {std::pair<int*, int>{out.nr1, v.nr1},
                          {out.nr2, v.nr2},
                          {out.nr3, v.nr3},
                          {out.ngm, v.ngm},
                          {out.nr1s, v.nr1s},
                          {out.nr2s, v.nr2s},
                          {out.nr3s, v.nr3s},
                          {out.ngms, v.ngms},
                          {out.nr1b, v.nr1b},
                          {out.nr2b, v.nr2b},
                          {out.nr3b, v.nr3b}})
    if (dst) *dst = val;
  if (out.cutoff_units) *out.cutoff_units = trimmed(units);
}

}  // namespace sorvane::svxml_module
