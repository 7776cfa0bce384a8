// Helpers of the tests of the GTH, RRKJ3, Vanderbilt, older norm-conserving and unified
// version-1 readers: files written and opened, fatal stops caught, the functional reset, and
// quadratures that do not use the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "pseudo/pseudo_types.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "xc/funct.hpp"

namespace old_formats {

inline void reset_functional() {
  using namespace sorvane;
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::exx_fraction = 0.0;
  funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
}

// Fatal stops become exceptions; the functional starts unset.
struct reader_test : testing::Test {
  void SetUp() override {
    sorvane::set_fatal_stop_handler(sorvane::throwing_fatal_stop_handler);
    reset_functional();
  }
  void TearDown() override {
    sorvane::set_fatal_stop_handler({});
    reset_functional();
  }
};

inline void write_text(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The file opened for reading on a free unit.
inline int open_read(const std::string& file) {
  const int u = sorvane::find_free_unit();
  sorvane::file_units::open_spec spec;
  spec.file = file;
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  EXPECT_EQ(sorvane::file_units::open(u, spec), 0) << file;
  return u;
}

// Calls reader(unit) on the file and closes it again, also when the reader stops.
inline void read_with(const std::string& file, const std::function<void(int)>& reader) {
  const int u = open_read(file);
  try {
    reader(u);
  } catch (...) {
    sorvane::file_units::close(u);
    throw;
  }
  sorvane::file_units::close(u);
}

struct fatal {
  std::string routine;
  std::string message;
  int code = 0;
};

// The fatal stop f ends with (none: f returned).
inline fatal stop_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const sorvane::fatal_stop_error& e) {
    return {e.info.routine, e.info.message, e.info.code};
  }
  return {"(none)", "(no fatal stop)", 0};
}

inline void expect_stop(const std::function<void()>& f, const std::string& routine,
                        const std::string& message, int code) {
  const fatal s = stop_of(f);
  EXPECT_EQ(s.routine, routine);
  EXPECT_EQ(s.message, message);
  EXPECT_EQ(s.code, code);
}

// Composite Simpson rule of f on [a, b] with n (even) intervals.
inline double simpson_uniform(const std::function<double(double)>& f, double a, double b, int n) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  for (int k = 1; k < n; ++k) s += (k % 2 ? 4.0 : 2.0) * f(a + k * h);
  return s * h / 3.0;
}

// Simpson's rule with the weights dr/dx of a logarithmic mesh (odd number of points).
inline double simpson_mesh(const std::vector<double>& f, const std::vector<double>& rab) {
  const std::size_t n = f.size() % 2 ? f.size() : f.size() - 1;
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = (i == 0 || i == n - 1) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    s += w * f[i] * rab[i];
  }
  return s / 3.0;
}

// Fixed-format text: real values in the layout "(1p4e19.11)", four to a line.
inline std::string e19_lines(const std::vector<double>& v) {
  std::string out;
  char b[32];
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::snprintf(b, sizeof b, "%19.11E", v[i]);
    out += b;
    if (i % 4 == 3 || i + 1 == v.size()) out += '\n';
  }
  if (v.empty()) out += '\n';
  return out;
}

// The value a real takes after a round trip through "(1p4e19.11)".
inline double e19(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%19.11E", x);
  return std::strtod(b, nullptr);
}

}  // namespace old_formats
