/*
 * Stores a polaw as two files per label: a header with the scalar fields and a direct-access
 * matrix file with one column per record. Writers check the record, write the header and then the
 * columns; readers need the header first, since numpw sets both the allocation and the record
 * length. The low-level readers return a message instead of stopping, so that a reader on one
 * process can stop by itself while read_polaw_global passes the root's result through root_verdict
 * before it broadcasts. The range versions move a block of columns, held either in place or packed
 * from column 1.
 */
#include "gw/screening/polaw.hpp"

#include <span>
#include <vector>

#include "gw/quasiel/work_file_names.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;
using listio::readl;
using listio::writel;

constexpr int root = mp_world::world_root;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_world::world_rank == root; }

// The scalar part of a polaw, read here first so that w receives it only after a successful read.
// kind is not stored in the file; it comes from the caller's expected content.
struct header {
  int label = 0;
  bool ontime = false;
  double time = 0.0;
  int numpw = 0;
  cplx factor{0.0, 0.0};
  polaw_kind kind = polaw_kind::none;
};

// The values are matched to the members of header by position, so this list must follow their
// order there.
header header_of(const polaw& w) { return {w.label, w.ontime, w.time, w.numpw, w.factor, w.kind}; }

void set_header(polaw& w, const header& h) {
  w.label = h.label;
  w.ontime = h.ontime;
  w.time = h.time;
  w.numpw = h.numpw;
  w.factor = h.factor;
  w.kind = h.kind;
}

// Refusals of a record that cannot be written, before any file is touched.
void check_writable(const char* routine, const polaw& w, long columns_needed) {
  if (w.numpw < 1)
    errore(routine, "label " + std::to_string(w.label) + ": numpw " + std::to_string(w.numpw), 1);
  // A matrix wider than needed is accepted. For columns 5..8, a matrix holding them in place needs
  // at least 8 columns and a packed one needs 4.
  if (!w.matrix.present() || w.matrix->shape().ext[0] != w.numpw ||
      w.matrix->shape().ext[1] < columns_needed)
    errore(routine,
           "label " + std::to_string(w.label) + ": the matrix is not " + std::to_string(w.numpw) +
               " x " + std::to_string(columns_needed) + " or wider",
           1);
}

void write_header(const char* routine, const polaw& w, bool debug) {
  const std::string path = polaw_header_name(w.label);
  const header h = header_of(w);
  work_unit f;
  if (const int ios = f.open(path, "replace", debug))
    errore(routine, io_failure("cannot open", path, ios), 1);
  int ios = 0;
  // debug selects list-directed text instead of binary records. The two forms are not
  // interchangeable, so a record must be read with the same debug value it was written with.
  if (debug) {
    ios = writel(f.unit(), h.label);
    if (!ios) ios = writel(f.unit(), h.ontime);
    if (!ios) ios = writel(f.unit(), h.time);
    if (!ios) ios = writel(f.unit(), h.numpw);
    if (!ios) ios = writel(f.unit(), h.factor);
  } else {
    // The flag is stored as integer 0 or 1, the form in which read_header reads it back.
    const int ontime = h.ontime ? 1 : 0;
    ios = fu::write_items(f.unit(), h.label);
    if (!ios) ios = fu::write_items(f.unit(), ontime);
    if (!ios) ios = fu::write_items(f.unit(), h.time);
    if (!ios) ios = fu::write_items(f.unit(), h.numpw);
    if (!ios) ios = fu::write_items(f.unit(), h.factor);
  }
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

// The header of label into h: empty on success, else what went wrong. The stored label and
// content are taken as they are; the record is named as the content the caller reads.
std::string read_header(int label, bool debug, polaw_content expected, header& h) {
  const std::string path = polaw_header_name(label);
  work_unit f;
  if (const int ios = f.open(path, "old", debug)) return io_failure("cannot open", path, ios);
  int ontime = 0, ios = 0;
  if (debug) {
    bool t = false;
    ios = readl(f.unit(), h.label);
    if (!ios) ios = readl(f.unit(), t);
    if (!ios) ios = readl(f.unit(), h.time);
    if (!ios) ios = readl(f.unit(), h.numpw);
    if (!ios) ios = readl(f.unit(), h.factor);
    ontime = t ? 1 : 0;
  } else {
    ios = fu::read_items(f.unit(), h.label);
    if (!ios) ios = fu::read_items(f.unit(), ontime);
    if (!ios) ios = fu::read_items(f.unit(), h.time);
    if (!ios) ios = fu::read_items(f.unit(), h.numpw);
    if (!ios) ios = fu::read_items(f.unit(), h.factor);
  }
  if (ios) return io_failure("error reading", path, ios);
  // Rejected here because callers allocate the matrix and set the record length from numpw.
  if (h.numpw < 1) return "\"" + path + "\": numpw " + std::to_string(h.numpw);
  h.ontime = ontime != 0;
  h.kind = expected.kind;
  return {};
}

// Matrix records first..last into columns first - shift .. last - shift of m.
std::string read_columns(int label, int numpw, int first, int last, long shift,
                         farray<double, 2>& m) {
  const std::string path = polaw_matrix_name(label);
  work_unit f;
  // A missing matrix file is created empty: its first record read then fails.
  if (const int ios = f.open(path, "unknown", false, 8L * numpw))
    return io_failure("cannot open", path, ios);
  // Record j holds column j of the full matrix. With first = 5 and shift = 4, record 5 goes to
  // column 1 of m; with shift 0 it goes to column 5. m needs numpw rows, as a record is read
  // straight into a column.
  for (int j = first; j <= last; ++j) {
    std::span<double> col(&m(1, j - shift), static_cast<std::size_t>(numpw));
    if (const int ios = fu::read_direct_items(f.unit(), j, col))
      return io_failure(("record " + std::to_string(j) + " of").c_str(), path, ios);
  }
  return {};
}

void write_columns(const char* routine, const polaw& w, const char* status, int first, int last,
                   long shift) {
  const std::string path = polaw_matrix_name(w.label);
  work_unit f;
  // The status decides what happens to columns outside first..last: "replace" discards the old
  // file, while "unknown" opens an existing one and leaves its other records as they are.
  if (const int ios = f.open(path, status, false, 8L * w.numpw))
    errore(routine, io_failure("cannot open", path, ios), 1);
  for (int j = first; j <= last; ++j) {
    std::span<const double> col(&w.matrix(1, j - shift), static_cast<std::size_t>(w.numpw));
    if (const int ios = fu::write_direct_items(f.unit(), j, col))
      errore(routine, io_failure(("record " + std::to_string(j) + " of").c_str(), path, ios), 1);
  }
}

}  // namespace

std::string polaw_header_name(int label) { return signed_work_file_name("polaw.", label); }
std::string polaw_matrix_name(int label) { return signed_work_file_name("polawd.", label); }

// Like free_memory_polaw, this drops the matrix alone; the label, numpw and the other scalars keep
// their values until they are set again.
void initialize_polaw(polaw& w) { w.matrix.release(); }
void free_memory_polaw(polaw& w) { w.matrix.release(); }
// Changes just the sign of the label; the matrix and the factor stay as they are. A later write
// therefore goes to the files of the negative label, and label 0 is unchanged.
void conjugate_polaw(polaw& w) { w.label = -w.label; }

void write_polaw(const polaw& w, bool debug) {
  constexpr const char* routine = "write_polaw";
  check_writable(routine, w, w.numpw);
  polaw_matrix_name(w.label);  // a label without a name stops here
  write_header(routine, w, debug);
  write_columns(routine, w, "replace", 1, w.numpw, 0);
}

void read_polaw(int label, polaw& w, bool debug, bool verbose, polaw_content expected) {
  constexpr const char* routine = "read_polaw";
  if (verbose) writel(6, "Read polaw");
  w.matrix.release();
  if (verbose) writel(6, "Read polaw2");
  header h;
  if (std::string m = read_header(label, debug, expected, h); !m.empty()) errore(routine, m, 1);
  // Must come before the allocation, which takes its order from the numpw just read.
  set_header(w, h);
  writel(6, "Read polaw", w.numpw);
  w.matrix.allocate(w.numpw, w.numpw);
  if (verbose) writel(6, "Read polaw4");
  if (verbose) writel(6, "Read polaw5");
  if (std::string m = read_columns(label, w.numpw, 1, w.numpw, 0, *w.matrix); !m.empty())
    errore(routine, m, 1);
  if (verbose) writel(6, "Read polaw6");
}

void read_polaw_global(int label, polaw& w, polaw_content expected) {
  constexpr const char* routine = "read_polaw_global";
  w.matrix.release();
  header h;
  std::string m;
  // Only the root touches the files, and it expects the binary header (debug false). m can be
  // non-empty only there, so all processes go through root_verdict before the first broadcast.
  if (on_root()) m = read_header(label, false, expected, h);
  root_verdict(routine, m);
  int ontime = h.ontime ? 1 : 0;
  mp::mp_bcast(h.label, root, comm());
  mp::mp_bcast(ontime, root, comm());
  mp::mp_bcast(h.time, root, comm());
  mp::mp_bcast(h.numpw, root, comm());
  mp::mp_bcast(h.factor, root, comm());
  h.ontime = ontime == 1;
  h.kind = expected.kind;  // as read_header names it on the root
  set_header(w, h);
  // The other processes know numpw from the broadcast and need the matrix in place before the
  // columns arrive.
  w.matrix.allocate(w.numpw, w.numpw);
  if (on_root()) m = read_columns(label, w.numpw, 1, w.numpw, 0, *w.matrix);
  root_verdict(routine, m);
  // Sent column by column, so a message is never longer than numpw values. All processes must run
  // the same number of rounds, which the broadcast numpw ensures.
  for (int j = 1; j <= w.numpw; ++j) {
    mp::mp_barrier(comm());
    mp::detail::bcast_flat(&w.matrix(1, j), static_cast<std::size_t>(w.numpw), root, comm());
  }
}

void write_polaw_range(const polaw& w, bool debug, int first, int last, bool full) {
  constexpr const char* routine = "write_polaw_range";
  // An empty range such as first = 1, last = 0 passes this test: the header is written and no
  // column is.
  if (first < 1 || w.numpw < last) {
    writel(6, "write_polaw_range: out of range = ", first, last);
    plain_stop(routine, "write_polaw_range: out of range = ");
  }
  check_writable(routine, w, full ? last : last - first + 1);
  polaw_matrix_name(w.label);
  // Every call replaces the whole header, so calls that write different ranges of one label should
  // carry the same scalar fields.
  write_header(routine, w, debug);
  // For columns 5..8, full takes columns 5..8 of w.matrix; otherwise the shift of 4 takes its
  // columns 1..4. Both go to records 5..8.
  write_columns(routine, w, "unknown", first, last, full ? 0 : first - 1);
}

void read_polaw_range(int label, polaw& w, bool debug, int first, int last, bool full,
                      polaw_content expected) {
  constexpr const char* routine = "read_polaw_range";
  if (first < 1) {
    writel(6, "read_polaw_range: out of range ", first, last);
    plain_stop(routine, "read_polaw_range: out of range ");
  }
  w.matrix.release();
  header h;
  if (std::string m = read_header(label, debug, expected, h); !m.empty()) errore(routine, m, 1);
  // The upper limit can be tested only now, since numpw comes from the header; the lower one was
  // tested before any file was opened.
  if (h.numpw < last) {
    writel(6, "read_polaw_range: out of range = ", first, last);
    plain_stop(routine, "read_polaw_range: out of range = ");
  }
  set_header(w, h);
  // With full the matrix has all numpw columns, but only first..last are filled from the file.
  // Otherwise it has just last - first + 1 columns, and column first is stored as column 1.
  w.matrix.allocate(w.numpw, full ? w.numpw : last - first + 1);
  if (std::string m = read_columns(label, w.numpw, first, last, full ? 0 : first - 1, *w.matrix);
      !m.empty())
    errore(routine, m, 1);
}

void fake_polarization_io(int n) {
  // Joins n + 1 barriers without touching a file, so n = 3 gives four. The other processes of the
  // communicator must reach as many, or this call waits.
  for (int k = 0; k <= n; ++k) mp::mp_barrier(comm());
}

}  // namespace sorvane::quasiel
