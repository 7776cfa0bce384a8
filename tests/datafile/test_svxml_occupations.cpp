// OCCUPATIONS and BRILLOUIN_ZONE: round trips, the defaults of absent elements, the INFO names
// of files before 1.4.0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/svxml_occupations.hpp"
#include "platform/farray.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;

// Writes sections through the module or as literal text, reads them back and compares values,
// return codes and what was left untouched. A write takes values and array views in an options
// structure; a read takes pointers and views, and whatever is not passed is not asked for.
// Variables are mostly preset to values the file does not hold, so a default or an untouched entry
// can be told from one that was read. Section calls work on the file opened before them, which
// write_file and read_file arrange around the lambda, and each written file gets its header first
// because opening for reading needs the version.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using Occupations = DataFileTest;

TEST_F(Occupations, EverythingRoundTrips) {
  farray<int, 2> tetra(4, 2);
  // The values are 11 to 14 and 21 to 24, all different, so a swap of corner and tetrahedron or a
  // shift by one would show.
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 4; ++k) tetra(k, i) = 10 * i + k;
  farray<double, 2> occ(3, 2);
  // The first column has 1/3, which no finite decimal holds exactly and so tests the digits
  // written; the second has exact quarters.
  for (int i = 1; i <= 3; ++i) occ(i, 1) = 1.0 / i, occ(i, 2) = 0.25 * i;
  write_file("data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    // lsda asks for both spin columns, and the two counts differ on purpose: three rows of the
    // first column are stored but just two of the second.
    svxml_write_occ({.lgauss = true,
                     .ngauss = -1,
                     .degauss = 0.01,
                     .degauss_units = "Hartree",
                     .ltetra = true,
                     .ntetra = 2,
                     .tetra = tetra.view(),
                     .tfixed_occ = true,
                     .lsda = true,
                     .nstates_up = 3,
                     .nstates_down = 2,
                     .input_occ = occ.view()});
  });
  read_file("data-file.xml", [&] {
    bool lg = false, lt = false, lf = false;
    int ng = 0, nt = 0, nup = 0, ndw = 0;
    double dg = 0;
    std::string units;
    farray<int, 2> t(4, 2);
    farray<double, 2> o(3, 2);
    // The fill value marks entries the reader does not set. Row 3 of column 2 must keep it,
    // because nstates_down is 2.
    o = -7.0;
    int ierr = 1;
    svxml_read_occ({.lgauss = &lg,
                    .ngauss = &ng,
                    .degauss = &dg,
                    .degauss_units = &units,
                    .ltetra = &lt,
                    .ntetra = &nt,
                    .tetra = t.view(),
                    .tfixed_occ = &lf,
                    .nstates_up = &nup,
                    .nstates_down = &ndw,
                    .input_occ = o.view()},
                   ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(lg && lt && lf);
    EXPECT_EQ(ng, -1);
    EXPECT_DOUBLE_EQ(dg, 0.01);
    EXPECT_EQ(units, "Hartree");
    EXPECT_EQ(nt, 2);
    for (int i = 1; i <= 2; ++i)
      for (int k = 1; k <= 4; ++k) EXPECT_EQ(t(k, i), tetra(k, i));
    EXPECT_EQ(nup, 3);
    EXPECT_EQ(ndw, 2);
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(o(i, 1), occ(i, 1));
    for (int i = 1; i <= 2; ++i) EXPECT_DOUBLE_EQ(o(i, 2), occ(i, 2));
    EXPECT_EQ(o(3, 2), -7.0);  // beyond nstates_down: untouched
  });
}

// Two ways to reach the same defaults: a.xml leaves smearing out and has tetrahedra switched on
// with a count of 0, b.xml has an empty section. Both must read without error as false, 0, -1.0,
// "none" and 0.
TEST_F(Occupations, AbsentOrFalseFlagsGiveTheDefaults) {
  // Smearing false, tetrahedra true with none, fixed occupations of one spin channel.
  farray<double, 2> occ(2, 2);
  occ(1, 1) = 2, occ(2, 1) = 1;
  write_file("a.xml", [&] {
    svxml_write_header("CP", "1");
    // lsda is not set, so although nstates_down is 2 the second column is not stored. That is why
    // that column of occ can stay unset here.
    svxml_write_occ({.ltetra = true,
                     .ntetra = 0,
                     .tfixed_occ = true,
                     .nstates_up = 2,
                     .nstates_down = 2,
                     .input_occ = occ.view()});
  });
  // A section holding nothing at all.
  datafile_test::write_text(path("b.xml"), datafile_test::toolkit_head +
                                               datafile_test::header_of("1.4.0") +
                                               "<OCCUPATIONS>\n</OCCUPATIONS>\n</Root>\n");
  for (const char* name : {"a.xml", "b.xml"}) {
    SCOPED_TRACE(name);
    read_file(name, [&] {
      bool lg = true;
      // Preset to values other than the defaults, so the checks below prove that the reader
      // assigns the defaults and does not just leave the variables alone.
      int ng = 5, nt = 5;
      double dg = 5;
      std::string units = "x";
      farray<int, 2> t(4, 1);
      // With a count of 0 the array must not be touched, and the 9 has to survive.
      t = 9;
      farray<double, 2> o(2, 2);
      o = -1.0;
      int ierr = 1;
      // tfixed_occ and the state counts are not requested, yet the occupations of a.xml must still
      // arrive: the reader looks up for itself what it needs to fill input_occ.
      svxml_read_occ({.lgauss = &lg,
                      .ngauss = &ng,
                      .degauss = &dg,
                      .degauss_units = &units,
                      .ntetra = &nt,
                      .tetra = t.view(),
                      .input_occ = o.view()},
                     ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_FALSE(lg);
      EXPECT_EQ(ng, 0);
      EXPECT_EQ(dg, -1.0);
      EXPECT_EQ(units, "none");
      EXPECT_EQ(nt, 0);
      EXPECT_EQ(t(1, 1), 9);
      // Just a.xml stores occupations. For b.xml the array keeps its -1.0 throughout, since there
      // is no default to fill in.
      const bool fixed = std::string(name) == "a.xml";
      EXPECT_EQ(o(1, 1), fixed ? 2.0 : -1.0);
      EXPECT_EQ(o(2, 1), fixed ? 1.0 : -1.0);
      EXPECT_EQ(o(1, 2), -1.0);  // one spin channel: the second column is left alone
    });
  }
}

TEST_F(Occupations, CountsComeFromNelupAndNeldwBefore140) {
  // INFO carries both pairs of attributes with four different numbers, so the result shows which
  // pair was read. The same text serves both versions, which leaves the declared version as the
  // sole difference: 1.3.0 gives 3 and 1, 1.4.0 gives 8 and 9.
  const std::string body =
      "<OCCUPATIONS>\n<FIXED_OCCUPATIONS type=\"logical\" size=\"1\">\n T\n</FIXED_OCCUPATIONS>\n"
      "<INFO lsda=\"T\" nelup=\"3\" neldw=\"1\" nstates_up=\"8\" nstates_down=\"9\"/>\n"
      "</OCCUPATIONS>\n";
  const struct {
    const char* version;
    int up, down;
  } cases[] = {{"1.3.0", 3, 1}, {"1.4.0", 8, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    datafile_test::write_text(
        path("o.xml"),
        datafile_test::toolkit_head + datafile_test::header_of(c.version) + body + "</Root>\n");
    // Counts alone: INFO is read although no occupation array is passed.
    read_file("o.xml", [&] {
      int nup = 0, ndw = 0;
      bool fixed = false;
      int ierr = 1;
      // The version state set by the open decides the attribute names, so the outcome depends on
      // read_file having opened this very file before the call.
      svxml_read_occ({.tfixed_occ = &fixed, .nstates_up = &nup, .nstates_down = &ndw}, ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_TRUE(fixed);
      EXPECT_EQ(nup, c.up);
      EXPECT_EQ(ndw, c.down);
    });
  }
}

// A missing section differs from an empty one: the empty one gives defaults and 0, the missing one
// a negative code.
TEST_F(Occupations, AMissingSectionIsAnError) {
  write_file("e.xml", [] { svxml_write_header("T", "1"); });
  int ierr = 0;
  svxml_openfile(path("e.xml"), "read", ierr);
  bool lg = true;
  svxml_read_occ({.lgauss = &lg}, ierr);
  EXPECT_LT(ierr, 0);
  // The flag keeps its value on failure; defaults are filled in just when the section exists.
  EXPECT_TRUE(lg);
  // Nothing is requested here, and the call still fails: the section itself is looked for first,
  // whatever the options ask.
  svxml_read_bz({}, ierr);
  EXPECT_LT(ierr, 0);
}

using BrillouinZone = DataFileTest;

// The grid 4, 3, 2 and the offsets 1, 0, 1 go through separate attributes. The unequal grid
// numbers would show a swap of directions.
TEST_F(BrillouinZone, KpointsAndStartingKpointsRoundTrip) {
  farray<double, 2> xk(3, 4), xs(3, 2);
  farray<double, 1> wk(4), ws(2);
  for (int i = 1; i <= 4; ++i) {
    // All values are multiples of 1/8, from -0.375 at (1, 1) to 1.0 at (3, 4), so they are exact
    // in binary and a difference cannot come from the arithmetic of the test.
    for (int k = 1; k <= 3; ++k) xk(k, i) = 0.125 * i * k - 0.5;
    wk(i) = 0.25 * i;
  }
  for (int i = 1; i <= 2; ++i) {
    for (int k = 1; k <= 3; ++k) xs(k, i) = -0.0625 * i * k;
    ws(i) = 0.5 + i;
  }
  write_file("data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    svxml_write_bz({.nks = 4,
                    .xk = xk.view(),
                    .wk = wk.view(),
                    .k1 = 1,
                    .k2 = 0,
                    .k3 = 1,
                    .nk1 = 4,
                    .nk2 = 3,
                    .nk3 = 2,
                    .units = "2 pi / a",
                    .qnorm = 0.375,
                    .nks_start = 2,
                    .xk_start = xs.view(),
                    .wk_start = ws.view()});
  });
  read_file("data-file.xml", [&] {
    int nks = 0, k[3] = {}, nk[3] = {}, ns = 0;
    farray<double, 2> rxk(3, 4), rxs;  // starting arrays unallocated: the reader makes them
    farray<double, 1> rwk(4), rws;
    double q = 0;
    std::string units;
    int ierr = 1;
    // The k-points go into arrays the caller has sized, passed as views. The starting ones are
    // passed by address of the arrays themselves, because their number is known just from the file
    // and a view could not be allocated through.
    svxml_read_bz({.nks = &nks,
                   .xk = rxk.view(),
                   .wk = rwk.view(),
                   .k1 = &k[0],
                   .k2 = &k[1],
                   .k3 = &k[2],
                   .nk1 = &nk[0],
                   .nk2 = &nk[1],
                   .nk3 = &nk[2],
                   .nks_start = &ns,
                   .xk_start = &rxs,
                   .wk_start = &rws,
                   .qnorm = &q,
                   .units = &units},
                  ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(nks, 4);
    EXPECT_EQ(k[0], 1);
    EXPECT_EQ(k[1], 0);
    EXPECT_EQ(k[2], 1);
    EXPECT_EQ(nk[0], 4);
    EXPECT_EQ(nk[1], 3);
    EXPECT_EQ(nk[2], 2);
    EXPECT_EQ(units, "2 pi / a");
    EXPECT_DOUBLE_EQ(q, 0.375);
    for (int i = 1; i <= 4; ++i) {
      for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(rxk(c, i), xk(c, i));
      EXPECT_DOUBLE_EQ(rwk(i), wk(i));
    }
    // The count is asserted before the arrays are indexed, so a failed read ends the test body
    // here and not in an access to an unallocated array.
    ASSERT_EQ(ns, 2);
    ASSERT_TRUE(rxs.allocated());
    ASSERT_EQ(rws.size(), 2u);
    for (int i = 1; i <= 2; ++i) {
      for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(rxs(c, i), xs(c, i));
      EXPECT_DOUBLE_EQ(rws(i), ws(i));
    }
  });
}

// A value that is not finite must pass through the text form and back without turning into a read
// error or a number.
TEST_F(BrillouinZone, NonFiniteOccupationsAndWeightsAreReadAsTheyStand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  farray<double, 2> occ(2, 2), xk(3, 2);
  farray<double, 1> wk(2);
  // NaN and minus infinity sit beside ordinary numbers, so the check also covers that the values
  // after them are still read in step.
  occ(1, 1) = nan, occ(2, 1) = 1.0, occ(1, 2) = -inf, occ(2, 2) = 0.5;
  xk = 0.25;
  wk(1) = nan, wk(2) = inf;
  write_file("data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    svxml_write_occ({.tfixed_occ = true,
                     .lsda = true,
                     .nstates_up = 2,
                     .nstates_down = 2,
                     .input_occ = occ.view()});
    svxml_write_bz({.nks = 2, .xk = xk.view(), .wk = wk.view(), .units = "2 pi / a"});
  });
  read_file("data-file.xml", [&] {
    farray<double, 2> o(2, 2), rxk(3, 2);
    farray<double, 1> rwk(2);
    bool lf = false;
    int ierr = 1;
    svxml_read_occ({.tfixed_occ = &lf, .input_occ = o.view()}, ierr);
    ASSERT_EQ(ierr, 0);
    // NaN is unequal to itself, so it is tested with isnan; an equality check would fail even on a
    // right result. The infinities can be compared directly.
    EXPECT_TRUE(std::isnan(o(1, 1)));
    EXPECT_EQ(o(2, 1), 1.0);
    EXPECT_EQ(o(1, 2), -inf);
    int nks = 0;
    // Set to 1 again, or the 0 left by the call before could pass for the result of this one.
    ierr = 1;
    svxml_read_bz({.nks = &nks, .xk = rxk.view(), .wk = rwk.view()}, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(nks, 2);
    EXPECT_TRUE(std::isnan(rwk(1)));
    EXPECT_EQ(rwk(2), inf);
  });
}

TEST_F(BrillouinZone, NoStartingKpointsUnlessAllThreeAreGiven) {
  farray<double, 2> xk(3, 1);
  farray<double, 1> wk(1);
  xk = 0.0;
  wk = 2.0;
  write_file("data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    // A count of 5 is given without the two arrays. The writer must then omit the element
    // altogether, since a stored count with no points behind it would mislead a reader.
    svxml_write_bz(
        {.nks = 1, .xk = xk.view(), .wk = wk.view(), .units = "2 pi / a", .nks_start = 5});
  });
  EXPECT_EQ(datafile_test::slurp(path("data-file.xml")).find("STARTING"), std::string::npos);
  // Neither STARTING_K-POINTS nor NORM-OF-Q in a file written by hand.
  datafile_test::write_text(
      path("h.xml"), datafile_test::toolkit_head + datafile_test::header_of("1.4.0") +
                         "<BRILLOUIN_ZONE>\n<NUMBER_OF_K-POINTS type=\"integer\" size=\"1\">\n 1\n"
                         "</NUMBER_OF_K-POINTS>\n<UNITS_FOR_K-POINTS UNITS=\"2 pi / a\"/>\n"
                         "<MONKHORST_PACK_GRID nk1=\"1\" nk2=\"1\" nk3=\"1\"/>\n"
                         "<MONKHORST_PACK_OFFSET k1=\"0\" k2=\"0\" k3=\"0\"/>\n"
                         "<K-POINT.1 XYZ=\"0 0 0\" WEIGHT=\"2\"/>\n</BRILLOUIN_ZONE>\n</Root>\n");
  for (const char* name : {"data-file.xml", "h.xml"}) {
    SCOPED_TRACE(name);
    read_file(name, [] {
      int ns = 7;
      farray<double, 2> xs;
      farray<double, 1> ws;
      double q = 9;
      int ierr = 1;
      // For an absent element the reader sets the count to 0 and leaves both arrays unallocated,
      // so callers have to test the count before they index. The norm likewise becomes 0.0 in
      // place of the preset 9.
      svxml_read_bz({.nks_start = &ns, .xk_start = &xs, .wk_start = &ws, .qnorm = &q}, ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_EQ(ns, 0);
      EXPECT_FALSE(xs.allocated());
      EXPECT_FALSE(ws.allocated());
      EXPECT_EQ(q, 0.0);
    });
  }
}

}  // namespace
