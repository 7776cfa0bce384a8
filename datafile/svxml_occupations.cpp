/*
 * Writes and reads the smearing, tetrahedron and fixed-occupation settings and the k points of a
 * data file. Each section has a writer that takes a record of inputs and a reader that scans the
 * same elements in the same order, so a change to one side needs the matching change on the other.
 * Flags and counts come before the data they govern, because the readers use them to decide what
 * to scan and how much to allocate. The readers report most scan failures through ierr, but hand
 * bad counts, bad values and undersized caller arrays to the check functions or errore. Units,
 * attribute strings and the layout flag come from svxml_module, so svxml_openfile must have run
 * first.
 */
#include "datafile/svxml_occupations.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "datafile/svxml_checks.hpp"
#include "datafile/svxml_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

namespace {

// TETRAHEDRON and 3 give "TETRAHEDRON.3". Writers and readers both build their numbered names
// here, which keeps the two sides in agreement.
std::string indexed(std::string_view stem, int i) {
  return std::string(stem) + std::string(trim_trailing(strata_index(i)));
}

}  // namespace

void svxml_write_occ(const svxml_occ_in& in) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  // The three checks run before anything is written, since errore is fatal and the optionals are
  // dereferenced below without another test. An ntetra of 0 passes without a tetra array.
  if (in.lgauss && (!in.ngauss || !in.degauss || !in.degauss_units))
    errore("write_occ", " variables for smearing not present", 1);
  if (in.ltetra && (!in.ntetra || (*in.ntetra > 0 && !in.tetra.data())))
    errore("write_occ", " variables for tetrahedra not present", 1);
  if (in.tfixed_occ && !in.input_occ.data())
    errore("write_occ", " variables for fixed occupations not present", 1);
  strata_write_begin(u, "OCCUPATIONS");
  strata_write_dat(u, "SMEARING_METHOD", in.lgauss);
  if (in.lgauss) {
    strata_write_dat(u, "SMEARING_TYPE", *in.ngauss);
    strata_write_attr(attr, "UNITS", trim_trailing(*in.degauss_units), {.first = true});
    strata_write_dat(u, "SMEARING_PARAMETER", *in.degauss, {.attr = attr});
  }
  strata_write_dat(u, "TETRAHEDRON_METHOD", in.ltetra);
  if (in.ltetra) {
    strata_write_dat(u, "NUMBER_OF_TETRAHEDRA", *in.ntetra);
    // Tetrahedra are numbered from 1, and each becomes an element of its own holding one column of
    // tetra.
    for (int i = 1; i <= *in.ntetra; ++i)
      strata_write_dat(u, indexed("TETRAHEDRON", i), in.tetra.column(i));
  }
  strata_write_dat(u, "FIXED_OCCUPATIONS", in.tfixed_occ);
  if (in.tfixed_occ) {
    // Both counts are stored even without lsda, although the second column is written only with
    // it.
    strata_write_attr(attr, "lsda", in.lsda, {.first = true});
    strata_write_attr(attr, "nstates_up", in.nstates_up);
    strata_write_attr(attr, "nstates_down", in.nstates_down);
    strata_write_empty(u, "INFO", attr);
    // The view starts at the first row whatever the lower bound of the array is, and covers just
    // nstates_up values, so the spare rows of a taller array stay out of the file.
    strata_write_dat(
        u, "INPUT_OCC_UP",
        fview<const double, 1>(&in.input_occ(in.input_occ.lbound(1), 1), in.nstates_up));
    if (in.lsda)
      strata_write_dat(
          u, "INPUT_OCC_DOWN",
          fview<const double, 1>(&in.input_occ(in.input_occ.lbound(1), 2), in.nstates_down));
  }
  strata_write_end(u, "OCCUPATIONS");
}

// The scalars gather in locals that start with the values reported when a method is off, such as
// -1 for degauss and "none" for its units. They reach the caller's pointers after the closing tag
// has been found, and null pointers are skipped.
void svxml_read_occ(const svxml_occ_out& out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  strata_scan_begin(u, "OCCUPATIONS", {.ierr = &ierr});
  if (ierr != 0) return;
  bool lgauss = false, found = false;
  strata_scan_dat(u, "SMEARING_METHOD", lgauss, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  // Passing found makes the flag optional: without it in the file, smearing counts as off and the
  // elements that depend on it are not scanned.
  if (!found) lgauss = false;
  int ngauss = 0;
  double degauss = -1;
  std::string units = "none";
  if (lgauss) {
    strata_scan_dat(u, "SMEARING_TYPE", ngauss, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_dat(u, "SMEARING_PARAMETER", degauss, {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "UNITS", units, {.ierr = &ierr});
    if (ierr != 0) return;
    check_finite("svxml_read_occ", u, "OCCUPATIONS/SMEARING_PARAMETER", degauss);
  }
  bool ltetra = false;
  strata_scan_dat(u, "TETRAHEDRON_METHOD", ltetra, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) ltetra = false;
  int ntetra = 0;
  farray<int, 2> tetra;
  if (ltetra) {
    strata_scan_dat(u, "NUMBER_OF_TETRAHEDRA", ntetra, {.ierr = &ierr});
    if (ierr != 0) return;
    // The count is checked against the size of the file before the allocate, so a damaged number
    // is met before memory is requested for it.
    check_count("svxml_read_occ", u, "OCCUPATIONS/NUMBER_OF_TETRAHEDRA", ntetra, 0,
                reading_file_size(u) / element_bytes, "the file can hold");
    tetra.allocate(4, std::max(ntetra, 0));
    for (int i = 1; i <= ntetra; ++i) {
      strata_scan_dat(u, indexed("TETRAHEDRON", i), tetra.column(i), {.ierr = &ierr});
      if (ierr != 0) return;
    }
  }
  bool tfixed = false;
  strata_scan_dat(u, "FIXED_OCCUPATIONS", tfixed, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) tfixed = false;
  int nup = 0, ndw = 0;
  const bool want_occ = out.input_occ.data() != nullptr;
  // These details are scanned only if the caller wants at least one of them. Otherwise reading
  // goes straight on to the closing tag.
  if (tfixed && (want_occ || out.nstates_up || out.nstates_down)) {
    strata_scan_empty(u, "INFO", {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    bool lsda = false;
    strata_scan_attr(attr, "lsda", lsda, {.ierr = &ierr});
    if (ierr != 0) return;
    // older_than_1_4_0 describes the file opened last, so another svxml_openfile between opening
    // this file and reading this section could select the wrong attribute names.
    strata_scan_attr(attr, older_than_1_4_0 ? "nelup" : "nstates_up", nup, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, older_than_1_4_0 ? "neldw" : "nstates_down", ndw, {.ierr = &ierr});
    if (ierr != 0) return;
    // Both counts are checked even if only the counts were requested, since the caller may size
    // its own array from them.
    for (auto [name, n] :
         {std::pair<const char*, int>{"INFO nstates_up", nup}, {"INFO nstates_down", ndw}})
      check_count("svxml_read_occ", u, std::string("OCCUPATIONS/") + name, n, 0,
                  reading_file_size(u) / number_bytes, "the file can hold");
    if (want_occ) {
      fview<double, 2> occ = out.input_occ;
      const long rows = occ.extent(1);
      // One column is enough unless the file has lsda set; then the second column must exist and
      // have room for ndw values.
      if (nup > rows || (lsda && (ndw > rows || out.input_occ.extent(2) < 2)))
        errore("read_occ", "occupation array smaller than the occupations of the file", 1);
      strata_scan_dat(u, "INPUT_OCC_UP", fview<double, 1>(occ.data(), nup), {.ierr = &ierr});
      if (ierr != 0) return;
      if (lsda) {
        // Column 2 begins one full column after the start, not right after the last value read.
        // With 8 rows, 5 up and 3 down values, the up values fill elements 0 to 4, the down values
        // 8 to 10, and elements 5 to 7 keep what they held.
        strata_scan_dat(u, "INPUT_OCC_DOWN", fview<double, 1>(occ.data() + rows, ndw),
                        {.ierr = &ierr});
        if (ierr != 0) return;
      }
    }
  }
  strata_scan_end(u, "OCCUPATIONS", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out.lgauss) *out.lgauss = lgauss;
  if (out.ngauss) *out.ngauss = ngauss;
  if (out.degauss) *out.degauss = degauss;
  if (out.degauss_units) *out.degauss_units = std::string(trim_trailing(units));
  if (out.ltetra) *out.ltetra = ltetra;
  if (out.ntetra) *out.ntetra = ntetra;
  if (out.tfixed_occ) *out.tfixed_occ = tfixed;
  if (out.nstates_up) *out.nstates_up = nup;
  if (out.nstates_down) *out.nstates_down = ndw;
  // Total element counts are compared, not shapes, because the copy below treats both arrays as
  // one run of integers.
  if (ltetra && out.tetra.data() && out.tetra.size() < tetra.size())
    errore("read_occ", "tetrahedron array smaller than the tetrahedra of the file", 1);
  // With 6 tetrahedra, 24 integers are copied. A caller's array of shape (4, 10) gets its first 6
  // columns filled and keeps the other 4.
  if (ltetra && out.tetra.data() && ntetra > 0)
    std::copy_n(tetra.data(), 4 * ntetra, out.tetra.data());
}

namespace {

// Writes each point as an empty element whose data sit in the attributes XYZ and WEIGHT. The first
// option starts attr afresh on every pass, so a point does not carry the attributes of the one
// before.
void write_kpoints(int u, std::string& attr, std::string_view stem, int n,
                   fview<const double, 2> xk, fview<const double, 1> wk) {
  for (int i = 1; i <= n; ++i) {
    strata_write_attr(attr, "XYZ", xk.column(i), {.first = true});
    strata_write_attr(attr, "WEIGHT", wk(i));
    strata_write_empty(u, indexed(stem, i), attr);
  }
}

// Reads stem.1 .. stem.n into xk (3, n) and wk (n); without ierr a failure is the toolkit's.
void read_kpoints(int u, std::string& attr, std::string_view stem, int n, farray<double, 2>& xk,
                  farray<double, 1>& wk, int* ierr) {
  // Both arrays get exactly n points, so callers can compare their sizes with those of the
  // destination. n must not be negative, and 0 gives empty arrays.
  xk.allocate(3, n);
  wk.allocate(n);
  for (int i = 1; i <= n; ++i) {
    strata_scan_empty(u, indexed(stem, i), {.attr = &attr, .ierr = ierr});
    // ierr may be null, so the pointer has to be tested before the status.
    if (ierr && *ierr != 0) return;
    strata_scan_attr(attr, "XYZ", xk.column(i), {.ierr = ierr});
    if (ierr && *ierr != 0) return;
    strata_scan_attr(attr, "WEIGHT", wk(i), {.ierr = ierr});
    if (ierr && *ierr != 0) return;
    const std::string element = "BRILLOUIN_ZONE/" + indexed(stem, i);
    check_finite("svxml_read_bz", u, element + " XYZ",
                 std::span<const double>(xk.column(i).data(), 3));
  }
}

}  // namespace

// The caller must supply at least nks columns in xk and nks entries in wk, since the loop in
// write_kpoints relies on that count alone.
void svxml_write_bz(const svxml_bz_in& in) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "BRILLOUIN_ZONE");
  strata_write_dat(u, "NUMBER_OF_K-POINTS", in.nks);
  strata_write_attr(attr, "UNITS", trim_trailing(in.units), {.first = true});
  strata_write_empty(u, "UNITS_FOR_K-POINTS", attr);
  strata_write_attr(attr, "nk1", in.nk1, {.first = true});
  strata_write_attr(attr, "nk2", in.nk2);
  strata_write_attr(attr, "nk3", in.nk3);
  strata_write_empty(u, "MONKHORST_PACK_GRID", attr);
  strata_write_attr(attr, "k1", in.k1, {.first = true});
  strata_write_attr(attr, "k2", in.k2);
  strata_write_attr(attr, "k3", in.k3);
  strata_write_empty(u, "MONKHORST_PACK_OFFSET", attr);
  write_kpoints(u, attr, "K-POINT", in.nks, in.xk, in.wk);
  if (in.nks_start && in.xk_start.data() && in.wk_start.data()) {
    // The count goes ahead of the points because svxml_read_bz allocates from it before scanning
    // them.
    strata_write_dat(u, "STARTING_K-POINTS", *in.nks_start);
    write_kpoints(u, attr, "K-POINT_START", *in.nks_start, in.xk_start, in.wk_start);
  }
  strata_write_dat(u, "NORM-OF-Q", in.qnorm);
  strata_write_end(u, "BRILLOUIN_ZONE");
}

void svxml_read_bz(const svxml_bz_out& out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  int nks = 0, grid[3] = {}, offset[3] = {};
  std::string units;
  strata_scan_begin(u, "BRILLOUIN_ZONE", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NUMBER_OF_K-POINTS", nks, {.ierr = &ierr});
  if (ierr != 0) return;
  // Each k point is an element of the file.
  const long long most_k = reading_file_size(u) / element_bytes;
  check_count("svxml_read_bz", u, "BRILLOUIN_ZONE/NUMBER_OF_K-POINTS", nks, 0, most_k,
              "the file can hold");
  strata_scan_empty(u, "UNITS_FOR_K-POINTS", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", units, {.ierr = &ierr});
  if (ierr != 0) return;
  // Lists the two elements that carry three integers each, so one loop can read both. Each v
  // points to a local array: "nk2" lands in grid[1] and "k3" in offset[2], which are handed to
  // out.nk2 and out.k3 at the end.
  const struct {
    const char* element;
    const char* names[3];
    int* v;
  } triples[] = {{"MONKHORST_PACK_GRID", {"nk1", "nk2", "nk3"}, grid},
                 {"MONKHORST_PACK_OFFSET", {"k1", "k2", "k3"}, offset}};
  for (const auto& t : triples) {
    strata_scan_empty(u, t.element, {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    for (int k = 0; k < 3; ++k) {
      strata_scan_attr(attr, t.names[k], t.v[k], {.ierr = &ierr});
      if (ierr != 0) return;
    }
  }
  farray<double, 2> xk;
  farray<double, 1> wk;
  read_kpoints(u, attr, "K-POINT", std::max(nks, 0), xk, wk, &ierr);
  if (ierr != 0) return;
  int nks_start = 0;
  farray<double, 2> xk_start;
  farray<double, 1> wk_start;
  // The starting points are optional twice over: they are scanned only when one of the three
  // outputs is requested, and a file without them gives a count of 0.
  if (out.nks_start || out.xk_start || out.wk_start) {
    bool found = false;
    strata_scan_dat(u, "STARTING_K-POINTS", nks_start, {.found = &found});
    if (!found) nks_start = 0;
    check_count("svxml_read_bz", u, "BRILLOUIN_ZONE/STARTING_K-POINTS", nks_start, 0, most_k,
                "the file can hold");
    // The null ierr leaves failures here to the toolkit. Once a count of at least 1 has been read,
    // the numbered elements have to follow, so a missing one is not taken as "no starting points".
    if (nks_start >= 1)
      read_kpoints(u, attr, "K-POINT_START", nks_start, xk_start, wk_start, nullptr);
  }
  double qnorm = 0;
  bool found = false;
  // This scan has no ierr either; only a missing element is handled here, and it gives 0.
  strata_scan_dat(u, "NORM-OF-Q", qnorm, {.found = &found});
  if (!found) qnorm = 0;
  check_finite("svxml_read_bz", u, "BRILLOUIN_ZONE/NORM-OF-Q", qnorm);
  strata_scan_end(u, "BRILLOUIN_ZONE", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out.nks) *out.nks = nks;
  if (out.nk1) *out.nk1 = grid[0];
  if (out.nk2) *out.nk2 = grid[1];
  if (out.nk3) *out.nk3 = grid[2];
  if (out.k1) *out.k1 = offset[0];
  if (out.k2) *out.k2 = offset[1];
  if (out.k3) *out.k3 = offset[2];
  if (out.units) *out.units = std::string(trim_trailing(units));
  // For 10 k points xk needs room for 30 values and wk for 10. Larger arrays are accepted, and the
  // copies fill just their beginning.
  if ((out.xk.data() && out.xk.size() < xk.size()) || (out.wk.data() && out.wk.size() < wk.size()))
    errore("read_bz", "k-point arrays smaller than the k points of the file", 1);
  if (out.xk.data()) std::copy_n(xk.data(), xk.size(), out.xk.data());
  if (out.wk.data()) std::copy_n(wk.data(), wk.size(), out.wk.data());
  if (out.nks_start) *out.nks_start = nks_start;
  // With no starting points the caller's two arrays are left alone and may still hold earlier
  // data, so nks_start has to be looked at first.
  if (nks_start >= 1) {
    if (out.xk_start) {
      // Only the total size decides about a new allocate: for 4 points an array that already has
      // 12 elements is reused with its present shape, and one of another size is allocated to (3,
      // 4).
      if (out.xk_start->size() != xk_start.size()) out.xk_start->allocate(3, nks_start);
      std::copy_n(xk_start.data(), 3 * nks_start, out.xk_start->data());
    }
    if (out.wk_start) {
      if (out.wk_start->size() != wk_start.size()) out.wk_start->allocate(nks_start);
      std::copy_n(wk_start.data(), nks_start, out.wk_start->data());
    }
  }
  if (out.qnorm) *out.qnorm = qnorm;
}

}  // namespace sorvane::svxml_module
