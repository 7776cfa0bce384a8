// The version-1 writer: golden fragments of its sections, the functional names, and its
// failures (their line, status 1, the lines written kept).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "converters/write_upf_v1.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using write_upf_v1::upf_v1_data;
using write_upf_v1::upf_v1_fields;
namespace fs = std::filesystem;

namespace {

// Tests the version-1 writer through the shared record upf_v1_data, which the writer reads in
// place of arguments. SetUp refills that record from small() and creates a private directory;
// write() then sends the record through unit 20 and returns the file's text for comparison. The
// tests compare sections, functional names and whole files, and check how the writer stops on an
// unknown type or a failed write. The stop tests need the throwing handler installed in SetUp,
// since they catch fatal_stop_error.
struct WriteUpfV1 : testing::Test {
  fs::path dir;
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    // The test name and process id keep tests running at the same time out of each other's files.
    // An id can be reused, so whatever an earlier run left under this name is removed first.
    dir = fs::temp_directory_path() /
          ("write_upf_v1_" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    upf_v1_data = small();
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    fs::remove_all(dir);
  }

  // A small ultrasoft record: mesh 7, two projectors, one wavefunction.
  static upf_v1_fields small() {
    // Arrays are indexed from 1. Elements not assigned below are expected to be zero: lchi(1) and
    // lll(1) appear as 0 in the golden text, and qqq as 0.00000000000E+00.
    upf_v1_fields d;
    d.generated = "generated line";
    d.date_author = "author line";
    d.comment = "comment line";
    d.rel = 1;
    d.rcloc = 1.5;
    d.nwfs = 1;
    for (auto* a : {&d.els}) a->allocate(1);
    d.els(1) = "3S";
    d.nns.allocate(1);
    d.nns(1) = 3;
    d.lchi.allocate(1);
    d.oc.allocate(1);
    d.oc(1) = 2.0;
    d.rcut.allocate(1);
    d.rcut(1) = 1.2;
    d.rcutus.allocate(1);
    d.rcutus(1) = 1.8;
    d.epseu.allocate(1);
    d.epseu(1) = -0.8;
    d.psd = "Si";
    d.pseudotype = "US";
    d.iexch = 1;
    d.icorr = 1;
    d.zp = 4.0;
    d.etotps = -7.5;
    d.lmax = 1;
    d.mesh = 7;
    d.ntwfc = 1;
    d.nbeta = 2;
    d.elsw.allocate(1);
    d.elsw(1) = "3S";
    d.lchiw.allocate(1);
    d.ocw.allocate(1);
    d.ocw(1) = 2.0;
    d.r.allocate(7);
    d.rab.allocate(7);
    d.rho_atc.allocate(7);
    d.vloc0.allocate(7);
    d.rho_at.allocate(7);
    for (int i = 1; i <= 7; ++i) {
      d.r(i) = 0.1 * i;
      d.rab(i) = 0.01 * i;
      d.rho_atc(i) = 0.5 / i;
      d.vloc0(i) = -1.0 - i;
      d.rho_at(i) = 0.25 * i;
    }
    d.lll.allocate(2);
    d.lll(2) = 1;
    d.ikk2.allocate(2);
    // Each projector writes only its first ikk2 values, so the first gives five and the second
    // none. The zero count checks that an empty list still takes up a line.
    d.ikk2(1) = 5;
    d.ikk2(2) = 0;
    d.betar.allocate(7, 2);
    for (int i = 1; i <= 7; ++i) d.betar(i, 1) = 0.3 * i;
    d.dion.allocate(2, 2);
    // Three of the four elements are set, yet the expected count is 2: (1,2) lies exactly on the
    // threshold, which must be exceeded, and (2,1) is in the lower triangle. Raising (1,2) to
    // 1.0000001e-12 makes the count 3.
    d.dion(1, 1) = 2.0;
    d.dion(1, 2) = 1.0e-12;  // not written
    d.dion(2, 1) = 5.0;      // lower triangle: never written
    d.dion(2, 2) = -3.0;
    d.nqf = 0;
    d.nqlc = 3;
    d.rinner.allocate(3);
    d.qqq.allocate(2, 2);
    d.qfunc.allocate(7, 2, 2);
    d.chi.allocate(7, 1);
    return d;
  }

  std::string write() {
    const std::string file = (dir / "out.UPF").string();
    file_units::open_spec spec;
    spec.file = file;
    spec.status = "replace";
    spec.form = "formatted";
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(file_units::open(20, spec), 0);
    write_upf_v1::write_upf_v1(20);
    // The unit is closed before the file is read back, so that no text is still waiting in its
    // buffer.
    file_units::close(20);
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

bool has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

std::string pad(std::string s, std::size_t n) {
  // Blanks fill the string to n columns as in a fixed-width field; a string longer than n would be
  // cut.
  s.resize(n, ' ');
  return s;
}

TEST_F(WriteUpfV1, GoldenFragments) {
  // One case: change edits a fresh small record and may be empty, present lists fragments the text
  // must contain, and absent those it must not.
  struct row {
    const char* what;
    std::function<void(upf_v1_fields&)> change;
    std::vector<std::string> present, absent;
  };
  // A positive value such as 1.00000000000E-01 takes 17 of the 19 columns, which leaves two
  // blanks. A minus sign uses one of them, so negative values are spelled out in the fragments
  // with a single blank.
  const std::string e = "  ";  // columns before a positive value in "(1p4e19.11)"
  const std::vector<row> rows = {
      {"mesh 7: four values, then three",
       {},
       {"  <PP_R>\n" + e + "1.00000000000E-01" + e + "2.00000000000E-01" + e + "3.00000000000E-01" +
        e + "4.00000000000E-01\n" + e + "5.00000000000E-01" + e + "6.00000000000E-01" + e +
        "7.00000000000E-01\n  </PP_R>\n"},
       {}},
      {"ikk2 0: an empty line",
       {},
       {"  <PP_BETA>\n    2    1             Beta    L\n     0\n\n  </PP_BETA>\n"},
       {}},
      {"three-digit exponent",
       [](upf_v1_fields& d) { d.rab(1) = 1.0e-105; },
       {"  <PP_RAB>\n  1.00000000000-105  2.00000000000E-02"},
       {}},
      {"D of 1e-12 and the lower triangle left out",
       {},
       {"  <PP_DIJ>\n    2                  Number of nonzero Dij\n    1    1  2.00000000000E+00\n"
        "    2    2 -3.00000000000E+00\n  </PP_DIJ>\n"},
       {"1.00000000000E-12", "    2    1  5.00000000000E+00"}},
      {"D of just above 1e-12 written",
       [](upf_v1_fields& d) { d.dion(1, 2) = 1.0000001e-12; },
       {"    3                  Number of nonzero Dij\n", "    1    2  1.00000010000E-12\n"},
       {}},
      {"no core charge without nlcc; local after the mesh",
       {},
       {"</PP_MESH>\n\n\n<PP_LOCAL>\n"},
       {"PP_NLCC"}},
      {"core charge with nlcc",
       [](upf_v1_fields& d) { d.nlcc = true; },
       {"    T                  Nonlinear Core Correction\n",
        "</PP_MESH>\n\n\n<PP_NLCC>\n" + e + "5.00000000000E-01"},
       {}},
      {"US with nqf 0: no inner radii, no coefficients",
       {},
       {"  <PP_QIJ>\n    0     nqf. If not zero, Qij's inside rinner are computed using qfcoef's\n"
        "    1    1    0        i  j  (l(j))\n  0.00000000000E+00    Q_int\n",
        "    1    2    1        i  j  (l(j))\n", "    2    2    1        i  j  (l(j))\n"},
       {"PP_RINNER", "PP_QFCOEF", "    2    1    0          i  j"}},
      {"US with nqf 2: inner radii and coefficients",
       [](upf_v1_fields& d) {
         // A nonzero nqf turns on both the inner radii, one line for each of the nqlc = 3 values,
         // and the coefficients of each pair.
         d.nqf = 2;
         d.rinner(1) = 1.1;
         d.rinner(2) = 1.2;
         d.rinner(3) = 1.3;
         d.qfcoef.allocate(2, 3, 2, 2);
         // The first index runs fastest in storage, so the first 2 * 3 = 6 elements are all of
         // pair (1,1). At four to a line, the values 1 to 6 come out as a line of four and a line
         // of two.
         for (int k = 1; k <= 6; ++k) d.qfcoef.data()[k - 1] = k;  // pair (1,1)
       },
       {"    <PP_RINNER>\n    1  1.10000000000E+00\n    2  1.20000000000E+00\n    3  "
        "1.30000000000E+00\n    </PP_RINNER>\n",
        "    <PP_QFCOEF>\n" + e + "1.00000000000E+00" + e + "2.00000000000E+00" + e +
            "3.00000000000E+00" + e + "4.00000000000E+00\n" + e + "5.00000000000E+00" + e +
            "6.00000000000E+00\n    </PP_QFCOEF>\n"},
       {}},
      {"NC: no augmentation block",
       [](upf_v1_fields& d) { d.pseudotype = "NC"; },
       {"   NC                  Norm - Conserving pseudopotential\n"},
       {"PP_QIJ", "Q_int"}},
      {"information section",
       {},
       {"<PP_INFO>\n" + pad("generated line", 80) + "\n" + pad("author line", 80) + "\n" +
        pad("comment line", 80) + "\n" +
        "    1        The Pseudo was generated with a Scalar-Relativistic Calculation\n" +
        "  1.50000000000E+00    Local Potential cutoff radius\n" +
        "nl pn  l   occ               Rcut            Rcut US             E pseu\n" +
        "3S  3  0  2.00      1.20000000000      1.80000000000     -0.80000000000\n" +
        "</PP_INFO>\n\n\n<PP_HEADER>\n"},
       {}},
      {"rel 3, rcloc 0, nwfs 0: none of their lines",
       [](upf_v1_fields& d) {
         // A rel other than 1 or 2 has no descriptive line. With rcloc and nwfs also zero, the
         // closing tag must follow the comment line directly, without even the heading of the
         // orbital table.
         d.rel = 3;
         d.rcloc = 0.0;
         d.nwfs = 0;
       },
       {pad("comment line", 80) + "\n</PP_INFO>\n"},
       {"Calculation", "cutoff radius", "Rcut US"}},
      {"full relativistic line",
       [](upf_v1_fields& d) { d.rel = 2; },
       {"    2        The Pseudo was generated with a Full-Relativistic Calculation\n"},
       {}},
      {"header",
       {},
       {"<PP_HEADER>\n   0                   Version Number\n  Si                   Element\n"
        "   US                  Ultrasoft pseudopotential\n"
        "    F                  Nonlinear Core Correction\n"
        " SLA  PZ   NOGX NOGC   PZ   Exchange-Correlation functional\n"
        "    4.00000000000      Z valence\n   -7.50000000000      Total energy\n"
        "    0.00000    0.00000 Suggested cutoff for wfc and rho\n"
        "    1                  Max angular momentum component\n"
        "    7                  Number of points in mesh\n"
        "    1    2             Number of Wavefunctions, Number of Projectors\n"
        " Wavefunctions         nl  l   occ\n                       3S  0  2.00\n"
        "</PP_HEADER>\n"},
       {}},
      {"occupation of 1000 fills its field with asterisks",
       [](upf_v1_fields& d) { d.ocw(1) = 1000.0; },
       {"                       3S  0******\n", "3S    0******          Wavefunction\n"},
       {}},
      {"wavefunctions and atomic charge close the file",
       {},
       {"<PP_PSWFC>\n3S    0  2.00          Wavefunction\n",
        "</PP_PSWFC>\n\n\n<PP_RHOATOM>\n" + e + "2.50000000000E-01",
        "  1.75000000000E+00\n</PP_RHOATOM>\n"},
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each case starts from a new record, so a change made for one row cannot reach the next.
    upf_v1_data = small();
    // Calling an empty std::function throws, so rows without a change are skipped here.
    if (r.change) r.change(upf_v1_data);
    testing::internal::CaptureStdout();
    const std::string text = write();
    const std::string out = testing::internal::GetCapturedStdout();
    for (const auto& f : r.present)
      EXPECT_TRUE(has(text, f)) << "missing:\n" << f << "\nin:\n" << text;
    for (const auto& f : r.absent) EXPECT_FALSE(has(text, f)) << "present: " << f;
    // The closing tag has 13 characters and its newline makes 14, so this proves that nothing
    // follows the atomic charge.
    EXPECT_EQ(text.substr(text.size() - 14), "</PP_RHOATOM>\n");
    // The notice is compared whole: any further output from the writer fails the case.
    EXPECT_EQ(out,
              "*** PLEASE TEST BEFORE USING!!! ***\nreview the content of the PP_INFO fields\n");
  }
}

TEST_F(WriteUpfV1, FunctionalNames) {
  struct row {
    // The order is exchange, correlation, gradient exchange, gradient correlation. The long name
    // is four fields of five columns, 20 in all; the short name has four columns and is blank when
    // the combination has none.
    int i[4];
    const char *longname, *shortname;
  };
  const row rows[] = {
      {{1, 1, 0, 0}, " SLA  PZ   NOGX NOGC", "PZ  "},
      {{1, 4, 3, 4}, " SLA  PW   PBX  PBC ", "PBE "},
      {{1, 4, 10, 8}, " SLA  PW   PSX  PSC ", "PBES"},
      {{0, 0, 0, 0}, " NOX  NOC  NOGX NOGC", "    "},
      {{1, 3, 1, 3}, " SLA  LYP  B88  BLYP", "BLYP"},
      {{1, 1, 1, 0}, " SLA  PZ   B88  NOGC", "B88 "},
      {{1, 1, 1, 1}, " SLA  PZ   B88  P86 ", "BP  "},
      {{1, 4, 2, 2}, " SLA  PW   GGX  GGC ", "PW91"},
      {{1, 4, 4, 5}, " SLA  PW   RPB  HCTH", "TPSS"},  // named by the indices alone
      {{1, 4, 3, 2}, " SLA  PW   PBX  GGC ", "    "},  // not a listed triple
      {{2, 1, 0, 0}, " SL1  PZ   NOGX NOGC", "    "},  // only Slater exchange has short names
      {{8, 11, 19, 12}, " KZK  KZK  Q2DX Q2DC", "    "},
      {{9, 12, 20, 13}, "                    ", "    "},  // beyond the tables: blank
  };
  for (const row& r : rows) {
    std::string l, s;
    write_upf_v1::dftname(r.i[0], r.i[1], r.i[2], r.i[3], l, s);
    EXPECT_EQ(l, r.longname) << r.i[0] << r.i[1] << r.i[2] << r.i[3];
    EXPECT_EQ(s, r.shortname) << r.i[0] << r.i[1] << r.i[2] << r.i[3];
  }
}

TEST_F(WriteUpfV1, BadTypeStopsAfterTheElementLine) {
  const std::string file = (dir / "Si.UPF").string();
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the writer opens the file.
  std::ofstream(file) << "an older file\n";
  upf_v1_data.pseudotype = "PA";
  testing::internal::CaptureStdout();
  try {
    // The stop leaves by exception while unit 21 is still connected, so the test closes the unit
    // itself before it reads the file.
    write_upf_v1::write_upf_v1_file(file, 21);
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.source, "stop");
    EXPECT_EQ(e.info.routine, "write_pseudo_header");
    EXPECT_EQ(e.info.message, "unknown PP type PA");
    EXPECT_EQ(e.info.abort_code, 1);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Searched for rather than compared whole, since other text may stand in the captured output.
  EXPECT_NE(out.find("write_pseudo_header: unknown PP type PA\n"), std::string::npos) << out;
  // The file, replaced, ends after the Element line.
  file_units::close(21);
  std::ifstream in(file);
  // The last successful read is kept in a second string, because the failing read that ends the
  // loop may clear line.
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_NE(last.find("Element"), std::string::npos) << last;
}

TEST_F(WriteUpfV1, FileIsWrittenWholeUnderItsName) {
  const std::string file = (dir / "Si.UPF").string();
  testing::internal::CaptureStdout();
  write_upf_v1::write_upf_v1_file(file, 21);
  testing::internal::GetCapturedStdout();
  // The same record written through unit 20 to out.UPF is the reference; the two files must agree
  // byte for byte.
  const std::string direct = write();
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), direct);
  EXPECT_FALSE(file_units::is_connected(21));
  // Exactly two entries, Si.UPF and out.UPF, show that no auxiliary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // + out.UPF
}

TEST_F(WriteUpfV1, FailedWriteStops) {
  // A file larger than any output buffer on a device that takes nothing.
  upf_v1_fields& d = upf_v1_data;
  // At 19 characters a value, one array of this mesh gives about 7.7 MB of text, so the buffer
  // must be flushed during the write and the device's error comes to light there.
  d.mesh = 400000;
  // Arrays written over the full mesh must grow with it. betar can keep its 7 rows, because at
  // most ikk2 = 5 of them are written.
  for (auto* a : {&d.r, &d.rab, &d.rho_atc, &d.vloc0, &d.rho_at}) a->allocate(d.mesh);
  d.qfunc.allocate(d.mesh, 2, 2);
  d.chi.allocate(d.mesh, 1);
  file_units::open_spec spec;
  spec.file = "/dev/full";
  spec.form = "formatted";
  ASSERT_EQ(file_units::open(22, spec), 0);
  try {
    write_upf_v1::write_upf_v1(22);
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    // rfind from position 0 tests for a prefix. Which section meets the error first depends on
    // buffering, so only the common start of the routine names is checked.
    EXPECT_EQ(e.info.routine.rfind("write_pseudo_", 0), 0u) << e.info.routine;
    EXPECT_EQ(e.info.message, "error writing pseudopotential file");
    EXPECT_EQ(e.info.source, "stop");
  }
  file_units::close(22);
}

}  // namespace
