#include "tdresponse/echoeig/lr_dav_restart.hpp"

#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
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

// The layout written with the counters and checked on reading.
std::vector<int> run_layout() { return {ls::num_basis_max, mp_world::nproc, mp_bands::nbgrp}; }
// This process's sizes, the last record of its basis file.
std::vector<double> process_sizes() {
  const auto& e = ds::vec_b.shape().ext;
  return {double(e[0]), double(e[1]), double(e[2]), double(e[3]), double(kpoint_set::ngk(1))};
}

int basis_words() {
  const auto& e = ds::vec_b.shape().ext;
  const long w = 2L * e[0] * e[1] * e[2] * e[3];
  if (w > std::numeric_limits<int>::max())
    errore("lr_write_restart_dav", "the basis is too large for one record", 1);
  return static_cast<int>(w);
}
int matrix_words() { return 2 * ls::num_basis_max * ls::num_basis_max; }

int size_record() { return ls::poor_of_ram2 ? 2 : 4; }

}  // namespace

void lr_write_restart_dav() {
  say("(5x,a)", "Writing data for restart...");
  if (io_roles.run_io) {
    std::ofstream f(counter_name(), std::ios::trunc);
    if (!f) errore("lr_write_restart_dav", "cannot open " + counter_name(), 1);
    f << ' ' << ds::dav_iter << '\n'
      << ' ' << ds::num_basis << '\n'
      << ' ' << ds::num_basis_old << '\n'
      << ' ' << ds::num_basis_tot << '\n';
    for (int v : run_layout()) f << ' ' << v << '\n';
    f << ' ' << (ls::poor_of_ram2 ? 1 : 0) << '\n';
  }
  const int words = basis_words(), unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "restart_davidson_vec_b.", words, exists);
  io_files::davcio(ds::vec_b, words, unit, 1, 1);
  if (!ls::poor_of_ram2) {
    io_files::davcio(ds::D_vec_b, words, unit, 2, 1);
    io_files::davcio(ds::C_vec_b, words, unit, 3, 1);
  }
  std::vector<double> sizes(words, 0.0);
  const auto s = process_sizes();
  std::copy(s.begin(), s.end(), sizes.begin());
  io_files::davcio(sizes, words, unit, size_record(), 1);
  file_units::close(unit, "keep");
  const int mwords = matrix_words();
  io_files::diropn(unit, "restart_davidson_M_C_and_M_D.", mwords, exists);
  io_files::davcio(ds::M_C, mwords, unit, 1, 1);
  io_files::davcio(ds::M_D, mwords, unit, 2, 1);
  file_units::close(unit, "keep");
}

void lr_restart_dav() {
  if (!ls::restart) return;
  say("(5x,a)", "Reading data for restart...");
  std::vector<int> counters(8, 0);
  int status = 0;  // 1 missing, 2 another layout
  if (io_roles.run_io) {
    std::ifstream f(counter_name());
    if (!f) {
      status = 1;
    } else {
      for (int& c : counters)
        if (!(f >> c)) status = 2;
      const auto want = run_layout();
      if (status == 0 && (counters[4] != want[0] || counters[5] != want[1] ||
                          counters[6] != want[2] || counters[7] != (ls::poor_of_ram2 ? 1 : 0)))
        status = 2;
      if (status == 0 && counters[1] > ls::num_basis_max) status = 2;
    }
  }
  mp::mp_bcast(status, io_roles.run_io_rank, mp_world::run_comm);
  if (status == 1) {
    say("(a,a,a)",
        "WARNING: ", std::string(trim_trailing(io_files::prefix)) + ".restart_davidson_basis",
        " does not exist");
    errore("lr_restart_dav", "Restart is not possible because of missing restart files...", 1);
  }
  if (status == 2) errore("lr_restart_dav", refused, 1);
  mp::mp_bcast(counters, io_roles.run_io_rank, mp_world::run_comm);
  ds::dav_iter = counters[0];
  ds::num_basis = counters[1];
  ds::num_basis_old = counters[2];
  ds::num_basis_tot = counters[3];

  const int words = basis_words(), unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "restart_davidson_vec_b.", words, exists);
  std::error_code ec;
  const auto bytes =
      std::filesystem::file_size(std::string(trim_trailing(file_units::inquire(unit).name)), ec);
  int bad = !exists || ec || bytes != 8ull * words * size_record() ? 1 : 0;
  std::vector<double> sizes(words, 0.0);
  if (!bad) {
    io_files::davcio(sizes, words, unit, size_record(), -1);
    const auto want = process_sizes();
    for (std::size_t i = 0; i < want.size(); ++i)
      if (sizes[i] != want[i]) bad = 1;
  }
  mp::mp_sum(bad, mp_world::run_comm);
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
  if (lr_allocated(ds::svec_b))
    for (int i = 1; i <= ds::num_basis; ++i) {
      const auto& e = ds::vec_b.shape().ext;
      lr_us::lr_apply_s(fview<const cplx, 3>(&ds::vec_b(1, 1, 1, i), e[0], e[1], e[2]),
                        fview<cplx, 3>(&ds::svec_b(1, 1, 1, i), e[0], e[1], e[2]));
    }
  const int mwords = matrix_words();
  io_files::diropn(unit, "restart_davidson_M_C_and_M_D.", mwords, exists);
  if (!exists)
    errore("lr_restart_dav", "Restart is not possible because of missing restart files...", 1);
  io_files::davcio(ds::M_C, mwords, unit, 1, -1);
  io_files::davcio(ds::M_D, mwords, unit, 2, -1);
  file_units::close(unit, "keep");
}

}  // namespace sorvane
