// Record files from and into whole arrays on one process: wavefunctions written from plain
// columns or through an index list give the same file and read back bit for bit either way;
// the files are named by spin or spinor component; INFO, the G-vector file and the density
// file hold what the toolkit's own reader finds; densities from a cube, a flat vector and a
// padded flat vector give the same file; the older layout's GAMMA_ONLY comes from the data
// file; every failure comes back as its code with no unit left taken and nothing stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/svxml_records.hpp"
#include "datafile/svxml_symmetry.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/fatal_capture.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;
namespace fs = std::filesystem;

// Writes record files through the module, reads them back through it, and also opens them with the
// toolkit directly, so an error shared by writer and reader does not go unseen. Records points the
// module at a fresh place and makes the directory of k-point 3, the one the tests use; helper
// functions compute contents from indices, so expected values need no stored copy. The readers and
// writers open and close their own file in each call, and for the older layout they also consult
// the data file, which then has to be open beforehand. In the failure tests toolkit errors are
// checked by sign and cleared, while the module's own codes are compared exactly.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// ngw is smaller than ngm, so an indexed column has 60 - 37 = 23 rows that belong to no plane
// wave. ik has to agree with the directory K00003 made in SetUp.
constexpr int ngw = 37, nbnd = 4, ngm = 60, ik = 3;

// Coefficient of plane wave i (k-point order) of band j; no two alike, every bit significant.
cplx coefficient(int i, int j) {
  // A pure function of its indices, so the same call gives the same bits when writing and when
  // checking, and exact comparison is justified for binary files.
  return cplx(std::sin(0.37 * i + 1.1 * j), std::cos(0.21 * i * j + 0.3)) / (1.0 + i);
}
// Row of the G-vector list of plane wave i: distinct, scattered over 1..60.
int row_of(int i) { return (7 * i) % 61; }

// Plane wave i stands in row i, the addressing of the wf option.
farray<cplx, 2> plain_columns() {
  farray<cplx, 2> wf(ngw, nbnd);
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= ngw; ++i) wf(i, j) = coefficient(i, j);
  return wf;
}
// The addressing of wf_kindip: one row per G vector, with plane wave i in the row that the index
// list names. The fill must not turn up in a file; if it does, the writer took a row outside the
// list.
farray<cplx, 2> indexed_columns() {
  farray<cplx, 2> wf(ngm, nbnd);
  for (std::size_t n = 0; n < wf.size(); ++n) wf.data()[n] = cplx(50.0, -50.0);  // not written
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= ngw; ++i) wf(row_of(i), j) = coefficient(i, j);
  return wf;
}
farray<int, 1> index_list() {
  farray<int, 1> igk(ngw);
  // Wave 1 goes to row 7 and wave 9 to row 2, as 63 leaves 2 on division by 61. Since 61 is prime,
  // the 37 rows are all different and none is 0.
  for (int i = 1; i <= ngw; ++i) igk(i) = row_of(i);
  return igk;
}

// Fixture for the record files. SetUp runs before each test, so a test that moves the module's
// directories does not affect the next one.
struct Records : DataFileTest {
  void SetUp() override {
    // The base part comes first, as the steps below use its dir.
    DataFileTest::SetUp();
    // dir sets the reading and the writing directory together.
    svxml_init(datafile_test::test_unit, {.dir = dir.string()});
    // The writers do not make the k-point directory themselves; without this line a write for
    // k-point 3 would fail as the one for k-point 4 does further down.
    fs::create_directories(dir / "K00003");
  }
  // No toolkit record and no connected file left behind by a call.
  void expect_nothing_open(const std::string& file) {
    EXPECT_EQ(strata_unit_get(), nullptr);
    EXPECT_FALSE(file_units::inquire_file(file).opened) << file;
  }
};

// ---- wavefunctions ----

TEST_F(Records, WavefunctionsRoundTripThroughEitherAddressing) {
  const farray<cplx, 2> plain = plain_columns(), kindip = indexed_columns();
  const farray<int, 1> igk = index_list();
  // One combination of addressing and component. The empty optionals stand for an option that is
  // not given.
  struct row {
    bool write_indexed, read_indexed;
    std::optional<int> ispin, ipol;
    const char* file;
    bool gamma;
  };
  // The four rows cover each pairing of write and read addressing once. Spin 2 gives evc2.dat, and
  // spin 1 and spinor component 1 both give evc1.dat, so the name alone does not tell spin from
  // spinor component.
  const std::vector<row> rows = {{false, false, {}, {}, "evc.dat", false},
                                 {true, true, 2, {}, "evc2.dat", true},
                                 {false, true, {}, 1, "evc1.dat", false},
                                 {true, false, 1, {}, "evc1.dat", true}};
  std::string plain_bytes;
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.file) + (r.write_indexed ? " written indexed" : " written plain") +
                 (r.read_indexed ? ", read indexed" : ", read plain"));
    int ierr = 99;
    // One of wf and wf_kindip is passed with content and the other as an empty view, which counts
    // as not given. The same holds for the index list.
    svxml_write_wfc(nbnd, 5, 2, ik, ngw, ngw, r.gamma,
                    {.ispin = r.ispin,
                     .ipol = r.ipol,
                     .igk = r.write_indexed ? igk.view() : fview<const int, 1>{},
                     .wf = r.write_indexed ? fview<const cplx, 2>{} : plain.view(),
                     .wf_kindip = r.write_indexed ? kindip.view() : fview<const cplx, 2>{},
                     .scale_factor = 0.75,
                     .ierr = &ierr});
    ASSERT_EQ(ierr, 0);
    const std::string file = path("K00003/" + std::string(r.file));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(strata_magic(file));
    // Both addressings make the same records, so only the flag differs between files.
    if (!r.gamma) {
      // The first file without the gamma flag sets the reference, and the later one, written for
      // spinor component 1, must equal it byte for byte: that component shows in the name and not
      // in the content.
      if (plain_bytes.empty()) plain_bytes = datafile_test::slurp(file);
      EXPECT_EQ(datafile_test::slurp(file), plain_bytes);
    }

    // Bands 2..4 into columns 1..3; a fourth column stays as it was.
    int ngw_read = 0, igwx_read = 0;
    // Starts as the opposite of the expected value, so the check fails if the reader does not set
    // it.
    bool gamma = !r.gamma;
    if (r.read_indexed) {
      // Two rows more than the G-vector list has, to show how far the clearing below reaches.
      farray<cplx, 2> out(ngm + 2, 4);
      for (std::size_t n = 0; n < out.size(); ++n) out.data()[n] = cplx(-9.0, 9.0);
      svxml_read_wfc(2, 4, ik, ngw_read, igwx_read, ierr,
                     {.ispin = r.ispin,
                      .ipol = r.ipol,
                      .igk = igk.view(),
                      .gamma_only = &gamma,
                      .wf_kindip = out.view()});
      ASSERT_EQ(ierr, 0);
      for (int c = 1; c <= 3; ++c)
        for (int g = 1; g <= ngm + 2; ++g) {
          // An indexed read clears its columns over the full length of the array, rows 61 and 62
          // included, and then places the waves. Row 7 of column 1 holds wave 1 of band 2, because
          // the bands start at 2.
          cplx want(0.0, 0.0);  // rows of no plane wave are cleared
          for (int i = 1; i <= ngw; ++i)
            if (row_of(i) == g) want = coefficient(i, c + 1);
          ASSERT_EQ(out(g, c), want) << "row " << g << " column " << c;
        }
      for (int g = 1; g <= ngm + 2; ++g) EXPECT_EQ(out(g, 4), cplx(-9.0, 9.0));
    } else {
      // A plain read differs: rows beyond the 37 stored values are left as they were and not
      // cleared.
      farray<cplx, 2> out(ngw + 3, 4);
      for (std::size_t n = 0; n < out.size(); ++n) out.data()[n] = cplx(-9.0, 9.0);
      svxml_read_wfc(2, 4, ik, ngw_read, igwx_read, ierr,
                     {.ispin = r.ispin, .ipol = r.ipol, .gamma_only = &gamma, .wf = out.view()});
      ASSERT_EQ(ierr, 0);
      for (int c = 1; c <= 4; ++c)
        for (int i = 1; i <= ngw + 3; ++i) {
          const cplx want = c <= 3 && i <= ngw ? coefficient(i, c + 1) : cplx(-9.0, 9.0);
          ASSERT_EQ(out(i, c), want) << "row " << i << " column " << c;
        }
    }
    EXPECT_EQ(ngw_read, ngw);
    EXPECT_EQ(igwx_read, ngw);
    EXPECT_EQ(gamma, r.gamma);
    expect_nothing_open(file);
    // Two rows use evc1.dat. Without the removal the existence check of the second could pass on
    // the file of the first.
    fs::remove(file);
  }
}

TEST_F(Records, WavefunctionInfoAsTheToolkitReadsIt) {
  const farray<cplx, 2> plain = plain_columns();
  struct row {
    std::optional<int> ispin, ipol;
    std::optional<double> scale;
    const char* file;
    int ispin_attr;
  };
  // Both rows make evc2.dat, but INFO tells them apart: spin 2 is stored as ispin 2, while spinor
  // component 2 leaves ispin at its default of 1.
  for (const row& r : std::vector<row>{{2, {}, 0.1, "evc2.dat", 2}, {{}, 2, {}, "evc2.dat", 1}}) {
    int ierr = 99;
    svxml_write_wfc(nbnd, 6, 2, ik, ngw, ngw, true,
                    {.ispin = r.ispin,
                     .ipol = r.ipol,
                     .wf = plain.view(),
                     .scale_factor = r.scale,
                     .ierr = &ierr});
    ASSERT_EQ(ierr, 0);
    const int u = 61;
    std::string root, attr;
    strata_open_read(u, path(std::string("K00003/") + r.file), {.root = &root});
    EXPECT_EQ(root, "WFC");
    strata_scan_empty(u, "INFO", {.attr = &attr});
    const std::vector<std::string> order = {"ngw", "igwx",  "gamma_only", "nbnd",        "ik",
                                            "nk",  "ispin", "nspin",      "scale_factor"};
    std::size_t last = 0;
    for (const std::string& name : order) {
      // The leading blank and the equals sign keep a short name such as "ik" from matching inside
      // a longer one.
      const std::size_t at = attr.find(" " + name + "=");
      // A scale factor that was not given must be absent, not stored with some default.
      if (name == "scale_factor" && !r.scale) {
        EXPECT_EQ(at, std::string::npos) << attr;
        continue;
      }
      ASSERT_NE(at, std::string::npos) << name << " in " << attr;
      // One is added so that an attribute at position 0 still passes against the starting value 0.
      EXPECT_GT(at + 1, last) << name << " out of order in " << attr;
      last = at + 1;
    }
    int v[7] = {};
    bool gamma = false;
    strata_scan_attr(attr, "ngw", v[0]);
    strata_scan_attr(attr, "igwx", v[1]);
    strata_scan_attr(attr, "nbnd", v[2]);
    strata_scan_attr(attr, "ik", v[3]);
    strata_scan_attr(attr, "nk", v[4]);
    strata_scan_attr(attr, "ispin", v[5]);
    strata_scan_attr(attr, "nspin", v[6]);
    strata_scan_attr(attr, "gamma_only", gamma);
    const int want[7] = {ngw, ngw, nbnd, ik, 6, r.ispin_attr, 2};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(v[k], want[k]) << order[k];
    EXPECT_TRUE(gamma);
    if (r.scale) {
      double s = 0.0;
      strata_scan_attr(attr, "scale_factor", s);
      // Exact equality on 0.1 requires the attribute to be written with enough digits to recover
      // the same double.
      EXPECT_EQ(s, *r.scale);
    }
    // Band 3 as the toolkit finds it: ngw complex values, kind 8.
    farray<cplx, 1> band(ngw);
    std::string dat_attr;
    // Band 3 is fetched by name without reading bands 1 and 2 first, and its declared type, kind
    // and size are checked from the attributes as well as the values.
    strata_scan_dat(u, "evc.3", band, {.attr = &dat_attr});
    std::string type, fmt;
    int kind = 0, size = 0, len = 0, columns = 0;
    strata_parse_dat(dat_attr, type, kind, size, len, fmt, columns);
    EXPECT_EQ(type, "COMPLEX");
    EXPECT_EQ(kind, 8);
    EXPECT_EQ(size, ngw);
    for (int i = 1; i <= ngw; ++i) ASSERT_EQ(band(i), coefficient(i, 3));
    bool found = true;
    // nbnd is 4, so evc.5 must not exist. With found passed, the toolkit reports that through the
    // flag, and no error has to be cleared.
    strata_scan_dat(u, "evc.5", band, {.found = &found});
    EXPECT_FALSE(found);
    strata_close_read(u);
  }
}

// ---- G vectors ----

struct gk_case {
  // npwk is the number of vectors stored and npwkx a separate maximum. They differ so that a
  // mix-up of the two elements is noticed.
  int npwk = 5, npwkx = 9;
  farray<double, 1> xk;
  farray<int, 1> index;
  farray<int, 2> grid;
  // The array extents repeat npwk as the literal 5, so the two have to be changed together.
  gk_case() : xk(3), index(5), grid(3, 5) {
    xk(1) = 0.1;
    xk(2) = -0.25;
    // One third has no finite binary form, which makes the exact comparison of the coordinates
    // meaningful.
    xk(3) = 1.0 / 3.0;
    // Out of order on purpose: the list must come back as given, neither sorted nor replaced by 1
    // to 5.
    const int idx[5] = {4, 1, 7, 2, 9};
    for (int i = 1; i <= npwk; ++i) {
      index(i) = idx[i - 1];
      // Gives negative, zero and positive entries that differ by direction: vector 1 is (-2, -5,
      // -6) and vector 3 is (0, -3, 0).
      for (int c = 1; c <= 3; ++c) grid(c, i) = (i - 3) * c + (c == 2 ? -i : 0);
    }
  }
};

TEST_F(Records, GVectorFileAsTheToolkitReadsIt) {
  const gk_case g;
  int ierr = 99;
  svxml_write_gk(ik, g.npwk, g.npwkx, true, g.xk.view(), "2 pi / a", g.index.view(), g.grid.view(),
                 &ierr);
  ASSERT_EQ(ierr, 0);
  const std::string file = path("K00003/gkvectors.dat");
  ASSERT_TRUE(strata_magic(file));
  expect_nothing_open(file);

  // Order of the elements: a textual copy made by the toolkit, read as text.
  {
    // Two units are open together, one for the binary source and one for the textual copy. Both
    // are closed before the text is read as a plain file.
    const int src = 62, dst = 63;
    std::string root;
    strata_open_read(src, file, {.root = &root});
    EXPECT_EQ(root, "GK-VECTORS");
    strata_open_write(dst, path("gk.xml"), {.root = std::string_view("GK-VECTORS")});
    strata_copy_tag(src, dst);
    strata_close_write(dst);
    strata_close_read(src);
    ASSERT_TRUE(datafile_test::xml_well_formed(path("gk.xml")));
    const std::string text = datafile_test::slurp(path("gk.xml"));
    std::size_t last = 0;
    // The opening bracket is part of the search text, since the name of the first element also
    // occurs inside that of the second.
    for (const char* name : {"<NUMBER_OF_GK-VECTORS ", "<MAX_NUMBER_OF_GK-VECTORS ", "<GAMMA_ONLY ",
                             "<K-POINT_COORDS ", "<INDEX ", "<GRID "}) {
      const std::size_t at = text.find(name);
      ASSERT_NE(at, std::string::npos) << name << "\n" << text;
      EXPECT_GT(at, last) << name << " out of order\n" << text;
      last = at;
    }
  }

  // Types, sizes, kinds and values on the binary file itself.
  const int u = 64;
  strata_open_read(u, file);
  // Checks what a data element declares about itself, apart from its values; the toolkit readers
  // of other programs rely on these attributes.
  const auto shape = [](const std::string& attr, const char* type, int size, int kind) {
    std::string t, fmt;
    int k = 0, s = 0, len = 0, columns = 0;
    strata_parse_dat(attr, t, k, s, len, fmt, columns);
    EXPECT_EQ(t, type);
    EXPECT_EQ(s, size);
    EXPECT_EQ(k, kind);
  };
  std::string attr;
  int n = 0;
  bool gamma = false;
  // The elements are asked for in the order they were written, which is the order confirmed above.
  strata_scan_dat(u, "NUMBER_OF_GK-VECTORS", n, {.attr = &attr});
  EXPECT_EQ(n, g.npwk);
  shape(attr, "INTEGER", 1, 4);
  strata_scan_dat(u, "MAX_NUMBER_OF_GK-VECTORS", n, {.attr = &attr});
  EXPECT_EQ(n, g.npwkx);
  shape(attr, "INTEGER", 1, 4);
  strata_scan_dat(u, "GAMMA_ONLY", gamma, {.attr = &attr});
  EXPECT_TRUE(gamma);
  shape(attr, "LOGICAL", 1, 4);
  farray<double, 1> xk(3);
  strata_scan_dat(u, "K-POINT_COORDS", xk, {.attr = &attr});
  shape(attr, "REAL", 3, 8);
  std::string units;
  strata_scan_attr(attr, "UNITS", units);
  EXPECT_EQ(units, "2 pi / a");
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(xk(c), g.xk(c));
  farray<int, 1> index(g.npwk);
  strata_scan_dat(u, "INDEX", index, {.attr = &attr});
  shape(attr, "INTEGER", g.npwk, 4);
  farray<int, 2> grid(3, g.npwk);
  strata_scan_dat(u, "GRID", grid, {.attr = &attr});
  // The size of a two-dimensional array is its total number of values, here 3 * 5 = 15, with no
  // record of its shape. The reader has to know that there are 3 per vector.
  shape(attr, "INTEGER", 3 * g.npwk, 4);
  for (int i = 1; i <= g.npwk; ++i) {
    EXPECT_EQ(index(i), g.index(i));
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(grid(c, i), g.grid(c, i)) << c << " " << i;
  }
  strata_close_read(u);

  // And back through the reader, with and without the arrays.
  int npwk = 0, npwkx = 0;
  gamma = false;
  // All three arrays are larger than needed: 4 coordinates for 3, and 7 and 6 vectors for 5. The
  // -1 filled in below must remain behind the stored part.
  farray<double, 1> xk2(4);
  farray<int, 1> index2(7);
  farray<int, 2> grid2(3, 6);
  index2 = -1;
  grid2 = -1;
  // The option igk receives the GRID element here, not an index list as in the wavefunction calls.
  svxml_read_gk(ik, npwk, npwkx, gamma, units, ierr,
                {.xk = xk2.view(), .index = index2.view(), .igk = grid2.view()});
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(npwk, g.npwk);
  EXPECT_EQ(npwkx, g.npwkx);
  EXPECT_TRUE(gamma);
  EXPECT_EQ(units, "2 pi / a");
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(xk2(c), g.xk(c));
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(index2(i), i <= g.npwk ? g.index(i) : -1);
  for (int i = 1; i <= 6; ++i)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(grid2(c, i), i <= g.npwk ? g.grid(c, i) : -1);
  // Reset so that the check after the second read cannot be met by the result of the first.
  npwk = 0;
  svxml_read_gk(ik, npwk, npwkx, gamma, units, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(npwk, g.npwk);
  expect_nothing_open(file);
}

// A data file of the layout before 1.4.0 open on read_unit, its PLANE_WAVES saying gamma_only.
void open_older_data_file(Records& t) {
  // The file is written in the current layout and then relabelled, because the writer declares the
  // current version whatever the state was before. One G vector is enough, as just the gamma flag
  // is of interest.
  farray<int, 2> mill(3, 1);
  mill = 0;
  t.write_file("data-file.xml", [&] {
    svxml_write_header("T", "1");
    svxml_write_planewaves({.ecutwfc = 10.0,
                            .ecutrho = 40.0,
                            .npwx = ngw,
                            .gamma_only = true,
                            .nr1 = 8,
                            .nr2 = 8,
                            .nr3 = 8,
                            .ngm = 1,
                            .nr1s = 8,
                            .nr2s = 8,
                            .nr3s = 8,
                            .ngms = 1,
                            .igv = mill.view(),
                            .cutoff_units = "Hartree"});
  });
  std::string text = datafile_test::slurp(t.path("data-file.xml"));
  const std::size_t at = text.find("VERSION=\"1.4.0\"");
  // An ASSERT inside a helper returns from the helper and not from the calling test, and needs a
  // function returning void.
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of VERSION="1.4.0", and the new text is equally long. The creator version is
  // "1" and so cannot be the match.
  text.replace(at, 15, "VERSION=\"1.3.9\"");
  datafile_test::write_text(t.path("data-file.xml"), text);
  int ierr = 0;
  // The file is left open on purpose: the record readers look into it for the gamma flag. The
  // caller has to close it.
  svxml_openfile(t.path("data-file.xml"), "read", ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_TRUE(older_than_1_4_0);
}

TEST_F(Records, OlderLayoutTakesGammaOnlyFromTheDataFile) {
  const farray<cplx, 2> plain = plain_columns();
  const gk_case g;
  int ierr = 99;
  // Both record files say false.
  svxml_write_wfc(nbnd, 1, 1, ik, ngw, ngw, false, {.wf = plain.view(), .ierr = &ierr});
  ASSERT_EQ(ierr, 0);
  svxml_write_gk(ik, g.npwk, g.npwkx, false, g.xk.view(), "crystal", g.index.view(), g.grid.view(),
                 &ierr);
  ASSERT_EQ(ierr, 0);
  // Opened after both record files are written, so that the flag true in the data file stands
  // against the false stored in the records.
  open_older_data_file(*this);
  int n = 0, nx = 0;
  bool gamma = false;
  farray<cplx, 2> out(ngw, 1);
  svxml_read_wfc(1, 1, ik, n, nx, ierr, {.gamma_only = &gamma, .wf = out.view()});
  ASSERT_EQ(ierr, 0);
  EXPECT_TRUE(gamma);
  // The flag is what comes from the data file; the coefficients still come from the record file,
  // as the last row shows.
  EXPECT_EQ(out(ngw, 1), coefficient(ngw, 1));
  std::string units;
  gamma = false;
  svxml_read_gk(ik, n, nx, gamma, units, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_TRUE(gamma);
  // The units are likewise taken from the record file, since the data file written above says
  // nothing of them.
  EXPECT_EQ(units, "crystal");
  // Ends the open state left by the helper.
  svxml_closefile("read", ierr);
  EXPECT_EQ(ierr, 0);
}

// ---- densities ----

constexpr int nr1 = 5, nr2 = 4, nr3 = 3;
// The extents 5, 4 and 3 are all different and the function treats its indices differently, so a
// swap of two directions changes the result.
double density(int i, int j, int k) { return std::exp(-0.3 * i) * std::sin(0.7 * j + 1.3 * k) + k; }

TEST_F(Records, DensityFromEveryLayoutGivesOneFile) {
  // The grid in a larger cube, in a flat vector, and in a flat vector with padded planes.
  farray<double, 3> cube(nr1 + 1, nr2 + 2, nr3 + 1);
  // Every place outside the 5 by 4 by 3 grid keeps 77.0, so a wrong stride in the writer would
  // bring it into the file.
  cube = 77.0;
  farray<double, 1> flat(nr1 * nr2 * nr3);
  // Leading dimensions larger than the grid: the padded vector has 7 * 5 * 3 = 105 places for 60
  // values.
  const int nr1x = 7, nr2x = 5;
  farray<double, 1> padded(nr1x * nr2x * nr3);
  padded = 77.0;
  for (int k = 1; k <= nr3; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i) {
        cube(i, j, k) = density(i, j, k);
        // The first direction runs fastest. Point (1, 2, 3) is at 1 + 5 + 40 = 46 in the flat
        // vector and at 1 + 7 + 70 = 78 in the padded one.
        flat(i + (j - 1) * nr1 + (k - 1) * nr1 * nr2) = density(i, j, k);
        padded(i + (j - 1) * nr1x + (k - 1) * nr1x * nr2x) = density(i, j, k);
      }
  struct row {
    const char* name;
    svxml_write_rho_options opt;
  };
  // Declared before the table because each row stores its address. The views in the rows likewise
  // refer to the arrays above, which have to stay alive through the loop.
  int ierr = 99;
  // A leading dimension that is left out counts as the grid's own, so the second and third rows
  // describe the same layout. The first row leaves binary out and must give the same file as the
  // second, which sets it.
  const std::vector<row> rows = {
      {"cube", {.rho = cube.view(), .ierr = &ierr}},
      {"flat", {.rhov = flat.view(), .binary = true, .ierr = &ierr}},
      {"flat, leading dimensions equal", {.nr1x = nr1, .rhov = flat.view(), .ierr = &ierr}},
      {"padded", {.nr1x = nr1x, .nr2x = nr2x, .rhov = padded.view(), .ierr = &ierr}}};
  const std::string file = path("charge-density.dat");
  std::string first;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ierr = 99;
    svxml_write_rho(nr1, nr2, nr3, r.opt);
    ASSERT_EQ(ierr, 0);
    ASSERT_TRUE(strata_magic(file));
    // The cube's file is the reference. Each later turn writes over the same name and must give
    // identical bytes.
    if (first.empty()) first = datafile_test::slurp(file);
    EXPECT_EQ(datafile_test::slurp(file), first);
    expect_nothing_open(file);

    // Every plane into a larger array (the rest untouched), one plane into a vector.
    farray<double, 3> back(nr1 + 2, nr2 + 1, nr3);
    back = -5.0;
    // One place more than the 20 values of a plane, to catch a write past its end.
    farray<double, 1> plane(nr1 * nr2 + 1);
    plane = -5.0;
    int n1 = 0, n2 = 0, n3 = 0;
    // Both outputs are requested in one call: all planes into rho, and plane 2 alone into rhoz
    // because ip is 2.
    svxml_read_rho(
        ierr,
        {.nr1 = &n1, .nr2 = &n2, .nr3 = &n3, .rho = back.view(), .ip = 2, .rhoz = plane.view()});
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(n1, nr1);
    EXPECT_EQ(n2, nr2);
    EXPECT_EQ(n3, nr3);
    for (int k = 1; k <= nr3; ++k)
      for (int j = 1; j <= nr2 + 1; ++j)
        for (int i = 1; i <= nr1 + 2; ++i)
          ASSERT_EQ(back(i, j, k), i <= nr1 && j <= nr2 ? density(i, j, k) : -5.0)
              << i << " " << j << " " << k;
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i) ASSERT_EQ(plane(i + (j - 1) * nr1), density(i, j, 2));
    EXPECT_EQ(plane(nr1 * nr2 + 1), -5.0);
    expect_nothing_open(file);
  }

  // The toolkit's view of the file: CHARGE-DENSITY holding INFO and z.1 .. z.nr3.
  const int u = 65;
  strata_open_read(u, file);
  strata_scan_begin(u, "CHARGE-DENSITY");
  std::string attr;
  strata_scan_empty(u, "INFO", {.attr = &attr});
  int n[3] = {};
  strata_scan_attr(attr, "nr1", n[0]);
  strata_scan_attr(attr, "nr2", n[1]);
  strata_scan_attr(attr, "nr3", n[2]);
  EXPECT_EQ(n[0], nr1);
  EXPECT_EQ(n[1], nr2);
  EXPECT_EQ(n[2], nr3);
  farray<double, 1> z(nr1 * nr2);
  strata_scan_dat(u, "z.3", z);
  // Element 6 of the plane is the first point of its second row, as a row has 5 points.
  EXPECT_EQ(z(nr1 + 1), density(1, 2, 3));
  bool found = true;
  // nr3 is 3, so the numbering must end at z.3.
  strata_scan_dat(u, "z.4", z, {.found = &found});
  EXPECT_FALSE(found);
  strata_scan_end(u, "CHARGE-DENSITY");
  strata_close_read(u);
}

TEST_F(Records, TextualDensityAndTheBinaryFirst) {
  farray<double, 3> cube(nr1, nr2, nr3);
  for (int k = 1; k <= nr3; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i) cube(i, j, k) = density(i, j, k);
  int ierr = 99;
  // binary set to false changes the name as well as the form: the file ends in .xml and no .dat is
  // made.
  svxml_write_rho(nr1, nr2, nr3, {.rho = cube.view(), .binary = false, .ierr = &ierr});
  ASSERT_EQ(ierr, 0);
  const std::string xml = path("charge-density.xml");
  ASSERT_TRUE(fs::exists(xml));
  EXPECT_FALSE(fs::exists(path("charge-density.dat")));
  EXPECT_FALSE(strata_magic(xml));
  EXPECT_TRUE(datafile_test::xml_well_formed(xml));
  farray<double, 3> back(nr1, nr2, nr3);
  // No name is passed; the reader finds the textual file because there is no binary one.
  svxml_read_rho(ierr, {.rho = back.view()});
  ASSERT_EQ(ierr, 0);
  // The textual form holds 16 significant digits: half a unit of the 16th, and the parse.
  for (int k = 1; k <= nr3; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i)
        ASSERT_NEAR(back(i, j, k), cube(i, j, k), 1e-15 * std::abs(cube(i, j, k)));

  // With both present, the binary file is the one read.
  farray<double, 3> other(nr1, nr2, nr3);
  other = 0.5;
  // The textual file stays in place beside the new one. A caller who writes text after binary
  // would therefore still read the binary values.
  svxml_write_rho(nr1, nr2, nr3, {.rho = other.view(), .ierr = &ierr});
  ASSERT_EQ(ierr, 0);
  svxml_read_rho(ierr, {.rho = back.view()});
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(back(nr1, nr2, nr3), 0.5);
  EXPECT_EQ(back(1, 1, 1), 0.5);
}

// ---- failures: each returns its code, nothing stops, nothing stays open ----

// A hand-made wavefunction file: INFO as given and `bands` records of `values` written by
// `record` (so that sizes and types can be wrong).
template <class F>
void hand_wfc(const std::string& file, int ngw_info, int igwx_info, int bands, F&& record) {
  // The unit and the element name go to the callback, which decides type and length of each
  // record. INFO is written from the arguments and need not agree with the records.
  const int u = 66;
  strata_open_write(u, file, {.binary = true, .root = std::string_view("WFC")});
  std::string attr;
  // first starts the attribute text, and the calls after it append to it.
  strata_write_attr(attr, "ngw", ngw_info, {.first = true});
  strata_write_attr(attr, "igwx", igwx_info);
  strata_write_attr(attr, "gamma_only", false);
  strata_write_attr(attr, "nbnd", bands);
  strata_write_empty(u, "INFO", attr);
  for (int j = 1; j <= bands; ++j) record(u, "evc." + std::to_string(j));
  strata_close_write(u);
}

TEST_F(Records, WavefunctionFailuresReturnTheirCodes) {
  const std::string evc = path("K00003/evc.dat");
  const farray<cplx, 2> plain = plain_columns();
  int ierr = 99;
  // A good file is needed first: most rows below have to fail because of their arguments and not
  // because nothing is there to read.
  svxml_write_wfc(nbnd, 1, 1, ik, ngw, ngw, false, {.wf = plain.view(), .ierr = &ierr});
  ASSERT_EQ(ierr, 0);
  const farray<int, 1> igk = index_list();
  farray<int, 1> igk_far = index_list();
  // The array has 60 rows, so an entry of 61 lies just outside. An unchecked index would write
  // past the column.
  igk_far(5) = ngm + 1;
  farray<int, 1> igk_short(ngw - 1);
  // Each of the wrong arrays misses by a little: 36 rows where 37 are needed, and 2 columns where
  // a read of bands 1 to 3 needs 3.
  farray<cplx, 2> wf(ngw, nbnd), wf_short(ngw - 1, nbnd), wf_narrow(ngw, 2), kindip(ngm, nbnd);

  // The toolkit's codes: a missing file is an error (> 0), a missing band is missing (< 0).
  struct row {
    const char* what;
    int ibnds, ibnde, ik;
    svxml_read_wfc_options opt;
    int code;  // 0: any toolkit error of the sign of `sign`
    int sign;
  };
  // The module's own codes are 1 for spin and spinor component together, 3 for an index list
  // missing or too short, and 4 for arrays or indices that do not fit. Bands 4 to 5 start inside
  // the file and end outside, so the failure comes after one band was found.
  const std::vector<row> rows = {
      {"ispin and spinor component", 1, 1, ik, {.ispin = 1, .ipol = 1, .wf = wf.view()}, 1, 0},
      {"no such file", 1, 1, 4, {.wf = wf.view()}, 0, 1},
      {"no such spin file", 1, 1, ik, {.ispin = 2, .wf = wf.view()}, 0, 1},
      {"band beyond the file", 4, 5, ik, {.wf = wf.view()}, 0, -1},
      {"no index list", 1, 1, ik, {.wf_kindip = kindip.view()}, 3, 0},
      {"short index list", 1, 1, ik, {.igk = igk_short.view(), .wf_kindip = kindip.view()}, 3, 0},
      {"index beyond the rows",
       1,
       1,
       ik,
       {.igk = igk_far.view(), .wf_kindip = kindip.view()},
       4,
       0},
      {"too few rows", 1, 1, ik, {.wf = wf_short.view()}, 4, 0},
      {"too few columns", 1, 3, ik, {.wf = wf_narrow.view()}, 4, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    int n = -7, nx = -7;
    ierr = 0;
    svxml_read_wfc(r.ibnds, r.ibnde, r.ik, n, nx, ierr, r.opt);
    if (r.code != 0) {
      EXPECT_EQ(ierr, r.code);
    } else {
      EXPECT_EQ(ierr > 0 ? 1 : ierr < 0 ? -1 : 0, r.sign) << ierr;
      // A toolkit error stays recorded until it is cleared, so a row that leaves one behind could
      // disturb those after it. The module's own codes have no such record to clear here.
      if (ierr != 0) strata_error_clear(ierr);
    }
    // A caller must not use the counts without looking at the code: after a failure they hold what
    // was there before.
    EXPECT_EQ(n, -7);  // handed back only on success
    EXPECT_EQ(nx, -7);
    expect_nothing_open(evc);
  }

  // Hand-made files: records of another length than INFO says, records of reals, a negative
  // record length.
  struct bad_file {
    const char* what;
    int igwx;
    bool indexed;
    int code;
  };
  // The right number of values but of type REAL, so the length check alone cannot catch it.
  const auto reals = [](int u, const std::string& name) {
    farray<double, 1> v(ngw);
    v = 1.0;
    strata_write_dat(u, name, v);
  };
  const auto complexes = [](int u, const std::string& name) {
    farray<cplx, 1> v(ngw);
    v = cplx(1.0, 1.0);
    strata_write_dat(u, name, v);
  };
  // In the first row INFO announces 35 values and the records have 37. Reals are tried through
  // both addressings, and the negative length has to be caught before it is used as an array size.
  for (const bad_file& b : std::vector<bad_file>{{"record longer than igwx", ngw - 2, false, 0},
                                                 {"records of reals", ngw, false, 0},
                                                 {"records of reals, indexed", ngw, true, 0},
                                                 {"negative igwx", -3, true, 5014}}) {
    SCOPED_TRACE(b.what);
    // The text in what selects the kind of record, so rewording a row can change what it tests.
    const bool real_records = std::string(b.what).find("reals") != std::string::npos;
    if (real_records)
      hand_wfc(evc, ngw, b.igwx, 2, reals);
    else
      hand_wfc(evc, ngw, b.igwx, 2, complexes);
    int n = 0, nx = 0;
    ierr = 0;
    if (b.indexed)
      svxml_read_wfc(1, 2, ik, n, nx, ierr, {.igk = igk.view(), .wf_kindip = kindip.view()});
    else
      svxml_read_wfc(1, 2, ik, n, nx, ierr, {.wf = wf.view()});
    if (b.code != 0) {
      EXPECT_EQ(ierr, b.code);
    } else {
      EXPECT_GT(ierr, 0);
      strata_error_clear(ierr);
    }
    expect_nothing_open(evc);
  }

  // The writer: both components, records that would contradict INFO, a missing index list,
  // an index beyond the rows, a directory that does not exist.
  struct write_row {
    const char* what;
    int ik, igwx;
    svxml_write_wfc_options opt;
    int code;
  };
  // With the good file removed, its absence after each row shows that a refused write leaves no
  // partial file behind.
  fs::remove(evc);
  // igwx has to equal ngw on one process: 38 against 37 gives 2. K-point 4 has no directory, so
  // that row passes the argument checks and fails in the toolkit's open.
  const std::vector<write_row> writes = {
      {"ispin and spinor component", ik, ngw, {.ispin = 1, .ipol = 2, .wf = plain.view()}, 1},
      {"igwx other than ngw", ik, ngw + 1, {.wf = plain.view()}, 2},
      {"no index list", ik, ngw, {.wf_kindip = kindip.view()}, 3},
      {"index beyond the rows", ik, ngw, {.igk = igk_far.view(), .wf_kindip = kindip.view()}, 4},
      {"too few rows", ik, ngw, {.wf = wf_short.view()}, 4},
      {"no k-point directory", 4, ngw, {.wf = plain.view()}, 0}};
  // Taken by copy, since the address of the result variable has to be put into the options.
  for (write_row w : writes) {
    SCOPED_TRACE(w.what);
    ierr = 0;
    w.opt.ierr = &ierr;
    svxml_write_wfc(nbnd, 1, 1, w.ik, ngw, w.igwx, false, w.opt);
    if (w.code != 0) {
      EXPECT_EQ(ierr, w.code);
    } else {
      EXPECT_GT(ierr, 0);
      strata_error_clear(ierr);
    }
    EXPECT_FALSE(fs::exists(evc));
    expect_nothing_open(evc);
  }
}

TEST_F(Records, GVectorAndDensityFailuresReturnTheirCodes) {
  const gk_case g;
  const std::string gk = path("K00003/gkvectors.dat");
  int ierr = 99;
  // As with the wavefunctions, a good file first, so that the rows below fail on their arrays.
  svxml_write_gk(ik, g.npwk, g.npwkx, false, g.xk.view(), "crystal", g.index.view(), g.grid.view(),
                 &ierr);
  ASSERT_EQ(ierr, 0);
  farray<int, 1> index_short(g.npwk - 1);
  // grid_wide has 4 * 5 = 20 places for 15 values and is still refused: the first extent must be
  // exactly 3, or the vectors would be laid out wrongly.
  farray<int, 2> grid_short(3, g.npwk - 1), grid_wide(4, g.npwk);
  farray<double, 1> xk_short(2);
  struct gk_row {
    const char* what;
    int ik;
    svxml_read_gk_options opt;
    int code;  // 0: a toolkit error
  };
  for (const gk_row& r :
       std::vector<gk_row>{{"no such file", 4, {}, 0},
                           {"short index array", ik, {.index = index_short.view()}, 4},
                           {"short grid array", ik, {.igk = grid_short.view()}, 4},
                           {"grid of four rows", ik, {.igk = grid_wide.view()}, 4},
                           {"short coordinates", ik, {.xk = xk_short.view()}, 4}}) {
    SCOPED_TRACE(r.what);
    int n = -7, nx = -7;
    bool gamma = true;
    std::string units = "none";
    ierr = 0;
    svxml_read_gk(r.ik, n, nx, gamma, units, ierr, r.opt);
    if (r.code != 0) {
      EXPECT_EQ(ierr, r.code);
    } else {
      EXPECT_GT(ierr, 0);
      strata_error_clear(ierr);
    }
    // The file itself is sound in four of the five rows, so the reader could know count, flag and
    // units; it still hands back nothing unless the whole call succeeds.
    EXPECT_EQ(n, -7);
    EXPECT_TRUE(gamma);
    EXPECT_EQ(units, "none");
    expect_nothing_open(gk);
  }
  // INDEX of reals where integers belong.
  {
    const int u = 67;
    strata_open_write(u, gk, {.binary = true, .root = std::string_view("GK-VECTORS")});
    // Written just as far as INDEX, with no GRID after it. That suffices, because neither read
    // below asks for GRID.
    strata_write_dat(u, "NUMBER_OF_GK-VECTORS", 2);
    strata_write_dat(u, "MAX_NUMBER_OF_GK-VECTORS", 2);
    strata_write_dat(u, "GAMMA_ONLY", false);
    // An attribute text passed by hand begins with a blank, which separates it from the attributes
    // before it.
    strata_write_dat(u, "K-POINT_COORDS", g.xk, {.attr = " UNITS=\"crystal\""});
    farray<double, 1> reals(2);
    reals = 1.0;
    strata_write_dat(u, "INDEX", reals);
    strata_close_write(u);
    farray<int, 1> index(2);
    int n = 0, nx = 0;
    bool gamma = false;
    std::string units;
    svxml_read_gk(ik, n, nx, gamma, units, ierr, {.index = index.view()});
    EXPECT_GT(ierr, 0);
    strata_error_clear(ierr);
    expect_nothing_open(gk);
    // Without asking for INDEX the file reads.
    svxml_read_gk(ik, n, nx, gamma, units, ierr);
    // An element that is not requested is not examined, so success here says nothing about the
    // rest of the file.
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(n, 2);
  }
  // The G-vector writer: arrays too small, a directory that does not exist.
  ierr = 0;
  // The writer checks its arrays against npwk, 4 entries against 5, before it writes.
  svxml_write_gk(ik, g.npwk, g.npwkx, false, g.xk.view(), "crystal", index_short.view(),
                 g.grid.view(), &ierr);
  EXPECT_EQ(ierr, 4);
  svxml_write_gk(ik, g.npwk, g.npwkx, false, g.xk.view(), "crystal", g.index.view(),
                 grid_wide.view(), &ierr);
  EXPECT_EQ(ierr, 4);
  // K-point 5 has no directory, so the open fails with a toolkit error, which then has to be
  // cleared.
  svxml_write_gk(5, g.npwk, g.npwkx, false, g.xk.view(), "crystal", g.index.view(), g.grid.view(),
                 &ierr);
  EXPECT_GT(ierr, 0);
  strata_error_clear(ierr);
  expect_nothing_open(path("K00005/gkvectors.dat"));

  // Densities.
  const std::string rho = path("charge-density.dat");
  farray<double, 3> cube(nr1, nr2, nr3), small(nr1, nr2 - 1, nr3);
  // Each is one short: 19 values for a plane of 20, and 59 for a grid of 60.
  farray<double, 1> plane(nr1 * nr2), plane_short(nr1 * nr2 - 1), flat_short(nr1 * nr2 * nr3 - 1);
  cube = 1.0;
  svxml_read_rho(ierr, {.rho = cube.view()});
  // With neither a binary nor a textual density present the result is exactly -1, whereas a
  // missing wavefunction or G-vector file gives a positive code.
  EXPECT_EQ(ierr, -1);
  ierr = 0;
  svxml_write_rho(nr1, nr2, nr3, {.rhov = flat_short.view(), .ierr = &ierr});
  EXPECT_EQ(ierr, 4);
  svxml_write_rho(nr1, nr2, nr3, {.rho = small.view(), .ierr = &ierr});
  EXPECT_EQ(ierr, 4);
  // Both refused writes must leave no file, or the reader would find it in place of the textual
  // one.
  EXPECT_FALSE(fs::exists(rho));
  svxml_write_rho(nr1, nr2, nr3, {.rho = cube.view(), .ierr = &ierr});
  ASSERT_EQ(ierr, 0);
  struct rho_row {
    const char* what;
    svxml_read_rho_options opt;
    int code;  // 0: a missing element (< 0)
  };
  // A plane array without ip has its own code, 71, since the reader cannot tell which plane is
  // meant. Plane 4 of 3 is not treated as an argument error; it shows up as a missing element with
  // a negative code.
  for (const rho_row& r :
       std::vector<rho_row>{{"plane without its number", {.rhoz = plane.view()}, 71},
                            {"short plane", {.ip = 1, .rhoz = plane_short.view()}, 4},
                            {"small array", {.rho = small.view()}, 4},
                            {"plane beyond the grid", {.ip = nr3 + 1, .rhoz = plane.view()}, 0}}) {
    SCOPED_TRACE(r.what);
    int n1 = -7;
    svxml_read_rho_options opt = r.opt;
    // Added to a copy of each row so that every case also checks that the grid size is kept back
    // on failure.
    opt.nr1 = &n1;
    ierr = 0;
    svxml_read_rho(ierr, opt);
    if (r.code != 0) {
      EXPECT_EQ(ierr, r.code);
    } else {
      EXPECT_LT(ierr, 0);
      strata_error_clear(ierr);
    }
    EXPECT_EQ(n1, -7);
    expect_nothing_open(rho);
  }
  // Planes of another size or type than INFO says.
  for (const bool integers : {false, true}) {
    SCOPED_TRACE(integers ? "planes of integers" : "a plane of another size");
    const int u = 68;
    strata_open_write(u, rho, {.binary = true});
    strata_write_begin(u, "CHARGE-DENSITY");
    // INFO promises 5 * 4 = 20 values in each of 2 planes. The first turn writes 21 reals per
    // plane, the second 20 integers, so size and type are tested apart.
    strata_write_empty(u, "INFO", " nr1=\"5\" nr2=\"4\" nr3=\"2\"");
    farray<double, 1> z(integers ? nr1 * nr2 : nr1 * nr2 + 1);
    farray<int, 1> zi(nr1 * nr2);
    z = 1.0;
    zi = 1;
    for (int k = 1; k <= 2; ++k)
      if (integers)
        strata_write_dat(u, "z." + std::to_string(k), zi);
      else
        strata_write_dat(u, "z." + std::to_string(k), z);
    strata_write_end(u, "CHARGE-DENSITY");
    strata_close_write(u);
    // cube has room for 3 planes and INFO says 2, so the array is large enough and the error has
    // to come from the records.
    svxml_read_rho(ierr, {.rho = cube.view()});
    EXPECT_GT(ierr, 0);
    strata_error_clear(ierr);
    expect_nothing_open(rho);
  }
  // A write into a directory that does not exist.
  svxml_init(datafile_test::test_unit, {.dir = path("missing")});
  svxml_write_rho(nr1, nr2, nr3, {.rho = cube.view(), .ierr = &ierr});
  EXPECT_GT(ierr, 0);
  strata_error_clear(ierr);
  // The failed open must also have given back its toolkit record.
  EXPECT_EQ(strata_unit_get(), nullptr);
}

}  // namespace
