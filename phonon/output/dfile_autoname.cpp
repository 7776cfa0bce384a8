/*
 * Gives each q vector a file name and remembers it in a text index, one line per q with its
 * Cartesian and crystal coordinates, an integer and the name. A look-up scans the index from the
 * top and takes the first match; if there is none, it either stops with an error or builds a name
 * from the crystal coordinates and appends a line. The response-file functions apply this to the
 * current run's directories, and the q list is read back from the same index. Only the image's I/O
 * process touches the index, so the other processes get empty names or zero vectors.
 */
#include "phonon/output/dfile_autoname.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "phonon/driver/phcom.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::dfile_autoname {

namespace {

constexpr double tolerance = 1e-6;  // of real2frac
constexpr double match = 1e-5;      // of the index look-up
constexpr int max_denominator = 48000;

std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }
// Results have a fixed length of 64, so callers trim them before joining them into a name.
std::string pad64(std::string s) {
  s.resize(64, ' ');
  return s;
}
std::string stem_of(std::string_view ext) {
  std::string e = tr(ext);
  if (e.rfind("auto:", 0) == 0) e = e.substr(5);
  return e;
}
// dirname is a path with a file prefix, not a bare directory: "tmp/si" and stem "dvscf" give
// "tmp/si.dvscf.dfile_dir".
std::string index_name(std::string_view stem, std::string_view dirname) {
  return tr(dirname) + "." + std::string(stem) + ".dfile_dir";
}
// Component j is the dot product of q with lattice vector j: for at(:, 1) = (-0.5, 0, 0.5), q =
// (0, 0, 1) gives c[0] = 0.5.
std::array<double, 3> crystal(std::span<const double, 3> xq, fview<const double, 2> at) {
  std::array<double, 3> c{};
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= 3; ++k) c[j - 1] += xq[k - 1] * at(k, j);
  return c;
}

}  // namespace

std::string real2frac(double x) {
  if (std::abs(x) < tolerance) return pad64("0");
  const double n = std::nearbyint(x);
  if (std::abs(x - n) < tolerance) return pad64(std::to_string(static_cast<long long>(n)));
  // Denominators are tried upwards, so the first hit is in lowest terms: 0.75 fails for 1, 2 and 3
  // and gives "3o4". The tolerance applies to d * x, so x must lie within 1e-6 / d of the
  // fraction. The letter o replaces the slash, which would split a path.
  for (int d = 1; d <= max_denominator; ++d) {
    const double dx = d * x, num = std::nearbyint(dx);
    if (std::abs(dx - num) < tolerance)
      return pad64(std::to_string(static_cast<long long>(num)) + "o" + std::to_string(d));
  }
  edit::writef(io_roles.out_unit, "(a,e25.15,a)", "WARNING from real2frac:", x,
               " is not a fraction, falling back to hex.");
  // Sixteen hexadecimal digits and the terminating null; the bit pattern keeps different values
  // apart without any rounding.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return pad64(std::string("0x") + hex);
}

// Crystal coordinates (0.5, 0, -0.25) with stem "dvscf" give "dvscf.1o2_0_-1o4".
std::string dfile_generate_name(std::span<const double, 3> xq, fview<const double, 2> at,
                                std::string_view stem) {
  const auto c = crystal(xq, at);
  return std::string(trim_trailing(stem)) + "." + tr(real2frac(c[0])) + "_" + tr(real2frac(c[1])) +
         "_" + tr(real2frac(c[2]));
}

// The file is created if missing, so a first look-up finds an empty index instead of failing. The
// position is at the end: readers must rewind, and the caller closes the unit.
int open_dfile_directory(std::string_view stem, std::string_view dirname) {
  const std::string name = index_name(stem, dirname);
  const int unit = find_free_unit();
  const int ios = file_units::open(unit, {.file = name,
                                          .status = "unknown",
                                          .position = "append",
                                          .form = "formatted",
                                          .access = "sequential"});
  if (ios != file_units::ios_ok)
    errore("open_dfile_directory", "Cannot open: " + name, std::abs(ios));
  return unit;
}

std::string dfile_name(std::span<const double, 3> xq, fview<const double, 2> at,
                       std::string_view ext, std::string_view dirname, bool generate, int index_q,
                       std::optional<bool> equiv) {
  if (!io_roles.image_io) return "";
  if (tr(ext).rfind("auto:", 0) != 0) return tr(ext);
  const std::string stem = stem_of(ext);
  // Without equiv, or with it true, vectors that differ by a reciprocal lattice vector share a
  // file: (0.5, 0, 0) matches (-0.5, 0, 0). Only an explicit false demands equal coordinates.
  const bool exact = equiv.has_value() && !*equiv;
  int unit = open_dfile_directory(stem, dirname);
  file_units::rewind(unit);
  const auto c = crystal(xq, at);
  const std::array<double, 3> zero{};
  std::string found;
  for (;;) {
    std::array<double, 3> qc{}, qr{};
    int iq = 0;
    std::string name;
    // Any nonzero status, end of file included, ends the search.
    if (listio::readl(unit, qc[0], qc[1], qc[2], qr[0], qr[1], qr[2], iq, name) != 0) break;
    bool same = true;
    if (exact) {
      for (int i = 0; i < 3; ++i) same = same && std::abs(qr[i] - c[i]) < match;
    } else {
      same = eqvect(qr, c, zero, match);
    }
    if (same) {
      found = tr(name);
      break;
    }
  }
  file_units::close(unit);
  // A name from the index is opened inside the star directory: it must not leave it.
  if (!found.empty()) return path_inside("", found, "dfile_name");

  if (!generate) {
    const int out = io_roles.out_unit;
    edit::writef(out, "(7x,a,3f12.6)", "Error: ", xq[0], xq[1], xq[2]);
    edit::writef(out, "(7x,a,a,2x,a)", "Error: ", tr(ext), tr(dirname));
    errore("dfile_name", "Requested q vector not found @ " + stem, 1);
  }
  const std::string name = dfile_generate_name(xq, at, stem);
  // The index was closed after the search and is opened again at its end, so the new line follows
  // the existing ones and later look-ups of this q return the same name.
  unit = open_dfile_directory(stem, dirname);
  const int ios = listio::writel(unit, xq[0], xq[1], xq[2], c[0], c[1], c[2], index_q, name);
  if (ios != 0) errore("dfile_name", "Cannot write dfile_directory", 1);
  file_units::close(unit);
  return name;
}

std::string response_file_name(std::string_view stem, std::span<const double, 3> xq,
                               bool generate) {
  // The index lives in the phonon run's saved-data directory; the file itself in tmp_dir.
  return dfile_name(xq, cell_base::at.view(), tr(stem),
                    tr(control_ph::saved_tmp_dir) + tr(io_files::prefix), generate, -1);
}

std::string open_response_file(int unit, std::string_view stem, std::span<const double, 3> xq,
                               int recl) {
  if (!io_roles.image_io) return "";
  // The unit may still hold the file of an earlier q; that file is closed and kept before the unit
  // is reused.
  if (file_units::is_connected(unit)) file_units::close(unit, "keep");
  const std::string name = response_file_name(stem, xq, true);
  bool exists = false;
  io_files::diropn(unit, name, recl, exists);
  return name;
}

// Returns the first n lines in the order of the index; fewer than n is an error. On processes
// without I/O xq is zeroed but iq_index is left as it was.
void dfile_get_qlist(fview<double, 2> xq, int n, std::string_view ext, std::string_view dirname,
                     fview<int, 1> iq_index) {
  if (!io_roles.image_io) {
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= 3; ++k) xq(k, i) = 0.0;
    return;
  }
  const int unit = open_dfile_directory(stem_of(ext), dirname);
  file_units::rewind(unit);
  for (int i = 1; i <= n; ++i) {
    double qr[3];
    std::string name;
    const int ios =
        listio::readl(unit, xq(1, i), xq(2, i), xq(3, i), qr[0], qr[1], qr[2], iq_index(i), name);
    if (ios != 0) errore("dfile_get_qlist", "Error while reading q point", i);
  }
  file_units::close(unit);
}

}  // namespace sorvane::dfile_autoname
