// SYMMETRIES and PLANE_WAVES: round trips, the operations beyond the crystal's, the defaults of
// absent elements and the linked G-vector file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/svxml_symmetry.hpp"
#include "platform/farray.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;

// GoogleTest takes ownership of the pointer and deletes it, so it must come from new and must not
// be freed here. Initialising a namespace-scope constant registers the environment before main
// runs the tests.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using Symmetries = DataFileTest;
using PlaneWaves = DataFileTest;

// Four lattice operations (identity, inversion, two mirrors), the first two of the crystal.
struct symmetry_case {
  // Indices start at 1. The operation is the last index of s and ft but the first index of irt, so
  // a loop copied from one table to another must swap its indices.
  farray<int, 3> s{3, 3, 4};
  farray<double, 2> ft{3, 4};
  farray<int, 2> irt{4, 3};
  farray<int, 1> t_rev{4};
  std::vector<std::string> names{"identity", "inversion", "mirror x", "mirror y"};
  symmetry_case() {
    // The loop below sets diagonals only, so the off-diagonal elements need this zero fill.
    s = 0;
    for (int k = 1; k <= 3; ++k) {
      s(k, k, 1) = 1;
      s(k, k, 2) = -1;
      // Operation 3 becomes diag(-1, 1, 1) and operation 4 diag(1, -1, 1), so no two of the four
      // rotations are equal and a mix-up of slots shows.
      s(k, k, 3) = k == 1 ? -1 : 1;
      s(k, k, 4) = k == 2 ? -1 : 1;
    }
    // Only operation 2 is shifted, by (0.25, 0.5, 0.75). Three different components reveal a
    // swapped order, and each is exact in binary.
    for (int i = 1; i <= 4; ++i)
      for (int c = 1; c <= 3; ++c) ft(c, i) = i == 2 ? 0.25 * c : 0.0;
    // Operation 2 maps atoms 1, 2, 3 to 3, 2, 1, while the others leave each atom in place. A
    // transposed table would therefore not compare equal.
    for (int i = 1; i <= 4; ++i)
      for (int a = 1; a <= 3; ++a) irt(i, a) = i == 2 ? 4 - a : a;
    t_rev = 0;
    t_rev(2) = 1;
  }
  // The views refer to this object's arrays, so the object has to outlive the write call that uses
  // the result. With nrot = 4 and nsym = 2, operations 3 and 4 belong to the lattice alone,
  // although the tables hold values for them too.
  svxml_symmetry_in in() const {
    return {.nrot = 4,
            .nsym = 2,
            .invsym = true,
            .noinv = true,
            .time_reversal = false,
            .no_t_rev = true,
            .ft = ft.view(),
            .s = s.view(),
            .sname = names,
            .s_units = "Crystal",
            .irt = irt.view(),
            .nat = 3,
            .t_rev = t_rev.view()};
  }
};

TEST_F(Symmetries, RoundTripKeepsOnlyWhatEachOperationCarries) {
  const symmetry_case c;
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_symmetry(c.in());
  });
  // Operations beyond the crystal's carry a name and a rotation only.
  const std::string text = datafile_test::slurp(path("data-file.xml"));
  // The substring runs to the end of the file, so the three searches cover operation 4 as well as
  // 3. If the tag is missing, find gives npos and substr throws, which fails the test.
  const std::string third = text.substr(text.find("<SYMM.3>"));
  EXPECT_EQ(third.find("T_REV"), std::string::npos);
  EXPECT_EQ(third.find("FRACTIONAL_TRANSLATION"), std::string::npos);
  EXPECT_EQ(third.find("EQUIVALENT_IONS"), std::string::npos);

  read_file("data-file.xml", [&] {
    int nsym = 0, nrot = 0, nat = 0;
    // Each flag starts at the opposite of its expected value, so a flag the reader skips is
    // caught.
    bool inv = false, noinv = false, trev = true, notrev = false, found = false;
    farray<int, 3> s(3, 3, 48);
    farray<double, 2> ft(3, 48);
    farray<int, 2> irt(48, 3);
    farray<int, 1> t_rev(48);
    std::vector<std::string> names(48, "untouched");
    std::string units;
    // No written value equals -9, so any element still holding it was not touched by the reader.
    // The tables have room for 48 operations while the file has 4, which leaves slots to check.
    s = -9;
    ft = -9.0;
    irt = -9;
    t_rev = -9;
    int ierr = 1;
    svxml_read_symmetry({.nsym = &nsym,
                         .nrot = &nrot,
                         .invsym = &inv,
                         .noinv = &noinv,
                         .time_reversal = &trev,
                         .no_t_rev = &notrev,
                         .ft = ft.view(),
                         .s = s.view(),
                         .sname = names,
                         .s_units = &units,
                         .t_rev = t_rev.view(),
                         .irt = irt.view(),
                         .nat = &nat},
                        found, ierr);
    // ASSERT leaves only the enclosing lambda, not the test body. It keeps the comparisons below
    // from running on output of a failed read.
    ASSERT_EQ(ierr, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(nsym, 2);
    EXPECT_EQ(nrot, 4);
    EXPECT_EQ(nat, 3);
    EXPECT_TRUE(inv && noinv && notrev);
    EXPECT_FALSE(trev);
    EXPECT_EQ(units, "Crystal");
    // All nrot operations have a name and a rotation. The vector counts from 0 and the farray from
    // 1, hence i - 1 beside i.
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(names[i - 1], c.names[i - 1]);
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) EXPECT_EQ(s(a, b, i), c.s(a, b, i)) << i;
    }
    // Index 4 here is operation 5, the first one past nrot, and must keep its fill value just like
    // s(1, 1, 5).
    EXPECT_EQ(names[4], "untouched");
    EXPECT_EQ(s(1, 1, 5), -9);
    // The bound is nsym, since time reversal, translations and atom maps are stored for the
    // crystal's operations alone.
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(t_rev(i), c.t_rev(i));
      for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(ft(k, i), c.ft(k, i));
      for (int a = 1; a <= 3; ++a) EXPECT_EQ(irt(i, a), c.irt(i, a));
    }
    // Nothing of operations 3 and 4 beyond name and rotation comes back.
    EXPECT_EQ(t_rev(3), -9);
    // Exact comparison of doubles is fine here because the fill value was never computed with or
    // converted to text.
    EXPECT_EQ(ft(1, 3), -9.0);
    EXPECT_EQ(irt(3, 1), -9);
  });
}

TEST_F(Symmetries, AbsentPiecesAndOversizedTables) {
  // No NUMBER_OF_BRAVAIS_SYMMETRIES and no time-reversal flags: nrot = nsym, time reversal used.
  const std::string body =
      "<SYMMETRIES>\n"
      "<NUMBER_OF_SYMMETRIES type=\"integer\" size=\"1\">\n 1\n</NUMBER_OF_SYMMETRIES>\n"
      "<INVERSION_SYMMETRY type=\"logical\" size=\"1\">\n F\n</INVERSION_SYMMETRY>\n"
      "<NUMBER_OF_ATOMS type=\"integer\" size=\"1\">\n 0\n</NUMBER_OF_ATOMS>\n"
      "<UNITS_FOR_SYMMETRIES UNITS=\"Crystal\"/>\n"
      "<SYMM.1>\n<INFO NAME=\"identity\" T_REV=\"0\"/>\n"
      "<ROTATION type=\"integer\" size=\"9\" columns=\"3\">\n 1 0 0\n 0 1 0\n 0 0 1\n"
      "</ROTATION>\n<FRACTIONAL_TRANSLATION type=\"real\" size=\"3\" columns=\"3\">\n 0 0 0\n"
      "</FRACTIONAL_TRANSLATION>\n</SYMM.1>\n</SYMMETRIES>\n";
  // Writing the text by hand allows elements to be left out. The body closes its own section, and
  // the final tag closes the root element.
  datafile_test::write_text(
      path("h.xml"),
      datafile_test::toolkit_head + datafile_test::header_of("1.4.0") + body + "</Root>\n");
  read_file("h.xml", [] {
    int nsym = 0, nrot = 0;
    // These starting values are again the reverse of what is expected, so the defaults must really
    // be assigned rather than left alone.
    bool trev = false, noinv = true, notrev = true, found = false;
    int ierr = 1;
    svxml_read_symmetry({.nsym = &nsym,
                         .nrot = &nrot,
                         .noinv = &noinv,
                         .time_reversal = &trev,
                         .no_t_rev = &notrev},
                        found, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(nsym, 1);
    // The file states only one symmetry, and nrot takes that 1 instead of staying 0.
    EXPECT_EQ(nrot, 1);
    EXPECT_TRUE(trev);
    EXPECT_FALSE(noinv || notrev);
  });
  // No section at all.
  write_file("none.xml", [] { svxml_write_header("T", "1"); });
  read_file("none.xml", [] {
    // A missing section is not an error: ierr becomes 0, found turns false and nsym keeps its 7.
    // Callers have to look at found before using the outputs.
    int nsym = 7;
    bool found = true;
    int ierr = 1;
    svxml_read_symmetry({.nsym = &nsym}, found, ierr);
    EXPECT_FALSE(found);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(nsym, 7);
  });
  // 49 lattice operations do not fit the tables.
  farray<int, 3> s(3, 3, 49);
  s = 0;
  // One column is enough for ft, and one element for t_rev, because nsym is 1. The rotations and
  // names need all 49 entries.
  farray<double, 2> ft(3, 1);
  ft = 0.0;
  farray<int, 1> t_rev(1);
  t_rev = 0;
  const std::vector<std::string> names(49, "op");
  write_file("big.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_symmetry({.nrot = 49,
                          .nsym = 1,
                          .ft = ft.view(),
                          .s = s.view(),
                          .sname = names,
                          .s_units = "Crystal",
                          .t_rev = t_rev.view()});
  });
  read_file("big.xml", [] {
    int nrot = 0;
    bool found = false;
    int ierr = 0;
    // No table is passed, so the failure comes from the count in the file and not from the size of
    // a caller's array. The rejected count is not handed back either: nrot stays 0.
    svxml_read_symmetry({.nrot = &nrot}, found, ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(nrot, 0);
  });
}

// ngm follows the second extent of mill, so a 3 by 5 array gives 5. The result holds a view of
// mill, which must stay alive until the write is done. Within each grid the three sizes differ, so
// exchanged directions are noticed.
svxml_planewaves_in planewaves(const farray<int, 2>& mill, bool lgvec) {
  return {.ecutwfc = 12.5,
          .ecutrho = 50.0,
          .npwx = 181,
          .gamma_only = false,
          .nr1 = 24,
          .nr2 = 25,
          .nr3 = 27,
          .ngm = static_cast<int>(mill.extent(2)),
          .nr1s = 18,
          .nr2s = 20,
          .nr3s = 21,
          .ngms = 3,
          .nr1b = 24,
          .nr2b = 25,
          .nr3b = 27,
          .igv = mill.view(),
          .lgvec = lgvec,
          .cutoff_units = "Hartree"};
}

TEST_F(PlaneWaves, GVectorsGoToTheLinkedFile) {
  farray<int, 2> mill(3, 5);
  // Vector 1 is (-2, -4, -6), vector 3 is all zeros and vector 5 is (2, 4, 6), which covers both
  // signs and zero with a distinct column for each g.
  for (int g = 1; g <= 5; ++g)
    for (int c = 1; c <= 3; ++c) mill(c, g) = (g - 3) * c;
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_planewaves(planewaves(mill, true));
  });
  ASSERT_TRUE(std::filesystem::exists(path("gvectors.dat")));
  // The main file must not hold the vectors inline as well.
  EXPECT_EQ(datafile_test::slurp(path("data-file.xml")).find("<g "), std::string::npos);
  read_file("data-file.xml", [&] {
    double ew = 0, er = 0;
    // The nine sizes are kept in threes, in the order nr, nrs, nrb, and the array of expected
    // values below relies on the same order.
    int npwx = 0, nr[9] = {}, ngm = 0, ngms = 0;
    bool gamma = true;
    std::string units;
    // The caller sizes the array before reading, with one column for each of the 5 vectors
    // written.
    farray<int, 2> igv(3, 5);
    igv = 0;
    int ierr = 1;
    svxml_read_planewaves({.ecutwfc = &ew,
                           .ecutrho = &er,
                           .npwx = &npwx,
                           .gamma_only = &gamma,
                           .nr1 = &nr[0],
                           .nr2 = &nr[1],
                           .nr3 = &nr[2],
                           .ngm = &ngm,
                           .nr1s = &nr[3],
                           .nr2s = &nr[4],
                           .nr3s = &nr[5],
                           .ngms = &ngms,
                           .nr1b = &nr[6],
                           .nr2b = &nr[7],
                           .nr3b = &nr[8],
                           .igv = igv.view(),
                           .cutoff_units = &units},
                          ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(ew, 12.5);
    EXPECT_DOUBLE_EQ(er, 50.0);
    EXPECT_EQ(npwx, 181);
    EXPECT_FALSE(gamma);
    const int want[9] = {24, 25, 27, 18, 20, 21, 24, 25, 27};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(nr[k], want[k]) << k;
    EXPECT_EQ(ngm, 5);
    EXPECT_EQ(ngms, 3);
    EXPECT_EQ(units, "Hartree");
    for (int g = 1; g <= 5; ++g)
      for (int c = 1; c <= 3; ++c) EXPECT_EQ(igv(c, g), mill(c, g));
  });
}

TEST_F(PlaneWaves, WithoutTheSwitchThereIsNoGVectorFile) {
  farray<int, 2> mill(3, 2);
  // The writer is given valid vectors here too, so lgvec alone decides that none are stored.
  mill = 1;
  write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_planewaves(planewaves(mill, false));
  });
  // This holds only if the directory has no gvectors.dat left over from another test.
  EXPECT_FALSE(std::filesystem::exists(path("gvectors.dat")));
  EXPECT_EQ(datafile_test::slurp(path("data-file.xml")).find("G-VECTORS"), std::string::npos);
  read_file("data-file.xml", [&] {
    int ngm = 0, nr1b = 0;
    int ierr = 1;
    svxml_read_planewaves({.ngm = &ngm, .nr1b = &nr1b}, ierr);
    ASSERT_EQ(ierr, 0);
    // The count is stored even though the vectors are not, so a reader that asks only for ngm
    // succeeds.
    EXPECT_EQ(ngm, 2);
    EXPECT_EQ(nr1b, 24);
  });
  // Asking for the G vectors of a file without them fails as a missing element, inside the
  // section (so the file is closed without judging that).
  int ierr = 0;
  // No handle is passed between the calls, so the open file is state held by the module, and the
  // open, read and close calls must come in this order.
  svxml_openfile(path("data-file.xml"), "read", ierr);
  ASSERT_EQ(ierr, 0);
  farray<int, 2> igv(3, 2);
  int ngm = 0;
  svxml_read_planewaves({.ngm = &ngm, .igv = igv.view()}, ierr);
  // A missing element gives a negative code, unlike the 1 returned for too many operations.
  EXPECT_LT(ierr, 0);
  // The file does contain a count of 2, yet a failed read leaves the caller's variable at 0.
  EXPECT_EQ(ngm, 0);
  // Closing reuses ierr, so the checks on the read result have to come first. Without the close
  // the module would still have the file open after this test.
  svxml_closefile("read", ierr);
}

}  // namespace
