// Helpers shared by the toolkit tests: error records as lines, a clean error pool, captured
// units and restored settings.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_misc.hpp"
#include "toolkit/strata_str.hpp"

namespace toolkit_test {

inline std::string scratch_path(const std::string& stem) {
  return (std::filesystem::temp_directory_path() /
          ("sorvane_tk_" + stem + "_" + std::to_string(getpid())))
      .string();
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

// A unit connected to a scratch file for the life of the object; text() reads what it got.
struct captured_unit {
  int unit;
  std::string path;
  explicit captured_unit(int u, const std::string& stem = "unit") : unit(u) {
    path = scratch_path(stem + std::to_string(u));
    sorvane::file_units::open_spec s;
    s.file = path;
    s.status = "replace";
    sorvane::file_units::open(unit, s);
  }
  std::string text() const {
    sorvane::file_units::flush(unit);
    return read_file(path);
  }
  ~captured_unit() {
    sorvane::file_units::close(unit);
    if (unit == 0 || unit == 5 || unit == 6) sorvane::file_units::reconnect_standard(unit);
    std::filesystem::remove(path);
  }
};

// The lines of an error record, as strata_error_print writes them.
inline std::vector<std::string> error_lines(int ierr) {
  captured_unit u(87, "err");
  sorvane::strata_error_print(ierr, u.unit);
  return split_lines(u.text());
}

inline bool has_line(int ierr, const std::string& line) {
  auto l = error_lines(ierr);
  return std::find(l.begin(), l.end(), line) != l.end();
}

// Every record of the pool freed, as in a fresh process.
inline void clear_pool() {
  for (auto& s : sorvane::strata_error_list::pool) {
    s.live = 0;
    s.age = 0;
    s.record.text.clear();
  }
}

// The settings as they were, put back at the end of a test.
struct settings_guard {
  sorvane::strata_settings saved = sorvane::strata_get();
  ~settings_guard() {
    sorvane::strata_unitmin = saved.unitmin;
    sorvane::strata_unitmax = saved.unitmax;
    sorvane::strata_getline_buffer = saved.getline_buffer;
    sorvane::strata_overflow_warning = saved.overflow_warning;
    sorvane::strata_linlen = saved.linlen;
    sorvane::strata_indent = saved.indent;
    sorvane::strata_maxindent = saved.maxindent;
    sorvane::strata_error_unit = saved.error_unit;
    sorvane::strata_output_unit = saved.output_unit;
  }
};

}  // namespace toolkit_test
