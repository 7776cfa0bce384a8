// Unit 6 (the report output) points at a file for the life of the object, then at standard
// output again; text() is what was written so far.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_units.hpp"

struct capture_unit6 {
  std::string path;
  // The default name is unique per process (MPI ranks share their working directory).
  explicit capture_unit6(std::string name = "")
      : path(name.empty() ? "unit6_" + std::to_string(getpid()) + ".txt" : std::move(name)) {
    sorvane::file_units::open_spec s;
    s.file = path;
    s.status = "replace";
    EXPECT_EQ(sorvane::file_units::open(6, s), 0);
  }
  capture_unit6(const capture_unit6&) = delete;
  capture_unit6& operator=(const capture_unit6&) = delete;
  std::string text() const {
    sorvane::file_units::flush(6);
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  ~capture_unit6() {
    sorvane::file_units::close(6);
    sorvane::file_units::reconnect_standard(6);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};
