// Helpers of the toolkit file tests: a scratch directory per test, a clean toolkit state, the
// framed records of a binary file read independently, and xmllint as the judge of textual files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "tests/toolkit/toolkit_test_util.hpp"
#include "toolkit/strata_unit.hpp"

namespace toolkit_test {

// A fresh directory, the error pool emptied and no toolkit records; every unit of the toolkit's
// range is closed at the end.
struct FileTest : testing::Test {
  std::filesystem::path dir;
  settings_guard settings;
  void SetUp() override {
    clear_pool();
    sorvane::strata_unit_list_module::strata_unit_list_destroy(
        sorvane::strata_unit_list_module::strata_unit_list);
    sorvane::strata_base::free_unit_offset = 0;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("sorvane_tkf_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    for (int u = 90000; u < 90100; ++u) sorvane::file_units::close(u);
    for (int u = 40; u < 60; ++u) sorvane::file_units::close(u);
    sorvane::strata_unit_list_module::strata_unit_list_destroy(
        sorvane::strata_unit_list_module::strata_unit_list);
    clear_pool();
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

inline std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The contents of the records of a file framed by 4-byte host-order counts; a broken frame
// fails the test.
inline std::vector<std::string> framed_records(const std::string& path) {
  const std::string b = file_bytes(path);
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < b.size()) {
    std::int32_t head = 0, tail = -1;
    EXPECT_LE(p + 4, b.size());
    std::memcpy(&head, b.data() + p, 4);
    EXPECT_GE(head, 0);
    if (head < 0 || p + 8 + std::size_t(head) > b.size()) {
      ADD_FAILURE() << "broken record frame at byte " << p;
      break;
    }
    out.push_back(b.substr(p + 4, std::size_t(head)));
    std::memcpy(&tail, b.data() + p + 4 + head, 4);
    EXPECT_EQ(head, tail);
    p += 8 + std::size_t(head);
  }
  return out;
}

inline std::int32_t word_of(const std::string& record) {
  std::int32_t w = 0;
  if (record.size() >= 4) std::memcpy(&w, record.data(), 4);
  return w;
}

inline std::string word_bytes(std::int32_t w) {
  return std::string(reinterpret_cast<char*>(&w), 4);
}

// A record in the framing above.
inline std::string framed(const std::string& content) {
  const std::int32_t n = static_cast<std::int32_t>(content.size());
  return word_bytes(n) + content + word_bytes(n);
}

// The output of a shell command.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool xml_well_formed(const std::string& path) {
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

// The value of an XPath expression, as xmllint computes it.
inline std::string xpath(const std::string& path, const std::string& expr) {
  std::string out = command_output("xmllint --xpath \"" + expr + "\" '" + path + "' 2>/dev/null");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace toolkit_test
