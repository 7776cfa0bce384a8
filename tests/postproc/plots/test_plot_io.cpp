// The plot file: written and read back, the layout of its records, header-only reading and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_units.hpp"
#include "postproc/plots/plot_io.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/postproc/band_limited_field.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
// Writes a sample plot record to disk through plot_io, then checks the text line by line and the
// values that come back from reading it. The writer and the reader are separate plot_record
// objects, so a field that was never read shows up as a mismatch. Refused calls run inside
// stop_of, which hands back the routine, message and code of the stop for comparison. The files go
// by bare names into the working directory, so tests that check for a file's absence or for fresh
// contents remove it first.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Holds the arguments of plot_io as one object. A default record has empty vectors and a tau
// without extents, so reading into it also tests that plot_io sizes them from the header.
struct plot_record {
  std::string title;
  int nr1x = 0, nr2x = 0, nr3x = 0, nr1 = 0, nr2 = 0, nr3 = 0, nat = 0, ntyp = 0, ibrav = 0;
  std::array<double, 6> celldm{};
  farray<double, 2> at{3, 3};
  double gcutm = 0, dual = 0, ecutwfc = 0;
  int plot_num = 0;
  std::vector<std::string> atm;
  std::vector<int> ityp;
  std::vector<double> zv;
  farray<double, 2> tau;
  std::vector<double> plot;

  // The sign of iflag picks the direction: 1 writes the fields, -1 overwrites them from the file,
  // and 0 is refused.
  void io(const std::string& name, int iflag) {
    plot_io(name, title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at, gcutm, dual,
            ecutwfc, plot_num, atm, ityp, zv, tau, plot, iflag);
  }
};

// Only x and z can be padded: nr2x stays equal to nr2 = 3. Pass nr1x >= 4 and nr3x >= 5, the true
// grid sizes.
plot_record sample(int ibrav, int nr1x, int nr3x) {
  band_limited_field f;
  plot_record p;
  p.title = "density of a skewed cell";
  p.nr1 = 4, p.nr2 = 3, p.nr3 = 5, p.nr1x = nr1x, p.nr2x = 3, p.nr3x = nr3x;
  p.nat = 3, p.ntyp = 2, p.ibrav = ibrav;
  p.celldm = {f.alat, 1.123456789, 0.987654321, 0.25, -0.125, 0.0};
  p.at = f.at;
  p.gcutm = 123.45678901234, p.dual = 4.0, p.ecutwfc = 30.123456789012;
  p.plot_num = 7;
  // The second label has three characters on purpose. The file keeps two, so "O12" comes back as
  // "O1 ".
  p.atm = {"Si ", "O12"};
  p.ityp = {1, 2, 2};
  p.zv = {4.0, 6.25};
  p.tau.allocate(3, 3);
  const double pos[3][3] = {{0, 0, 0}, {0.123456789012, -0.5, 0.25}, {1.5, 2.000000001, -3.75}};
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) p.tau(k + 1, a + 1) = pos[a][k];
  // Values spread over many decades and signs, nr1x * nr2x * nr3x of them (the z padding unused).
  p.plot = f.grid(p.nr1, p.nr2, p.nr3x, p.nr1x, p.nr2x, p.nr3x);
  // The factor runs from 1e-3 to 1e3 with period 7, and every third value, starting with the
  // first, has its sign flipped.
  for (std::size_t i = 0; i < p.plot.size(); ++i)
    p.plot[i] *= std::pow(10.0, double(i % 7) - 3) * (i % 3 ? 1 : -1);
  // Three-digit exponents (a far tail of a density, a huge value).
  p.plot[1] = 1.5e-120;
  // Entries 1 and 2 must stay neighbours, because the round trip searches for their two 17-column
  // fields side by side.
  p.plot[2] = -2.5e+105;
  return p;
}

// The numbers on the data lines (after the header of the given number of lines).
std::vector<std::string> data_lines(const std::string& path, std::size_t header) {
  // The header must not exceed the number of lines, or the first iterator would pass the end; the
  // caller asserts this beforehand.
  auto lines = split_lines(slurp(path));
  return {lines.begin() + static_cast<long>(header), lines.end()};
}
}  // namespace

TEST(PlotIo, RoundTripTable) {
  struct row {
    const char* what;
    int ibrav, nr1x, nr3x;
  };
  const row rows[] = {{"ibrav 0, lattice lines", 0, 4, 5},
                      {"ibrav 2, no lattice lines", 2, 4, 5},
                      {"padding in x and z", 2, 6, 8}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    capture_unit6 cap;
    plot_record w = sample(r.ibrav, r.nr1x, r.nr3x);
    const std::string name = "rt.plot";
    w.io(name, 1);
    EXPECT_NE(cap.text().find("     Writing data to file  rt.plot\n"), std::string::npos);

    // Title, sizes and cell, then three lattice lines only for ibrav 0, then the cutoffs, the
    // species and the atoms. That is 3 + 3 + 1 + 2 + 3 = 12 lines for ibrav 0 and 9 for ibrav 2.
    const std::size_t header = 3 + (r.ibrav == 0 ? 3 : 0) + 1 + w.ntyp + w.nat;
    auto lines = split_lines(slurp(name));
    ASSERT_GT(lines.size(), header);
    EXPECT_EQ(lines[0].size(), 75u);
    // Eight integers of eight columns each: the padded sizes, the true sizes, nat and ntyp.
    EXPECT_EQ(lines[1], "       " + std::to_string(r.nr1x) + "       3       " +
                            std::to_string(r.nr3x) + "       4       3       5       3       2");
    EXPECT_EQ(lines[3 + (r.ibrav == 0 ? 3 : 0)].substr(60), "     7");
    // Species lines: label in columns 8-9, charge in 13-17.
    EXPECT_EQ(lines[header - 5], "   1   Si    4.00");
    EXPECT_EQ(lines[header - 4], "   2   O1    6.25");
    // Exactly nr1x * nr2x * nr3 values, five a line, in 17 columns each (a three-digit exponent
    // drops its E to fit: 1.500000000-120).
    const std::size_t ndata = std::size_t(r.nr1x) * 3 * 5;
    auto data = data_lines(name, header);
    // Division rounded up: 60 values take 12 lines, and the padded 6 x 3 x 5 case takes 18 for its
    // 90.
    EXPECT_EQ(data.size(), (ndata + 4) / 5);
    std::size_t count = 0;
    for (const auto& l : data) {
      EXPECT_EQ(l.size() % 17, 0u) << l;
      count += l.size() / 17;
    }
    EXPECT_EQ(count, ndata);

    plot_record rd;
    rd.io(name, -1);
    EXPECT_EQ(rd.title, fixed_text(w.title, 75));
    EXPECT_EQ(rd.nr1x, w.nr1x);
    EXPECT_EQ(rd.nr3x, w.nr3x);
    EXPECT_EQ(rd.nr3, w.nr3);
    EXPECT_EQ(rd.nat, 3);
    EXPECT_EQ(rd.ntyp, 2);
    EXPECT_EQ(rd.ibrav, r.ibrav);
    // Half a unit of the eighth decimal: 1.123456789 may come back as 1.12345679.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(rd.celldm[i], w.celldm[i], 0.5e-8);
    // With another ibrav the file has no lattice lines, so there is nothing to compare.
    if (r.ibrav == 0)
      for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(rd.at(k, i), w.at(k, i));
    EXPECT_NEAR(rd.gcutm, w.gcutm, 0.5e-10);
    EXPECT_NEAR(rd.ecutwfc, w.ecutwfc, 0.5e-10);
    EXPECT_EQ(rd.plot_num, 7);
    ASSERT_EQ(rd.atm.size(), 2u);
    EXPECT_EQ(rd.atm[0], "Si ");
    EXPECT_EQ(rd.atm[1], "O1 ");
    EXPECT_EQ(rd.zv[1], 6.25);
    EXPECT_EQ(rd.ityp, w.ityp);
    for (int a = 1; a <= 3; ++a)
      for (int k = 1; k <= 3; ++k) EXPECT_NEAR(rd.tau(k, a), w.tau(k, a), 0.5e-9);
    EXPECT_NE(slurp(name).find("  1.500000000-120 -2.500000000+105"), std::string::npos);
    // The z padding is not stored: in the padded case w.plot has 6 * 3 * 8 = 144 entries and
    // rd.plot 90. The planes dropped are the last ones, so the same index i still names the same
    // point.
    ASSERT_EQ(rd.plot.size(), ndata);
    for (std::size_t i = 0; i < ndata; ++i)
      EXPECT_NEAR(rd.plot[i], w.plot[i], 5e-10 * std::abs(w.plot[i])) << i;
  }
}

TEST(PlotIo, TitlesAreCutOrPaddedTo75) {
  capture_unit6 cap;
  plot_record w = sample(2, 4, 5);
  w.title = std::string(90, 'x');
  w.io("long.plot", 1);
  EXPECT_EQ(split_lines(slurp("long.plot"))[0], std::string(75, 'x'));
  // A file edited by hand with a longer first line still gives 75 characters.
  std::string text = slurp("long.plot");
  // The first line grows to 85 characters, and reading keeps the ten y and the first 65 x.
  text.insert(0, "yyyyyyyyyy");
  std::ofstream("edited.plot") << text;
  plot_record rd;
  rd.io("edited.plot", -1);
  EXPECT_EQ(rd.title, std::string(10, 'y') + std::string(65, 'x'));
  w.title = "short";
  w.io("short.plot", 1);
  // rd still holds the previous file's title here, so this also shows that a second read replaces
  // it.
  rd.io("short.plot", -1);
  EXPECT_EQ(rd.title, fixed_text("short", 75));
}

TEST(PlotIo, HeaderOnlyReadingOfAFileWithoutData) {
  capture_unit6 cap;
  plot_record w = sample(0, 4, 5);
  w.io("full.plot", 1);
  auto lines = split_lines(slurp("full.plot"));
  {
    // The inner block closes the stream, so the seven lines are on disk before the header is read.
    std::ofstream cut("cut.plot");
    for (std::size_t i = 0; i < 7; ++i) cut << lines[i] << "\n";  // title .. cutoffs
  }
  plot_record h;
  read_io_header("cut.plot", h.title, h.nr1x, h.nr2x, h.nr3x, h.nr1, h.nr2, h.nr3, h.nat, h.ntyp,
                 h.ibrav, h.celldm, h.at, h.gcutm, h.dual, h.ecutwfc, h.plot_num);
  EXPECT_NE(cap.text().find("     Reading header from file  cut.plot\n"), std::string::npos);
  EXPECT_EQ(h.nr1x, 4);
  EXPECT_EQ(h.nat, 3);
  EXPECT_EQ(h.plot_num, 7);
  EXPECT_DOUBLE_EQ(h.at(2, 2), w.at(2, 2));
  // A full read needs the species lines, which were cut off, so it stops where the header-only
  // read succeeded.
  const auto s = stop_of([&] { h.io("cut.plot", -1); });
  EXPECT_EQ(s.routine, "plot_io");
  EXPECT_GT(s.code, 0);
}

TEST(PlotIo, Refusals) {
  capture_unit6 cap;
  // The lambdas below capture p by reference, so it has to outlive the table.
  plot_record p = sample(2, 4, 5);
  struct row {
    const char* what;
    std::function<void()> call;
    const char* routine;
    std::string message;
    int code;
  };
  const row rows[] = {
      {"blank name", [&] { p.io("   ", 1); }, "plot_io", "filename missing", 1},
      {"blank name, header",
       [&] {
         read_io_header("", p.title, p.nr1x, p.nr2x, p.nr3x, p.nr1, p.nr2, p.nr3, p.nat, p.ntyp,
                        p.ibrav, p.celldm, p.at, p.gcutm, p.dual, p.ecutwfc, p.plot_num);
       },
       "read_io_h", "filename missing", 1},
      {"iflag 0", [&] { p.io("x.plot", 0); }, "plot_io",
       " iflag==0 not allowed, use read_io_header ", 1},
      {"missing file", [&] { p.io("absent.plot", -1); }, "plot_io", "opening file absent.plot",
       file_units::err_file_missing},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto s = stop_of(r.call);
    EXPECT_EQ(s.routine, r.routine);
    // Messages are compared whole, including the blanks around the iflag text.
    EXPECT_EQ(s.message, r.message);
    EXPECT_EQ(s.code, r.code);
  }
}

TEST(PlotIo, ValuesThatDoNotFitTheirFieldsAreRefusedBeforeWriting) {
  capture_unit6 cap;
  struct row {
    const char* what;
    std::function<void(plot_record&)> spoil;
  };
  // A charge has five columns and two decimals, so 123.50, at six characters, does not fit.
  const row rows[] = {{"valence charge 123.5", [](plot_record& p) { p.zv[0] = 123.5; }},
                      {"species index 100", [](plot_record& p) { p.ityp[1] = 100; }},
                      {"position 1e6", [](plot_record& p) { p.tau(2, 2) = 1e6; }},
                      {"celldm 1e9", [](plot_record& p) { p.celldm[0] = 1e9; }}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    plot_record p = sample(2, 4, 5);
    r.spoil(p);
    // A file left by an earlier row or run would make the check for its absence fail.
    std::filesystem::remove("bad.plot");
    const auto s = stop_of([&] { p.io("bad.plot", 1); });
    EXPECT_EQ(s.routine, "plot_io");
    EXPECT_NE(s.message.find("bad.plot not written"), std::string::npos) << s.message;
    EXPECT_FALSE(std::filesystem::exists("bad.plot"));
  }
  // Data that are not numbers are written as they stand.
  plot_record p = sample(2, 4, 5);
  p.plot[3] = std::nan("");
  // Removed first so that a NaN left from an earlier run cannot satisfy the search.
  std::filesystem::remove("nan.plot");
  p.io("nan.plot", 1);
  std::ifstream in("nan.plot");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("NaN"), std::string::npos) << text.str();
}
