#include "tdresponse/library/lr_restart.hpp"

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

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
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tdresponse/library/lr_stop.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace ls = lr_state;
using cplx = std::complex<double>;

namespace {

constexpr int restart_unit = 19;
constexpr int coef_unit = 158;
constexpr int nsizes = 7;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

int store_row() { return ls::n_ipol != 1 ? ls::current_pol : 1; }

std::string restart_extension() { return "restart_lanczos." + std::to_string(ls::current_pol); }

// The sizes follow the four vectors in as many records as they need: on a tiny basis a record
// is shorter than the sizes.
int size_records(int words) { return (nsizes + words - 1) / words; }

void move_sizes(std::vector<double>& sizes, int words, int io) {
  for (int k = 0; k < size_records(words); ++k)
    io_files::davcio(std::span<double>(sizes.data() + static_cast<long>(k) * words, words), words,
                     restart_unit, 5 + k, io);
}

// The sizes a restart must find again.
std::array<double, nsizes> run_sizes() {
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
  int bad = ec || size != static_cast<std::uintmax_t>(8 * words * records) ? 1 : 0;
  mp::mp_sum(bad, mp_world::run_comm);
  return bad > 0;
}

bool present(std::string_view extension, std::string_view dir) {
  bool exists = false;
  io_files::diropn(restart_unit, extension, -1, exists, dir);
  return exists;
}

}  // namespace

bool test_restart(int kind) {
  if (!ls::restart) return false;
  const std::string tmp(trim_trailing(io_files::tmp_dir)), wfc(trim_trailing(io_files::wfc_dir));
  int missing = 0;
  if (kind == 1) {
    const int first = ls::n_ipol == 1 ? ls::current_pol : 1;
    const int last = ls::n_ipol == 1 ? ls::current_pol : ls::n_ipol;
    for (int p = first; p <= last; ++p) {
      const std::string ext = "d0psi." + std::to_string(p);
      const bool found = (wfc != "undefined" && present(ext, wfc)) || present(ext, tmp);
      if (!found) ++missing;
    }
  } else {
    if (!present(restart_extension(), tmp)) ++missing;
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

void lr_write_restart() {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_write_restart>");
  const int r = store_row();
  ls::norm0[r - 1] = ls::beta_store(r, 1);
  if (io_roles.image_io) write_coefficient_file(r, ls::current_pol, ls::current_iter, "unknown");
  const int words = static_cast<int>(ls::restart_record_words);
  const long block = ls::orbital_block_size;
  bool exists = false;
  io_files::diropn(restart_unit, restart_extension(), words, exists);
  io_files::davcio(std::span<cplx>(&ls::evc1(1, 1, 1, 1), block), words, restart_unit, 1, 1);
  io_files::davcio(std::span<cplx>(&ls::evc1(1, 1, 1, 2), block), words, restart_unit, 2, 1);
  io_files::davcio(std::span<cplx>(&ls::evc1_old(1, 1, 1, 1), block), words, restart_unit, 3, 1);
  io_files::davcio(std::span<cplx>(&ls::evc1_old(1, 1, 1, 2), block), words, restart_unit, 4, 1);
  std::vector<double> sizes(static_cast<std::size_t>(size_records(words)) * words, 0.0);
  const auto s = run_sizes();
  std::copy(s.begin(), s.end(), sizes.begin());
  move_sizes(sizes, words, 1);
  file_units::close(restart_unit, "keep");
}

void lr_restart(int& first_iter, bool& missing) {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_restart>");
  missing = false;
  if (!ls::restart) return;
  const int r = store_row();
  const std::string name = coefficient_file_name(ls::current_pol);
  int gone = io_roles.image_io && !std::filesystem::exists(name) ? 1 : 0;
  mp::mp_bcast(gone, io_roles.image_io_rank, mp_images::image_comm);
  if (gone) {
    say("(a,a,a)", "WARNING: ", name, " does not exist");
    missing = true;
    return;
  }
  // The stores: all N steps of the file are read, the first min(N, itermax) kept.
  int steps = 0, status = 0;
  if (io_roles.image_io) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "old";
    spec.form = "formatted";
    spec.action = "read";
    if (file_units::open(coef_unit, spec) != 0)
      errore("restart", "A File is corrupted, error in reading data", 1);
    auto read = [&](auto& v) {
      if (status != 0) return;
      status = listio::readl(coef_unit, v);
    };
    int n = 0;
    read(n);
    if (status == 0 && n < 1) status = 1;
    double norm0 = 0.0, skip = 0.0;
    read(norm0);
    for (int i = 0; i < 7; ++i) read(skip);
    std::vector<double> beta(std::max(n, 1) + 1), gamma(std::max(n, 1) + 1);
    std::vector<cplx> zeta(static_cast<std::size_t>(std::max(n, 1) + 1) * ls::n_ipol);
    auto z = [&](int j, int k) -> cplx& { return zeta[(k - 1) * ls::n_ipol + (j - 1)]; };
    beta[1] = norm0;
    for (int k = 2; k <= n && status == 0; ++k) {
      read(beta[k]);
      read(gamma[k]);
      for (int j = 1; j <= ls::n_ipol; ++j) read(z(j, k - 1));
    }
    if (status == 0) {
      double b = 0.0, g = 0.0;
      read(b);
      read(g);
      if (n == 1) gamma[1] = g;
      for (int j = 1; j <= ls::n_ipol; ++j) read(z(j, n));
    }
    file_units::close(coef_unit, "keep");
    if (status == file_units::ios_end)
      errore("restart", "A File is corrupted, file ended unexpectedly", 1);
    if (status != 0) errore("restart", "A File is corrupted, error in reading data", 1);
    steps = std::min(n, ls::itermax);
    ls::norm0[r - 1] = norm0;
    for (int k = 1; k <= steps; ++k) {
      ls::beta_store(r, k) = beta[k];
      ls::gamma_store(r, k) = gamma[k];
      for (int j = 1; j <= ls::n_ipol; ++j) ls::zeta_store(r, j, k) = z(j, k);
    }
  }
  mp::mp_bcast(steps, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(ls::norm0, io_roles.image_io_rank, mp_images::image_comm);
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
  first_iter = steps + 1;

  // The vectors, from a file written by the same process layout on the same basis.
  const int words = static_cast<int>(ls::restart_record_words);
  const long block = ls::orbital_block_size;
  bool exists = false;
  io_files::diropn(restart_unit, restart_extension(), words, exists);
  if (foreign_layout(restart_unit, words, 4 + size_records(words))) {
    file_units::close(restart_unit, "keep");
    errore("lr_restart",
           std::string(trim_trailing(io_files::prefix)) + "." + restart_extension() + " " +
               layout_message,
           1);
  }
  std::vector<double> sizes(static_cast<std::size_t>(size_records(words)) * words, 0.0);
  move_sizes(sizes, words, -1);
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
  file_units::close(restart_unit, "keep");
}

void lr_read_d0psi() {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_read_d0psi>");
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
    const int number = ls::n_ipol == 1 ? ls::current_pol : i;
    read_one("d0psi." + std::to_string(number), &ls::d0psi(1, 1, 1, i));
  }
  // The loss run's second vector, the unprojected perturbation of its zeta coefficients.
  if (ls::eels) read_one("d0psi2." + std::to_string(ls::current_pol), &ls::d0psi2(1, 1, 1, 1));
}

}  // namespace sorvane
