/*
 * Writes the head and wing files record by record and reads them back, deriving each expected
 * record length from the counts read before it. Both formats open with the same grid records, so
 * one writer and one reader of the grid serve both. The wing file is built over several writer
 * objects, one per frequency block, and each keeps its unit open between wing calls until it is
 * closed or destroyed.
 */
#include "gw/head/head_files.hpp"

#include <cstdint>

#include "gw/preparation/unformatted_records.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::head {

namespace {

using cplx = std::complex<double>;
using wannier_gw::record_reader;

constexpr int max_count = 1000000;

int open_for_writing(const char* routine, const std::string& path, const std::string& status,
                     const std::string& position) {
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = path;
  spec.form = "unformatted";
  spec.status = status;
  spec.position = position;
  if (const int ios = file_units::open(unit, spec))
    errore(routine, "cannot open \"" + path + "\": " + file_units::iostat_message(ios), 1);
  return unit;
}

// Each call makes one record from its items, so the number and order of calls fix the file layout
// that the readers expect.
void put(const char* routine, int unit, const std::string& path, const auto&... items) {
  if (const int ios = file_units::write_items(unit, items...))
    errore(routine, "cannot write \"" + path + "\": " + file_units::iostat_message(ios), 1);
}

void write_grid(const char* routine, int unit, const std::string& path, const head_grid& g) {
  // The readers size head_freq from n_gauss alone, so the two must agree: n_gauss = 2 needs
  // exactly 3 frequencies.
  if (g.n_gauss < 0 || static_cast<int>(g.head_freq.size()) != g.n_gauss + 1)
    errore(routine, "the grid of \"" + path + "\" does not hold n_gauss + 1 frequencies", 1);
  put(routine, unit, path, g.n_gauss);
  put(routine, unit, path, g.omega_gauss);
  put(routine, unit, path, g.head_freq);
}

head_grid read_grid(record_reader& r) {
  head_grid g;
  r.read(g.n_gauss, 4);
  if (g.n_gauss < 0)
    errore(r.routine, "\"" + r.path + "\" holds " + std::to_string(g.n_gauss) + " as n_gauss", 1);
  // The frequencies must be in the file before they are allocated.
  r.fits("n_gauss", g.n_gauss, checked_reads::bytes_of({g.n_gauss + 1LL}, 8));
  r.read(g.omega_gauss, 8);
  g.head_freq.resize(static_cast<std::size_t>(g.n_gauss) + 1);
  r.read(g.head_freq, 8LL * (g.n_gauss + 1));
  return g;
}

}  // namespace

void write_head_file(const std::string& path, const head_file& h) {
  constexpr const char* routine = "write_head_file";
  // The columns are checked before the open, so a wrong length here leaves an existing file
  // untouched.
  for (const auto& d : h.diag)
    if (static_cast<int>(d.size()) != h.grid.n_gauss + 1)
      errore(routine, "a head column of \"" + path + "\" does not hold n_gauss + 1 values", 1);
  const int unit = open_for_writing(routine, path, "replace", "asis");
  write_grid(routine, unit, path, h.grid);
  for (const auto& d : h.diag) put(routine, unit, path, d);
  file_units::close(unit);
}

head_file read_head_file(const std::string& path, bool skip_extra) {
  record_reader r(path, "read_head_file");
  // Set before the first read so that it covers the grid records as well as the columns.
  r.extra_ok = skip_extra;
  head_file h;
  h.grid = read_grid(r);
  for (auto& d : h.diag) {
    // read_grid has already sized head_freq to n_gauss + 1, so each column gets that length;
    // n_gauss = 2 makes a record of 24 bytes.
    d.resize(h.grid.head_freq.size());
    r.read(d, 8LL * static_cast<std::int64_t>(d.size()));
  }
  r.at_end();
  return h;
}

e_head_writer::e_head_writer(const std::string& path, bool first_block, const head_grid& grid,
                             int ng)
    : path_(path), ng_(ng) {
  constexpr const char* routine = "e_head_writer";
  if (ng < 0) errore(routine, "a negative G-vector count for \"" + path + "\"", 1);
  if (first_block) {
    unit_ = open_for_writing(routine, path, "replace", "asis");
    write_grid(routine, unit_, path, grid);
    put(routine, unit_, path, ng);
  } else {
    // Status "old" refuses a missing file, and "append" places new wings after those of earlier
    // blocks. The grid argument is not used here; ng still sets the wing length.
    unit_ = open_for_writing(routine, path, "old", "append");
  }
}

e_head_writer::~e_head_writer() { close(); }

void e_head_writer::close() {
  if (unit_ >= 0) file_units::close(unit_);
  // Resetting the unit makes a second close harmless, so the destructor may follow an explicit
  // close, and wing can detect a closed writer.
  unit_ = -1;
}

void e_head_writer::wing(std::span<const cplx> values) {
  constexpr const char* routine = "e_head_writer";
  if (unit_ < 0) errore(routine, "\"" + path_ + "\" is closed", 1);
  if (static_cast<int>(values.size()) != ng_)
    errore(routine,
           "a wing of " + std::to_string(values.size()) + " values for \"" + path_ + "\", " +
               std::to_string(ng_) + " expected",
           1);
  // A record carries no frequency or direction, so callers must pass wings in file order:
  // directions 1, 2, 3 of one frequency before the next frequency.
  put(routine, unit_, path_, values);
}

e_head_file read_e_head_file(const std::string& path) {
  record_reader r(path, "read_e_head_file");
  e_head_file e;
  e.grid = read_grid(r);
  r.read(e.ng, 4);
  // The upper limit is 10^8 values per wing.
  if (e.ng < 0 || e.ng > 100 * max_count)
    errore(r.routine, "\"" + path + "\" holds " + std::to_string(e.ng) + " as its G count", 1);
  // The wings must fit in the file before memory is taken for them: n_gauss = 2 and ng = 10 need 3
  // * 3 * 10 * 16 = 1440 bytes.
  r.fits("the G count", e.ng, checked_reads::bytes_of({3LL * (e.grid.n_gauss + 1), e.ng}, 16));
  e.wings.resize(3 * e.grid.head_freq.size());
  for (auto& w : e.wings) {
    w.resize(static_cast<std::size_t>(e.ng));
    r.read(w, 16LL * e.ng);
  }
  r.at_end();
  return e;
}

}  // namespace sorvane::head
