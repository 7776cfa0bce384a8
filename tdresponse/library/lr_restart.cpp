/*
 * Saves and restores what a Lanczos chain needs to go on: its coefficients in a text file, the
 * last vectors in one binary file per process, and for the charge-response analysis the
 * projections and the summed density. lr_write_restart stores them, test_restart tells whether
 * they exist, and lr_restart loads them and sets the next step. The binary files carry their
 * layout behind the data, and loading compares it with the present run before taking the data
 * over. Process-wide checks are summed so that the processes decide alike. Units are shared, so
 * one file is closed before the next is opened.
 */
#include "tdresponse/library/lr_restart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_stop.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace ls = lr_state;
using cplx = std::complex<double>;

namespace {

// Used for the vector files and the density files alike, so each routine closes it before another
// opens its own.
constexpr int restart_unit = 19;
constexpr int coef_unit = 158;
// Must match the entries of run_sizes. It also enters the expected file length, so changing it
// makes existing restart files unreadable.
constexpr int nsizes = 7;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

// With one polarization the stores have a single row, whichever direction it is: current_pol = 3
// with n_ipol = 1 uses row 1. With three, the row is the polarization itself.
int store_row() { return ls::n_ipol != 1 ? ls::current_pol : 1; }

// The polarization is part of the name, so the chains of a three-direction run do not overwrite
// each other.
std::string restart_extension() { return "restart_lanczos." + std::to_string(ls::current_pol); }

// The sizes follow the four vectors in as many records as they need: on a tiny basis a record
// is shorter than the sizes.
int size_records(int words) { return (nsizes + words - 1) / words; }

// Sizes start at record 5, behind the four vectors. With 3 words a record they take (7 + 2) / 3 =
// 3 records, 5 to 7, and the last two words are zeros. The buffer must hold whole records; io is 1
// to write and -1 to read.
void move_sizes(std::vector<double>& sizes, int words, int io) {
  for (int k = 0; k < size_records(words); ++k)
    io_files::davcio(std::span<double>(sizes.data() + static_cast<long>(k) * words, words), words,
                     restart_unit, 5 + k, io);
}

// The sizes a restart must find again.
std::array<double, nsizes> run_sizes() {
  // The order is part of the file format: restart_file_shape multiplies entries 2 to 5 to recover
  // the record length. Counts of this size are exact in a double, so they can be compared for
  // equality.
  return {double(mp_world::nproc),         double(mp_bands::nbgrp),
          double(kpoint_basis::npwx),      double(ls::evc1.shape().ext[1]),
          double(ls::evc1.shape().ext[2]), double(noncollin_module::npol),
          double(kpoint_set::ngk(1))};
}

constexpr const char* layout_message =
    "was written by a run with another process count, band layout or basis: restart on the same "
    "layout, or start afresh";

// Whether the direct-access file open on unit holds `records` records of `words` words, the
// answer of every process summed: a file of another layout has other record lengths.
bool foreign_layout(int unit, long words, int records) {
  std::error_code ec;
  const auto size =
      std::filesystem::file_size(std::string(trim_trailing(file_units::inquire(unit).name)), ec);
  // One record of 1000 words must make exactly 8000 bytes; a file whose size cannot be read counts
  // as foreign too.
  int bad = ec || size != static_cast<std::uintmax_t>(8 * words * records) ? 1 : 0;
  mp::mp_sum(bad, mp_world::run_comm);
  return bad > 0;
}

// Closes the direct-access file on the restart unit, cut to the `records` records of `words`
// words just written: records of a longer file of an earlier run would outlast the rewrite.
void close_written(long words, int records) {
  // The name is asked for while the unit is still connected, and the file is cut after the close,
  // when nothing more is waiting to be written to it.
  const std::string name(trim_trailing(file_units::inquire(restart_unit).name));
  file_units::close(restart_unit, "keep");
  std::error_code ec;
  std::filesystem::resize_file(name, static_cast<std::uintmax_t>(8) * words * records, ec);
  if (ec) errore("lr_write_restart", "cannot cut " + name + " to the records written", 1);
}

// The answer concerns the calling process's own file, so a caller must sum it over the processes
// before acting on it.
bool present(std::string_view extension, std::string_view dir) {
  bool exists = false;
  io_files::diropn(restart_unit, extension, -1, exists, dir);
  return exists;
}

// The charge-response files of a chain: the summed density (record 1, its real form filling the
// first half) and, after it, what it was summed for: the layout, the frequency and the ground
// state. A restart at another frequency, or on another ground state of the same cell and grid,
// would add its steps to the density of another one.
std::string density_extension(std::string_view kind) {
  return std::string(kind) + std::to_string(ls::current_pol);
}

// At least one point, so a process that holds no part of the grid still writes and reads a record
// of nonzero length.
long density_points() { return std::max(fft_base::dfft_dense.nnr, 1); }

// Two words per point and magnetic component, the room of a complex number. The product is formed
// as a long and tested, because record lengths are passed as int: 1,000,000 points with one
// component give 2,000,000 words, or 16 MB.
int density_words() {
  const long w = 2L * density_points() * spin_layout::nspin_mag;
  if (w > std::numeric_limits<int>::max())
    errore("lr_write_restart", "the response density is too large for one record", 1);
  return static_cast<int>(w);
}

// Rounds up: 31 tags in records of 8 words need (31 + 7) / 8 = 4 records, the last one partly
// zeros.
int tag_records(std::size_t tags, int words) {
  return static_cast<int>((static_cast<long>(tags) + words - 1) / words);
}

// Tags begin at record 2, behind the density. The buffer must be at least records * words long,
// because full records are transferred.
void move_density_tags(std::vector<double>& tags, int words, int records, int io) {
  for (int k = 0; k < records; ++k)
    io_files::davcio(std::span<double>(tags.data() + static_cast<long>(k) * words, words), words,
                     restart_unit, 2 + k, io);
}

// Record 1: rho_1_tot_im (complex) or rho_1_tot (real, then zeros), then the tags.
void write_density_file(std::string_view kind, bool complex_density) {
  const int words = density_words();
  std::vector<double> record(static_cast<std::size_t>(words), 0.0);
  if (complex_density) {
    // The store must provide as many doubles as the record takes, or the copy below would read
    // past its end; a complex element counts for two.
    if (!lr_allocated(ls::rho_1_tot_im) || 2 * ls::rho_1_tot_im.size() < record.size())
      errore("lr_write_restart", "the summed response density has not been set up", 1);
    std::copy_n(reinterpret_cast<const double*>(ls::rho_1_tot_im.data()), words, record.data());
  } else {
    if (!lr_allocated(ls::rho_1_tot) || 2 * ls::rho_1_tot.size() < record.size())
      errore("lr_write_restart", "the summed response density has not been set up", 1);
    // The real density fills the first half of the record and the second half keeps its zeros, so
    // both kinds of file have the same record length.
    std::copy_n(ls::rho_1_tot.data(), words / 2, record.data());
  }
  bool exists = false;
  io_files::diropn(restart_unit, density_extension(kind), words, exists);
  io_files::davcio(record, words, restart_unit, 1, 1);
  // The step count goes in with the tags, which ties the density to the coefficients written at
  // the same iteration.
  const std::vector<double> t = density_file_tags(ls::current_iter);
  const int records = tag_records(t.size(), words);
  std::vector<double> tags(static_cast<std::size_t>(records) * words, 0.0);
  std::copy(t.begin(), t.end(), tags.begin());
  move_density_tags(tags, words, records, 1);
  // The cut matters for reading: the number of tag records is worked out from the file length, and
  // leftover records would count as tags.
  close_written(words, 1 + records);
}

// The summed density of the stopped run, checked against this run.
void read_density_file(int steps) {
  const int words = density_words();
  std::vector<double> record(static_cast<std::size_t>(words), 0.0);
  // Read into a buffer that is copied after all checks have passed, so a refused file leaves the
  // density of the run untouched. Here steps is the number of steps restored from the
  // coefficients.
  read_restart_density(density_extension("restart_lanczos-rho_tot."), words,
                       density_file_tags(steps), record);
  if (ls::resonance_mode)
    std::copy_n(record.data(), words, reinterpret_cast<double*>(ls::rho_1_tot_im.data()));
  else
    std::copy_n(record.data(), words / 2, ls::rho_1_tot.data());
}

// The text file is one for all processes of the image and is handled by its I/O process, unlike
// the density and vector files.
std::string projection_file_name() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + ".projection." +
         std::to_string(ls::current_pol);
}

void write_projection_file(int r) {
  const std::string name = projection_file_name();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "unknown";
  spec.form = "formatted";
  if (file_units::open(coef_unit, spec) != 0)
    errore("lr_write_restart", "cannot open the projection file " + name, 1);
  // The virtual bands are those above the occupied ones: 20 bands in total with 8 occupied leave
  // 12 columns for each occupied band.
  const int nbnd = band_set::nbnd, nvirt = ls::nbnd_total - nbnd;
  listio::writel(coef_unit, ls::current_iter);
  listio::writel(coef_unit, nbnd);
  listio::writel(coef_unit, ls::nbnd_total);
  // Occupied bands run in the outer loop and virtual ones in the inner, one value a record;
  // read_projection_file relies on this order, as the values carry no indices.
  for (int i = 1; i <= nbnd; ++i)
    for (int j = 1; j <= nvirt; ++j) listio::writel(coef_unit, ls::f(i, j, r));
  // The close is checked as well, since a full disk may show up when the last buffered lines are
  // written out.
  if (file_units::close(coef_unit, "keep") != 0)
    errore("lr_write_restart", "cannot write the projection file " + name, 1);
}

// On the I/O process: F(:, :, r) of the stopped run after its header is checked against N.
void read_projection_file(int r, int steps) {
  const std::string name = projection_file_name();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.form = "formatted";
  spec.action = "read";
  // A file that cannot be opened reads as one that ends at once.
  if (file_units::open(coef_unit, spec) != 0)
    errore("restart",
           std::filesystem::exists(name) ? "A File is corrupted, error in reading data"
                                         : "A File is corrupted, file ended unexpectedly",
           1);
  // Reads one value or stops the run, closing the unit first and telling a short file from an
  // unreadable value.
  auto read = [&](auto& v, const std::string& /*what*/) {
    const int ios = listio::readl(coef_unit, v);
    if (ios == 0) return;
    file_units::close(coef_unit, "keep");
    errore("restart",
           ios == file_units::ios_end ? "A File is corrupted, file ended unexpectedly"
                                      : "A File is corrupted, error in reading data",
           1);
  };
  int n = 0, nb = 0, nt = 0;
  read(n, "the iteration");
  read(nb, "the band count");
  read(nt, "the total band count");
  const int nbnd = band_set::nbnd;
  // The count must equal the steps restored, not just reach them. If the chain was written at step
  // 200 and itermax is now 100, steps is 100 and the projections are refused, because they contain
  // 200 steps.
  if (n != steps) errore("lr_restart", "Iteration mismatch reading projections", 1);
  if (nb != nbnd) errore("lr_restart", "NBND mismatch reading projections", 1);
  if (nt != ls::nbnd_total)
    errore("lr_restart", "Total number of bands mismatch reading projections", 1);
  for (int i = 1; i <= nbnd; ++i)
    for (int j = 1; j <= ls::nbnd_total - nbnd; ++j) {
      cplx v;
      read(v, "F(" + std::to_string(i) + "," + std::to_string(j) + ")");
      ls::f(i, j, r) = v;
    }
  file_units::close(coef_unit, "keep");
}

}  // namespace

// Positions are the format: 0 to 3 the layout, 4 to 9 the response weights, 10 the steps, 11 the
// mark, then the ground state. The reader picks its messages by these ranges, so an insertion
// shifts them all. With the 9 cell entries and 4 for each atom, two atoms give 14 + 9 + 8 = 31
// tags.
std::vector<double> density_file_tags(int steps) {
  std::vector<double> t = {double(mp_world::nproc),
                           double(mp_bands::nbgrp),
                           double(density_points()),
                           double(spin_layout::nspin_mag),
                           ls::resonance_mode ? 1.0 : 0.0,
                           double(ls::sum_rule),
                           ls::omeg,
                           ls::epsil,
                           double(ls::itermax),
                           double(ls::itermax_int),
                           double(steps),
                           density_identity_mark,
                           double(ions_base::nat),
                           cell_base::alat};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) t.push_back(cell_base::at(i, j));
  // Type and position are stored in the order of the atoms, so the same atoms listed in another
  // order count as another ground state.
  for (int na = 1; na <= ions_base::nat; ++na) {
    t.push_back(double(ions_base::ityp(na)));
    for (int i = 1; i <= 3; ++i) t.push_back(ions_base::tau(i, na));
  }
  return t;
}

void read_restart_density(std::string_view extension, int words, const std::vector<double>& want,
                          std::span<double> record) {
  const std::string what =
      std::string(trim_trailing(io_files::prefix)) + "." + std::string(extension);
  // Guards against a wrong call, not a wrong file: words divides further down, and want is indexed
  // up to the ground-state mark.
  if (words < 1 || record.size() < static_cast<std::size_t>(words) ||
      want.size() < density_ground_state_tag)
    errore("lr_restart", "read_restart_density: wrong record length or tags", 1);
  bool exists = false;
  io_files::diropn(restart_unit, extension, words, exists);
  // Summed over the processes: one missing file stops them all, each closing its own unit
  // according to what it found.
  int missing = !exists ? 1 : 0;
  mp::mp_sum(missing, mp_world::run_comm);
  if (missing > 0) {
    // The open created the file where it was missing: remove that one only.
    file_units::close(restart_unit, exists ? "keep" : "delete");
    errore("lr_restart",
           what +
               " not found: the summed response density of the stopped run is missing; start "
               "afresh (restart = .false.)",
           1);
  }
  // A mismatch on any process stops every process, the file kept.
  auto refuse_if = [&](int flag, const std::string& message) {
    mp::mp_sum(flag, mp_world::run_comm);
    if (flag > 0) {
      file_units::close(restart_unit, "keep");
      errore("lr_restart", what + message, 1);
    }
  };
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(
      std::string(trim_trailing(file_units::inquire(restart_unit).name)), ec);
  const std::uintmax_t record_bytes = static_cast<std::uintmax_t>(8) * words;
  // Its tag records: those of this run's tags at most, so a file of any size is read in bounds.
  const int wanted_records = tag_records(want.size(), words);
  // Whole records behind the density. With 8000 bytes a record, 16000 bytes hold 1 tag record,
  // while 20000 bytes hold a partial record and count as 0, as does a file without any tag record.
  const std::uintmax_t held =
      ec || bytes % record_bytes != 0 || bytes < 2 * record_bytes ? 0 : bytes / record_bytes - 1;
  const int records = static_cast<int>(std::min<std::uintmax_t>(held, wanted_records));
  // Sized for the tags wanted and filled with zeros, so a file with fewer records leaves zeros
  // that fail the comparisons instead of being read out of bounds.
  std::vector<double> tags(static_cast<std::size_t>(wanted_records) * words, 0.0);
  if (records > 0) move_density_tags(tags, words, records, -1);
  int other = records == 0 ? 1 : 0;
  // The layout comes first, because the remaining tags mean little if the file was written for
  // another distribution of the grid.
  for (int i = 0; i < 4 && !other; ++i)
    if (tags[i] != want[i]) other = 1;
  refuse_if(other, std::string(" ") + layout_message);
  // Files written before the ground state was recorded hold zeros from the mark on.
  refuse_if(tags[density_ground_state_tag - 1] != density_identity_mark ? 1 : 0,
            " lacks the identification of the ground state its density belongs to (a file "
            "written by an earlier version): start afresh (restart = .false.)");
  // Another number of tag records already means another set of atoms; if the number agrees, the
  // values decide.
  int ground = held != static_cast<std::uintmax_t>(wanted_records) ? 1 : 0;
  // Equality within 1e-10, relative for values above one and absolute below: 10.0 and
  // 10.0000000005 agree, since the limit is 1e-9. The negated test makes a NaN count as a
  // difference.
  for (std::size_t i = density_ground_state_tag; i < want.size() && !ground; ++i)
    if (!(std::abs(tags[i] - want[i]) <= 1e-10 * std::max(1.0, std::abs(want[i])))) ground = 1;
  refuse_if(ground,
            " holds the response density of another ground state (other atoms, positions or "
            "cell): restart on the ground state of the stopped run, or start afresh");
  // These are input values repeated from run to run, so they are compared exactly; even a small
  // change of omeg or epsil refuses the file.
  int frequency = 0;
  for (int i = 4; i < 10; ++i)
    if (tags[i] != want[i]) frequency = 1;
  refuse_if(frequency,
            " holds the response density of other response weights (omeg, epsil, sum_rule, "
            "itermax or itermax_int): restart with the input of the stopped run");
  refuse_if(tags[10] != want[10] ? 1 : 0,
            " holds the response density of another number of steps than the chain restored (" +
                std::to_string(static_cast<long>(want[10])) + ")");
  // The density itself is read last, so record is not overwritten by a file that has been refused.
  io_files::davcio(record.first(static_cast<std::size_t>(words)), words, restart_unit, 1, -1);
  file_units::close(restart_unit, "keep");
}

// Follows the file in order: the step count, the starting norm, seven header values, then one
// block a step with beta, gamma and n_ipol values of zeta. A block holds the zeta of the step
// before it, so the loops run one block ahead. The result has the step count of the file and the
// stores of min(n, keep) steps.
restart_coefficients read_restart_coefficients(const std::string& name, int n_ipol, int keep) {
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.form = "formatted";
  spec.action = "read";
  if (file_units::open(coef_unit, spec) != 0)
    errore("restart", "A File is corrupted, error in reading data: cannot open " + name, 1);
  auto fail = [&](const std::string& why) {
    file_units::close(coef_unit, "keep");
    errore("restart", "A File is corrupted, " + why, 1);
  };
  auto read = [&](auto& v) {
    const int ios = listio::readl(coef_unit, v);
    if (ios == file_units::ios_end) fail("file ended unexpectedly");
    if (ios != 0) fail("error in reading data");
  };
  restart_coefficients c;
  int n = 0;
  read(n);
  // A count below one would index the stores below their first step.
  if (n < 1) fail("error in reading data");
  c.steps = n;
  read(c.norm0);
  // The seven header values are read to move past them and are not compared with the run here.
  for (int h = 0; h < 7; ++h) {
    double skip = 0.0;
    read(skip);
  }
  // With keep at zero or below no step is kept, no block is read, and the caller gets the step
  // count and norm0.
  const int kept = std::max(0, std::min(n, keep));
  c.beta.assign(kept, 0.0);
  c.gamma.assign(kept, 0.0);
  c.zeta.assign(static_cast<std::size_t>(kept) * std::max(n_ipol, 0), cplx{});
  // Polarizations of one step lie together: with n_ipol = 3, step 2 and polarization 1 is element
  // 3. A step beyond those kept gives a null pointer and its value is dropped.
  auto z = [&](int j, int k) -> cplx* {
    return k <= kept ? &c.zeta[static_cast<std::size_t>(k - 1) * n_ipol + (j - 1)] : nullptr;
  };
  // The first beta is the norm of the starting vector and has no block of its own;
  // lr_write_restart fills norm0 from the same element.
  if (kept >= 1) c.beta[0] = c.norm0;
  // The blocks of the steps kept; then the block after them, whose zeta is that of the last
  // step kept (its beta and gamma belong to the next step, and the true ones stay). Nothing
  // after that block is read.
  const int last_block = kept < n ? kept + 1 : n;
  // With n = 5 and keep = 3, blocks 2 to 4 are read: 2 and 3 give beta and gamma of those steps,
  // and 2 to 4 give zeta of steps 1 to 3. With keep = 5, blocks 2 to 5 give zeta of steps 1 to 4
  // and the closing block below gives step 5.
  for (int k = 2; k <= last_block; ++k) {
    double b = 0.0, g = 0.0;
    read(b);
    read(g);
    if (k <= kept) c.beta[k - 1] = b, c.gamma[k - 1] = g;
    for (int j = 1; j <= n_ipol; ++j) {
      cplx v;
      read(v);
      if (cplx* p = z(j, k - 1)) *p = v;
    }
  }
  // Reached when the whole chain is kept: the closing block has to be read for the zeta of the
  // last step.
  if (kept == n) {
    double b = 0.0, g = 0.0;
    read(b);
    read(g);
    // A chain of one step has its gamma in this block alone. In longer chains gamma of step 1
    // stays zero.
    if (n == 1 && kept >= 1) c.gamma[0] = g;
    for (int j = 1; j <= n_ipol; ++j) {
      cplx v;
      read(v);
      if (cplx* p = z(j, n)) *p = v;
    }
  }
  file_units::close(coef_unit, "keep");
  return c;
}

// Returns 0 for the length this run would write, 1 for a file recognised as written with another
// record length, and 2 for anything else, including a file that cannot be examined.
int restart_file_shape(const std::string& file, long words) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
  if (ec) return 2;
  // Four vector records and the size records, 8 bytes a word: w = 100 gives 8 * 100 * 5 = 4000
  // bytes, and w = 3 gives 8 * 3 * 7 = 168.
  auto size_of = [](long w) {
    return static_cast<std::uintmax_t>(8) * static_cast<std::uintmax_t>(w) *
           static_cast<std::uintmax_t>(4 + (nsizes + w - 1) / w);
  };
  if (words >= 1 && bytes == size_of(words)) return 0;
  // A file of another layout: records of w words whose size record (the seven values after the
  // four vector records) describes records of exactly w words.
  auto written_with = [&](long w) {
    std::ifstream in(file, std::ios::binary);
    // The sizes begin after four records of w doubles, at byte 4 * 8 * w.
    in.seekg(static_cast<std::streamoff>(32) * w);
    double v[nsizes];
    if (!in.read(reinterpret_cast<char*>(v), sizeof v)) return false;
    // Sizes are whole counts of at least one. Vector data read by mistake at this place will
    // hardly pass for seven such numbers, and a NaN fails the comparison too.
    for (double x : v)
      if (!(x >= 1.0 && x <= 1.0e12 && x == std::floor(x))) return false;
    // Entries 2 to 5 multiply to the number of complex values in a vector record; doubled for real
    // and imaginary parts they must give back w.
    return 2.0 * v[4] * v[3] * v[2] * v[5] == static_cast<double>(w);
  };
  std::vector<long> candidates;
  // Below seven words the sizes need several records, so the length is not a simple multiple of w
  // and each w is tried in turn.
  for (long w = 1; w < nsizes; ++w)
    if (bytes == size_of(w)) candidates.push_back(w);
  // From seven words on there are five records in all, so the length is 40 * w: 4000 bytes point
  // to w = 100.
  if (bytes % 40 == 0 && bytes / 40 >= static_cast<std::uintmax_t>(nsizes))
    candidates.push_back(static_cast<long>(bytes / 40));
  for (long w : candidates)
    if (w != words && written_with(w)) return 1;
  return 2;
}

// Kind 1 asks for the starting vectors d0psi, any other kind for the files of the chain. The
// answer is the same on each process, which lets callers branch on it.
bool test_restart(int kind) {
  if (!ls::restart) return false;
  const std::string tmp(trim_trailing(io_files::tmp_dir)), wfc(trim_trailing(io_files::wfc_dir));
  int missing = 0;
  if (kind == 1) {
    // A run with one polarization looks for the file of that direction alone; with three, the
    // files 1 to 3 must all exist.
    const int first = ls::n_ipol == 1 ? ls::current_pol : 1;
    const int last = ls::n_ipol == 1 ? ls::current_pol : ls::n_ipol;
    for (int p = first; p <= last; ++p) {
      const std::string ext = "d0psi." + std::to_string(p);
      // The wfcdir is tried first and outdir second, the order in which lr_read_d0psi opens them.
      const bool found = (wfc != "undefined" && present(ext, wfc)) || present(ext, tmp);
      if (!found) ++missing;
    }
  } else {
    if (!present(restart_extension(), tmp)) ++missing;
    // The coefficient file is written by the image's I/O process alone, so that process alone
    // looks for it.
    if (io_roles.image_io && !std::filesystem::exists(coefficient_file_name(ls::current_pol)))
      ++missing;
  }
  mp::mp_sum(missing, mp_world::run_comm);
  if (missing > 0) {
    say("(5x,a)", "There are missing files!");
    if (kind == 1)
      say("(5x,a)", "d0psi files can not be found,  trying to recompansate");
    else
      say("(5x,a)", "Lanczos restart files  can not be found, starting run from scratch");
    return false;
  }
  return true;
}

// Collective, and to be called when the vectors and the coefficients stand at the same iteration:
// current_iter is recorded in the text files and in the density tags and is compared on restart.
void lr_write_restart() {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_write_restart>");
  const int r = store_row();
  ls::norm0[r - 1] = ls::beta_store(r, 1);
  if (io_roles.image_io) write_coefficient_file(r, ls::current_pol, ls::current_iter, "unknown");
  const int words = static_cast<int>(ls::restart_record_words);
  // Counted in complex numbers, while words counts doubles.
  const long block = ls::orbital_block_size;
  bool exists = false;
  io_files::diropn(restart_unit, restart_extension(), words, exists);
  // Records 1 to 4 are the two parts of evc1 and the two of evc1_old; lr_restart reads them back
  // in the same order.
  io_files::davcio(std::span<cplx>(&ls::evc1(1, 1, 1, 1), block), words, restart_unit, 1, 1);
  io_files::davcio(std::span<cplx>(&ls::evc1(1, 1, 1, 2), block), words, restart_unit, 2, 1);
  io_files::davcio(std::span<cplx>(&ls::evc1_old(1, 1, 1, 1), block), words, restart_unit, 3, 1);
  io_files::davcio(std::span<cplx>(&ls::evc1_old(1, 1, 1, 2), block), words, restart_unit, 4, 1);
  std::vector<double> sizes(static_cast<std::size_t>(size_records(words)) * words, 0.0);
  const auto s = run_sizes();
  std::copy(s.begin(), s.end(), sizes.begin());
  move_sizes(sizes, words, 1);
  // Without the cut, a longer file from another layout would keep its tail, and
  // restart_file_shape, which goes by the length, would not recognise the new file.
  close_written(words, 4 + size_records(words));
  // The charge-response analysis: its projections, its summed density and that of the sum rule.
  if (!ls::eels) {
    if (ls::project && io_roles.image_io) write_projection_file(r);
    if (ls::charge_response == 1) {
      write_density_file("restart_lanczos-rho_tot.", ls::resonance_mode);
      if (ls::sum_rule == -2) write_density_file("restart_lanczos-sum-2.", true);
    }
  }
}

// first_iter is assigned only when the coefficients have been restored; with restart off or the
// file missing it keeps the caller's value, and missing tells the second case apart.
void lr_restart(int& first_iter, bool& missing) {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_restart>");
  missing = false;
  if (!ls::restart) return;
  const int r = store_row();
  const std::string name = coefficient_file_name(ls::current_pol);
  int gone = io_roles.image_io && !std::filesystem::exists(name) ? 1 : 0;
  mp::mp_bcast(gone, io_roles.image_io_rank, mp_images::image_comm);
  if (gone) {
    if (io_roles.image_io)
      listio::writel(io_roles.out_unit, "WARNING: " + name + " does not exist");
    missing = true;
    return;
  }
  // The stores: the first min(N, itermax) steps of the file, read up to the block after them.
  int steps = 0;
  if (io_roles.image_io) {
    // Limited to itermax, the length of the stores: a file of 300 steps with itermax = 200 fills
    // 200, and first_iter becomes 201.
    const restart_coefficients c = read_restart_coefficients(name, ls::n_ipol, ls::itermax);
    steps = std::min(c.steps, ls::itermax);
    ls::norm0[r - 1] = c.norm0;
    for (int k = 1; k <= steps; ++k) {
      ls::beta_store(r, k) = c.beta[k - 1];
      ls::gamma_store(r, k) = c.gamma[k - 1];
      for (int j = 1; j <= ls::n_ipol; ++j)
        ls::zeta_store(r, j, k) = c.zeta[static_cast<std::size_t>(k - 1) * ls::n_ipol + j - 1];
    }
  }
  mp::mp_bcast(steps, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(ls::norm0, io_roles.image_io_rank, mp_images::image_comm);
  // One polarization's row is packed into a contiguous buffer for a single broadcast: beta, gamma
  // and alpha start at 0, itermax and 2 * itermax. With itermax = 100, alpha of step 1 is element
  // 200. The file has no alpha, so the I/O process's values are sent as they stand.
  std::vector<double> row(3L * ls::itermax);
  std::vector<cplx> zrow(static_cast<std::size_t>(ls::itermax) * ls::n_ipol);
  for (int k = 1; k <= ls::itermax; ++k) {
    row[k - 1] = ls::beta_store(r, k);
    row[ls::itermax + k - 1] = ls::gamma_store(r, k);
    row[2 * ls::itermax + k - 1] = ls::alpha_store(r, k);
    for (int j = 1; j <= ls::n_ipol; ++j)
      zrow[(k - 1) * ls::n_ipol + j - 1] = ls::zeta_store(r, j, k);
  }
  mp::mp_bcast(row, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(zrow, io_roles.image_io_rank, mp_images::image_comm);
  for (int k = 1; k <= ls::itermax; ++k) {
    ls::beta_store(r, k) = row[k - 1];
    ls::gamma_store(r, k) = row[ls::itermax + k - 1];
    ls::alpha_store(r, k) = row[2 * ls::itermax + k - 1];
    for (int j = 1; j <= ls::n_ipol; ++j)
      ls::zeta_store(r, j, k) = zrow[(k - 1) * ls::n_ipol + j - 1];
  }
  if (ls::project && !ls::eels) {
    // Read after the coefficients, because the step count restored there is what the header is
    // checked against.
    if (io_roles.image_io) read_projection_file(r, steps);
    mp::mp_bcast(ls::f, io_roles.image_io_rank, mp_images::image_comm);
  }
  first_iter = steps + 1;

  // The vectors, from a file written by the same process layout on the same basis.
  const int words = static_cast<int>(ls::restart_record_words);
  const long block = ls::orbital_block_size;
  bool exists = false;
  io_files::diropn(restart_unit, restart_extension(), words, exists);
  {
    // A file of the run's shape on every process, else which fault: a file cut short is not
    // the file of another layout.
    const std::string file(trim_trailing(file_units::inquire(restart_unit).name));
    // A file cut short or damaged otherwise fails in the reads of its records below.
    const int shape = restart_file_shape(file, words);
    int other = shape == 1 ? 1 : 0;
    mp::mp_sum(other, mp_world::run_comm);
    const std::string what =
        std::string(trim_trailing(io_files::prefix)) + "." + restart_extension();
    if (other > 0) {
      file_units::close(restart_unit, "keep");
      errore("lr_restart", what + " " + layout_message, 1);
    }
  }
  std::vector<double> sizes(static_cast<std::size_t>(size_records(words)) * words, 0.0);
  move_sizes(sizes, words, -1);
  // Compared before any vector is read, so evc1 and evc1_old are not overwritten from a file that
  // does not fit.
  const auto want = run_sizes();
  int differs = 0;
  for (int i = 0; i < nsizes; ++i)
    if (sizes[i] != want[i]) differs = 1;
  mp::mp_sum(differs, mp_world::run_comm);
  if (differs > 0) {
    file_units::close(restart_unit, "keep");
    errore("lr_restart",
           std::string(trim_trailing(io_files::prefix)) + "." + restart_extension() + " " +
               layout_message,
           1);
  }
  io_files::davcio(std::span<cplx>(&ls::evc1(1, 1, 1, 1), block), words, restart_unit, 1, -1);
  io_files::davcio(std::span<cplx>(&ls::evc1(1, 1, 1, 2), block), words, restart_unit, 2, -1);
  io_files::davcio(std::span<cplx>(&ls::evc1_old(1, 1, 1, 1), block), words, restart_unit, 3, -1);
  io_files::davcio(std::span<cplx>(&ls::evc1_old(1, 1, 1, 2), block), words, restart_unit, 4, -1);
  // Closed before the density is read, which opens its own file on the same unit.
  file_units::close(restart_unit, "keep");
  // The summed density of the analysis; the sum-rule file is not read back.
  if (!ls::eels && ls::charge_response == 1) read_density_file(steps);
}

void lr_read_d0psi() {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_read_d0psi>");
  // The open takes its directory from tmp_dir, so read_one changes that variable for a moment and
  // puts this copy back on each way out, also before it reports an error.
  const std::string saved(io_files::tmp_dir);
  const std::string wfc(trim_trailing(io_files::wfc_dir));
  const int words = static_cast<int>(ls::d0psi_record_words);
  const auto& e = ls::d0psi.shape().ext;
  const long slice = e[0] * e[1] * e[2];
  auto read_one = [&](const std::string& ext, cplx* dest) {
    if (wfc != "undefined") io_files::tmp_dir = io_files::wfc_dir;
    bool exists = false;
    io_files::diropn(ls::d0psi_unit, ext, words, exists);
    if (!exists && wfc != "undefined") {
      say("(/,5x,a)", "Attempting to read d0psi from outdir instead of wfcdir");
      // The unsuccessful open has left a new file in wfcdir; deleting it keeps a later search from
      // finding an empty d0psi there.
      file_units::close(ls::d0psi_unit, "delete");
      io_files::tmp_dir = saved;
      io_files::diropn(ls::d0psi_unit, ext, words, exists);
    }
    if (!exists) {
      file_units::close(ls::d0psi_unit, "delete");
      io_files::tmp_dir = saved;
      errore("lr_read_d0psi",
             std::string(trim_trailing(io_files::prefix)) + "." + ext + " not found", 1);
    }
    // Asked before the read, because a file of another record length could still deliver one
    // record, with the values in the wrong places.
    if (foreign_layout(ls::d0psi_unit, words, 1)) {
      file_units::close(ls::d0psi_unit, "keep");
      io_files::tmp_dir = saved;
      errore("lr_read_d0psi",
             std::string(trim_trailing(io_files::prefix)) + "." + ext + " " + layout_message, 1);
    }
    io_files::davcio(std::span<cplx>(dest, slice), words, ls::d0psi_unit, 1, -1);
    file_units::close(ls::d0psi_unit, "keep");
    io_files::tmp_dir = saved;
  };
  for (int i = 1; i <= ls::n_ipol; ++i) {
    // File number and column can differ: with n_ipol = 1 and current_pol = 3, the file d0psi.3
    // goes into column 1.
    const int number = ls::n_ipol == 1 ? ls::current_pol : i;
    read_one("d0psi." + std::to_string(number), &ls::d0psi(1, 1, 1, i));
  }
  // The loss run's second vector, the unprojected perturbation of its zeta coefficients.
  if (ls::eels) read_one("d0psi2." + std::to_string(ls::current_pol), &ls::d0psi2(1, 1, 1, 1));
}

}  // namespace sorvane
