/*
 * Handles restart directories and small status files for a whole image of processes. The I/O
 * process touches the files and its result is broadcast, except in change_directory, where every
 * process acts for itself. The ionode() tests enclose file work and never a broadcast, because
 * every process must reach the same collective calls in the same order. The print counter routines
 * find their file through restart_dir, and saving first runs create_directory so that the file has
 * a place to go.
 */
#include "datafile/xml_io_base.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "datafile/svxml_module.hpp"
#include "input/parser.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::xml_io_base {

namespace {

MPI_Comm comm() { return mp_images::image_comm; }
int root() { return io_roles.image_io_rank; }
bool ionode() { return io_roles.image_io; }

// A status broadcast before errore, so every process stops on the same value. A negative status
// (which errore would let pass) still means failure here.
int shared_status(int status) {
  // The broadcast overwrites each process's own status with the I/O process's. A root status of
  // -2, for example, comes back as 2 everywhere and stops all of them.
  mp::mp_bcast(status, root(), comm());
  return status < 0 ? -status : status;
}

}  // namespace

std::string restart_dir(std::string_view scratch, int unit) {
  // With prefix "run", unit 50 and scratch "/tmp/a  " the result is "/tmp/a/run_50.save"; a
  // scratch of one character or none gives just "run_50.save".
  std::string name = std::string(trim_trailing(io_files::prefix)) + "_" +
                     std::string(trim_trailing(int_to_char(unit))) + ".save";
  if (scratch.size() > 1) {
    // The scratch directory ends at its first blank, or at its end when it holds none.
    const std::size_t blank = scratch.find(' ');
    name = std::string(scratch.substr(0, blank)) + "/" + name;
  }
  return svxml_module::held_path(name);
}

void create_directory(std::string_view dir) {
  const std::string d = svxml_module::held_path(dir);
  int status = 0;
  if (ionode()) status = wrappers::f_mkdir_safe(d);
  // The plain broadcast, not shared_status, is used here, so a negative status from f_mkdir_safe
  // passes errore and only a positive one stops the run. The probe below then decides whether the
  // directory is usable.
  mp::mp_bcast(status, root(), comm());
  errore("create_directory", "unable to create directory " + d, status);
  mp::mp_barrier(comm());
  // The probe goes inside the directory, whether or not the name ends in "/".
  const std::string inside = (!d.empty() && d.back() == '/') ? d : d + "/";
  if (ionode()) status = io_files::check_writable(inside, mp_images::image_rank);
  status = shared_status(status);
  errore("create_directory:", d + " non existent or non writable", status);
}

void change_directory(std::string_view dir) {
  const std::string d(trim_trailing(dir));
  int status = wrappers::f_chdir(d);
  status = shared_status(status);
  errore("change_directory", "unable to change to directory " + d, status);
  mp::mp_barrier(comm());
}

bool check_file_exst(std::string_view file) {
  bool exists = false;
  if (ionode()) exists = svxml_module::check_file_exst(file);
  mp::mp_bcast(exists, root(), comm());
  return exists;
}

bool pp_check_file(bool& lkpoint_dir, bool& q_real_space) {
  const std::string dir =
      svxml_module::held_path(std::string(trim_trailing(io_files::tmp_dir)) +
                              std::string(trim_trailing(io_files::prefix)) + ".save");
  const std::string file = svxml_module::held_path(dir + "/data-file.xml");
  const int unit = io_files::data_file_unit;
  int status = 0;
  if (ionode()) strata_open_read(unit, file, {.ierr = &status});
  // The status is shared before any scanning, so a failed open stops the whole image instead of
  // leaving the others waiting in the flag broadcasts.
  status = shared_status(status);
  errore("pp_check_file", "file " + dir + " not found", status);

  // Files before 1.4.0 hold the flags directly under the root.
  const bool older =
      trim_trailing(parser::version_compare(io_files::data_file_format_version,
                                            svxml_module::default_format_version)) == "older";
  bool flags[3] = {false, true, false};  // PP_CHECK_FLAG, LKPOINT_DIR, Q_REAL_SPACE
  if (ionode()) {
    if (!older) strata_scan_begin(unit, "CONTROL");
    // Each scan reports whether its element was there, and an absent one gets its fallback set
    // again, whatever the scan left in the flag.
    bool found = false;
    strata_scan_dat(unit, "PP_CHECK_FLAG", flags[0], {.found = &found});
    if (!found) flags[0] = false;
    strata_scan_dat(unit, "LKPOINT_DIR", flags[1], {.found = &found});
    if (!found) flags[1] = true;
    strata_scan_dat(unit, "Q_REAL_SPACE", flags[2], {.found = &found});
    if (!found) flags[2] = false;
    // CONTROL is ended under the same test that began it, to keep the scan levels paired.
    if (!older) strata_scan_end(unit, "CONTROL");
    strata_close_read(unit);
  }
  for (bool& f : flags) mp::mp_bcast(f, root(), comm());
  lkpoint_dir = flags[1];
  q_real_space = flags[2];
  return flags[0];
}

void read_print_counter(int& step, std::string_view scratch, int unit) {
  const std::string dir = restart_dir(scratch, unit);
  if (ionode()) {
    const int u = io_files::data_file_unit;
    int status = 0;
    strata_open_read(u, svxml_module::held_path(dir + "/print_counter.xml"), {.ierr = &status});
    if (status != 0) {
      // Any failure to open counts as no earlier printout, so this status is not fatal; the -1
      // reaches the other processes through the broadcast below.
      step = -1;
    } else {
      strata_scan_begin(u, "LAST_SUCCESSFUL_PRINTOUT");
      strata_scan_dat(u, "STEP", step);
      strata_scan_end(u, "LAST_SUCCESSFUL_PRINTOUT");
      strata_close_read(u);
    }
  }
  mp::mp_bcast(step, root(), comm());
}

void save_print_counter(int step, std::string_view scratch, int unit) {
  const std::string dir = restart_dir(scratch, unit);
  // This must come before the open, since the counter file lies inside the directory. It is
  // collective, so it stays outside the ionode() test.
  create_directory(dir);
  const int u = io_files::data_file_unit;
  int status = 0;
  if (ionode())
    strata_open_write(u, svxml_module::held_path(dir + "/print_counter.xml"),
                      {.root = "PRINT_COUNTER", .ierr = &status});
  status = shared_status(status);
  errore("save_print_counter", "cannot open restart file for writing", status);
  if (ionode()) {
    strata_write_begin(u, "LAST_SUCCESSFUL_PRINTOUT");
    strata_write_dat(u, "STEP", step);
    strata_write_end(u, "LAST_SUCCESSFUL_PRINTOUT");
    strata_close_write(u);
  }
}

}  // namespace sorvane::xml_io_base
