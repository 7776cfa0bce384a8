/*
 * Saves the state of a Davidson run to disk and loads it back, so that a later run can go on from
 * the same basis. One process handles the small text file of counters, while every process reads
 * and writes its own binary records of basis vectors, images and reduced matrices. Writer and
 * reader must agree on the record numbers and on the record length, which both derive from the
 * current array sizes. On reading, the counters come first because they say how many basis columns
 * are in use, and file sizes are checked before any record is read.
 */
#include "tdresponse/echoeig/lr_dav_restart.hpp"

#include <array>
#include <complex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace ds = lr_dav_state;
using cplx = std::complex<double>;

// Shared by the size checks of the basis file and of the matrix file in lr_restart_dav.
constexpr const char* refused =
    "the Davidson restart files were written by a run of another num_basis_max, process count, "
    "band layout or basis: restart with the same input and layout";

void say(std::string_view format, const auto&... args) {
  if (io_roles.run_io) edit::writef(io_roles.out_unit, format, args...);
}

std::string counter_name() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + ".restart_davidson_basis";
}

// The record length in 8-byte words, two for each complex number, over all num_basis_max columns
// and not just those in use. With 1000 plane waves, 4 bands, 1 k point and 20 vectors it is 2 *
// 1000 * 4 * 20 = 160000 words. The count must fit the int that diropn and davcio are given.
int basis_words() {
  const auto& e = ds::vec_b.shape().ext;
  const long w = 2L * e[0] * e[1] * e[2] * e[3];
  if (w > std::numeric_limits<int>::max())
    errore("lr_write_restart_dav", "the basis is too large for one record", 1);
  return static_cast<int>(w);
}
// The product is formed in long long, so the test itself cannot overflow. The largest
// num_basis_max that passes is 32767, which gives 2147352578 words; 32768 gives 2^31, one more
// than int holds.
int matrix_words() {
  const long long nbm = ls::num_basis_max;
  if (2 * nbm * nbm > std::numeric_limits<int>::max())
    errore("lr_write_restart_dav", "the basis matrices are too large for one record", 1);
  return static_cast<int>(2 * nbm * nbm);
}

// The whole records of a direct-access file of `words` 8-byte words per record; -1 when the
// file is missing or its size is not a whole number of such records (written by a run of other
// sizes: another num_basis_max, plane-wave share or process count).
long long whole_records(int unit, int words) {
  // The error code overload reports a missing file through ec instead of throwing, and ec is
  // tested before bytes is used. For records of 160000 words, or 1280000 bytes, a file of 3840000
  // bytes gives 3, and one of 2000000 bytes gives -1.
  std::error_code ec;
  const auto bytes =
      std::filesystem::file_size(std::string(trim_trailing(file_units::inquire(unit).name)), ec);
  const unsigned long long record = 8ull * static_cast<unsigned long long>(words);
  if (ec || record == 0 || bytes % record != 0) return -1;
  return static_cast<long long>(bytes / record);
}

}  // namespace

void lr_write_restart_dav() {
  say("(5x,a)", "Writing data for restart...");
  if (io_roles.run_io) {
    std::ofstream f(counter_name(), std::ios::trunc);
    if (!f) errore("lr_write_restart_dav", "cannot open " + counter_name(), 1);
    // The order of these four lines is the file format: read_davidson_counters takes them back by
    // position, without labels.
    f << ' ' << ds::dav_iter << '\n'
      << ' ' << ds::num_basis << '\n'
      << ' ' << ds::num_basis_old << '\n'
      << ' ' << ds::num_basis_tot << '\n';
  }
  const int words = basis_words(), unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "restart_davidson_vec_b.", words, exists);
  // Record 1 holds the basis and records 2 and 3 its images, which exist only without
  // poor_of_ram2. svec_b is not stored, since lr_restart_dav rebuilds it from vec_b. The last
  // argument of davcio is 1 to write and -1 to read.
  io_files::davcio(ds::vec_b, words, unit, 1, 1);
  if (!ls::poor_of_ram2) {
    io_files::davcio(ds::D_vec_b, words, unit, 2, 1);
    io_files::davcio(ds::C_vec_b, words, unit, 3, 1);
  }
  file_units::close(unit, "keep");
  const int mwords = matrix_words();
  io_files::diropn(unit, "restart_davidson_M_C_and_M_D.", mwords, exists);
  io_files::davcio(ds::M_C, mwords, unit, 1, 1);
  io_files::davcio(ds::M_D, mwords, unit, 2, 1);
  file_units::close(unit, "keep");
}

// Reports problems through status and message and does not stop the run, because lr_restart_dav
// calls it on one process only and has to share the outcome before all of them act on it.
davidson_counters read_davidson_counters(const std::string& name, int num_basis_max) {
  davidson_counters c;
  std::ifstream f(name);
  if (!f) {
    c.status = 1;
    return c;
  }
  static const char* const what[4] = {"the iteration", "num_basis", "num_basis_old",
                                      "num_basis_tot"};
  // Reading into long long lets a number too large for int be recognised by the range test; one
  // too large even for long long makes the extraction itself fail. Both end as status 3.
  std::array<long long, 4> v{};
  for (int i = 0; i < 4; ++i)
    if (!(f >> v[i]) || v[i] < std::numeric_limits<int>::min() ||
        v[i] > std::numeric_limits<int>::max()) {
      c.status = 3;
      c.message = name + ": line " + std::to_string(i + 1) + " (" + what[i] + ") is no integer";
      return c;
    }
  // The basis counts index the basis of num_basis_max vectors; the iteration and the total
  // are counters only.
  const long long nbm = num_basis_max;
  // With num_basis_max 20, a stored num_basis of 24 is rejected here; otherwise the loops up to
  // num_basis would run past the last column of vec_b.
  for (int i = 1; i <= 2; ++i)
    if (v[i] < 0 || v[i] > nbm) {
      c.status = 3;
      c.message = name + ": " + what[i] + " " + std::to_string(v[i]) + " is outside 0 to " +
                  std::to_string(nbm);
      return c;
    }
  c.dav_iter = static_cast<int>(v[0]);
  c.num_basis = static_cast<int>(v[1]);
  c.num_basis_old = static_cast<int>(v[2]);
  c.num_basis_tot = static_cast<int>(v[3]);
  return c;
}

void lr_restart_dav() {
  if (!ls::restart) return;
  say("(5x,a)", "Reading data for restart...");
  davidson_counters counters;
  if (io_roles.run_io) counters = read_davidson_counters(counter_name(), ls::num_basis_max);
  int status = counters.status;
  std::string message = counters.message;
  // Every process learns the status before any branch on it, so all of them take the same path
  // into errore or onwards.
  mp::mp_bcast(status, io_roles.run_io_rank, mp_world::run_comm);
  mp::mp_bcast(message, io_roles.run_io_rank, mp_world::run_comm);
  if (status == 1) {
    if (io_roles.run_io)
      listio::writel(io_roles.out_unit, "WARNING: " + std::string(trim_trailing(io_files::prefix)) +
                                            ".restart_davidson_basis" + " does not exist");
    errore("lr_restart_dav", "Restart is not possible because of missing restart files...", 1);
  }
  if (status == 3) errore("lr_restart_dav", "the Davidson restart file is damaged: " + message, 1);
  std::vector<int> values{counters.dav_iter, counters.num_basis, counters.num_basis_old,
                          counters.num_basis_tot};
  mp::mp_bcast(values, io_roles.run_io_rank, mp_world::run_comm);
  ds::dav_iter = values[0];
  ds::num_basis = values[1];
  ds::num_basis_old = values[2];
  ds::num_basis_tot = values[3];

  // The files hold no sizes: a file written with another record length (another
  // num_basis_max, plane-wave share or process count) is refused; a missing file or record
  // is the read error of davcio.
  const int words = basis_words(), unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "restart_davidson_vec_b.", words, exists);
  // A file that was not there before is left out of the size test and falls through to davcio. The
  // maximum over the processes makes one bad file stop them all, before any has read a record.
  int bad = exists && whole_records(unit, words) < 0 ? 1 : 0;
  mp::mp_max(bad, mp_world::run_comm);
  if (bad > 0) {
    file_units::close(unit, "keep");
    errore("lr_restart_dav", refused, 1);
  }
  io_files::davcio(ds::vec_b, words, unit, 1, -1);
  if (!ls::poor_of_ram2) {
    io_files::davcio(ds::D_vec_b, words, unit, 2, -1);
    io_files::davcio(ds::C_vec_b, words, unit, 3, -1);
  }
  file_units::close(unit, "keep");
  // Only the columns in use get their S image, so num_basis must already have been restored and
  // broadcast.
  if (lr_allocated(ds::svec_b))
    for (int i = 1; i <= ds::num_basis; ++i) {
      const auto& e = ds::vec_b.shape().ext;
      lr_us::lr_apply_s(fview<const cplx, 3>(&ds::vec_b(1, 1, 1, i), e[0], e[1], e[2]),
                        fview<cplx, 3>(&ds::svec_b(1, 1, 1, i), e[0], e[1], e[2]));
    }
  const int mwords = matrix_words();
  io_files::diropn(unit, "restart_davidson_M_C_and_M_D.", mwords, exists);
  int bad_matrix = exists && whole_records(unit, mwords) < 0 ? 1 : 0;
  mp::mp_max(bad_matrix, mp_world::run_comm);
  if (bad_matrix > 0) {
    file_units::close(unit, "keep");
    errore("lr_restart_dav", refused, 1);
  }
  // These matrices are needed as well as the basis: one_dav_step computes only the columns after
  // num_basis_old and takes the earlier ones as they stand.
  io_files::davcio(ds::M_C, mwords, unit, 1, -1);
  io_files::davcio(ds::M_D, mwords, unit, 2, -1);
  file_units::close(unit, "keep");
}

}  // namespace sorvane
