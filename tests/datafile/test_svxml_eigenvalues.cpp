// Eigenvalue records and the EIGENVALUES section: records in k-point directories or in the
// companion file, both spin layouts, zero k-point weights, and the molecular-dynamics section
// with its older layout.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "datafile/svxml_eigenvalues.hpp"
#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/fatal_capture.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_unit.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;
namespace fs = std::filesystem;

// Builds band energies and weights whose values depend on band and k point, writes them and
// compares what the reader returns. write_and_read serves both storage forms and both spin
// layouts; its callers then look at file and element names. Two things must exist before the
// section is written: the k-point directories when records go there, or an open companion unit
// when they do not. The molecular-dynamics tests use swirl_case for the round trip and swirl_file
// for hand-made sections.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using Eigenvalues = DataFileTest;

constexpr int nbnd = 3;

// nkstot k points; band energies and weights that identify their k point and band.
struct bands {
  // For a polarized run this counts both channels, spin-up k points first and spin-down ones after
  // them, so it must be even.
  int nkstot;
  farray<double, 2> xk, et, wg;
  farray<double, 1> wk;
  explicit bands(int n) : nkstot(n), xk(3, n), et(nbnd, n), wg(nbnd, n), wk(n) {
    for (int k = 1; k <= n; ++k) {
      // The second k point has zero weight, which forces the case where occupations cannot be
      // divided by the weight. The others follow 0.5 * k: 0.5 for k = 1, 1.5 for k = 3.
      wk(k) = k == 2 ? 0.0 : 0.5 * k;
      for (int c = 1; c <= 3; ++c) xk(c, k) = 0.1 * k + c;
      for (int b = 1; b <= nbnd; ++b) {
        // Band 2 at k point 1 gets -1 + 0.01 + 2 = 1.01; the hundredths tell the k point and the
        // whole part the band.
        et(b, k) = -1.0 + 0.01 * k + b;
        // The top band is empty and the others fall off as 1/b. At k point 3, band 2 holds 1.5 / 2
        // = 0.75; at the zero-weight point the factor 0.3 keeps the values from vanishing.
        wg(b, k) = (k == 2 ? 0.3 : wk(k)) * (b == nbnd ? 0.0 : 1.0 / b);
      }
    }
  }
};

// Writes the section of `b` (nks per channel) with or without k-point directories and reads it
// back, checking the stored per-band occupations and the channels.
void write_and_read(DataFileTest& t, const bands& b, int nspin, bool lkdir) {
  // The writer and reader take the number of k points per channel, half the total when nspin is 2.
  const int nks = nspin == 2 ? b.nkstot / 2 : b.nkstot;
  const std::string dir = t.dir.string();
  if (lkdir)
    for (int ik = 1; ik <= nks; ++ik) fs::create_directories(svxml_kpoint_dirname(dir, ik));
  int iuni = 0;
  strata_free_unit(iuni);
  t.write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    // The companion unit has to be open before the section is written, as the records go to it
    // during that call, and closed before the file is checked.
    if (!lkdir) strata_open_write(iuni, t.path("data-file.xml.eig"));
    svxml_write_bands_tarvel(nbnd, nks, nspin, b.xk.view(), b.wk.view(), b.wg.view(), b.et.view(),
                             "Hartree", lkdir, iuni, dir);
    if (!lkdir) strata_close_write(iuni);
  });
  const std::string text = datafile_test::slurp(t.path("data-file.xml"));
  // The main file links to separate records only in the directory form; the next two checks make
  // sure that the files of the other form are not created.
  EXPECT_EQ(text.find("DATAFILE") != std::string::npos, lkdir);
  EXPECT_EQ(fs::exists(t.path("data-file.xml.eig")), !lkdir);
  EXPECT_EQ(fs::exists(t.path("K00001")), lkdir);
  if (!lkdir) EXPECT_TRUE(datafile_test::xml_well_formed(t.path("data-file.xml.eig")));

  farray<double, 2> et(nbnd, b.nkstot), wg(nbnd, b.nkstot);
  farray<int, 1> isk(b.nkstot);
  // 0 is neither channel, so an entry the reader skipped would fail the check for 1 or 2.
  isk = 0;
  t.read_file("data-file.xml", [&] {
    int ierr = 1;
    svxml_read_bands_tarvel(nks, nbnd, b.nkstot, nspin == 2, lkdir, t.path("data-file.xml.eig"),
                            {.isk = isk.view(), .et = et.view(), .wg = wg.view()}, ierr);
    ASSERT_EQ(ierr, 0);
  });
  for (int k = 1; k <= b.nkstot; ++k) {
    // With 6 k points in two channels, 1 to 3 belong to channel 1 and 4 to 6 to channel 2. Without
    // polarization all are 1.
    EXPECT_EQ(isk(k), nspin == 2 && k > nks ? 2 : 1) << k;
    for (int ib = 1; ib <= nbnd; ++ib) {
      EXPECT_DOUBLE_EQ(et(ib, k), b.et(ib, k)) << k;
      // The file keeps occupations per unit weight: k point 3, band 2 gives 0.75 / 1.5 = 0.5. For
      // zero weight the value is stored undivided, 0.3 / 2 = 0.15 for band 2 of k point 2, which
      // also avoids a division by zero.
      const double stored = b.wk(k) == 0.0 ? b.wg(ib, k) : b.wg(ib, k) / b.wk(k);
      EXPECT_DOUBLE_EQ(wg(ib, k), stored) << k << " " << ib;
    }
  }
}

TEST_F(Eigenvalues, UnpolarizedInKpointDirectories) {
  const bands b(2);
  write_and_read(*this, b, 1, true);
  const std::string text = datafile_test::slurp(path("data-file.xml"));
  EXPECT_NE(text.find("./K00001/eigenval.xml"), std::string::npos);
  EXPECT_NE(text.find("./K00002/eigenval.xml"), std::string::npos);
  for (const char* f : {"K00001/eigenval.xml", "K00002/eigenval.xml"}) {
    ASSERT_TRUE(fs::exists(path(f))) << f;
    EXPECT_TRUE(datafile_test::xml_well_formed(path(f)));
  }
  // The record names the k point it belongs to, which the directory name alone would not verify.
  EXPECT_NE(datafile_test::slurp(path("K00002/eigenval.xml")).find("ik=\"2\""), std::string::npos);
}

// Occupations that are not numbers are read as they stand.
TEST_F(Eigenvalues, NaNOccupationsAreReadAsTheyStand) {
  bands b(1);
  b.wg(2, 1) = std::nan("");
  fs::create_directories(svxml_kpoint_dirname(dir.string(), 1));
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_bands_tarvel(nbnd, 1, 1, b.xk.view(), b.wk.view(), b.wg.view(), b.et.view(),
                             "Hartree", true, 0, dir.string());
  });
  farray<double, 2> et(nbnd, 1), wg(nbnd, 1);
  read_file("data-file.xml", [&] {
    int ierr = 1;
    // The channel output isk is left out here; the reader fills only what is asked for.
    svxml_read_bands_tarvel(1, nbnd, 1, false, true, "", {.et = et.view(), .wg = wg.view()}, ierr);
    ASSERT_EQ(ierr, 0);
  });
  EXPECT_TRUE(std::isnan(wg(2, 1)));
  // The neighbouring band is unaffected: 0.5 divided by the weight 0.5 gives 1.
  EXPECT_DOUBLE_EQ(wg(1, 1), b.wg(1, 1) / b.wk(1));
  EXPECT_DOUBLE_EQ(et(2, 1), b.et(2, 1));
}

TEST_F(Eigenvalues, UnpolarizedInTheCompanionFile) {
  const bands b(2);
  write_and_read(*this, b, 1, false);
  const std::string eig = datafile_test::slurp(path("data-file.xml.eig"));
  EXPECT_NE(eig.find("<DATA_EIG.1>"), std::string::npos);
  EXPECT_NE(eig.find("<DATA_EIG.2>"), std::string::npos);
}

TEST_F(Eigenvalues, SpinPolarizedBothLayouts) {
  // Six columns stand for three k points in two channels.
  const bands b(6);
  write_and_read(*this, b, 2, true);
  const std::string text = datafile_test::slurp(path("data-file.xml"));
  // Numbering in the file stops at the count per channel; the spin-down half adds a second record
  // to each k point instead of new k points.
  EXPECT_EQ(text.find("K-POINT.4"), std::string::npos);
  EXPECT_NE(text.find("./K00002/eigenval2.xml"), std::string::npos);
  // The spin-down record of k point 2 holds k point 5 under ik 2, ispin 2.
  const std::string rec = datafile_test::slurp(path("K00002/eigenval2.xml"));
  EXPECT_NE(rec.find("ik=\"2\" ispin=\"2\""), std::string::npos) << rec;
  // The first pass left k-point directories behind, and the second pass checks that K00001 does
  // not exist, so the directory is emptied and made again.
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_and_read(*this, b, 2, false);
  const std::string eig = datafile_test::slurp(path("data-file.xml.eig"));
  EXPECT_NE(eig.find("<DATA_EIG.3_SPIN_UP>"), std::string::npos);
  EXPECT_NE(eig.find("<DATA_EIG.3_SPIN_DW>"), std::string::npos);
}

TEST_F(Eigenvalues, InlineRecordCreatesNoFile) {
  int iuni = 0;
  strata_free_unit(iuni);
  strata_open_write(iuni, path("r.xml"));
  farray<double, 1> e(2);
  e = 1.5;
  // With lkpoint_dir false the record goes to the unit already open, and the blank file name is
  // not used to create anything. No occupations are passed, so only the eigenvalues appear in the
  // record.
  svxml_write_eig(iuni, " ", 2, e.view(), "Hartree", {.lkpoint_dir = false});
  strata_close_write(iuni);
  EXPECT_TRUE(datafile_test::xml_well_formed(path("r.xml")));
  EXPECT_NE(datafile_test::slurp(path("r.xml")).find("EIGENVALUES"), std::string::npos);
  EXPECT_EQ(datafile_test::slurp(path("r.xml")).find("OCCUPATIONS"), std::string::npos);
  EXPECT_FALSE(fs::exists(" "));
}

// Two channels of 3 and 2 states, 5 bands.
struct swirl_case {
  // iupdwn holds the first state of a channel and nupdwn the number of its states; together they
  // cut the one-dimensional f and fm into channels.
  farray<int, 1> iupdwn{2}, nupdwn{2};
  farray<double, 2> xk{3, 1}, et{5, 2};
  farray<double, 1> wk{1}, f{5}, fm{5};
  swirl_case() {
    // Channel 1 covers states 1 to 3 and channel 2 states 4 and 5, leaving no gap and no overlap
    // in the five entries.
    iupdwn(1) = 1, iupdwn(2) = 4, nupdwn(1) = 3, nupdwn(2) = 2;
    xk = 0.25;
    wk(1) = 2.0;
    // fm is half of f throughout, so a reader that mixed up current and previous occupations would
    // be caught: f(5) is 1.0 and fm(5) 0.5.
    for (int i = 1; i <= 5; ++i) f(i) = 0.2 * i, fm(i) = 0.1 * i;
    for (int b = 1; b <= 5; ++b) et(b, 1) = b, et(b, 2) = -b;
  }
};

TEST_F(Eigenvalues, MolecularDynamicsSectionRoundTrips) {
  const swirl_case c;
  // The directory of the single k point must be there before the write, since the record of each
  // channel is placed in it.
  fs::create_directories(svxml_kpoint_dirname(dir.string(), 1));
  int iuni = 0;
  strata_free_unit(iuni);
  write_file("data-file.xml", [&] {
    svxml_write_header("S", "1");
    svxml_write_bands_swirl(5, 1, 2, c.iupdwn.view(), c.nupdwn.view(), c.xk.view(), c.wk.view(),
                            c.et.view(), true, c.f.view(), c.fm.view(), "Hartree", "", iuni,
                            dir.string());
  });
  // The k point: three values, one to a line, with the units beside the toolkit's attributes.
  const std::string main = datafile_test::slurp(path("data-file.xml"));
  EXPECT_NE(main.find("<K-POINT_COORDS type=\"real\" size=\"3\" UNITS=\"2 pi / a\">\n"),
            std::string::npos)
      << main;
  // The record of a 3-state channel holds 5 occupations, the last 2 zero.
  const std::string rec = datafile_test::slurp(path("K00001/eigenval1.xml"));
  EXPECT_TRUE(datafile_test::xml_well_formed(path("K00001/eigenval1.xml")));
  EXPECT_NE(rec.find("<OCCUPATIONS type=\"real\" size=\"5\""), std::string::npos) << rec;
  read_file("data-file.xml", [&] {
    farray<double, 1> f(5), fm(5);
    // -1 cannot occur among the expected values, so an unfilled entry is visible.
    f = -1.0;
    fm = -1.0;
    int ierr = 1;
    // Although the k-point weight is 2.0, the values return as written: occupations taken from the
    // main file are not multiplied by the weight.
    svxml_read_bands_swirl(1, 5, 3, 2, c.iupdwn.view(), c.nupdwn.view(), f.view(), fm.view(), ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 1; i <= 5; ++i) {
      EXPECT_DOUBLE_EQ(f(i), c.f(i));
      EXPECT_DOUBLE_EQ(fm(i), c.fm(i));
    }
  });
}

// Puts the given elements after a WEIGHT of 2.0 inside the only k point, so a test can vary which
// occupation elements are present.
std::string swirl_file(const std::string& kpoint_body) {
  return datafile_test::toolkit_head + datafile_test::header_of("1.4.0") +
         "<EIGENVALUES>\n<K-POINT.1>\n<WEIGHT type=\"real\" size=\"1\">\n 2.0\n</WEIGHT>\n" +
         kpoint_body + "</K-POINT.1>\n</EIGENVALUES>\n</Root>\n";
}

TEST_F(Eigenvalues, MolecularDynamicsOlderLayoutAndMissingPrevious) {
  farray<int, 1> iupdwn(1), nupdwn(1);
  iupdwn(1) = 1;
  nupdwn(1) = 3;
  farray<double, 1> f(3), fm(3);
  // OCC0 without OCCM.
  datafile_test::write_text(path("a.xml"),
                            swirl_file("<OCC0.1 type=\"real\" size=\"3\">\n 1 1 0\n</OCC0.1>\n"));
  {
    // The reader stops inside K-POINT.1: the file is closed without judging that.
    int ierr = 0;
    svxml_openfile(path("a.xml"), "read", ierr);
    ASSERT_EQ(ierr, 0);
    svxml_read_bands_swirl(1, 3, 3, 1, iupdwn.view(), nupdwn.view(), f.view(), fm.view(), ierr);
    // Current occupations without the previous ones count as an error, reported as 1; the fallback
    // below applies only when the current ones are absent as well.
    EXPECT_EQ(ierr, 1);
    svxml_closefile("read", ierr);
  }
  // No OCC0: the occupations of the linked record, times the k-point weight.
  datafile_test::write_text(
      path("rec.xml"),
      datafile_test::toolkit_head +
          "<OCCUPATIONS type=\"real\" size=\"3\">\n 1 1 0\n</OCCUPATIONS>\n</Root>\n");
  // The link is a bare file name and is resolved beside b.xml, where rec.xml was just written.
  datafile_test::write_text(path("b.xml"),
                            swirl_file("<DATAFILE strata_link=\"rec.xml\"><!-- --></DATAFILE>\n"));
  read_file("b.xml", [&] {
    int ierr = 1;
    f = -1.0;
    fm = -1.0;
    svxml_read_bands_swirl(1, 3, 3, 1, iupdwn.view(), nupdwn.view(), f.view(), fm.view(), ierr);
    ASSERT_EQ(ierr, 0);
    // The record's 1, 1, 0 times the weight 2.0 gives 2, 2, 0. The same numbers are expected in
    // fm, as this layout has no separate previous occupations.
    const double want[3] = {2, 2, 0};
    for (int i = 1; i <= 3; ++i) {
      EXPECT_DOUBLE_EQ(f(i), want[i - 1]);
      EXPECT_DOUBLE_EQ(fm(i), want[i - 1]);
    }
  });
}

}  // namespace
