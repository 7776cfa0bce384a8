// Helpers of the data-file tests: a fresh directory per test with the toolkit's records and
// the data-file module reset, hand-written toolkit files, and xmllint as the judge of the files
// written.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "datafile/svxml_module.hpp"
#include "platform/file_units.hpp"
#include "toolkit/strata_unit.hpp"

namespace datafile_test {

inline constexpr int test_unit = 77;

// The head of a textual toolkit file, up to and including the root begin tag.
inline const std::string toolkit_head =
    "<?xml version=\"1.0\"?>\n<?strata version=\"1.2.0\"?>\n<?strata file_version=\"1.0\"?>\n"
    "<?strata binary=\"F\"?>\n<?strata sv_syntax=\"F\"?>\n<Root>\n";

inline std::string header_of(const std::string& version) {
  return "  <HEADER>\n    <FORMAT NAME=\"SVXML\" VERSION=\"" + version +
         "\"/>\n    <CREATOR NAME=\"HAND\" VERSION=\"0\"/>\n  </HEADER>\n";
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool xml_well_formed(const std::string& path) {
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

struct DataFileTest : testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    sorvane::strata_unit_list_module::strata_unit_list_destroy(
        sorvane::strata_unit_list_module::strata_unit_list);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::current_path() /
          ("df_" + std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    sorvane::svxml_module::svxml_init(test_unit);
    sorvane::svxml_module::file_format_version.clear();
    sorvane::svxml_module::older_than_1_4_0 = false;
  }
  void TearDown() override {
    sorvane::file_units::close(test_unit);
    sorvane::strata_unit_list_module::strata_unit_list_destroy(
        sorvane::strata_unit_list_module::strata_unit_list);
    sorvane::svxml_module::write_temp_path.clear();
    sorvane::svxml_module::write_final_path.clear();
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  // Opens `name` for writing, runs `body`, closes it; the file must be well-formed XML.
  template <class F>
  void write_file(const std::string& name, F&& body) {
    int ierr = 0;
    sorvane::svxml_module::svxml_openfile(path(name), "write", ierr);
    ASSERT_EQ(ierr, 0);
    body();
    sorvane::svxml_module::svxml_closefile("write", ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(xml_well_formed(path(name))) << slurp(path(name));
  }
  // Opens `name` for reading (its HEADER must be readable), runs `body`, closes it.
  template <class F>
  void read_file(const std::string& name, F&& body) {
    int ierr = 0;
    sorvane::svxml_module::svxml_openfile(path(name), "read", ierr);
    ASSERT_EQ(ierr, 0) << slurp(path(name));
    body();
    sorvane::svxml_module::svxml_closefile("read", ierr);
    EXPECT_EQ(ierr, 0);
  }
};

}  // namespace datafile_test
