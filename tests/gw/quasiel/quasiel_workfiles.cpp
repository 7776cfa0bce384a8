// The work files of quasiel: their names (five digits, the negative forms, the refusals before
// any file is touched, the input limits of n and max_i); the polaw files (header layout, write
// and read back in both modes, the header taken as it stands, range reads and writes,
// the collective read against the local one, the barriers of a process without points); the
// self-energy storage (record counts of each array set, the whole matrix alone, the read back,
// the max_i refusal, set_remainder) and Sigma on the real axis (both files, the text files, the
// interpolation). On 1 and 4 processes: local operations in a directory of each rank, collective
// ones in a shared one.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gw/quasiel/quasiel_options.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/self_storage.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

// Every barrier of the run is counted here before it goes to MPI.
namespace {
long barriers = 0;
}
extern "C" int MPI_Barrier(MPI_Comm comm) {
  ++barriers;
  return PMPI_Barrier(comm);
}

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

// Sets the scratch directory (created empty) and the prefix; shared: one directory for all ranks.
std::string use_scratch(const std::string& name, bool shared) {
  const std::string d =
      "wf_" + name + (shared ? std::string() : "_r" + std::to_string(world_rank())) + "/";
  if (!shared || world_rank() == 0) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(d, io_files::name_length);
  io_files::prefix = fixed_text("abc", io_files::name_length);
  return d;
}

long files_in(const std::string& d) {
  long k = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++k;
  return k;
}

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The data lengths of the records of an unformatted sequential file, walking its 4-byte frames.
std::vector<std::int32_t> record_lengths(const std::string& path) {
  const std::vector<char> b = bytes_of(path);
  std::vector<std::int32_t> out;
  std::size_t p = 0;
  while (p + 4 <= b.size()) {
    std::int32_t head = 0, tail = 0;
    std::memcpy(&head, &b[p], 4);
    if (p + 8 + head > b.size()) break;
    std::memcpy(&tail, &b[p + 4 + head], 4);
    if (tail != head) break;
    out.push_back(head);
    p += 8 + head;
  }
  if (p != b.size()) out.push_back(-1);  // a broken frame
  return out;
}

// A polaw with reproducible values: the matrix entries depend on seed only.
polaw model_polaw(int label, int numpw, unsigned seed, polaw_content c) {
  polaw w;
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  w.label = label;
  w.ontime = c.ontime;
  w.kind = c.kind;
  w.time = 0.1 + std::abs(d(g));
  w.numpw = numpw;
  w.factor = cplx(d(g), d(g));
  w.matrix.allocate(numpw, numpw);
  for (long k = 0; k < w.matrix.size(); ++k) w.matrix.data()[k] = d(g) / 3.0;
  return w;
}

bool same_bits(const double* a, const double* b, long n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

bool everywhere(bool ok) {
  int v = ok ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return v == 1;
}

bool has(const std::string& text, const std::string& word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

TEST(quasiel_workfiles, names_and_their_limits) {
  const std::string d = use_scratch("names", false);
  struct row {
    std::function<std::string()> name;
    std::string suffix;
  };
  const std::vector<row> table = {
      {[] { return polaw_header_name(0); }, "polaw.00000"},
      {[] { return polaw_header_name(12345); }, "polaw.12345"},
      {[] { return polaw_header_name(-7); }, "polaw.-00007"},
      {[] { return polaw_matrix_name(0); }, "polawd.00000"},
      {[] { return polaw_matrix_name(-7); }, "polawd.-00007"},
      {[] { return polaw_matrix_name(99999); }, "polawd.99999"},
      {[] { return signed_work_file_name("emat_lanczos.", 0); }, "emat_lanczos.00000"},
      {[] { return signed_work_file_name("emat_lanczos.", 12345); }, "emat_lanczos.12345"},
      {[] { return signed_work_file_name("emat_lanczos.", -7); }, "emat_lanczos.-00007"},
      {[] { return work_file_name("q_lanczos.", 0, false); }, "q_lanczos.00000"},
      {[] { return work_file_name("q_lanczos.", 12345, false); }, "q_lanczos.12345"},
      {[] { return work_file_name("q_lanczos.", 7, false); }, "q_lanczos.00007"},
      {[] { return signed_work_file_name("green.", 0); }, "green.00000"},
      {[] { return signed_work_file_name("green.", 12345); }, "green.12345"},
      {[] { return signed_work_file_name("green.", -7); }, "green.-00007"},
      {[] { return work_file_name("green.", 0, true); }, "green.-00000"},
      {[] { return self_storage_name(); }, "storage"},
      {[] { return self_on_real_name(false); }, "self_on_realA"},
      {[] { return self_on_real_name(true); }, "self_on_realB"},
      {[] { return self_on_real_state_name(7); }, "self_on_real00007"},
      {[] { return self_on_real_state_name(12345); }, "self_on_real12345"},
  };
  for (const auto& r : table) EXPECT_EQ(r.name(), d + "abc-" + r.suffix);

  // Labels that do not fit five digits, and negative labels without a negative form.
  struct refusal {
    std::function<void()> call;
    std::string word;
  };
  const std::vector<refusal> refusals = {
      {[] { polaw_header_name(100000); }, "100000"},
      {[] { polaw_matrix_name(-100000); }, "-100000"},
      {[] { work_file_name("q_lanczos.", -7, false); }, "-7"},
      {[] { self_on_real_state_name(100000); }, "100000"},
      {[] { five_digits(-1); }, "-1"},
  };
  for (const auto& r : refusals) EXPECT_TRUE(has(stop_of(r.call).message, r.word)) << r.word;
  // A write under such a label stops before any file is made.
  polaw w = model_polaw(100000, 3, 1, p_on_frequency);
  EXPECT_TRUE(has(stop_of([&] { write_polaw(w, false); }).message, "100000"));
  EXPECT_EQ(files_in(d), 0);

  // The input limits: n up to 99999 (time labels), max_i up to 9999 (state files).
  input_options o;
  o.omega = 1.0;
  o.n = 99999;
  o.max_i = 9999;
  o.n_fit = 1;
  o.n_grid_fit = 1;
  check_quasiel_options(o);
  o.n = 100000;
  EXPECT_TRUE(has(stop_of([&] { check_quasiel_options(o); }).message, "100000"));
  o.n = 10;
  o.max_i = 10000;
  EXPECT_TRUE(has(stop_of([&] { check_quasiel_options(o); }).message, "10000"));
}

TEST(quasiel_workfiles, polaw_write_and_read_back) {
  const std::string d = use_scratch("polaw", false);
  capture_unit6 out;
  struct row {
    int label;
    bool debug;
    polaw_content content;
  };
  const std::vector<row> table = {{0, false, p_on_frequency},
                                  {5, false, w_on_time},
                                  {-7, false, p_on_time},
                                  {12345, false, w_on_frequency},
                                  {0, true, reducible_on_frequency},
                                  {-3, true, w_on_frequency},
                                  {8, true, p_on_time}};
  for (const auto& r : table) {
    SCOPED_TRACE("label " + std::to_string(r.label) + (r.debug ? " debug" : ""));
    const int numpw = 6;
    const polaw w = model_polaw(r.label, numpw, 11 + r.label, r.content);
    write_polaw(w, r.debug);
    // The matrix file: numpw records of numpw doubles, column j in record j.
    const std::vector<char> m = bytes_of(polaw_matrix_name(r.label));
    ASSERT_EQ(m.size(), std::size_t(numpw * numpw * 8));
    EXPECT_TRUE(
        same_bits(reinterpret_cast<const double*>(m.data()), w.matrix.data(), numpw * numpw));
    if (!r.debug) {
      // label, ontime, time, numpw, factor
      EXPECT_EQ(record_lengths(polaw_header_name(r.label)),
                (std::vector<std::int32_t>{4, 4, 8, 4, 16}));
      std::int32_t stored = 0;
      std::memcpy(&stored, bytes_of(polaw_header_name(r.label)).data() + 4, 4);
      EXPECT_EQ(stored, r.label);
    }
    polaw back;
    back.matrix.allocate(2, 2);  // an earlier matrix is released by the read
    read_polaw(r.label, back, r.debug, false, r.content);
    EXPECT_EQ(back.label, w.label);
    EXPECT_EQ(back.ontime, w.ontime);
    EXPECT_EQ(back.numpw, numpw);
    EXPECT_EQ(back.kind, w.kind);
    // The text form carries every digit a double needs; a tolerance of a few ulps covers any
    // last-digit rounding of the text header. The matrix file is binary in both modes.
    const double tol = r.debug ? 4e-16 : 0.0;
    EXPECT_NEAR(back.time, w.time, tol * std::abs(w.time));
    EXPECT_NEAR(back.factor.real(), w.factor.real(), tol * std::abs(w.factor));
    EXPECT_NEAR(back.factor.imag(), w.factor.imag(), tol * std::abs(w.factor));
    ASSERT_EQ(back.matrix.size(), long(numpw * numpw));
    EXPECT_TRUE(same_bits(back.matrix.data(), w.matrix.data(), numpw * numpw));
  }
  EXPECT_TRUE(has(out.text(), " Read polaw           6"));

  // conjugate_polaw: the label changes sign, nothing else; twice restores it.
  polaw c = model_polaw(5, 2, 3, w_on_frequency);
  conjugate_polaw(c);
  EXPECT_EQ(c.label, -5);
  EXPECT_EQ(polaw_header_name(c.label), d + "abc-polaw.-00005");
  conjugate_polaw(c);
  EXPECT_EQ(c.label, 5);
  free_memory_polaw(c);
  EXPECT_FALSE(c.matrix.present());
}

// The header is taken as it stands: a header written by hand with another stored label is read
// with that label and its own time flag, whatever the reader takes the point for; a missing
// header, or a matrix file missing or short of records, stops (in the read of the missing record).
TEST(quasiel_workfiles, polaw_header_taken_as_it_stands) {
  const std::string d = use_scratch("kind", false);
  capture_unit6 out;
  write_polaw(model_polaw(1, 4, 5, w_on_frequency), false);
  const polaw p = model_polaw(3, 4, 7, p_on_frequency);
  write_polaw(p, false);
  {
    // label 3's header rewritten: stored label 9, on time, t 0.5, factor 1
    const int u = find_free_unit();
    file_units::open_spec s;
    s.file = polaw_header_name(3);
    s.form = "unformatted";
    s.status = "replace";
    ASSERT_EQ(file_units::open(u, s), 0);
    const int label = 9, ontime = 1, numpw = 4;
    const double t = 0.5;
    const cplx f(1, 0);
    file_units::write_items(u, label);
    file_units::write_items(u, ontime);
    file_units::write_items(u, t);
    file_units::write_items(u, numpw);
    file_units::write_items(u, f);
    file_units::close(u);
  }
  polaw w;
  read_polaw(3, w, false, false, w_on_frequency);
  EXPECT_EQ(w.label, 9);
  EXPECT_TRUE(w.ontime);
  EXPECT_EQ(w.time, 0.5);
  EXPECT_TRUE(same_bits(w.matrix.data(), p.matrix.data(), 16));
  // W(iw) read where P(tau) is expected: its matrix, its own time flag.
  read_polaw_range(1, w, false, 1, 2, false, p_on_time);
  EXPECT_FALSE(w.ontime);
  EXPECT_EQ(w.matrix.size(), 8);
  struct row {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> words;
  };
  const std::vector<row> table = {
      {"missing file", [&] { read_polaw(4, w, false, false, p_on_frequency); }, {"polaw.00004"}},
      {"missing matrix file",
       [&] {
         write_polaw(model_polaw(5, 3, 2, p_on_frequency), false);
         fs::remove(polaw_matrix_name(5));
         read_polaw(5, w, false, false, p_on_frequency);
       },
       {"record 1 of", "polawd.00005"}},
      {"matrix file short of records",
       [&] {
         write_polaw(model_polaw(6, 3, 2, p_on_frequency), false);
         fs::resize_file(polaw_matrix_name(6), 2 * 3 * 8);
         read_polaw(6, w, false, false, p_on_frequency);
       },
       {"record 3 of", "polawd.00006"}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    const std::string msg = stop_of(r.call).message;
    for (const auto& word : r.words) EXPECT_TRUE(has(msg, word)) << msg;
  }
  // No matrix file is opened without a header; a missing one is created empty by its open.
  EXPECT_FALSE(fs::exists(polaw_matrix_name(4)));
  ASSERT_TRUE(fs::exists(polaw_matrix_name(5)));
  EXPECT_EQ(fs::file_size(polaw_matrix_name(5)), 0u);
}

TEST(quasiel_workfiles, polaw_ranges) {
  const std::string d = use_scratch("range", false);
  const int numpw = 10;
  const polaw w = model_polaw(4, numpw, 21, w_on_time);
  write_polaw(w, false);
  for (bool debug : {false, true}) {
    if (debug) write_polaw(w, true);
    // full false: a 10 x 3 matrix of columns 3..5; full true: 10 x 10 with columns 3..5 set.
    polaw r;
    read_polaw_range(4, r, debug, 3, 5, false, w_on_time);
    ASSERT_EQ(r.matrix->shape().ext[0], numpw);
    ASSERT_EQ(r.matrix->shape().ext[1], 3);
    EXPECT_EQ(r.numpw, numpw);
    EXPECT_TRUE(same_bits(r.matrix.data(), &w.matrix(1, 3), 3 * numpw));
    read_polaw_range(4, r, debug, 3, 5, true, w_on_time);
    ASSERT_EQ(r.matrix->shape().ext[1], numpw);
    EXPECT_TRUE(same_bits(&r.matrix(1, 3), &w.matrix(1, 3), 3 * numpw));
    for (int j : {1, 2, 6, 10}) EXPECT_EQ(r.matrix(7, j), 0.0);
  }
  // Range writes replace only their records: columns 3..5 from a 10 x 3 block, then column 8
  // from column 8 of a full matrix.
  polaw block = model_polaw(4, numpw, 22, w_on_time);
  block.matrix.allocate(numpw, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= numpw; ++i) block.matrix(i, j) = 100.0 * j + i;
  write_polaw_range(block, false, 3, 5, false);
  const polaw full = model_polaw(4, numpw, 23, w_on_time);
  write_polaw_range(full, false, 8, 8, true);
  polaw r;
  read_polaw(4, r, false, false, w_on_time);
  for (int j = 1; j <= numpw; ++j)
    for (int i = 1; i <= numpw; ++i) {
      const double want = j >= 3 && j <= 5 ? 100.0 * (j - 2) + i
                          : j == 8         ? full.matrix(i, j)
                                           : w.matrix(i, j);
      ASSERT_EQ(r.matrix(i, j), want) << i << " " << j;
    }
  EXPECT_EQ(r.time, full.time);  // the header is that of the last write

  // Range errors print their line with first and last and stop plainly, before any file is
  // touched.
  const std::vector<char> header = bytes_of(polaw_header_name(4)),
                          matrix = bytes_of(polaw_matrix_name(4));
  polaw fresh = model_polaw(9, numpw, 24, w_on_time);
  struct row {
    const char* name;
    std::function<void()> call;
    const char* message;
    int first, last;
  };
  const std::vector<row> table = {
      {"write first 0", [&] { write_polaw_range(full, false, 0, 3, true); },
       "write_polaw_range: out of range = ", 0, 3},
      {"write last > numpw", [&] { write_polaw_range(full, false, 2, 11, true); },
       "write_polaw_range: out of range = ", 2, 11},
      {"write new label first 0", [&] { write_polaw_range(fresh, false, 0, 2, true); },
       "write_polaw_range: out of range = ", 0, 2},
      {"read first 0 of a label without files",
       [&] { read_polaw_range(9, r, false, 0, 2, true, w_on_time); },
       "read_polaw_range: out of range ", 0, 2},
      {"read last > numpw", [&] { read_polaw_range(4, r, false, 1, 11, false, w_on_time); },
       "read_polaw_range: out of range = ", 1, 11},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    capture_unit6 out;
    const fatal_stop_info stop = stop_of(t.call);
    EXPECT_EQ(stop.source, "stop");
    EXPECT_EQ(stop.message, t.message);
    EXPECT_EQ(out.text(), listio::swritel(t.message, t.first, t.last) + "\n");
  }
  // A range of negative length is an empty range: nothing is read or written.
  write_polaw_range(full, false, 6, 4, true);
  EXPECT_EQ(bytes_of(polaw_matrix_name(4)), matrix);
  read_polaw_range(4, r, false, 6, 4, false, w_on_time);
  EXPECT_EQ(r.matrix.size(), 0);
  read_polaw_range(4, r, false, 2, -3, false, w_on_time);
  EXPECT_EQ(r.matrix.size(), 0);
  EXPECT_EQ(bytes_of(polaw_header_name(4)), header);
  EXPECT_EQ(bytes_of(polaw_matrix_name(4)), matrix);
  EXPECT_FALSE(fs::exists(polaw_header_name(9)));
  EXPECT_FALSE(fs::exists(polaw_matrix_name(9)));
}

// The collective read equals the local read of rank 0 on every rank, for a label that the
// time-point blocks give to some rank and for one no rank owns.
TEST(quasiel_workfiles, polaw_global_read) {
  use_scratch("global", true);
  capture_unit6 out;
  const int numpw = 7;
  for (int label : {2, -40}) {
    SCOPED_TRACE(label);
    const polaw w = model_polaw(label, numpw, 31 + label, w_on_frequency);
    if (world_rank() == 0) write_polaw(w, false);
    MPI_Barrier(MPI_COMM_WORLD);
    polaw g;
    read_polaw_global(label, g, w_on_frequency);
    bool ok = g.label == label && !g.ontime && g.time == w.time && g.numpw == numpw &&
              g.factor == w.factor && g.kind == polaw_kind::screened &&
              g.matrix.size() == numpw * numpw &&
              same_bits(g.matrix.data(), w.matrix.data(), numpw * numpw);
    if (world_rank() == 0) {
      polaw l;
      read_polaw(label, l, false, false, w_on_frequency);
      ok = ok && same_bits(l.matrix.data(), g.matrix.data(), numpw * numpw) && l.time == g.time &&
           l.factor == g.factor;
    }
    EXPECT_TRUE(everywhere(ok));
  }
  // Refusals reach every rank together.
  EXPECT_TRUE(has(stop_of([] {
                    polaw g;
                    read_polaw_global(77, g, w_on_frequency);
                  }).message,
                  "polaw.00077"));
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    write_polaw(model_polaw(3, numpw, 5, w_on_frequency), false);
    fs::resize_file(polaw_matrix_name(3), 4 * numpw * 8);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(has(stop_of([] {
                    polaw g;
                    read_polaw_global(3, g, w_on_frequency);
                  }).message,
                  "record 5 of"));
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(quasiel_workfiles, fake_polarization_io_barriers) {
  for (int n : {-3, -1, 0, 1, 4}) {
    const long before = barriers;
    fake_polarization_io(n);
    EXPECT_EQ(barriers - before, n < 0 ? 0 : n + 1) << n;
  }
}

namespace {

// A storage of n points and n_fit fit points with the arrays asked for, values from seed.
self_storage model_storage(int n, int n_fit, int max_i, int nspin, bool diag, bool whole,
                           int row_lo, int row_hi, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  const auto fill = [&](auto& a) {
    for (long k = 0; k < a.size(); ++k) a.data()[k] = cplx(d(g), d(g));
  };
  self_storage s;
  s.ontime = true;
  s.whole_s = whole;
  s.n = n;
  s.n_grid_fit = n_fit;
  s.max_i = max_i;
  s.i_min = 1;
  s.i_max = max_i;
  s.nspin = nspin;
  s.tau = 12.5;
  if (diag) {
    s.diag.allocate(max_i, 2 * n + 1, nspin);
    s.diag_freq_fit.allocate(max_i, 2 * n_fit + 1, nspin);
    fill(s.diag);
    fill(s.diag_freq_fit);
  }
  if (whole) {
    s.whole.allocate(fbounds(row_lo, row_hi), max_i, 2 * n + 1, nspin);
    s.whole_freq_fit.allocate(fbounds(row_lo, row_hi), max_i, 2 * n_fit + 1, nspin);
    fill(s.whole);
    fill(s.whole_freq_fit);
  }
  return s;
}

template <class A>
bool same_array(const A& a, const A& b) {
  if (a.present() != b.present()) return false;
  if (!a.present()) return true;
  return a->shape().lo == b->shape().lo && a->shape().ext == b->shape().ext &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

}  // namespace

TEST(quasiel_workfiles, self_storage_records_and_read_back) {
  use_scratch("storage", true);
  const int n = 3, n_fit = 2, max_i = 4;
  struct row {
    const char* name;
    int nspin;
    bool diag, whole;
    int row_lo, row_hi;
    long array_records;  // per spin
  };
  const std::vector<row> table = {
      {"diagonal only", 1, true, false, 0, 0, (2 * n + 1) + (2 * n_fit + 1)},
      {"diagonal, two spins", 2, true, false, 0, 0, (2 * n + 1) + (2 * n_fit + 1)},
      {"diagonal and whole", 1, true, true, 1, max_i, 2 * ((2 * n + 1) + (2 * n_fit + 1))},
      // the contraction route fills only the whole matrices, rows 1..max_i: the diagonal
      // blocks are written all the same, as zeros
      {"whole only", 1, false, true, 1, max_i, 2 * ((2 * n + 1) + (2 * n_fit + 1))},
      // the Lanczos route: rows i_min_whole..i_max_whole
      {"whole rows 2..3", 1, true, true, 2, 3, 2 * ((2 * n + 1) + (2 * n_fit + 1))},
  };
  input_options o;
  o.max_i = max_i;
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    self_storage s =
        model_storage(n, n_fit, max_i, r.nspin, r.diag, r.whole, r.row_lo, r.row_hi, 41);
    write_self_storage_ondisk(s, o);
    if (world_rank() == 0) {
      const std::vector<std::int32_t> len = record_lengths(self_storage_name());
      EXPECT_EQ(long(len.size()), 11 + r.nspin * r.array_records);
      if (len.size() > 11) {
        EXPECT_EQ(len[6], 8);            // tau
        EXPECT_EQ(len[10], 4);           // nspin alone
        EXPECT_EQ(len[11], 16 * max_i);  // diag first
        if (r.whole) {
          EXPECT_EQ(len[11 + 2 * n + 1], 16 * (r.row_hi - r.row_lo + 1) * max_i);
        }
      }
    }
    self_storage b;
    read_self_storage_ondisk(b, o);
    if (!r.diag) {  // read back as zeros
      s.diag.allocate(max_i, 2 * n + 1, r.nspin);
      s.diag_freq_fit.allocate(max_i, 2 * n_fit + 1, r.nspin);
      s.diag->fill(cplx{});
      s.diag_freq_fit->fill(cplx{});
    }
    bool ok = b.ontime == s.ontime && b.whole_s == s.whole_s && b.n == n && b.n_grid_fit == n_fit &&
              b.max_i == max_i && b.i_min == s.i_min && b.i_max == s.i_max && b.nspin == r.nspin &&
              b.tau == s.tau && same_array(b.diag, s.diag) &&
              same_array(b.diag_freq_fit, s.diag_freq_fit) && same_array(b.whole, s.whole) &&
              same_array(b.whole_freq_fit, s.whole_freq_fit) && b.ene_remainder.present();
    if (r.whole) ok = ok && b.i_min_whole == r.row_lo && b.i_max_whole == r.row_hi;
    EXPECT_TRUE(everywhere(ok));
  }
  // Whole matrices present without whole_s are not part of the file.
  {
    self_storage s = model_storage(n, n_fit, max_i, 1, true, true, 1, max_i, 43);
    s.whole_s = false;
    write_self_storage_ondisk(s, o);
    if (world_rank() == 0) {
      EXPECT_EQ(long(record_lengths(self_storage_name()).size()),
                11 + (2 * n + 1) + (2 * n_fit + 1));
    }
    self_storage b;
    read_self_storage_ondisk(b, o);
    EXPECT_TRUE(everywhere(same_array(b.diag, s.diag) && !b.whole.present() &&
                           !b.whole_freq_fit.present()));
  }
  // A run whose max_i differs from the storage's prints the line and stops plainly on every
  // process.
  o.max_i = 5;
  self_storage b;
  capture_unit6 out;
  const fatal_stop_info stop = stop_of([&] { read_self_storage_ondisk(b, o); });
  EXPECT_EQ(stop.source, "stop");
  EXPECT_EQ(stop.message, "Routine  read_self_storage_ondisk max_i wrong");
  EXPECT_EQ(out.text(), " Routine  read_self_storage_ondisk max_i wrong\n");
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(quasiel_workfiles, set_remainder_takes_the_first_spin_of_the_storage) {
  const int max_i = 4;
  self_storage s;
  s.max_i = max_i;
  s.nspin = 2;
  s.ene_remainder.allocate(max_i, 2);
  for (int sp = 1; sp <= 2; ++sp)
    for (int j = 1; j <= max_i; ++j) s.ene_remainder(j, sp) = 0.125 * j - 0.5 * sp;
  const long before = record_arrays_present();
  quasi_particles qp;
  set_remainder(s, qp);  // absent: made (max_i, 1)
  ASSERT_TRUE(qp.ene_remainder.present());
  EXPECT_EQ(qp.ene_remainder->extent(1), max_i);
  EXPECT_EQ(qp.ene_remainder->extent(2), 1);
  for (int j = 1; j <= max_i; ++j) EXPECT_EQ(qp.ene_remainder(j, 1), 0.125 * j - 0.5) << j;
  // Present and of the same size: overwritten in place.
  for (int j = 1; j <= max_i; ++j) s.ene_remainder(j, 1) = -2.0 * j;
  set_remainder(s, qp);
  for (int j = 1; j <= max_i; ++j) EXPECT_EQ(qp.ene_remainder(j, 1), -2.0 * j) << j;
  // A remainder array of another number of states, a storage without remainders: refused.
  quasi_particles other;
  other.ene_remainder.allocate(max_i - 1, 1);
  EXPECT_TRUE(has(stop_of([&] { set_remainder(s, other); }).message, "3 states, the storage 4"));
  self_storage empty;
  EXPECT_TRUE(
      has(stop_of([&] { set_remainder(empty, qp); }).message, "holds no remainder energies"));
  free_memory_quasi_particles(qp);
  free_memory_quasi_particles(other);
  EXPECT_EQ(record_arrays_present(), before);
}

TEST(quasiel_workfiles, self_on_real_files_and_value) {
  use_scratch("real", true);
  // Sigma_ii on an uneven real grid; state 2 of 3, one spin.
  self_on_real r;
  r.n = 4;
  r.max_i = 3;
  r.i_min = 2;
  r.i_max = 3;
  r.nspin = 1;
  r.grid.allocate(4);
  r.diag.allocate(4, 3, 1);
  const double g[] = {-0.4, -0.3, 0.1, 0.7};
  for (int k = 1; k <= 4; ++k) {
    r.grid(k) = cplx(g[k - 1], 0.0);
    for (int i = 1; i <= 3; ++i) r.diag(k, i, 1) = cplx(0.5 * k - i, 0.01 * k * i);
  }
  for (bool which : {false, true}) {
    if (which) r.diag(1, 2, 1) = cplx(7, 7);
    write_self_on_real(r, which);
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) {
      EXPECT_EQ(record_lengths(self_on_real_name(which)),
                (std::vector<std::int32_t>{4, 4, 4, 4, 4, 16 * 4, 16 * 4 * 3}));
    }
  }
  for (bool which : {false, true}) {
    self_on_real b;
    read_self_on_real(b, which);
    const bool ok = b.n == 4 && b.max_i == 3 && b.i_min == 2 && b.i_max == 3 && b.nspin == 1 &&
                    std::memcmp(b.grid.data(), r.grid.data(), 4 * sizeof(cplx)) == 0 &&
                    b.diag(1, 2, 1) == (which ? cplx(7, 7) : cplx(0.5 - 2, 0.02)) &&
                    b.diag(4, 3, 1) == r.diag(4, 3, 1);
    EXPECT_TRUE(everywhere(ok)) << which;
  }

  // The interpolation: both ends, a midpoint, a point a third of the way, outside (flag 1).
  struct row {
    double e;
    int flag;
    cplx want;
  };
  const auto at = [&](int k) { return r.diag(k, 2, 1); };
  const std::vector<row> table = {
      {-0.4, 0, at(1)},
      {0.7, 0, at(4)},
      {-0.1, 0, 0.5 * (at(2) + at(3))},
      {0.3, 0, at(3) + (at(4) - at(3)) / 3.0},
      {-0.3, 0, at(2)},
      {-0.41, 1, cplx(-9, -9)},
      {0.71, 1, cplx(-9, -9)},
  };
  for (const auto& t : table) {
    cplx v(-9, -9);
    int flag = -1;
    self_on_real_value(r, 2, 1, cplx(t.e, 3.0), v, flag);
    EXPECT_EQ(flag, t.flag) << t.e;
    EXPECT_NEAR(std::abs(v - t.want), 0.0, 1e-14) << t.e;
  }

  // The text files of each state, and the record built from them: the real part of a line at a
  // frequency below -0.315 (here -0.4) gains 0.266184 - 0.004408 in single-precision constants,
  // 0.2617760021239519; a line at -0.3 or above is taken as it stands.
  self_on_real_print(r);
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    std::ifstream f(self_on_real_state_name(3));
    double x, re, im;
    ASSERT_TRUE(f >> x >> re >> im);
    EXPECT_EQ(x, -0.4);
    EXPECT_EQ(re, r.diag(1, 3, 1).real());
    EXPECT_FALSE(fs::exists(self_on_real_state_name(1)));
  }
  input_options o;
  o.n_real_axis = 4;
  o.max_i = 3;
  o.i_min = 2;
  o.i_max = 3;
  self_on_real c;
  create_self_on_real(o, c);
  bool ok = c.n == 4 && c.nspin == 1;
  for (int k = 1; k <= 4; ++k) {
    ok = ok && c.grid(k) == r.grid(k) && c.diag(k, 1, 1) == cplx(0, 0);
    const double shift = r.grid(k).real() < -0.315 ? 0.2617760021239519 : 0.0;
    for (int i = 2; i <= 3; ++i)
      ok = ok && std::abs(c.diag(k, i, 1) - (r.diag(k, i, 1) + shift)) < 1e-14 &&
           c.diag(k, i, 1).imag() == r.diag(k, i, 1).imag();
  }
  ok = ok && r.grid(1).real() == -0.4 && r.grid(2).real() >= -0.3;
  EXPECT_TRUE(everywhere(ok));
  // A state without its text file stops every process naming it.
  o.i_min = 1;
  EXPECT_TRUE(has(stop_of([&] { create_self_on_real(o, c); }).message, "self_on_real00001"));
  MPI_Barrier(MPI_COMM_WORLD);
}
