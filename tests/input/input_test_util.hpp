// Shared by the input tests: a private working directory, unit 6 captured in a file, the
// store printed as name=value lines, and errore turned into exceptions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "input/input_parameters.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"

namespace input_test {

using ::capture_unit6;

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
}

// A fresh directory of its own as the working directory, for the life of the object.
struct scratch_dir {
  fs::path old = fs::current_path();
  fs::path dir;
  scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "sorvane_input_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    fs::current_path(dir);
  }
  ~scratch_dir() {
    fs::current_path(old);
    fs::remove_all(dir);
  }
};


// The routine, message and code of the fatal stop that f raises; routine "none" when it returns.
struct stop {
  std::string routine = "none", message;
  int code = 0;
};
inline stop stop_of(const std::function<void()>& f) {
  stop s;
  try {
    f();
  } catch (const sorvane::fatal_stop_error& e) {
    s.routine = e.info.routine;
    s.message = e.info.message;
    s.code = e.info.code;
  }
  return s;
}

// One element as text: integers in decimal, reals with 17 digits, logicals T/F, texts quoted
// without trailing blanks.
inline std::string element_text(int v) { return std::to_string(v); }
inline std::string element_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
inline std::string element_text(bool v) { return v ? "T" : "F"; }
inline std::string element_text(const std::string& v) {
  return "'" + std::string(sorvane::trim_trailing(v)) + "'";
}

// Every namelist variable of the store, "name=value" (arrays: values separated by commas).
inline std::map<std::string, std::string> store_values() {
  std::map<std::string, std::string> m;
  for (const auto& p : sorvane::input_parameters::parameter_table()) {
    std::string text;
    std::visit(
        [&](auto* v) {
          using V = std::remove_pointer_t<decltype(v)>;
          if constexpr (requires { v->allocated(); }) {
            for (std::size_t i = 0; i < v->size(); ++i) {
              if (i) text += ',';
              text += element_text(v->data()[i]);
            }
          } else {
            text = element_text(static_cast<const V&>(*v));
          }
        },
        p.data);
    m[std::string(p.name)] = text;
  }
  return m;
}
inline std::string store_dump() {
  std::string s;
  for (const auto& [k, v] : store_values()) s += k + "=" + v + "\n";
  return s;
}

// "v,v,...,v" n times.
inline std::string repeated(const std::string& v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + v;
  return s;
}

}  // namespace input_test
