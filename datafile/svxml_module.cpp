/*
 * Sets up and tracks the data file of a run: svxml_init picks units and directories,
 * svxml_openfile and svxml_closefile bracket the work of the section readers and writers, and
 * other functions build names and directories. Units, directories, version and pending paths are
 * inline variables, so the whole process shares one set. svxml_init has to come before the first
 * open, because both units start at 0. A write goes to a temporary path that the open remembers
 * and the close renames or removes.
 */
#include "datafile/svxml_module.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "datafile/svxml_header.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_unit.hpp"

namespace sorvane::svxml_module {

namespace {

// Turns a data-file path into its directory: "run/data-file.xml" becomes "run/", while a path that
// does not end in data_file_name only loses its trailing blanks.
std::string strip_data_file(std::string_view path) {
  std::string p(trim_trailing(path));
  svxml_basename(p, data_file_name);
  return std::string(trim_trailing(p));
}

// "newer", "equal" or "older" by major * 1000000 + minor * 1000 + patch; empty when either does
// not parse.
std::string version_compare(std::string_view version, std::string_view reference) {
  int a[3], b[3], ierr = 0;
  svxml_version_parse(version, a[0], a[1], a[2], ierr);
  if (ierr != 0) return {};
  svxml_version_parse(reference, b[0], b[1], b[2], ierr);
  if (ierr != 0) return {};
  // 1.3.9 gives 1003009 and 1.4.0 gives 1004000, so the first is "older". The LL factors are
  // needed because a major number of 3000 would already overflow a 32-bit int.
  const long long ca = a[0] * 1000000LL + a[1] * 1000LL + a[2],
                  cb = b[0] * 1000000LL + b[1] * 1000LL + b[2];
  return ca > cb ? "newer" : ca == cb ? "equal" : "older";
}

}  // namespace

std::string held_path(std::string_view name) {
  return std::string(trim_trailing(name.substr(0, name_length)));
}

void svxml_init(int unit, const svxml_init_options& opt) {
  read_unit = unit;
  write_unit = opt.unit_out.value_or(unit);
  read_dir = "./";
  write_dir = "./";
  const std::string_view routine = "svxml_init";
  if (opt.datafile) {
    read_dir = held_path(strip_data_file(*opt.datafile));
    write_dir = read_dir;
  }
  if (opt.datafile_in) read_dir = held_path(strip_data_file(*opt.datafile_in));
  if (opt.datafile_out) write_dir = held_path(strip_data_file(*opt.datafile_out));
  if (opt.dir) {
    read_dir = held_path(*opt.dir);
    write_dir = read_dir;
  }
  if (opt.dir_in) read_dir = held_path(*opt.dir_in);
  if (opt.dir_out) write_dir = held_path(*opt.dir_out);
}

void svxml_openfile(std::string_view file, std::string_view action, int& ierr, bool binary) {
  ierr = 0;
  const std::string path = held_path(file);
  if (action == "read" || action == "READ") {
    strata_open_read(read_unit, path, {.ierr = &ierr});
    if (ierr != 0) return;
    std::string version;
    svxml_read_header({.format_version = &version}, ierr);
    // If the header fails, ierr keeps its status while the version falls back to the default.
    file_format_version = ierr == 0 ? std::string(trim_trailing(version)).substr(0, 10)
                                    : std::string(default_format_version);
  } else if (action == "write" || action == "WRITE") {
    // Written beside the final file and renamed into place when closed.
    const std::string temp = path + std::string(write_suffix);
    strata_open_write(write_unit, temp, {.binary = binary, .ierr = &ierr});
    if (ierr != 0) {
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing, so the caller still gets the
      // status of the open.
      std::filesystem::remove(temp, ec);
      return;
    }
    // Recorded only once the open has succeeded, so svxml_closefile never renames a file that was
    // not opened.
    write_final_path = path;
    write_temp_path = temp;
    file_format_version = std::string(default_format_version);
  } else {
    ierr = 1;
  }
  // Cleared first because version_compare returns an empty string for a version it cannot parse;
  // such a file is read with the current layouts. "1.3.2" sets the flag, "1.4.0" and "1.10.0" do
  // not. Both units share it, so opening a file for writing also clears it for a file still being
  // read.
  older_than_1_4_0 = false;
  if (!trim_trailing(file_format_version).empty())
    older_than_1_4_0 = version_compare(file_format_version, default_format_version) == "older";
}

void svxml_closefile(std::string_view action, int& ierr) {
  ierr = 0;
  if (action == "read" || action == "READ") {
    strata_close_read(read_unit, {.ierr = &ierr});
  } else if (action == "write" || action == "WRITE") {
    strata_close_write(write_unit, {.ierr = &ierr});
    // With no write pending, as on a second close, there is nothing to rename.
    if (write_temp_path.empty()) return;
    std::error_code ec;
    if (ierr != 0) {
      // Keep whatever complete file was there before.
      std::filesystem::remove(write_temp_path, ec);
    } else if (std::rename(write_temp_path.c_str(), write_final_path.c_str()) != 0) {
      // errno is stored before the removal, which may change it, and 1 replaces a zero so that a
      // failed rename is reported as an error.
      ierr = errno != 0 ? errno : 1;
      std::filesystem::remove(write_temp_path, ec);
    }
    write_temp_path.clear();
    write_final_path.clear();
  } else {
    ierr = 2;
  }
}

void svxml_version_parse(std::string_view version, int& major, int& minor, int& patch, int& ierr) {
  const std::size_t first = version.find('.'), last = version.rfind('.');
  if (first == std::string_view::npos || first == last) {
    ierr = 1;
    return;
  }
  // In "1.4.0" the dots are at 1 and 3, which gives "1", "4" and "0".
  const std::string_view pieces[3] = {version.substr(0, first).substr(0, 10),
                                      version.substr(first + 1, last - first - 1).substr(0, 10),
                                      version.substr(last + 1).substr(0, 10)};
  int* values[3] = {&major, &minor, &patch};
  ierr = 0;
  // Stops at the first piece that fails and leaves the later integers unset, so callers must test
  // ierr before using them.
  for (int i = 0; i < 3 && ierr == 0; ++i) ierr = listio::sreadl(pieces[i], *values[i]);
}

void svxml_basename(std::string& path, std::string_view suffix) {
  if (suffix.empty()) return;
  const std::string_view p = trim_trailing(path);
  if (p.empty() || p.size() < suffix.size()) return;
  const std::size_t first = p.find(suffix);
  if (first == std::string_view::npos || first != p.size() - suffix.size()) return;
  // Blanks replace the suffix and the length stays the same, so callers trim the result
  // themselves, as strip_data_file does.
  path.replace(first, suffix.size(), suffix.size(), ' ');
}

bool check_file_exst(std::string_view file) {
  std::error_code ec;
  // A path that cannot be examined gives false instead of an exception, and a directory counts as
  // existing.
  return std::filesystem::exists(std::string(trim_trailing(file)), ec);
}

std::string svxml_restart_dirname(std::string_view scratch, std::string_view prefix, int unit) {
  const std::string name = std::string(trim_trailing(prefix)) + "_" +
                           std::string(trim_trailing(int_to_char(unit))) + ".save";
  std::string result = name;
  // Scratch "/tmp/", prefix "cp" and unit 50 give "/tmp/cp_50.save".
  if (scratch.size() > 1) {
    std::string dir(trim_trailing(scratch));
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    result = dir + "/" + name;
  }
  return held_path(result);
}

std::string svxml_kpoint_dirname(std::string_view base, int ik) {
  if (ik > 999998) errore("svxml_kpoint_dirname", "ik too large, increase format", 1);
  // Sixteen characters hold any 32-bit int in either format, with its sign and the closing null.
  char digits[16];
  std::snprintf(digits, sizeof digits, ik <= 99998 ? "%05d" : "%06d", ik);
  return held_path(std::string(trim_trailing(base)) + "/K" + digits);
}

std::string svxml_wfc_filename(std::string_view base, std::string_view name, int ik,
                               const svxml_wfc_filename_options& opt) {
  // Base "out", name "evc", ik 3, component 2 and tag "up" give "out/K00003/evc2_up.dat", or
  // "out/K00003_evc2_up.dat" when dir is false. The length limit applies to the directory first
  // and then to the whole path.
  std::string path = svxml_kpoint_dirname(base, ik);
  path += (opt.dir && !*opt.dir) ? "_" : "/";
  path += trim_trailing(name);
  if (opt.component) {
    const int c = *opt.component;
    path += (c >= 0 && c <= 9) ? static_cast<char>('0' + c) : '*';
  }
  if (opt.tag) path += "_" + std::string(trim_trailing(*opt.tag));
  path += "." + std::string(opt.extension ? trim_trailing(*opt.extension) : "dat");
  return held_path(path);
}

void svxml_create_directory(std::string_view dir, int& ierr) {
  const std::string d = held_path(dir);
  ierr = wrappers::f_mkdir_safe(d);
  if (ierr != 0) return;
  int unit = 0;
  strata_free_unit(unit, &ierr);
  if (ierr != 0) return;
  // Only a directory created by this call gets this far. Opening a file shows that it can be
  // written to, and the close deletes that file again.
  ierr = file_units::open(unit, {.file = d + "/test", .status = "unknown"});
  if (ierr == 0) file_units::close(unit, "delete");
}

}  // namespace sorvane::svxml_module
