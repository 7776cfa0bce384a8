/*
 * Saves finished transmissions to disk and, on a restart, checks that the saved run matches this
 * one before its values are reused. One I/O process does the file work and broadcasts the status
 * of each step, so that all processes of the image stop or go on together. Each read or write
 * function must therefore be called by the whole image, in the same order. The check compares the
 * stored energies and k points with the lists in cond_state, which must be filled first. Each pair
 * file is opened, used and closed within one call.
 */
#include "transport/cond_restart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/xml_io_base.hpp"
#include "input/parser.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_restart {

namespace cs = cond_state;

namespace {

// The information file was written by a format older than 1.4.0 (kept for the record).
bool older = false;

bool io() { return io_roles.image_io; }
template <class V>
void bcast(V& v) {
  // The I/O process is the sender, so its value replaces what the other processes hold; a call
  // made on only some of them would leave the exchange incomplete.
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

std::string info_file() { return restart_directory() + "/data-file.xml"; }
std::string pair_file(int ik, int ie) {
  return restart_directory() + "/transmission_k" + std::to_string(ik) + "_e" + std::to_string(ie);
}

// Only the I/O process gets a real unit. The others return 0 and must not use it outside an io()
// branch.
int free_unit(const char* who, const char* message) {
  int unit = 0, ierr = 0;
  if (io()) strata_free_unit(unit, &ierr);
  bcast(ierr);
  errore(who, message, std::abs(ierr));
  return unit;
}

void write_info(int u) {
  svxml_module::write_unit = u;
  svxml_module::svxml_write_header("BALLISTRA", trim_trailing(environment::suite_version));
  std::string attr;
  strata_write_begin(u, "SCATTERING_ENERGIES");
  strata_write_dat(u, "NUMBER_OF_ENERGIES", cs::nenergy);
  strata_write_attr(attr, "UNITS", "eV", {.first = true});
  strata_write_dat(u, "ENERGY_LIST", fview<const double, 1>(cs::earr.data(), cs::nenergy),
                   {.attr = attr, .columns = 1});
  strata_write_end(u, "SCATTERING_ENERGIES");
  strata_write_begin(u, "K-POINTS_MESH");
  strata_write_attr(attr, "UNITS", "2 pi / a", {.first = true});
  strata_write_empty(u, "UNITS_FOR_K-POINTS", attr);
  strata_write_dat(u, "NUMBER_OF_K-POINTS", cs::nkpts);
  for (int ik = 1; ik <= cs::nkpts; ++ik) {
    // The option first starts the attribute string anew, and WEIGHT then joins the XY of the same
    // k point. Without it the attributes of the previous point would still be in the string.
    strata_write_attr(attr, "XY", fview<const double, 1>(&cs::xyk(1, ik), 2), {.first = true});
    strata_write_attr(attr, "WEIGHT", cs::wkpt(ik));
    // cond_readfile_init builds the same numbered name to find the element, so the two places must
    // change together.
    strata_write_empty(u, "K-POINT" + std::string(trim_trailing(strata_index(ik))), attr);
  }
  strata_write_end(u, "K-POINTS_MESH");
}

}  // namespace

std::string restart_directory() {
  std::string d = std::string(trim_trailing(io_files::tmp_dir)) +
                  std::string(trim_trailing(cs::tran_prefix)) + ".cond_save";
  if (d.size() > cs::name_length)
    errore("cond_restart", "the restart directory name is longer than 256 characters", 1);
  return d;
}

void cond_writefile_init() {
  const int u = free_unit("cond_writefile", "no free units to write ");
  xml_io_base::create_directory(restart_directory());
  int ierr = 0;
  if (io()) strata_open_write(u, info_file(), {.ierr = &ierr});
  bcast(ierr);
  errore("cond_writefile", "cannot open xml_recover file for writing", std::abs(ierr));
  if (io()) {
    write_info(u);
    strata_close_write(u);
  }
}

void cond_writefile_tran(int ik, int ie, double tk) {
  const int u = free_unit("cond_writefile", "no free units to write ");
  xml_io_base::create_directory(restart_directory());
  int ierr = 0;
  if (io()) strata_open_write(u, pair_file(ik, ie), {.ierr = &ierr});
  bcast(ierr);
  errore("cond_writefile", "cannot open xml_recover file for writing", std::abs(ierr));
  if (io()) {
    strata_write_dat(u, "PARTIAL_TRANSMISSION", tk);
    strata_close_write(u);
  }
}

void cond_readfile_init() {
  const int u = free_unit("cond_readfile", "no free units to read restart file");
  const std::string file = info_file();
  // Header: the format version of the file.
  int ierr = 0;
  std::string version;
  if (io()) {
    strata_open_read(u, file, {.ierr = &ierr});
    if (ierr == 0) {
      // Read without a status: a missing or malformed element stops in the toolkit.
      std::string attr;
      strata_scan_begin(u, "HEADER");
      strata_scan_empty(u, "FORMAT", {.attr = &attr});
      strata_scan_attr(attr, "VERSION", version);
      strata_scan_end(u, "HEADER");
      strata_close_read(u);
    }
  }
  bcast(ierr);
  errore("cond_readfile", "error while reading header of info file", std::abs(ierr));
  bcast(version);
  svxml_module::file_format_version = version;
  older = parser::version_compare(version, "1.4.0") == "older";

  // Energies.
  int status = 0;
  if (io()) {
    // The file is opened again for each section, so every scan starts from the top and does not
    // depend on where the previous one ended.
    strata_open_read(u, file, {.ierr = &status});
    if (status == 0) {
      strata_scan_begin(u, "SCATTERING_ENERGIES");
      int n = 0;
      strata_scan_dat(u, "NUMBER_OF_ENERGIES", n);
      // The count is compared before the list is read, because stored is sized by this run's
      // nenergy.
      if (n != cs::nenergy) {
        status = 1;
      } else {
        farray<double, 1> stored(cs::nenergy);
        strata_scan_dat(u, "ENERGY_LIST", stored);
        for (int ie = 1; ie <= cs::nenergy; ++ie)
          if (std::abs(stored(ie) - cs::earr(ie)) > 1.0e-10) {
            // Status 1 means a different count, and ie + 1 the first energy that is off by more
            // than the tolerance: a mismatch at ie = 3 gives 4.
            status = ie + 1;
            break;
          }
      }
      // A mismatch stops the run: the file is left without reading it further.
      int cerr = 0;
      // The separate cerr keeps these closing steps from overwriting the mismatch already held in
      // status.
      strata_scan_end(u, "SCATTERING_ENERGIES", {.ierr = &cerr});
      strata_close_read(u, {.ierr = &cerr});
    }
  }
  bcast(status);
  errore("cond_readfile", "error while reading energies from info file", std::abs(status));

  // k points.
  if (io()) {
    strata_open_read(u, file, {.ierr = &status});
    if (status == 0) {
      strata_scan_begin(u, "K-POINTS_MESH");
      int n = 0;
      strata_scan_dat(u, "NUMBER_OF_K-POINTS", n);
      if (n != cs::nkpts) {
        status = 1;
      } else {
        for (int ik = 1; ik <= cs::nkpts; ++ik) {
          std::string attr;
          strata_scan_empty(u, "K-POINT" + std::string(trim_trailing(strata_index(ik))),
                            {.attr = &attr});
          farray<double, 1> xy(2);
          double w = 0.0;
          strata_scan_attr(attr, "XY", xy);
          // The two coordinate differences are summed before the test: 1e-10 in each gives 2e-10
          // and passes, 2e-10 in each gives 4e-10 and fails.
          if (std::abs(xy(1) - cs::xyk(1, ik)) + std::abs(xy(2) - cs::xyk(2, ik)) > 3.0e-10) {
            status = ik + 1;
            break;
          }
          strata_scan_attr(attr, "WEIGHT", w);
          if (std::abs(w - cs::wkpt(ik)) > 1.0e-10) {
            // Weights get codes above those of the coordinates. With nkpts = 4 the coordinates
            // give 2 to 5 and the weights 6 to 9, so the code tells which check failed and at
            // which k point.
            status = cs::nkpts + ik + 1;
            break;
          }
        }
      }
      int cerr = 0;
      strata_scan_end(u, "K-POINTS_MESH", {.ierr = &cerr});
      strata_close_read(u, {.ierr = &cerr});
    }
  }
  bcast(status);
  errore("cond_readfile", "error while reading k-points from info file", std::abs(status));
}

int cond_readfile_tran(int ik, int ie, double& tk) {
  const int u = free_unit("cond_readfile", "no free units to read restart file");
  int ierr = 0, status = 0;
  if (io()) strata_open_read(u, pair_file(ik, ie), {.ierr = &ierr});
  bcast(ierr);
  // In a resumed run a pair may simply not have been stored yet, so a failed open is returned to
  // the caller instead of stopping the run.
  if (ierr != 0) return 1;
  if (io()) {
    // The value is scanned into a copy, so tk changes only after a successful scan.
    double v = tk;
    strata_scan_dat(u, "PARTIAL_TRANSMISSION", v, {.ierr = &status});
    if (status == 0) tk = v;
    int cerr = 0;
    strata_close_read(u, {.ierr = &cerr});
    // Whatever code the scan gave becomes 2, since 1 already stands for a file that cannot be
    // opened.
    status = status != 0 ? 2 : 0;
  }
  bcast(status);
  return status;
}

// The first four characters of what name the file.
std::string what_of(std::string_view what) {
  return std::string(trim_trailing(what.substr(0, std::min<std::size_t>(what.size(), 4))));
}

void cond_writefile(std::string_view what, int ik, int ie, double tk) {
  const std::string w = what_of(what);
  if (w == "init") {
    cond_writefile_init();
  } else if (w == "tran") {
    cond_writefile_tran(ik, ie, tk);
  } else {
    free_unit("cond_writefile", "no free units to write ");
    xml_io_base::create_directory(restart_directory());
    errore("cond_writefile", "unknown what", 1);
  }
}

void cond_readfile(std::string_view what, int& ierr, int ik, int ie, double& tk) {
  const std::string w = what_of(what);
  // The init branch leaves ierr at 0, because cond_readfile_init stops the run itself on a
  // mismatch.
  ierr = 0;
  if (w == "init")
    cond_readfile_init();
  else if (w == "tran")
    ierr = cond_readfile_tran(ik, ie, tk);
}

}  // namespace sorvane::cond_restart
