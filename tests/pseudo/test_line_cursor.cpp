// The line reader of the older pseudopotential formats: free-format reads that take as many lines
// as their values need, and repeat counts too large to count, which stop every reader with an
// error naming the file and the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "old_formats_test_util.hpp"
#include "pseudo/line_cursor.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/radial_grids.hpp"
#include "pseudo/read_ncpp.hpp"
#include "pseudo/read_upf_v1.hpp"
#include "pseudo/read_uspp.hpp"

using namespace sorvane;
using old_formats::fatal;
using old_formats::read_with;
using old_formats::stop_of;
using old_formats::write_text;
using pseudo_types::pseudo_upf;

namespace {

struct LineCursor : old_formats::reader_test {
  void TearDown() override {
    m_gth::deallocate_gth();
    old_formats::reader_test::TearDown();
  }
};

TEST_F(LineCursor, ListReadsTakeTheLinesTheirValuesNeed) {
  write_text("values.txt", "1 2*2.5\n,, 3 'a b'\n4 / ignored\n5\n");
  read_with("values.txt", [](int u) {
    line_cursor c = make_line_cursor(u);
    int i = 0, k = 0;
    double x[2] = {0, 0};
    EXPECT_EQ(readl(c, i, x[0], x[1]), 0);
    EXPECT_EQ(c.line, 1);
    EXPECT_EQ(x[1], 2.5);
    std::string s;
    double y = -1, z = -1;
    EXPECT_EQ(readl(c, y, z, k, s), 0);  // two null values, then 3 and the text: one line
    EXPECT_EQ(c.line, 2);
    EXPECT_EQ(y, -1.0);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(s, "a b");
    EXPECT_EQ(readl(c, i, k), 0);  // the slash ends the read on its line
    EXPECT_EQ(i, 4);
    EXPECT_EQ(c.line, 3);
    EXPECT_EQ(readl(c, i), 0);
    EXPECT_EQ(i, 5);
  });
}

TEST_F(LineCursor, RepeatCountsTooLargeNameTheFileAndTheLine) {
  struct row {
    const char* line;
    const char* quoted;
  };
  const row rows[] = {
      {"  99999999999999999999*4", "'99999999999999999999*'"},
      {"9000000000000000000*4 9000000000000000000*4", "'9000000000000000000*'"},
      {"1 9223372036854775807*2", "'9223372036854775807*'"},  // fits, but not with the 1 before
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    write_text("repeat.txt", std::string("first\n") + r.line + "\n");
    const fatal s = stop_of([] {
      read_with("repeat.txt", [](int u) {
        line_cursor c = make_line_cursor(u);
        std::string first;
        next_line(c, first);
        double a = 0, b = 0;
        readl(c, a, b);
      });
    });
    EXPECT_EQ(s.routine, "read_list");
    EXPECT_NE(s.message.find(std::string("repeat count too large in ") + r.quoted),
              std::string::npos)
        << s.message;
    EXPECT_NE(s.message.find("line 2 of file repeat.txt"), std::string::npos) << s.message;
    EXPECT_EQ(s.code, 1);
  }
  // The largest count that fits is a count like any other.
  write_text("repeat.txt", "9223372036854775807*2\n");
  read_with("repeat.txt", [](int u) {
    line_cursor c = make_line_cursor(u);
    double a = 0, b = 0;
    EXPECT_EQ(readl(c, a, b), 0);
    EXPECT_EQ(b, 2.0);
  });
}

// Every reader of list-directed lines stops the same way on such a line (the RRKJ3 reader has
// only fixed-format reads).
TEST_F(LineCursor, EveryReaderStopsOnARepeatCountTooLarge) {
  const std::string huge = "  99999999999999999999*4\n";
  struct reader {
    const char* file;
    std::string text;
    long line;  // 0: the reader may have read the line more than once
    std::function<void(int, pseudo_upf&)> read;
  };
  const std::vector<reader> readers = {
      {"Si.gth", "Si GTH\n14.0 4.0 0\n10 1 1 0 2001 0.0\n" + huge, 4,
       [](int u, pseudo_upf& p) { m_gth::readgth(u, 1, p); }},
      {"Si.pz-nc", huge, 0, [](int u, pseudo_upf& p) { read_ncpp(u, 1, p); }},
      {"Si.UPF",
       "<PP_HEADER>\n   0   Version Number\n  Si   Element\n   NC   Norm-conserving\n"
       "    F   Nonlinear Core Correction\n SLA PW PBE PBE   PBE  Exchange-Correlation\n" +
           huge,
       7,
       [](int u, pseudo_upf& p) {
         radial_grids::radial_grid_type grid;
         int ierr = 0;
         read_upf_v1_module::read_upf_v1(u, p, grid, ierr);
       }},
      {"Si.van", huge, 0, [](int u, pseudo_upf& p) { read_uspp_module::readvan(u, 1, p); }},
  };
  for (const reader& r : readers) {
    SCOPED_TRACE(r.file);
    write_text(r.file, r.text);
    pseudo_upf upf;
    pseudo_types::nullify_pseudo_upf(upf);
    const fatal s = stop_of([&] { read_with(r.file, [&](int u) { r.read(u, upf); }); });
    EXPECT_EQ(s.routine, "read_list");
    EXPECT_NE(s.message.find("repeat count too large"), std::string::npos) << s.message;
    const std::string at = r.line > 0 ? "line " + std::to_string(r.line) + " of file " : "of file ";
    EXPECT_NE(s.message.find(at + r.file), std::string::npos) << s.message;
    old_formats::reset_functional();
  }
}

}  // namespace
