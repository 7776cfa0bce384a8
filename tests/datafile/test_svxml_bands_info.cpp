// ELECTRIC_FIELD, SPIN, PARALLELISM, BAND_STRUCTURE_INFO and PHONON: round trips and the
// defaults of absent elements.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "datafile/svxml_bands_info.hpp"
#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "platform/farray.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;

// Two routes feed the section readers: the section writers, called after svxml_write_header inside
// a write_file callback, and hand-made XML text wrapped by hand_file. The checks on what was read
// run inside a read_file callback, on structures local to that callback. Many outputs are
// preloaded with values the test does not expect, so a reader that sets a default can be told from
// one that leaves the caller's value alone. The environment is registered during static
// initialization, ahead of the test run, and GoogleTest takes ownership of the pointer.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using Sections = DataFileTest;

// The body goes in unchanged after a 1.4.0 header, so callers supply complete sections with their
// own line breaks. Only the root element is closed here; toolkit_head has already opened it.
std::string hand_file(const std::string& body) {
  return datafile_test::toolkit_head + datafile_test::header_of("1.4.0") + body + "</Root>\n";
}

// The three sections are written in one file and read back in the same order, each compared with
// the constant it was written from.
TEST_F(Sections, EfieldSpinAndParallelismRoundTrip) {
  const svxml_efield_values e{.tefield = true,
                              .dipfield = true,
                              .edir = 3,
                              .emaxpos = 0.5,
                              .eopreg = 0.125,
                              .eamp = -0.001};
  // Noncollinear case: lsda is off and npol is 2, so the spinor dimension has to come from the
  // file and not from the fallback of 1 that a collinear section gives.
  const svxml_spin_values s{
      .lsda = false, .noncolin = true, .npol = 2, .lspinorb = true, .domag = true};
  const svxml_para_values p{.kunit = 2,
                            .nproc = 8,
                            .nproc_pool = 4,
                            .nproc_image = 8,
                            .ntask_groups = 1,
                            .nproc_bgrp = 2,
                            .nproc_ortho = 4};
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_efield(e);
    svxml_write_spin(s);
    svxml_write_para(p);
  });
  read_file("data-file.xml", [&] {
    svxml_efield_values re;
    svxml_spin_values rs;
    svxml_para_values rp;
    bool found = false;
    // Starting at 1 means a later 0 can only have been stored by the reader.
    int ierr = 1;
    svxml_read_efield(&re, found, ierr);
    // A failing ASSERT returns from this lambda only, not from the test body around it.
    ASSERT_TRUE(found);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(re.tefield && re.dipfield);
    EXPECT_EQ(re.edir, 3);
    EXPECT_DOUBLE_EQ(re.emaxpos, 0.5);
    EXPECT_DOUBLE_EQ(re.eopreg, 0.125);
    EXPECT_DOUBLE_EQ(re.eamp, -0.001);
    svxml_read_spin(&rs, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(rs.noncolin && rs.lspinorb && rs.domag);
    EXPECT_FALSE(rs.lsda);
    EXPECT_EQ(rs.npol, 2);
    // The efield read has left found true; without this reset the check after svxml_read_para
    // would pass even if that call never set it.
    found = false;
    svxml_read_para(&rp, found, ierr);
    ASSERT_TRUE(found);
    const int got[] = {rp.kunit,        rp.nproc,      rp.nproc_pool, rp.nproc_image,
                       rp.ntask_groups, rp.nproc_bgrp, rp.nproc_ortho};
    const int want[] = {2, 8, 4, 8, 1, 2, 4};
    // Both arrays list the fields in the same order, and the index is streamed so that a failure
    // tells which field differs.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], want[i]) << i;
  });
}

TEST_F(Sections, AbsentPiecesReadAsDefaults) {
  // A collinear SPIN without the spin-orbit flags, PARALLELISM with the granularity only, no
  // ELECTRIC_FIELD.
  datafile_test::write_text(
      path("h.xml"),
      hand_file("<SPIN>\n<LSDA type=\"logical\" size=\"1\">\n T\n</LSDA>\n</SPIN>\n"
                "<PARALLELISM>\n<GRANULARITY_OF_K-POINTS_DISTRIBUTION type=\"integer\" "
                "size=\"1\">\n 3\n</GRANULARITY_OF_K-POINTS_DISTRIBUTION>\n</PARALLELISM>\n"));
  read_file("h.xml", [] {
    // The flags and npol are preset to the opposite of what is expected, so the checks below prove
    // that the reader overwrites them when their elements are absent.
    svxml_spin_values s{.noncolin = true, .npol = 7, .lspinorb = true, .domag = true};
    int ierr = 1;
    svxml_read_spin(&s, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(s.lsda);
    EXPECT_FALSE(s.noncolin || s.lspinorb || s.domag);
    // With no noncollinear flag in the file the spinor dimension falls back to 1, replacing the
    // preset 7.
    EXPECT_EQ(s.npol, 1);
    // kunit is left out because the file holds it, as 3. The other six start at 9 and must all
    // come back as 1, the value for a count that is not in the file.
    svxml_para_values p{.nproc = 9,
                        .nproc_pool = 9,
                        .nproc_image = 9,
                        .ntask_groups = 9,
                        .nproc_bgrp = 9,
                        .nproc_ortho = 9};
    bool found = false;
    svxml_read_para(&p, found, ierr);
    ASSERT_TRUE(found);
    EXPECT_EQ(p.kunit, 3);
    for (int v :
         {p.nproc, p.nproc_pool, p.nproc_image, p.ntask_groups, p.nproc_bgrp, p.nproc_ortho})
      EXPECT_EQ(v, 1);
    // An absent ELECTRIC_FIELD behaves differently from absent elements inside a section: found
    // turns false and the structure is left alone, so edir keeps its 5.
    svxml_efield_values e{.edir = 5};
    found = true;
    svxml_read_efield(&e, found, ierr);
    EXPECT_FALSE(found);
    EXPECT_EQ(e.edir, 5);
  });
  write_file("c.xml", [] {
    svxml_write_header("T", "1");
    svxml_write_spin({.lsda = true});
  });
  // A collinear SPIN is written without the spinor dimension, which is why the reader needs the
  // default checked above.
  EXPECT_EQ(datafile_test::slurp(path("c.xml")).find("SPINOR_DIM"), std::string::npos);
}

TEST_F(Sections, BandsInfoOfTwoSpinsAndTwoFermiEnergies) {
  write_file("data-file.xml", [] {
    svxml_write_header("T", "1");
    // Both ef and the up/down pair are supplied on purpose. With two_fermi_energies set the pair
    // wins, and the 0.5 given for ef comes back as 0.0. The electron counts add up: 8 up and 7
    // down make 15.
    svxml_write_bands_info({.nks = 8,
                            .natomwfc = 12,
                            .nbnd = 10,
                            .nbnd_up = 10,
                            .nbnd_down = 9,
                            .nspin = 2,
                            .nelec = 15.0,
                            .nel_up = 8,
                            .nel_down = 7,
                            .energy_units = "Hartree",
                            .k_units = "2 pi / a",
                            .ef = 0.5,
                            .two_fermi_energies = true,
                            .ef_up = 0.25,
                            .ef_dw = 0.125,
                            .noncolin = false});
  });
  read_file("data-file.xml", [] {
    svxml_bands_info_values v;
    int ierr = 1;
    svxml_read_bands_info(&v, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(v.nks, 8);
    EXPECT_EQ(v.natomwfc, 12);
    EXPECT_EQ(v.nbnd, 10);
    EXPECT_EQ(v.nbnd_up, 10);
    EXPECT_EQ(v.nbnd_down, 9);
    EXPECT_EQ(v.nspin, 2);
    EXPECT_DOUBLE_EQ(v.nelec, 15.0);
    EXPECT_EQ(v.nel_up, 8);
    EXPECT_EQ(v.nel_down, 7);
    EXPECT_TRUE(v.two_fermi_energies);
    EXPECT_DOUBLE_EQ(v.ef_up, 0.25);
    EXPECT_DOUBLE_EQ(v.ef_dw, 0.125);
    EXPECT_EQ(v.ef, 0.0);  // one or the other is written
    EXPECT_EQ(v.energy_units, "Hartree");
    EXPECT_EQ(v.k_units, "2 pi / a");
  });
}

// With nspin 1 the per-spin counts passed to the writer do not reach the file, and a Fermi energy
// that was not given reads as 0.0.
TEST_F(Sections, BandsInfoOfOneSpinWithAndWithoutFermiEnergy) {
  for (const bool with_ef : {true, false}) {
    SCOPED_TRACE(with_ef);
    write_file("data-file.xml", [&] {
      svxml_write_header("T", "1");
      svxml_bands_info_in in{.nks = 2,
                             .natomwfc = 4,
                             .nbnd = 6,
                             .nbnd_up = 3,
                             .nbnd_down = 3,
                             .nspin = 1,
                             .nelec = 8.0,
                             .nel_up = 4,
                             .nel_down = 4,
                             .energy_units = "Hartree",
                             .k_units = "2 pi / a"};
      // On the second pass ef stays unset, which is not the same input as an ef of zero.
      if (with_ef) in.ef = -0.375;
      svxml_write_bands_info(in);
    });
    const std::string text = datafile_test::slurp(path("data-file.xml"));
    // The spin-up attribute must be absent from the text itself; the reader's zeros alone would
    // not prove that.
    EXPECT_EQ(text.find(" UP="), std::string::npos);
    read_file("data-file.xml", [&] {
      svxml_bands_info_values v;
      // The 99s show that the reader resets the per-spin values to 0 and does not merely skip
      // them.
      v.nbnd_up = v.nel_up = 99;
      int ierr = 1;
      svxml_read_bands_info(&v, ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_EQ(v.nbnd, 6);
      EXPECT_EQ(v.nbnd_up, 0);
      EXPECT_EQ(v.nel_up, 0);
      EXPECT_FALSE(v.noncolin);
      EXPECT_FALSE(v.two_fermi_energies);
      // Exact comparison is possible because -0.375 is -3/8, which a double holds without
      // rounding.
      EXPECT_EQ(v.ef, with_ef ? -0.375 : 0.0);
    });
  }
}

// Neither writer nor reader rejects a band count of zero or a Fermi energy that is infinite or not
// a number; ierr stays 0 in both passes.
TEST_F(Sections, FermiEnergiesAndNoBandsAreReadAsTheyStand) {
  for (const bool two : {false, true}) {
    SCOPED_TRACE(two);
    write_file("data-file.xml", [&] {
      svxml_write_header("T", "1");
      svxml_bands_info_in in{.nks = 1,
                             .natomwfc = 4,
                             .nbnd = 0,
                             .nspin = two ? 2 : 1,
                             .nelec = 8.0,
                             .nel_up = 4,
                             .nel_down = 4,
                             .energy_units = "Hartree",
                             .k_units = "2 pi / a"};
      if (two) {
        in.two_fermi_energies = true;
        in.ef_up = std::numeric_limits<double>::infinity();
        // NaN compares unequal even to itself, so the checks after reading use isnan, while
        // infinity can be compared directly.
        in.ef_dw = std::numeric_limits<double>::quiet_NaN();
      } else {
        in.ef = std::numeric_limits<double>::quiet_NaN();
      }
      svxml_write_bands_info(in);
    });
    read_file("data-file.xml", [&] {
      svxml_bands_info_values v;
      int ierr = 1;
      svxml_read_bands_info(&v, ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_EQ(v.nbnd, 0);
      if (two) {
        EXPECT_EQ(v.ef_up, std::numeric_limits<double>::infinity());
        EXPECT_TRUE(std::isnan(v.ef_dw));
      } else {
        EXPECT_TRUE(std::isnan(v.ef));
      }
    });
  }
}

// The section is written by hand here, and the reader stores through the pointers and the view it
// is given, so those targets must outlive the call.
TEST_F(Sections, PhononIsReadOnly) {
  datafile_test::write_text(
      path("p.xml"),
      hand_file("<PHONON>\n<NUMBER_OF_MODES type=\"integer\" size=\"1\">\n 6\n</NUMBER_OF_MODES>\n"
                "<UNITS_FOR_Q-POINT UNITS=\"2 pi / a\"/>\n<Q-POINT type=\"real\" size=\"3\">\n"
                " 5.0E-01 0.0E+00 -2.5E-01\n</Q-POINT>\n</PHONON>\n"));
  read_file("p.xml", [] {
    int modes = 0;
    // farray indices start at 1: q(1) is the first number of the element, 0.5, and q(3) the last,
    // -0.25.
    farray<double, 1> q(3);
    std::string units;
    int ierr = 1;
    svxml_read_phonon({.modenum = &modes, .xqq = q.view(), .q_units = &units}, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(modes, 6);
    EXPECT_EQ(units, "2 pi / a");
    EXPECT_DOUBLE_EQ(q(1), 0.5);
    EXPECT_DOUBLE_EQ(q(3), -0.25);
  });
}

}  // namespace
