/*
 * Keeps the self-energy between stages of a run: it writes and reads the storage on the imaginary
 * axis and the values on real energies, and prints, copies and interpolates them. File access is
 * done by the root process. When reading, root checks the header and the expected size first, the
 * header is then broadcast, all processes allocate, and the values follow by broadcast. Writer and
 * reader of a file share a fixed record order that must be changed on both sides together. Errors
 * found on root are carried as text to root_verdict, which all processes call, while an empty text
 * means success.
 */
#include "gw/self_energy/self_storage.hpp"

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "gw/preparation/checked_reads.hpp"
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

std::string str(long v) { return std::to_string(v); }

// All processes must have allocated the array with the same size before this. An absent or empty
// array is skipped, which must then hold on every process, since the broadcast is collective.
template <class T, int R>
void bcast(record_array<T, R>& a) {
  if (a.present() && a.size() > 0)
    mp::detail::bcast_flat(a.data(), static_cast<std::size_t>(a.size()), root, comm());
}

// The arrays of a storage file: diag, whole, diag_freq_fit, whole_freq_fit.
struct held {
  int diag = 0, whole = 0, diag_fit = 0, whole_fit = 0;
};

// Rows lo..hi of a whole matrix.
struct rows {
  int lo = 0, hi = -1;
};

// Returns an empty text when the array has exactly the bounds its file records assume, otherwise a
// description of what was expected. The array must be present, as its shape is read without a
// test.
std::string check_diag(const char* what, const record_array<cplx, 3>& a, int max_i, int points,
                       int nspin) {
  const auto& sh = a->shape();
  if (sh.lo[0] != 1 || sh.ext[0] != max_i || sh.lo[1] != 1 || sh.ext[1] != points ||
      sh.lo[2] != 1 || sh.ext[2] != nspin)
    return std::string(what) + " is not (1:" + str(max_i) + ", 1:" + str(points) +
           ", 1:" + str(nspin) + ")";
  return {};
}

// Unlike the other dimensions, the rows may start anywhere; the columns must be 1..max_i.
std::string check_whole(const char* what, const record_array<cplx, 4>& a, rows r, int max_i,
                        int points, int nspin) {
  const auto& sh = a->shape();
  if (sh.lo[0] != r.lo || sh.ext[0] != r.hi - r.lo + 1 || sh.lo[1] != 1 || sh.ext[1] != max_i ||
      sh.lo[2] != 1 || sh.ext[2] != points || sh.lo[3] != 1 || sh.ext[3] != nspin)
    return std::string(what) + " is not (" + str(r.lo) + ":" + str(r.hi) + ", 1:" + str(max_i) +
           ", 1:" + str(points) + ", 1:" + str(nspin) + ")";
  return {};
}

rows rows_of(const record_array<cplx, 4>& a) {
  const auto& sh = a->shape();
  return {static_cast<int>(sh.lo[0]), static_cast<int>(sh.lo[0] + sh.ext[0] - 1)};
}

// Records of len items each, from a(., ., j, s) or a(., j, s) for j = 1..points; zeros for an
// array the producer left absent (the layout holds its records all the same).
template <class A>
int write_points(int unit, const A& a, long len, int points, int s) {
  // The zero record is allocated only when it is needed and is then written once per point, so the
  // record count does not depend on which arrays are present.
  const std::vector<cplx> zeros(a.present() ? 0 : static_cast<std::size_t>(len));
  for (int j = 1; j <= points; ++j) {
    // The points of one spin are contiguous and the spins follow each other. With len = 10 and
    // points = 21, point 3 of spin 2 starts at (21 + 2) * 10 = 230.
    const cplx* p =
        a.present() ? a.data() + (static_cast<long>(s - 1) * points + (j - 1)) * len : zeros.data();
    if (const int ios = fu::write_items(unit, std::span<const cplx>(p, len))) return ios;
  }
  return 0;
}

template <class A>
std::string read_points(int unit, const std::string& path, A& a, long len, int points, int s) {
  // The array must be allocated already. The length of each record is compared before reading, so
  // a file of another layout ends in a message with both sizes; for len = 10 a record has to be
  // 160 bytes.
  for (int j = 1; j <= points; ++j) {
    std::int64_t bytes = 0;
    int ios = fu::next_record_length(unit, bytes);
    if (!ios && bytes != static_cast<std::int64_t>(len * sizeof(cplx)))
      return "\"" + path + "\": a record of " + str(bytes) + " bytes where " +
             str(len * long(sizeof(cplx))) + " belong";
    cplx* p = a.data() + (static_cast<long>(s - 1) * points + (j - 1)) * len;
    if (!ios) ios = fu::read_items(unit, std::span<cplx>(p, len));
    if (ios) return io_failure("error reading", path, ios);
  }
  return {};
}

}  // namespace

std::string self_storage_name() { return work_file_name("storage"); }
std::string self_on_real_name(bool which) {
  return work_file_name(which ? "self_on_realB" : "self_on_realA");
}
std::string self_on_real_state_name(int state) {
  if (state < 0) errore("self_on_real_state_name", "state " + str(state) + " is negative", 1);
  return work_file_name("self_on_real", state, false);
}

void initialize_self_storage(self_storage& s) { free_memory_self_storage(s); }

// Releases the arrays only; the counts, ranges and flags keep their old values until a reader or
// creator sets them.
void free_memory_self_storage(self_storage& s) {
  s.diag.release();
  s.whole.release();
  s.ene_remainder.release();
  s.diag_freq_fit.release();
  s.whole_freq_fit.release();
}

void initialize_self_on_real(self_on_real& r) { free_memory_self_on_real(r); }

void free_memory_self_on_real(self_on_real& r) {
  r.grid.release();
  r.diag.release();
}

// Collective, although only root touches the file: all processes must call it, to reach both
// verdicts and the barrier. The shapes are checked before the file is opened, so a storage with
// wrong shapes does not replace an existing file.
void write_self_storage_ondisk(const self_storage& s, const input_options&) {
  constexpr const char* routine = "write_self_storage_ondisk";
  const int points = 2 * s.n + 1, fit_points = 2 * s.n_grid_fit + 1;
  // The diagonal blocks are always part of the file, the whole-matrix ones with whole_s.
  const held h{1, s.whole_s ? 1 : 0, 1, s.whole_s ? 1 : 0};
  // The rows of the whole matrices are those they were allocated with.
  rows r{s.i_min_whole, s.i_max_whole};
  // The bounds of an allocated matrix take precedence over the fields i_min_whole and i_max_whole,
  // which are used only if neither whole matrix is present. The header then describes the records
  // that really follow.
  if (h.whole && s.whole.present())
    r = rows_of(s.whole);
  else if (h.whole_fit && s.whole_freq_fit.present())
    r = rows_of(s.whole_freq_fit);
  std::string m;
  if (on_root()) {
    if (s.n < 0 || s.n_grid_fit < 0 || s.max_i < 0 || s.nspin < 1)
      m = "n " + str(s.n) + ", n_grid_fit " + str(s.n_grid_fit) + ", max_i " + str(s.max_i) +
          ", nspin " + str(s.nspin);
    // hi = lo - 1 is accepted as an empty set of rows; anything lower would give a negative record
    // length.
    if (m.empty() && h.whole && r.hi < r.lo - 1)
      m = "rows " + str(r.lo) + ".." + str(r.hi) + " of the whole matrix";
    if (m.empty() && s.diag.present()) m = check_diag("diag", s.diag, s.max_i, points, s.nspin);
    if (m.empty() && h.whole && s.whole.present())
      m = check_whole("whole", s.whole, r, s.max_i, points, s.nspin);
    if (m.empty() && s.diag_freq_fit.present())
      m = check_diag("diag_freq_fit", s.diag_freq_fit, s.max_i, fit_points, s.nspin);
    if (m.empty() && h.whole_fit && s.whole_freq_fit.present())
      m = check_whole("whole_freq_fit", s.whole_freq_fit, r, s.max_i, fit_points, s.nspin);
    if (!m.empty()) m = "the storage cannot be written: " + m;
  }
  root_verdict(routine, m);
  if (on_root()) {
    const std::string path = self_storage_name();
    work_unit f;
    const int u = f.unit();
    // The flags are written as integers 0 or 1, and the reader rejects any other value.
    const int ontime = s.ontime, whole_s = s.whole_s;
    int ios = f.open(path, "replace");
    // One record per header value, in the order in which read_self_storage_ondisk reads them.
    // After the first failure ios stays set and the remaining writes are skipped.
    if (!ios) ios = fu::write_items(u, ontime);
    if (!ios) ios = fu::write_items(u, whole_s);
    if (!ios) ios = fu::write_items(u, s.n);
    if (!ios) ios = fu::write_items(u, s.max_i);
    if (!ios) ios = fu::write_items(u, s.i_min);
    if (!ios) ios = fu::write_items(u, s.i_max);
    if (!ios) ios = fu::write_items(u, s.tau);
    if (!ios) ios = fu::write_items(u, s.n_grid_fit);
    if (!ios) ios = fu::write_items(u, r.lo);
    if (!ios) ios = fu::write_items(u, r.hi);
    if (!ios) ios = fu::write_items(u, s.nspin);
    // Record lengths in values: one per state for a diagonal, rows times max_i for a whole matrix.
    // The product is taken in long so that it does not overflow int.
    const long nd = s.max_i, nw = static_cast<long>(r.hi - r.lo + 1) * s.max_i;
    // The blocks of one spin are written together before the next spin starts, and the reader
    // loops in the same order.
    for (int sp = 1; sp <= s.nspin && !ios; ++sp) {
      if (!ios && h.diag) ios = write_points(u, s.diag, nd, points, sp);
      if (!ios && h.whole) ios = write_points(u, s.whole, nw, points, sp);
      if (!ios && h.diag_fit) ios = write_points(u, s.diag_freq_fit, nd, fit_points, sp);
      if (!ios && h.whole_fit) ios = write_points(u, s.whole_freq_fit, nw, fit_points, sp);
    }
    if (ios) m = io_failure("error writing", path, ios);
  }
  root_verdict(routine, m);
  mp::mp_barrier(comm());
}

void read_self_storage_ondisk(self_storage& s, const input_options& o) {
  constexpr const char* routine = "read_self_storage_ondisk";
  free_memory_self_storage(s);
  const std::string path = self_storage_name();
  // The unit stays open across the broadcasts and allocations, so the array reads further down
  // continue right behind the header.
  work_unit f;
  const int u = f.unit();
  int ontime = 0, whole_s = 0;
  held h;
  std::string m;
  if (on_root()) {
    int ios = f.open(path, "old");
    if (!ios) ios = fu::read_items(u, ontime);
    if (!ios) ios = fu::read_items(u, whole_s);
    if (!ios) ios = fu::read_items(u, s.n);
    if (!ios) ios = fu::read_items(u, s.max_i);
    if (!ios) ios = fu::read_items(u, s.i_min);
    if (!ios) ios = fu::read_items(u, s.i_max);
    if (!ios) ios = fu::read_items(u, s.tau);
    if (!ios) ios = fu::read_items(u, s.n_grid_fit);
    if (!ios) ios = fu::read_items(u, s.i_min_whole);
    if (!ios) ios = fu::read_items(u, s.i_max_whole);
    if (!ios) ios = fu::read_items(u, s.nspin);
    if (ios) m = io_failure("cannot read", path, ios);
    h = {1, whole_s == 1 ? 1 : 0, 1, whole_s == 1 ? 1 : 0};
    // These tests come before any size is computed, since a damaged header could otherwise lead to
    // negative or enormous allocations.
    const auto logical = [](int v) { return v == 0 || v == 1; };
    if (m.empty() &&
        (!logical(ontime) || !logical(whole_s) || s.n < 0 || s.n_grid_fit < 0 || s.max_i < 0 ||
         s.nspin < 1 || s.nspin > 2 || (h.whole && s.i_max_whole < s.i_min_whole - 1)))
      m = "\"" + path + "\": a header that no storage has (n " + str(s.n) + ", max_i " +
          str(s.max_i) + ", nspin " + str(s.nspin) + ")";
    if (m.empty()) {
      // The arrays it holds, complex values of every state, point and spin, in the file.
      const long long rows = (h.whole || h.whole_fit) ? 1LL + s.i_max_whole - s.i_min_whole : 0;
      // With n = 10 and n_grid_fit = 10 and no whole matrices a state has 21 + 21 = 42 values; for
      // max_i = 5 and one spin that makes 210 values of 16 bytes, 3360 bytes. The count uses
      // 64-bit integers because the header values are not yet trusted to be small.
      const long long points = 2LL * s.n + 1, fit_points = 2LL * s.n_grid_fit + 1;
      const long long per_state = (h.diag ? points : 0) + (h.whole ? rows * points : 0) +
                                  (h.diag_fit ? fit_points : 0) +
                                  (h.whole_fit ? rows * fit_points : 0);
      m = checked_reads::beyond_file(path, "max_i", s.max_i,
                                     checked_reads::bytes_of({s.max_i, s.nspin, per_state}, 16));
    }
  }
  root_verdict(routine, m);
  // Only root has the header so far, and every process needs it for the allocations below to
  // agree.
  mp::mp_bcast(ontime, root, comm());
  mp::mp_bcast(whole_s, root, comm());
  mp::mp_bcast(s.n, root, comm());
  mp::mp_bcast(s.max_i, root, comm());
  mp::mp_bcast(s.i_min, root, comm());
  mp::mp_bcast(s.i_max, root, comm());
  mp::mp_bcast(s.tau, root, comm());
  mp::mp_bcast(s.n_grid_fit, root, comm());
  mp::mp_bcast(s.i_min_whole, root, comm());
  mp::mp_bcast(s.i_max_whole, root, comm());
  mp::mp_bcast(s.nspin, root, comm());
  s.ontime = ontime == 1;
  s.whole_s = whole_s == 1;
  h = {1, s.whole_s ? 1 : 0, 1, s.whole_s ? 1 : 0};
  // The states of the file must match those of the present input. The test comes after the
  // broadcast, so all processes reach the same decision.
  if (s.max_i != o.max_i) {
    writel(6, "Routine  read_self_storage_ondisk max_i wrong");
    plain_stop(routine, "Routine  read_self_storage_ondisk max_i wrong");
  }
  const int points = 2 * s.n + 1, fit_points = 2 * s.n_grid_fit + 1;
  // The whole matrices get back the row bounds they were written with, which need not start at 1.
  const fbounds rw(s.i_min_whole, s.i_max_whole);
  if (h.diag) s.diag.allocate(s.max_i, points, s.nspin);
  if (h.whole) s.whole.allocate(rw, s.max_i, points, s.nspin);
  if (h.diag_fit) s.diag_freq_fit.allocate(s.max_i, fit_points, s.nspin);
  if (h.whole_fit) s.whole_freq_fit.allocate(rw, s.max_i, fit_points, s.nspin);
  s.ene_remainder.allocate(s.max_i, s.nspin);
  if (on_root()) {
    const long nd = s.max_i, nw = static_cast<long>(rw.extent()) * s.max_i;
    for (int sp = 1; sp <= s.nspin && m.empty(); ++sp) {
      if (m.empty() && h.diag) m = read_points(u, path, s.diag, nd, points, sp);
      if (m.empty() && h.whole) m = read_points(u, path, s.whole, nw, points, sp);
      if (m.empty() && h.diag_fit) m = read_points(u, path, s.diag_freq_fit, nd, fit_points, sp);
      if (m.empty() && h.whole_fit) m = read_points(u, path, s.whole_freq_fit, nw, fit_points, sp);
    }
  }
  // The verdict comes before the broadcasts, so a failed read is dealt with before partly filled
  // arrays are sent round.
  root_verdict(routine, m);
  bcast(s.diag);
  bcast(s.whole);
  bcast(s.diag_freq_fit);
  bcast(s.whole_freq_fit);
}

// Not collective: processes other than root return at once, so errors are raised on root alone.
// The sizes are checked before the file is opened and an earlier one replaced.
void write_self_on_real(const self_on_real& r, bool which) {
  constexpr const char* routine = "write_self_on_real";
  if (!on_root()) return;
  // A count below 1 (no real energies) goes with empty arrays.
  const long n = std::max(r.n, 0);
  if (r.max_i < 0 || r.nspin < 1 || !r.grid.present() || r.grid.size() != n || !r.diag.present() ||
      r.diag.size() != n * r.max_i * r.nspin)
    errore(routine,
           "the record is not (n " + str(r.n) + ", max_i " + str(r.max_i) + ", nspin " +
               str(r.nspin) + ")",
           1);
  const std::string path = self_on_real_name(which);
  work_unit f;
  const int u = f.unit();
  // Five header records, then the grid and the values as one record each. read_self_on_real
  // expects this order and these lengths.
  int ios = f.open(path, "replace");
  if (!ios) ios = fu::write_items(u, r.n);
  if (!ios) ios = fu::write_items(u, r.max_i);
  if (!ios) ios = fu::write_items(u, r.i_min);
  if (!ios) ios = fu::write_items(u, r.i_max);
  if (!ios) ios = fu::write_items(u, r.nspin);
  if (!ios) ios = fu::write_items(u, *r.grid);
  if (!ios) ios = fu::write_items(u, *r.diag);
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

// Collective. Root checks the header against the file size, all processes allocate, and root then
// reads the two arrays and broadcasts them. A negative n is accepted and treated as zero energies.
void read_self_on_real(self_on_real& r, bool which) {
  constexpr const char* routine = "read_self_on_real";
  free_memory_self_on_real(r);
  const std::string path = self_on_real_name(which);
  work_unit f;
  const int u = f.unit();
  std::string m;
  if (on_root()) {
    int ios = f.open(path, "old");
    if (!ios) ios = fu::read_items(u, r.n);
    if (!ios) ios = fu::read_items(u, r.max_i);
    if (!ios) ios = fu::read_items(u, r.i_min);
    if (!ios) ios = fu::read_items(u, r.i_max);
    if (!ios) ios = fu::read_items(u, r.nspin);
    if (ios)
      m = io_failure("cannot read", path, ios);
    else if (r.max_i < 0 || r.nspin < 1 || r.nspin > 2)
      m = "\"" + path + "\": n " + str(r.n) + ", max_i " + str(r.max_i) + ", nspin " + str(r.nspin);
    else
      m = checked_reads::beyond_file(
          path, "n", std::max(r.n, 0),
          checked_reads::bytes_of({std::max(r.n, 0), r.max_i * 1LL * r.nspin + 1}, 16));
  }
  root_verdict(routine, m);
  mp::mp_bcast(r.n, root, comm());
  mp::mp_bcast(r.max_i, root, comm());
  mp::mp_bcast(r.i_min, root, comm());
  mp::mp_bcast(r.i_max, root, comm());
  mp::mp_bcast(r.nspin, root, comm());
  r.grid.allocate(std::max(r.n, 0));
  r.diag.allocate(std::max(r.n, 0), r.max_i, r.nspin);
  if (on_root()) {
    // Both records must have exactly the length the header implies; a shorter or longer one is
    // turned into a record error before anything is read from it.
    std::int64_t bytes = 0;
    int ios = fu::next_record_length(u, bytes);
    if (!ios && bytes != r.grid.size() * long(sizeof(cplx))) ios = fu::err_record_overrun;
    if (!ios) ios = fu::read_items(u, *r.grid);
    if (!ios) ios = fu::next_record_length(u, bytes);
    if (!ios && bytes != r.diag.size() * long(sizeof(cplx))) ios = fu::err_record_overrun;
    if (!ios) ios = fu::read_items(u, *r.diag);
    if (ios) m = io_failure("error reading", path, ios);
  }
  root_verdict(routine, m);
  bcast(r.grid);
  bcast(r.diag);
}

// Root writes one text file per state with the energy, the real part and the imaginary part on
// each line. create_self_on_real reads the same names and columns back, so the two must stay in
// step.
void self_on_real_print(const self_on_real& r) {
  constexpr const char* routine = "self_on_real_print";
  if (!on_root()) return;
  if (r.i_min < 1 || r.i_max > r.max_i)
    errore(routine, "states " + str(r.i_min) + ".." + str(r.i_max) + " outside 1.." + str(r.max_i),
           1);
  for (int s = 1; s <= r.nspin; ++s)
    for (int i = r.i_min; i <= r.i_max; ++i) {
      const std::string path = self_on_real_state_name(i);
      work_unit f;
      int ios = f.open(path, "replace", true);
      for (int k = 1; k <= r.n && !ios; ++k)
        ios = writel(f.unit(), r.grid(k).real(), r.diag(k, i, s).real(), r.diag(k, i, s).imag());
      if (ios) errore(routine, io_failure("error writing", path, ios), 1);
    }
}

// Builds the record from the text files of the states i_min..i_max. Collective: root reads, and
// each state's values are broadcast before the next file is opened. All files are expected to list
// the same energies, since they fill one common grid.
void create_self_on_real(const input_options& o, self_on_real& r) {
  constexpr const char* routine = "create_self_on_real";
  if (o.n_real_axis < 0)
    errore(routine, "n_real_axis must not be negative, not " + str(o.n_real_axis), 1);
  if (o.i_min < 1 || o.i_max > o.max_i)
    errore(routine, "states " + str(o.i_min) + ".." + str(o.i_max) + " outside 1.." + str(o.max_i),
           1);
  free_memory_self_on_real(r);
  r.n = o.n_real_axis;
  r.max_i = o.max_i;
  r.i_min = o.i_min;
  r.i_max = o.i_max;
  r.nspin = 1;
  // The size is checked before allocating, counting one grid value and max_i self-energies per
  // energy.
  checked_reads::check_in_memory(routine, "n_real_axis", r.n,
                                 checked_reads::bytes_of({r.n, r.max_i + 1LL}, 16));
  r.grid.allocate(r.n);
  r.diag.allocate(r.n, r.max_i, 1);
  for (int i = r.i_min; i <= r.i_max; ++i) {
    const std::string path = self_on_real_state_name(i);
    std::string m;
    if (on_root()) {
      work_unit f;
      int ios = f.open(path, "unknown", true);
      for (int k = 1; k <= r.n && !ios; ++k) {
        double omega = 0.0, re = 0.0, im = 0.0;
        ios = readl(f.unit(), omega, re, im);
        if (ios) {
          m = io_failure(("line " + str(k) + " of").c_str(), path, ios);
          break;
        }
        // Below -0.315 the real part is shifted by a fixed 0.266184 - 0.004408 (single-precision
        // constants).
        if (omega < static_cast<double>(-0.315f))
          re = re + static_cast<double>(0.266184f) - static_cast<double>(0.004408f);
        // An energy of -0.5 with real part 0.1 arrives here with 0.361776, while at -0.3 the 0.1
        // is unchanged. The imaginary part is stored as read.
        r.grid(k) = cplx(omega, 0.0);
        r.diag(k, i, 1) = cplx(re, im);
      }
      if (ios && m.empty()) m = io_failure("cannot read", path, ios);
    }
    // Called for each state, so all processes learn of a bad file at once instead of waiting in
    // the broadcast that follows.
    root_verdict(routine, m);
    // The energies of one state are contiguous, which allows its column to be sent as one block.
    // With n = 0 there is no element (1, i, 1) whose address could be taken.
    if (r.n > 0)
      mp::detail::bcast_flat(&r.diag(1, i, 1), static_cast<std::size_t>(r.n), root, comm());
  }
  bcast(r.grid);
}

// Copies the remainder energies of spin 1 into the quasi-particle record. An absent target is
// allocated with the same first state and count; an existing one must already agree, and is not
// resized.
void set_remainder(const self_storage& s, quasi_particles& qp) {
  constexpr const char* routine = "set_remainder";
  if (!s.ene_remainder.present() || s.ene_remainder->shape().ext[1] < 1)
    errore(routine, "the storage holds no remainder energies", 1);
  const long states = s.ene_remainder->shape().ext[0];
  const long first = s.ene_remainder->lbound(1);
  if (!qp.ene_remainder.present()) {
    qp.ene_remainder.allocate(fbounds(first, first + states - 1), 1);
  } else if (qp.ene_remainder->lbound(1) != first || qp.ene_remainder->shape().ext[0] != states ||
             qp.ene_remainder->shape().ext[1] < 1) {
    errore(routine,
           "the quasi-particle remainders hold " + str(qp.ene_remainder->shape().ext[0]) +
               " states, the storage " + str(states),
           1);
  }
  for (long j = first; j < first + states; ++j) qp.ene_remainder(j, 1) = s.ene_remainder(j, 1);
}

// Interpolates linearly at the real part of energy; the imaginary part is ignored. flag is 0 on
// success. With flag 1 the energy lies outside the grid and value keeps what the caller had in it,
// so flag must be tested first.
void self_on_real_value(const self_on_real& r, int i, int s, cplx energy, cplx& value, int& flag) {
  if (i < 1 || i > r.max_i || s < 1 || s > r.nspin || !r.grid.present() || !r.diag.present())
    errore("self_on_real_value",
           "state " + str(i) + ", spin " + str(s) + " not in the record (max_i " + str(r.max_i) +
               ", nspin " + str(r.nspin) + ")",
           1);
  flag = 0;
  const double e = energy.real();
  if (r.n < 1 || e < r.grid(1).real() || e > r.grid(r.n).real()) {
    flag = 1;
    return;
  }
  // The intervals below are open on the left, so the first grid point belongs to none of them and
  // is answered here.
  if (e == r.grid(1).real()) {
    value = r.diag(1, i, s);
    return;
  }
  for (int k = 1; k < r.n; ++k) {
    // Between energies 1.0 and 2.0 with values 4 and 8, e = 1.25 gives 4 + 0.25 * 4 / 1.0 = 5. The
    // condition g0 < e <= g1 also rules out a zero divisor where two grid points coincide.
    const double g0 = r.grid(k).real(), g1 = r.grid(k + 1).real();
    if (g0 < e && e <= g1) {
      value = r.diag(k, i, s) + (e - g0) * (r.diag(k + 1, i, s) - r.diag(k, i, s)) / (g1 - g0);
      return;
    }
  }
  flag = 1;  // a grid that is not increasing
}

// Prints spin 1 of the storage on root's standard output. The nodes of tf are addressed with the
// storage's n, so both must describe the same grid.
void write_storage(const times_freqs& tf, const self_storage& s) {
  if (!on_root()) return;
  const int n = s.n;
  const bool whole = s.whole_s && s.whole.present();
  // Prints all elements at one point g of -n..n. A whole matrix takes precedence over the
  // diagonal, and the integer label g appears only in the diagonal lines on the time axis.
  const auto print_point = [&](int g, double x, bool time) {
    const int j = g + n + 1;
    if (whole) {
      const rows r = rows_of(s.whole);
      for (int a = r.lo; a <= r.hi; ++a)
        for (int b = 1; b <= s.max_i; ++b) writel(6, x, a, b, s.whole(a, b, j, 1));
    } else if (s.diag.present()) {
      for (int a = 1; a <= s.max_i; ++a) {
        if (time)
          writel(6, g, x, a, s.diag(a, j, 1));
        else
          writel(6, x, a, s.diag(a, j, 1));
      }
    }
  };
  // Passing through float leaves n unchanged up to 2^24, so the steps differ from a plain division
  // only for larger grids.
  const double nf = static_cast<double>(static_cast<float>(n));
  if (s.ontime) {
    writel(6, "--------Sigma on imaginary time----------");
    const double dt = s.tau / nf;
    for (int g = -n; g <= n; ++g)
      print_point(g, tf.l_fft_timefreq ? g * dt : tf.time_nodes(g), true);
  } else {
    writel(6, "--------Sigma on imaginary frequency----------");
    // The period is 2 tau plus two time steps, that is 2n + 2 steps of tau / n. For tau = 10 and n
    // = 20 it is 21, and the frequency step is 2 pi / 21, about 0.299.
    const double domega = 2.0 * std::numbers::pi / (2.0 * s.tau + 2.0 * s.tau / nf);
    for (int g = -n; g <= n; ++g)
      print_point(g, tf.l_fft_timefreq ? g * domega : tf.freq_nodes(g), false);
  }
}

}  // namespace sorvane::quasiel
