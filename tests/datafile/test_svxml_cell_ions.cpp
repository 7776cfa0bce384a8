// CONTROL, STATUS, CELL, MOVING_CELL and IONS: written, checked with xmllint and read back; the
// older IONS layout; the pseudopotential copies.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "datafile/svxml_cell_ions.hpp"
#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "platform/farray.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;
namespace fs = std::filesystem;

// Cell and ion data go through the writers into a fixture directory and are then examined twice:
// from outside, by XPath queries on the XML, and through the matching readers. The ion tests share
// one sample, ions_state, and one checker, expect_ions_read, whose scale argument must equal the
// lattice parameter handed to the writer because positions are stored multiplied by it. Writing
// ions also copies pseudopotential files, so those tests set up source and target directories
// before the write. Hand-made files cover the older layout and a section that stops early.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using CellIons = DataFileTest;

// Runs xmllint through the shell and returns its standard output without trailing blanks and
// newlines. Error output is discarded, so a bad expression, an empty match or an xmllint that is
// not installed shows up as an empty or unexpected string in the comparison. The expression sits
// in double quotes and the path in single quotes, so neither may contain its own quote character.
std::string xpath(const std::string& file, const std::string& expr) {
  const std::string cmd = "xmllint --xpath \"" + expr + "\" '" + file + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    // The count from fread is passed to append because the buffer is not null-terminated; a count
    // of 0 ends the loop at end of output.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A flag left unset gives no element, while one set to false is written as F. The child count of 2
// separates these cases.
TEST_F(CellIons, ControlWritesOnlyTheFlagsGiven) {
  write_file("data-file.xml", [] {
    svxml_write_header("TARVEL", "1");
    svxml_write_control({.pp_check_flag = true, .q_real_space = false});
  });
  const std::string f = path("data-file.xml");
  EXPECT_EQ(xpath(f, "count(/Root/CONTROL/*)"), "2");
  EXPECT_EQ(xpath(f, "normalize-space(/Root/CONTROL/PP_CHECK_FLAG)"), "T");
  EXPECT_EQ(xpath(f, "normalize-space(/Root/CONTROL/Q_REAL_SPACE)"), "F");
}

TEST_F(CellIons, StatusRoundTripsAndIsOptional) {
  // Every number differs from the others, so two exchanged fields cannot cancel out in the
  // comparison.
  const svxml_status_values s{.istep = 17,
                              .time = 0.25,
                              .time_units = "pico-seconds",
                              .title = "water box",
                              .ekin = 1.5,
                              .eht = -2.25,
                              .esr = 3.125,
                              .eself = 4.0625,
                              .epseu = -5.5,
                              .enl = 6.75,
                              .exc = -7.875,
                              .vave = 0.0078125,
                              .enthal = -9.5,
                              .energy_units = "Hartree"};
  write_file("with.xml", [&] {
    svxml_write_header("CP", "1");
    svxml_write_status_swirl(s);
  });
  write_file("without.xml", [] { svxml_write_header("CP", "1"); });
  EXPECT_EQ(xpath(path("with.xml"), "string(/Root/STATUS/STEP/@ITERATION)"), "17");
  EXPECT_EQ(xpath(path("with.xml"), "string(/Root/STATUS/ENTHALPY/@UNITS)"), "Hartree");
  read_file("with.xml", [&] {
    svxml_status_values r;
    bool found = false;
    // The preset 5 must become 0 when the section is present; compare the absent case, where ierr
    // is not touched.
    int ierr = 5;
    svxml_read_status_swirl(&r, found, ierr);
    EXPECT_TRUE(found);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(r.istep, 17);
    EXPECT_EQ(r.time_units, "pico-seconds");
    EXPECT_EQ(r.title, "water box");
    EXPECT_EQ(r.energy_units, "Hartree");
    // got and want list the fields in the same order; a new field has to be added to both, and to
    // the loop bound.
    const double got[] = {r.time,  r.ekin, r.eht, r.esr,  r.eself,
                          r.epseu, r.enl,  r.exc, r.vave, r.enthal};
    const double want[] = {s.time,  s.ekin, s.eht, s.esr,  s.eself,
                           s.epseu, s.enl,  s.exc, s.vave, s.enthal};
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
  });
  read_file("without.xml", [] {
    svxml_status_values r;
    // When STATUS is absent the reader changes found and nothing else checked here: the step stays
    // 99 and ierr stays 42. Callers must therefore look at found before ierr.
    r.istep = 99;
    bool found = true;
    int ierr = 42;
    svxml_read_status_swirl(&r, found, ierr);
    EXPECT_FALSE(found);
    EXPECT_EQ(ierr, 42);
    EXPECT_EQ(r.istep, 99);
  });
}

// Direct lattice vectors are passed in units of alat and stored multiplied by it; reciprocal
// vectors are stored unchanged.
TEST_F(CellIons, CellRoundTripsWithVectorsTimesAlat) {
  const std::array<double, 6> celldm = {10.2, 1, 1.5, 0, 0, 0};
  const std::array<double, 3> a1 = {1, 0, 0}, a2 = {0.5, 0.75, 0}, a3 = {0, 0, 1.5};
  const std::array<double, 3> b1 = {1, -0.5, 0}, b2 = {0, 1.25, 0}, b3 = {0, 0, 0.625};
  write_file("data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    // Lattice number 9 is stored as its name. Of the three correction flags the first and last are
    // set, and the first decides, giving Makov-Payne.
    svxml_write_cell(9, celldm, 10.2, a1, a2, a3, b1, b2, b3, "Bohr", "Bohr", "2 pi / a", true,
                     false, true);
  });
  const std::string f = path("data-file.xml");
  EXPECT_EQ(xpath(f, "normalize-space(/Root/CELL/BRAVAIS_LATTICE)"),
            "Orthorhombic base-centered(bco)");
  EXPECT_EQ(xpath(f, "normalize-space(/Root/CELL/NON-PERIODIC_CELL_CORRECTION)"), "Makov-Payne");
  // Takes the text before the first blank of a1, its x component: 1 times 10.2 gives 10.2. This
  // checks the scaling in the file itself, apart from the reader.
  EXPECT_EQ(xpath(f,
                  "number(substring-before(normalize-space(/Root/CELL/"
                  "DIRECT_LATTICE_VECTORS/a1),' '))"),
            "10.2");
  read_file("data-file.xml", [&] {
    std::string name, corr, au, bu, lu;
    double alat = 0;
    std::array<double, 6> cd{};
    std::array<std::array<double, 3>, 6> v{};
    int ierr = 1;
    // Each output is optional and named; the six vectors land in v in the order a1 to a3, then b1
    // to b3, which the comparison loop below relies on.
    svxml_read_cell({.bravais_lattice = &name,
                     .celldm = cd,
                     .alat = &alat,
                     .a1 = v[0],
                     .a2 = v[1],
                     .a3 = v[2],
                     .b1 = v[3],
                     .b2 = v[4],
                     .b3 = v[5],
                     .alat_units = &lu,
                     .a_units = &au,
                     .b_units = &bu,
                     .es_corr = &corr},
                    ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(name, "Orthorhombic base-centered(bco)");
    EXPECT_EQ(corr, "Makov-Payne");
    EXPECT_EQ(lu, "Bohr");
    EXPECT_EQ(au, "Bohr");
    EXPECT_EQ(bu, "2 pi / a");
    EXPECT_DOUBLE_EQ(alat, 10.2);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(cd[i], celldm[i]);
    const std::array<double, 3>* in[] = {&a1, &a2, &a3, &b1, &b2, &b3};
    // Only j below 3, the direct vectors, carries the factor. For example the y component of a2 is
    // 0.75 * 10.2 = 7.65, while that of b2 stays 1.25.
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(v[j][k], (*in[j])[k] * (j < 3 ? 10.2 : 1.0)) << j << k;
  });
}

TEST_F(CellIons, CorrectionNamesAndLatticeNames) {
  // The rows fix the precedence when several flags are set: mp before mt before esm, and None when
  // no flag is set.
  const struct {
    bool mp, mt, esm;
    const char* name;
  } cases[] = {{true, true, true, "Makov-Payne"},
               {false, true, true, "Martyna-Tuckerman"},
               {false, false, true, "ESM"},
               {false, false, false, "None"}};
  const std::array<double, 6> cd{};
  const std::array<double, 3> e{1, 0, 0};
  // The same file name is written anew for each row, so a query sees the current row only.
  for (const auto& c : cases) {
    write_file("c.xml", [&] {
      svxml_write_header("T", "1");
      svxml_write_cell(2, cd, 1, e, e, e, e, e, e, "Bohr", "Bohr", "2 pi / a", c.mp, c.mt, c.esm);
    });
    EXPECT_EQ(xpath(path("c.xml"), "normalize-space(/Root/CELL/NON-PERIODIC_CELL_CORRECTION)"),
              c.name);
  }
  // Valid lattice numbers run from 0 to 14. The neighbours on both sides, -1 and 15, give a single
  // blank rather than an empty string or a stop.
  EXPECT_EQ(bravais_lattice_name(0), "free");
  EXPECT_EQ(bravais_lattice_name(2), "cubic F (fcc)");
  EXPECT_EQ(bravais_lattice_name(14), "Triclinic P");
  EXPECT_EQ(bravais_lattice_name(-1), " ");
  EXPECT_EQ(bravais_lattice_name(15), " ");
}

TEST_F(CellIons, MovingCellIsOptional) {
  write_file("m.xml", [] {
    svxml_write_header("T", "1");
    svxml_write_moving_cell(true, 1.75);
  });
  write_file("n.xml", [] { svxml_write_header("T", "1"); });
  read_file("m.xml", [] {
    bool moves = false;
    double factor = 0;
    int ierr = 1;
    svxml_read_moving_cell(moves, factor, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(moves);
    EXPECT_DOUBLE_EQ(factor, 1.75);
  });
  read_file("n.xml", [] {
    bool moves = true;
    // Without the section, moves is set to false and ierr to 0, but the factor keeps the caller's
    // 3.5. The factor is meaningful only when moves is true.
    double factor = 3.5;
    int ierr = 1;
    svxml_read_moving_cell(moves, factor, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_FALSE(moves);
    EXPECT_DOUBLE_EQ(factor, 3.5);
  });
}

// Two species of one- and two-letter labels, three atoms.
struct ions_state {
  std::vector<std::string> atm = {"O", "Si"};
  // Species numbers count from 1, so the atoms are Si, O, Si. Indexing atm or psfile with them
  // needs a subtraction of 1.
  std::vector<int> ityp = {2, 1, 2};
  std::vector<std::string> psfile = {"O.upf", "Si.gth"};
  std::vector<double> amass = {15.999, 28.0855};
  farray<double, 2> tau{3, 3};
  farray<int, 2> if_pos{3, 3};
  ions_state() {
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) {
        // Column i is the atom, row k the component. Examples: tau(1,2) = 0.25 - 0.25 = 0 and
        // tau(2,1) = 0.125 - 0.5 = -0.375, so zero and negative positions are covered.
        tau(k, i) = 0.125 * i - 0.25 * k;
        // Alternates 0 and 1 like a chessboard: if_pos(1,1) is 0 and if_pos(2,1) is 1.
        if_pos(k, i) = (i + k) % 2;
      }
  }
};

// Reads IONS from the file that is open at the time of the call, so it belongs inside a read_file
// callback. Pass as scale the alat given to svxml_write_ions, or 1.0 where the positions were
// stored unscaled.
void expect_ions_read(const ions_state& s, double scale) {
  int nsp = 0, nat = 0;
  // The arrays are sized for 2 species and 3 atoms before the call, because the counts come back
  // from the same call that fills them.
  std::vector<std::string> atm(2), psfile(2);
  std::vector<int> ityp(3);
  std::vector<double> amass(2);
  farray<double, 2> tau(3, 3);
  farray<int, 2> if_pos(3, 3);
  std::string mu, tu, pdir;
  int ierr = 1;
  svxml_read_ions({.nsp = &nsp,
                   .nat = &nat,
                   .atm = atm,
                   .ityp = ityp,
                   .psfile = psfile,
                   .amass = amass,
                   .amass_units = &mu,
                   .tau = tau.view(),
                   .tau_units = &tu,
                   .if_pos = if_pos.view(),
                   .pseudo_dir = &pdir},
                  ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(nsp, 2);
  EXPECT_EQ(nat, 3);
  // Labels come back padded with blanks to three characters, unlike the file names, which have no
  // padding.
  EXPECT_EQ(atm[0], "O  ");
  EXPECT_EQ(atm[1], "Si ");
  EXPECT_EQ(psfile[0], "O.upf");
  EXPECT_EQ(psfile[1], "Si.gth");
  EXPECT_DOUBLE_EQ(amass[0], 15.999);
  EXPECT_DOUBLE_EQ(amass[1], 28.0855);
  EXPECT_EQ(mu, "a.m.u.");
  EXPECT_EQ(tu, "Bohr");
  EXPECT_EQ(ityp, s.ityp);
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) {
      // With a scale of 10.2, tau(2,1) is expected as -0.375 * 10.2 = -3.825. The constraint flags
      // are integers and are not scaled.
      EXPECT_DOUBLE_EQ(tau(k, i), s.tau(k, i) * scale);
      EXPECT_EQ(if_pos(k, i), s.if_pos(k, i));
    }
}

TEST_F(CellIons, IonsRoundTripAndCopyThePseudopotentials) {
  const ions_state s;
  // Both directories have to exist first: the sources are put in one, and the data file and the
  // copies go to the other.
  fs::create_directories(path("pseudo"));
  fs::create_directories(path("run.save"));
  datafile_test::write_text(path("pseudo/O.upf"), "oxygen\n");
  datafile_test::write_text(path("pseudo/Si.gth"), "silicon\n");
  write_file("run.save/data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    // Here the source directory has no trailing slash and the target has one. The test below swaps
    // this, so both forms must be accepted.
    svxml_write_ions(2, 3, s.atm, s.ityp, s.psfile, path("pseudo"), "a.m.u.", s.amass, "Bohr",
                     s.tau.view(), s.if_pos.view(), path("run.save") + "/", 10.2);
  });
  EXPECT_EQ(datafile_test::slurp(path("run.save/O.upf")), "oxygen\n");
  EXPECT_EQ(datafile_test::slurp(path("run.save/Si.gth")), "silicon\n");
  const std::string f = path("run.save/data-file.xml");
  // Atom 1 has species number 2, hence the label Si. The INDEX attribute keeps the number counting
  // from 1.
  EXPECT_EQ(xpath(f, "normalize-space(/Root/IONS/ATOM.1/@SPECIES)"), "Si");
  EXPECT_EQ(xpath(f, "string(/Root/IONS/ATOM.3/@INDEX)"), "2");
  read_file("run.save/data-file.xml", [&] { expect_ions_read(s, 10.2); });
}

// A missing source is reported; a copy that fails is not: the data file is written all the same.
TEST_F(CellIons, AMissingPseudopotentialIsReportedAndAFailedCopyIsNot) {
  const ions_state s;
  fs::create_directories(path("pseudo"));
  fs::create_directories(path("out"));
  datafile_test::write_text(path("pseudo/O.upf"), "oxygen\n");
  // Si.gth is absent; O.upf cannot be written because a directory holds its name.
  fs::create_directories(path("out/O.upf"));
  // Must be in place before the write, since the message about the absent file is printed while
  // svxml_write_ions runs.
  capture_unit6 cap;
  write_file("out/data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    svxml_write_ions(2, 3, s.atm, s.ityp, s.psfile, path("pseudo") + "/", "a.m.u.", s.amass, "Bohr",
                     s.tau.view(), s.if_pos.view(), path("out"), 1.0);
  });
  const std::string text = cap.text();
  // The directory was passed with its slash, and the message shows the path with that one slash,
  // not two.
  EXPECT_NE(text.find("file " + path("pseudo") + "/Si.gth not present"), std::string::npos) << text;
  // The failed copy of O.upf leaves no trace in the output, which separates the two kinds of
  // trouble.
  EXPECT_EQ(text.find("O.upf"), std::string::npos) << text;
  // Both species still read back in full, including the name Si.gth, as the section records names
  // whether or not the copy took place.
  read_file("out/data-file.xml", [&] { expect_ions_read(s, 1.0); });
}

TEST_F(CellIons, NoCopyWhenThePseudopotentialsAreInTheDataDirectory) {
  const ions_state s;
  datafile_test::write_text(path("O.upf"), "oxygen\n");
  datafile_test::write_text(path("Si.gth"), "silicon\n");
  capture_unit6 cap;
  write_file("data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    // Source and target both name the fixture directory. Copying a file onto itself must not be
    // tried, so no copy message may appear and the contents must survive.
    svxml_write_ions(2, 3, s.atm, s.ityp, s.psfile, path(""), "a.m.u.", s.amass, "Bohr",
                     s.tau.view(), s.if_pos.view(), dir.string(), 1.0);
  });
  EXPECT_EQ(cap.text().find("copy"), std::string::npos) << cap.text();
  EXPECT_EQ(datafile_test::slurp(path("O.upf")), "oxygen\n");
}

TEST_F(CellIons, TheLayoutBefore140ReadsLikeTheCurrentOne) {
  const ions_state s;
  // By hand, in the older layout: labels in ATOM_TYPE, then <label>_MASS and PSEUDO_FOR_<label>.
  std::string ions =
      "<IONS>\n<NUMBER_OF_ATOMS type=\"integer\" size=\"1\">\n 3\n</NUMBER_OF_ATOMS>\n"
      "<NUMBER_OF_SPECIES type=\"integer\" size=\"1\">\n 2\n</NUMBER_OF_SPECIES>\n"
      "<UNITS_FOR_ATOMIC_MASSES UNITS=\"a.m.u.\"/>\n"
      "<ATOM_TYPE type=\"character\" size=\"1\" len=\"3\">\nO  \n</ATOM_TYPE>\n"
      "<O_MASS type=\"real\" size=\"1\">\n 1.5999E+01\n</O_MASS>\n"
      "<PSEUDO_FOR_O type=\"character\" size=\"1\" len=\"5\">\nO.upf\n</PSEUDO_FOR_O>\n"
      "<ATOM_TYPE type=\"character\" size=\"1\" len=\"3\">\nSi \n</ATOM_TYPE>\n"
      "<Si_MASS type=\"real\" size=\"1\">\n 2.80855E+01\n</Si_MASS>\n"
      "<PSEUDO_FOR_Si type=\"character\" size=\"1\" len=\"6\">\nSi.gth\n</PSEUDO_FOR_Si>\n"
      "<PSEUDO_DIR type=\"character\" size=\"1\" len=\"4\">\n/pp/\n</PSEUDO_DIR>\n"
      "<UNITS_FOR_ATOMIC_POSITIONS UNITS=\"Bohr\"/>\n";
  for (int i = 1; i <= 3; ++i) {
    char line[256];
    // Seventeen significant digits are enough to bring a double back exactly from text. The label
    // lookup subtracts 1 from the species number because the vector counts from 0.
    std::snprintf(line, sizeof line,
                  "<ATOM.%d SPECIES=\"%s\" INDEX=\"%d\" tau=\"%.17g %.17g %.17g\" "
                  "if_pos=\"%d %d %d\"/>\n",
                  i, s.atm[s.ityp[i - 1] - 1].c_str(), s.ityp[i - 1], s.tau(1, i), s.tau(2, i),
                  s.tau(3, i), s.if_pos(1, i), s.if_pos(2, i), s.if_pos(3, i));
    ions += line;
  }
  ions += "</IONS>\n";
  datafile_test::write_text(
      path("old.xml"),
      datafile_test::toolkit_head + datafile_test::header_of("1.3.0") + ions + "</Root>\n");
  // Checks the hand-made text first, so that a typing slip here is not mistaken for a failure of
  // the reader.
  ASSERT_TRUE(datafile_test::xml_well_formed(path("old.xml")));
  read_file("old.xml", [&] {
    // This flag is shared state of svxml_module, true here for a file whose header says 1.3.0; the
    // older IONS layout goes with it.
    EXPECT_TRUE(older_than_1_4_0);
    expect_ions_read(s, 1.0);
  });
}

TEST_F(CellIons, AFailedIonsReadStillGivesTheCounts) {
  datafile_test::write_text(
      path("cut.xml"),
      datafile_test::toolkit_head + datafile_test::header_of("1.4.0") +
          "<IONS>\n<NUMBER_OF_ATOMS type=\"integer\" size=\"1\">\n 4\n</NUMBER_OF_ATOMS>\n"
          "<NUMBER_OF_SPECIES type=\"integer\" size=\"1\">\n 1\n</NUMBER_OF_SPECIES>\n"
          "<UNITS_FOR_ATOMIC_MASSES UNITS=\"a.m.u.\"/>\n</IONS>\n</Root>\n");
  int ierr = 0;
  // The file is opened directly, not through read_file, because the ions read is expected to end
  // with an error partway through the section.
  svxml_openfile(path("cut.xml"), "read", ierr);
  ASSERT_EQ(ierr, 0);
  int nsp = 0, nat = 0;
  // -1 marks an element that was never filled: the section ends before the species data, so the
  // mass must still be -1 afterwards.
  std::vector<double> amass = {-1.0};
  svxml_read_ions({.nsp = &nsp, .nat = &nat, .amass = amass}, ierr);
  // The failure is reported as a negative code, yet both counts, which precede the gap in the
  // file, have already been stored.
  EXPECT_LT(ierr, 0);
  EXPECT_EQ(nsp, 1);
  EXPECT_EQ(nat, 4);
  EXPECT_EQ(amass[0], -1.0);
}

// Masses and cell dimensions only scale what is computed with them: they are taken as read.
TEST_F(CellIons, NonFiniteMassesAndCellDimensionsAreTakenAsRead) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ions_state s;
  // Only the oxygen mass is NaN; the silicon mass next to it must still read correctly, so one bad
  // number does not spoil the rest of the array.
  s.amass = {nan, 28.0855};
  const std::array<double, 6> celldm = {10.2, nan, 1.5, 0, 0, 0};
  const std::array<double, 3> a1 = {1, 0, 0}, a2 = {0, 1, 0}, a3 = {0, 0, 1};
  fs::create_directories(path("run.save"));
  write_file("run.save/data-file.xml", [&] {
    svxml_write_header("TARVEL", "1");
    svxml_write_cell(8, celldm, 10.2, a1, a2, a3, a1, a2, a3, "Bohr", "Bohr", "2 pi / a", false,
                     false, false);
    // The pseudo directory is not created in this test. Absent sources do not keep the section
    // from being written.
    svxml_write_ions(2, 3, s.atm, s.ityp, s.psfile, path("pseudo"), "a.m.u.", s.amass, "Bohr",
                     s.tau.view(), s.if_pos.view(), path("run.save") + "/", 10.2);
  });
  read_file("run.save/data-file.xml", [&] {
    std::array<double, 6> cd{};
    int ierr = 1;
    // Asking for a single output is allowed; the remaining pointers and views are simply left out.
    svxml_read_cell({.celldm = cd}, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(std::isnan(cd[1]));
    EXPECT_DOUBLE_EQ(cd[2], 1.5);
    std::vector<double> amass(2);
    svxml_read_ions({.amass = amass}, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(std::isnan(amass[0]));
    EXPECT_DOUBLE_EQ(amass[1], 28.0855);
  });
}

}  // namespace
