// One analytic pseudopotential in the older table format, the oldswirl format and the three
// dravol forms, converted and read back by the unified-format reader: the same local potential
// and projectors. The published-table (BHS) coefficients of the table format rewritten whatever
// the term counts. The refusals of the oldswirl and dravol readers and of potconvf's input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "converters/dravol_reader.hpp"
#include "converters/old_format_converters.hpp"
#include "converters/write_upf_v1.hpp"
#include "platform/file_units.hpp"
#include "pseudo/read_ncpp.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/converters/old_format_fixture.hpp"

using namespace sorvane;
using write_upf_v1::upf_v1_data;
namespace fs = std::filesystem;

namespace {

// A caught fatal stop as plain values. Code 0 means that no stop happened, which tests for
// accepted input check.
struct fatal {
  std::string routine, message;
  int code = 0;
};

// Runs f and turns a fatal stop into a value. It depends on the throwing handler that SetUp
// installs, since only a fatal_stop_error is caught here. Standard output is captured so that the
// stop's report stays out of the test log. Googletest allows one stdout capture at a time, so both
// exits must end it and f must not start its own.
fatal stop_of(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const fatal_stop_error& e) {
    testing::internal::GetCapturedStdout();
    return {e.info.routine, e.info.message, e.info.code};
  }
  testing::internal::GetCapturedStdout();
  return {"(none)", "(no fatal stop)", 0};
}

// Replaces the last occurrence of `from`, for text that each wavefunction block repeats, such as
// the oldswirl mesh line. When `from` is absent the test is marked failed and the text comes back
// unchanged, so a fixture format change shows up here and not as a puzzling reader result.
std::string replaced_last(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.rfind(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Like replaced_last, but edits the first occurrence. Where the same number is printed in several
// tables, the caller has to put enough neighbouring text in `from` to hit the intended one.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Reads a converted file into a fresh structure. Status -1 is what the reader reports for a
// version 1 file. The check does not end the test, so the structure is returned even when the
// status differs.
pseudo_types::pseudo_upf read_back(const fs::path& p) {
  pseudo_types::pseudo_upf u;
  radial_grids::radial_grid_type grid;
  int status = 0;
  upf_module::read_upf(u, grid, status, std::nullopt, p.string());
  EXPECT_EQ(status, -1) << "not read as version 1: " << p;
  return u;
}

// The converter input that matches the fixture: two wavefunctions, s then p, each with occupation
// 2. Tests for bad input start from this and change one field.
dravol_input si_input(const std::string& file) {
  dravol_input in;
  in.psfile = file;
  in.nwfs = 2;
  in.wfl(1) = "3S";
  in.wfl(2) = "3P";
  in.wfoc(1) = in.wfoc(2) = 2.0;
  in.psd = "Si";
  in.iexch = in.icorr = 1;
  return in;
}

// Gives each test its own directory and the helpers that take fixture text to a converted file:
// put writes the text, a format helper reads and converts it, and written stores the result. The
// helpers share process-wide state, namely the file units and upf_v1_data, so each one has to
// clear upf_v1_data before it is filled.
struct AnalyticFormats : testing::Test {
  fs::path dir;
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    // The test name and process id keep tests that run in parallel processes out of each other's
    // files.
    dir = fs::temp_directory_path() /
          ("anfmt_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    // A stop thrown inside ncpp or swirl skips their own close of unit 30, so it is closed again
    // here, before the directory is removed.
    file_units::close(30);
    file_units::close(11);
    fs::remove_all(dir);
  }
  fs::path put(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    old_fixture::write(p.string(), text);
    return p;
  }
  // Returns void because ASSERT_EQ may only be used in a void function. The status "old" makes a
  // missing file an error instead of creating an empty one.
  void open30(const fs::path& p) {
    file_units::open_spec spec;
    spec.file = p.string();
    spec.status = "old";
    spec.action = "read";
    ASSERT_EQ(file_units::open(30, spec), 0);
  }
  // Writes whatever upf_v1_data holds now, so a converter must have run just before. The output
  // name comes from the input name: a second conversion under the same name overwrites the first,
  // and the result must be read back before that.
  fs::path written(const fs::path& in) {
    const fs::path o = in.string() + ".UPF";
    write_upf_v1::write_upf_v1_file(o.string(), 31);
    return o;
  }
  // The reset comes before read_ncpp_ here, while swirl and dravol reset between reading and
  // filling. Either way nothing from an earlier conversion in the same test reaches the output.
  fs::path ncpp(const std::string& text) {
    const fs::path in = put("si.ncpp", text);
    open30(in);
    upf_v1_data = {};
    read_ncpp_(30);
    file_units::close(30);
    convert_ncpp();
    return written(in);
  }
  // The oldswirl text holds radii and values but neither labels nor occupations, so these are
  // passed to fill_oldswirl separately. Element 1 belongs to the s block and element 2 to the p
  // block, in file order.
  fs::path swirl(const std::string& text) {
    const fs::path in = put("si.pot", text);
    open30(in);
    read_oldswirl(30);
    file_units::close(30);
    upf_v1_data = {};
    farray<std::string, 1> els(2);
    farray<double, 1> oc(2);
    els(1) = "3S";
    els(2) = "3P";
    oc(1) = oc(2) = 2.0;
    fill_oldswirl(els, oc);
    return written(in);
  }
  // `edit` runs after the defaults are set and before convert_dravol, so a test can spoil the
  // converter input while the file stays good. A new `ap` for each call keeps channels from an
  // earlier file out.
  fs::path dravol(const std::string& text, const std::string& name = "si.dravol",
                  const std::function<void(dravol_input&)>& edit = {}) {
    const fs::path in = put(name, text);
    auto ap = std::make_unique<potconvf_module::pseudo_ncpp>();
    potconvf_module::read_pseudo_dravol(*ap, in.string());
    upf_v1_data = {};
    dravol_input din = si_input(in.string());
    if (edit) edit(din);
    convert_dravol(*ap, din);
    return written(in);
  }
};

// PP_LOCAL to `tol` and PP_BETA on the common extent to `rel` of its largest value.
void expect_same(const pseudo_types::pseudo_upf& a, const pseudo_types::pseudo_upf& b, double tol,
                 double rel) {
  // The sizes must agree first, because the loop below indexes both meshes with a's size.
  ASSERT_EQ(a.mesh_size, b.mesh_size);
  for (int i = 1; i <= a.mesh_size; ++i) {
    // Radii span several orders of magnitude, from about 6.5e-5 up to 213, so their tolerance is
    // relative; the potential's is absolute.
    ASSERT_NEAR(a.r(i), b.r(i), 1e-11 * a.r(i)) << i;
    ASSERT_NEAR(a.vloc(i), b.vloc(i), tol) << i;
  }
  // Only s and p give projectors since d is the local channel. Projector j therefore has l = j -
  // 1.
  ASSERT_EQ(a.number_of_proj, 2);
  ASSERT_EQ(b.number_of_proj, 2);
  for (int j = 1; j <= 2; ++j) {
    EXPECT_EQ(a.lll(j), j - 1);
    EXPECT_EQ(b.lll(j), j - 1);
    // The cutoff index may differ between two conversions, so only the shared range is compared.
    // Requiring more than 150 points keeps a very short range from passing with hardly anything
    // checked.
    const int kk = std::min(a.cutoff_radius_index(j), b.cutoff_radius_index(j));
    EXPECT_GT(kk, 150);
    double scale = 0.0;
    for (int i = 1; i <= kk; ++i) scale = std::max(scale, std::abs(a.beta(i, j)));
    // Two sets of zero projectors would agree perfectly; this makes sure there is something to
    // compare.
    EXPECT_GT(scale, 0.1);
    for (int i = 1; i <= kk; ++i)
      ASSERT_NEAR(a.beta(i, j), b.beta(i, j), rel * scale) << j << " " << i;
  }
}

TEST_F(AnalyticFormats, ThreeAnalyticFilesOnePseudopotential) {
  const old_fixture::params p;
  const auto n = read_back(ncpp(old_fixture::ncpp_analytic(p)));
  const auto s = read_back(swirl(old_fixture::oldswirl(p)));
  const auto d = read_back(dravol(old_fixture::dravol_analytic(p)));
  for (const auto* u : {&n, &s, &d}) {
    EXPECT_EQ(u->element, "Si");
    EXPECT_EQ(u->z_valence, 4.0);
    ASSERT_EQ(u->mesh_size, p.mesh);
  }
  // Comparing both others with n is enough: s and d then agree within the sum of the two
  // tolerances.
  expect_same(n, s, 1e-10, 1e-10);
  expect_same(n, d, 1e-10, 1e-10);
  // And the analytic form itself, in Rydberg.
  for (int i = 1; i <= p.mesh; i += 10) EXPECT_NEAR(n.vloc(i), 2.0 * p.v(2, p.r(i)), 1e-10) << i;
  // The d channel is local: beta_l = 2 chi_l (V_l - V_d).
  for (int i = 1; i <= 200; i += 10) {
    // Samples i = 1, 11, ... 191, the last at r = exp(2.5) / 14, about 0.87. Only d is checked
    // against the formula, as the comparisons above tie n and s to it.
    const double r = p.r(i);
    EXPECT_NEAR(d.beta(i, 2), 2.0 * p.chi(1, r) * (p.v(1, r) - p.v(2, r)), 1e-10) << i;
  }
}

// With the published-table flag set the coefficients are rewritten by bachel for any number of
// Gaussian terms: the file converts as the same file with the rewritten coefficients and the flag
// unset. Exponents that leave no rewrite are refused.
TEST_F(AnalyticFormats, PublishedTableCoefficientsRewrittenWheneverFlagged) {
  const old_fixture::params p;
  old_fixture::params q = p;  // the coefficients as bachel rewrites them
  // Both arrays are indexed by Gaussian, l and species. Rows 1 to 3 of aps are the constants and
  // rows 4 to 6 the r^2 coefficients, hence the g + 1 and g + 4 below.
  farray<double, 3> alps({1, 3}, {0, 3}, 1), aps({1, 6}, {0, 3}, 1);
  for (int l = 0; l < 3; ++l)
    for (int g = 0; g < 3; ++g) {
      alps(g + 1, l, 1) = p.alpha[l][g];
      aps(g + 1, l, 1) = p.a[l][g];
      aps(g + 4, l, 1) = p.b[l][g];
    }
  farray<int, 1> lm(1);
  // The highest l filled above; the l = 3 column is not set.
  lm(1) = 2;
  // Rewrites aps in place. Only a and b are copied back into q, which keeps the exponents of p.
  bachel(alps.view(), aps.view(), 1, lm.view());
  for (int l = 0; l < 3; ++l)
    for (int g = 0; g < 3; ++g) {
      q.a[l][g] = aps(g + 1, l, 1);
      q.b[l][g] = aps(g + 4, l, 1);
    }
  // Only the count in the header changes; the channel lines still list three Gaussians. The final
  // T or F on that line is the published-table flag.
  for (const char* nnl : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("nnl ") + nnl);
    const std::string flagged = std::string(" 2 2 ") + nnl + " F 2 T";
    const std::string plain = std::string(" 2 2 ") + nnl + " F 2 F";
    // `got` is p with the flag, `want` is q without it and `raw` is p without it. Each is read
    // back at once, because ncpp reuses the same file name.
    const auto got =
        read_back(ncpp(replaced(old_fixture::ncpp_analytic(p), " 2 2 3 F 2 F", flagged)));
    const auto want =
        read_back(ncpp(replaced(old_fixture::ncpp_analytic(q), " 2 2 3 F 2 F", plain)));
    const auto raw =
        read_back(ncpp(replaced(old_fixture::ncpp_analytic(p), " 2 2 3 F 2 F", plain)));
    expect_same(got, want, 1e-10, 1e-10);
    // The rewrite changes the potential: the comparison above is not between equal inputs.
    double moved = 0.0;
    for (int i = 1; i <= got.mesh_size; ++i)
      moved = std::max(moved, std::abs(got.vloc(i) - raw.vloc(i)));
    EXPECT_GT(moved, 1e-3);
  }

  old_fixture::params zero = p;
  // The zero sits in the third Gaussian of l = 1, while the header of this case counts one term.
  // The refusal thus shows that the exponents are checked beyond the stated count.
  zero.alpha[1][2] = 0.0;
  old_fixture::params twin = p;
  // Both exponents become 1.1, so two Gaussians of the s channel have the same shape.
  twin.alpha[0][1] = twin.alpha[0][0];
  struct refusal {
    const char* what;
    std::string text;
    const char* message;
  };
  const refusal cases[] = {
      {"zero exponent", replaced(old_fixture::ncpp_analytic(zero), " 2 2 3 F 2 F", " 2 2 1 F 2 T"),
       "positive Gaussian exponents"},
      {"equal exponents",
       replaced(old_fixture::ncpp_analytic(twin), " 2 2 3 F 2 F", " 2 2 3 F 2 T"),
       "do not convert"},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.what);
    const fatal f = stop_of([&] { ncpp(r.text); });
    EXPECT_EQ(f.routine, "read_ncpp");
    EXPECT_NE(f.message.find(r.message), std::string::npos) << f.message;
    EXPECT_EQ(f.code, 1);
  }
  // Without the flag the same exponents are used as read.
  EXPECT_EQ(stop_of([&] {
              ncpp(replaced(old_fixture::ncpp_analytic(zero), " 2 2 3 F 2 F", " 2 2 1 F 2 F"));
            }).code,
            0);
}

TEST_F(AnalyticFormats, DravolTablesGiveTheAnalyticForm) {
  const auto a = read_back(dravol(old_fixture::dravol_analytic(), "a.dravol"));
  const auto n = read_back(dravol(old_fixture::dravol_numeric(), "n.dravol"));
  const auto k = read_back(dravol(old_fixture::dravol_keldrix(), "k.dravol"));
  expect_same(a, n, 1e-10, 1e-10);
  // KELDRIX holds 9 digits.
  double vmax = 0.0;
  // The text has 9 significant digits, a relative rounding error of up to 5e-9, so 1e-8 of the
  // largest value covers the potential. A projector combines a rounded wavefunction with a
  // difference of rounded potentials and gets 1e-7. The radii still meet their tight limit: the
  // file lists none, and they follow from mesh parameters that its header prints exactly.
  for (int i = 1; i <= a.mesh_size; ++i) vmax = std::max(vmax, std::abs(a.vloc(i)));
  expect_same(a, k, 1e-8 * vmax, 1e-7);
}

// A KELDRIX body without potentials (lmax -1) is read: no channel, zero potentials.
TEST_F(AnalyticFormats, KeldrixWithoutPotentialsIsRead) {
  std::string k = old_fixture::dravol_keldrix();
  // 20 is the length of the title with its newline, so `head` is the start of the header line that
  // holds lmax.
  const std::size_t head = k.find("Si analytic fixture\n") + 20;
  // Six characters replace six, which keeps the later fixed-width columns in place.
  k.replace(k.find(" 2 0 0", head), 6, "-1 0 0");
  // The range from the first potential title to the first wavefunction title covers all three
  // potential blocks.
  const std::size_t from = k.find("Pseudopot. l="), to = k.find("Wavefunction");
  ASSERT_LT(from, to);
  k.erase(from, to - from);
  const fs::path in = put("k0.dravol", k);
  auto ap = std::make_unique<potconvf_module::pseudo_ncpp>();
  const fatal f = stop_of([&] { potconvf_module::read_pseudo_dravol(*ap, in.string()); });
  EXPECT_EQ(f.code, 0) << f.message;
  EXPECT_EQ(ap->ntab, 0);
  EXPECT_EQ(ap->nwf, 2);
  double vmax = 0.0;
  for (int i = 1; i <= ap->nmesh; ++i) vmax = std::max(vmax, std::abs(ap->vloc(i)));
  EXPECT_EQ(vmax, 0.0);
}

// A negative wavefunction count, in the wavefunction section of a NUMERIC file or on the mesh
// line of a KELDRIX file, reads no wavefunction: the file is read without a stop.
TEST_F(AnalyticFormats, DravolNegativeWavefunctionCountsReadNone) {
  const old_fixture::params p;
  char line[80];
  // Must use the same format as the fixture, or the search below finds nothing. The first four
  // fields take 8 + 8 + 10 + 6 = 32 characters; these are kept and the last six-character field
  // becomes -1.
  std::snprintf(line, sizeof line, "%8.2f%8.4f%10.6f%6d%6d\n", p.zmesh, p.xmin, p.dx, p.mesh, 2);
  const std::string keldrix = old_fixture::dravol_keldrix();
  const std::string texts[] = {
      replaced(old_fixture::dravol_numeric(), "301 2 2.0 2.0\n", "301 -1\n"),
      replaced(keldrix, line, std::string(line).substr(0, 32) + "    -1\n"),
  };
  for (const std::string& t : texts) {
    const fs::path in = put("neg.dravol", t);
    auto ap = std::make_unique<potconvf_module::pseudo_ncpp>();
    const fatal f = stop_of([&] { potconvf_module::read_pseudo_dravol(*ap, in.string()); });
    EXPECT_EQ(f.code, 0) << f.message;
    // The count is kept as read, not raised to 0, so code that uses nwf must accept a negative
    // value.
    EXPECT_EQ(ap->nwf, -1);
  }
}

// The valence is written as the nearest integer: 3.6 becomes 4.
TEST_F(AnalyticFormats, OldswirlRoundsAFractionalValence) {
  const auto s = read_back(swirl(old_fixture::oldswirl({}, "3.6")));
  EXPECT_EQ(s.z_valence, 4.0);
}

// A wavefunction value that is not a number is converted as read: its projector's D
// coefficient, 1/<chi|dV|chi>, is NaN, which the writer leaves out as it leaves out every entry
// not above 1e-12 in magnitude (read back as 0); the other projector's is written.
TEST_F(AnalyticFormats, NaNWavefunctionValuesConvert) {
  const old_fixture::params p;
  // Printed by the same function as the fixture's tables, so the text matches digit for digit.
  const std::string r10 = old_fixture::e(p.r(10)), chi10 = old_fixture::e(p.chi(0, p.r(10)));
  const auto check = [](const pseudo_types::pseudo_upf& u) {
    ASSERT_EQ(u.number_of_proj, 2);
    EXPECT_EQ(u.dij(1, 1), 0.0);
    EXPECT_TRUE(std::isfinite(u.dij(2, 2)));
    EXPECT_NE(u.dij(2, 2), 0.0);
  };
  {
    SCOPED_TRACE("oldswirl");
    // The leading newline and index 10 pin the row, and the first match lies in the s block, so
    // only the s projector is affected.
    check(read_back(swirl(replaced(old_fixture::oldswirl(), "\n10 " + r10 + " " + chi10 + "\n",
                                   "\n10 " + r10 + " NaN\n"))));
  }
  {
    SCOPED_TRACE("dravol");
    // The same radius also starts a row of the potential table, which comes first. Including the s
    // value after it selects the wavefunction row.
    check(read_back(dravol(replaced(old_fixture::dravol_numeric(), "\n" + r10 + " " + chi10 + " ",
                                    "\n" + r10 + " NaN "))));
  }
}

TEST_F(AnalyticFormats, OldswirlRefusals) {
  const std::string good = old_fixture::oldswirl();
  struct bad {
    const char* what;
    std::string text;
    const char* message;  // start of the message
  };
  // The "z 0" text ends after its first line, so its refusal has to come from that line alone. The
  // block header with 301 points occurs twice, and replaced_last changes the one of the p block.
  const bad cases[] = {
      {"three wavefunctions", "14.0 4.0 3 2 0\n" + good.substr(good.find('\n') + 1), "nchi = 3"},
      {"lloc 3", replaced(good, " 2 2 0\n", " 2 3 0\n"), "lloc = 3"},
      {"z 0", "0.0 4.0 2 2 0\n", "wrong potential read"},
      {"cut", good.substr(0, good.size() / 2), "error in reading file"},
      {"second block shorter",
       replaced_last(good, "\n301 " + old_fixture::e(std::exp(0.05)) + "\n1 ",
                     "\n300 " + old_fixture::e(std::exp(0.05)) + "\n1 "),
       "wavefunction 2 has 300 mesh points"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.what);
    const fatal f = stop_of([&] { swirl(b.text); });
    EXPECT_EQ(f.routine, "read_oldswirl");
    EXPECT_EQ(f.code, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(f.message.rfind(b.message, 0), 0u) << f.message;
  }
}

TEST_F(AnalyticFormats, DravolErrorTable) {
  const std::string num = old_fixture::dravol_numeric();
  const std::string wf_first = old_fixture::e(old_fixture::params{}.r(1));
  // The distances named in the cases fit |a - b| / (a + b), about half the relative change: a
  // factor of 1 + 4e-5 gives 2e-5 and stops, while 1 + 1e-5 gives 5e-6 and is accepted.
  const std::string r1 = old_fixture::e(old_fixture::params{}.r(1) * (1.0 + 4.0e-5));
  const std::string r1_ok = old_fixture::e(old_fixture::params{}.r(1) * (1.0 + 1.0e-5));
  const std::string wf_head = "301 2 2.0 2.0\n";
  const std::size_t wf_at = num.find(wf_head);
  ASSERT_NE(wf_at, std::string::npos);
  // Edits only the text from the wavefunction header on. The first radius is printed in the
  // potential table too, and a plain replacement would change it there.
  auto in_wf = [&](const std::string& from, const std::string& to) {
    return num.substr(0, wf_at) + replaced(num.substr(wf_at), from, to);
  };
  // exp(-700 - (i - 1)) / 14 is 0 in double precision from i = 44 on.
  old_fixture::params p60;
  // 60 points are enough to include the zero radii, which start at 44.
  p60.mesh = 60;
  char head60[64], under[64];
  std::snprintf(head60, sizeof head60, "%8.2f%8.4f%10.6f%6d%6d\n", p60.zmesh, p60.xmin, p60.dx,
                p60.mesh, 2);
  // Fewer decimals than the fixture uses, same widths: -700.0000 would need nine characters and
  // push the later columns out of place.
  std::snprintf(under, sizeof under, "%8.2f%8.3f%10.5f%6d%6d\n", 14.0, -700.0, -1.0, 60, 2);
  const std::string keldrix_underflow = replaced(old_fixture::dravol_keldrix(p60), head60, under);
  struct bad {
    const char* what;
    std::string text;
    std::string message;  // start of the message
    int code;
  };
  // Channels in the kind line count from 1: "3 2 1 2" is local channel 3 and two non-local ones, 1
  // and 2. The changed counts of 3501 come without extra rows, as the count itself is to be
  // refused. The corrupt table passes on the file unit's own error code instead of a fixed number.
  const bad cases[] = {
      {"wavefunction mesh 3501", in_wf(wf_head, "3501 2 2.0 2.0\n"), " WAVMESH OUT OF RANGE ", 4},
      {"meshes 2e-5 apart", in_wf("\n" + wf_first, "\n" + r1), " radial meshes do not match ", 5},
      {"descending channels", replaced(num, "NUMERIC 3 2 1 2", "NUMERIC 3 2 2 1"),
       " NONLOCAL COMPONENTS MUST BE GIVEN IN ASCENDING ORDER", 5},
      {"local is non-local", replaced(num, "NUMERIC 3 2 1 2", "NUMERIC 1 2 1 3"),
       " LLOC.EQ.L NON LOCAL!!", 6},
      {"mixed analytic", replaced(old_fixture::dravol_analytic(), "F F", "F T"),
       "tmix not implemented for pseudo ANALYTIC            ", 4},
      {"five wavefunctions", in_wf(wf_head, "301 5 2.0 2.0 0.0 0.0\n"), " NCHAN NOT PROGRAMMED ",
       2},
      {"table 3501", replaced(num, "\n301 3\n", "\n3501 3\n"), " NPOTMESH OUT OF RANGE ", 7},
      {"first radius 0", replaced(num, "\n301 3\n" + wf_first, "\n301 3\n0.0"), " ap rw too small ",
       8},
      {"keldrix core flag", old_fixture::dravol_keldrix({}, "T"),
       " error while reading header pseudo ", 2},
      {"unknown kind", replaced(num, "NUMERIC", "TABLE"),
       " Pseudopotential type TABLE not implemented ", 1},
      {"corrupt table", replaced(num, "\n301 3\n" + wf_first, "\n301 3\n" + wf_first + " abc"),
       " error while reading atomic numeric pseudo ", file_units::err_bad_value},
      {"cut wavefunctions", num.substr(0, wf_at + wf_head.size() + 200),
       " error while reading atomic wf ", 1},
      {"keldrix radii that underflow to 0", keldrix_underflow,
       " error while reading header pseudo ", 5},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.what);
    const fatal f = stop_of([&] { dravol(b.text, "bad.dravol"); });
    EXPECT_EQ(f.routine, " readpseudo ");
    EXPECT_EQ(f.code, b.code);
    // The whole message is compared here, including its leading and trailing blanks.
    EXPECT_EQ(f.message, b.message);
  }
  // 5e-6 apart is the same mesh; a radius that is not a number is not compared.
  EXPECT_EQ(stop_of([&] { dravol(in_wf("\n" + wf_first, "\n" + r1_ok), "ok.dravol"); }).code, 0);
  EXPECT_EQ(stop_of([&] { dravol(in_wf("\n" + wf_first, "\nNaN"), "nan.dravol"); }).code, 0);
}

// The file is good in each case; only the converter input is spoilt, so the stop comes from
// potconvf and not from the reader.
TEST_F(AnalyticFormats, PotconvfInputRefusals) {
  const std::string num = old_fixture::dravol_numeric();
  struct bad {
    const char* what;
    std::function<void(dravol_input&)> edit;
    const char* message;
  };
  // One wavefunction is too few because the file has two non-local channels.
  const bad cases[] = {
      {"five wavefunctions", [](dravol_input& in) { in.nwfs = 5; }, "nwfs = 5"},
      {"one of two non-local", [](dravol_input& in) { in.nwfs = 1; }, "1 non-local"},
      {"no element", [](dravol_input& in) { in.psd = ""; }, "the element psd"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.what);
    const fatal f = stop_of([&] { dravol(num, "in.dravol", b.edit); });
    EXPECT_EQ(f.routine, "potconvf");
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.message.rfind(b.message, 0), 0u) << f.message;
  }
  // More wavefunctions than the file holds: the missing one reads as zeros, no stop.
  EXPECT_EQ(stop_of([&] { dravol(num, "in.dravol", [](dravol_input& in) { in.nwfs = 3; }); }).code,
            0);
}

// A name whose output name would pass 256 characters is refused, not cut.
TEST_F(AnalyticFormats, LongOutputNamesRefused) {
  // With a four-character suffix such as .UPF this makes 257 characters, one more than allowed.
  const std::string bad(253, 'a');
  const fatal f = stop_of([&] { write_beside_input("potconvj", bad, "('Output :  ',a)"); });
  EXPECT_EQ(f.routine, "potconvj");
  EXPECT_NE(f.message.find("longer than 256"), std::string::npos) << f.message;
}

}  // namespace

namespace {

TEST_F(AnalyticFormats, DravolSummary) {
  // Two captures, one after the other: the first discards what the reader prints, so the returned
  // text is that of ap_info alone. A fatal stop is not caught here and would end the test.
  auto summary = [&](const std::string& text) {
    const fs::path in = put("s.dravol", text);
    auto ap = std::make_unique<potconvf_module::pseudo_ncpp>();
    testing::internal::CaptureStdout();
    potconvf_module::read_pseudo_dravol(*ap, in.string());
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    potconvf_module::ap_info(*ap);
    return testing::internal::GetCapturedStdout();
  };
  const old_fixture::params p;
  const std::string num = summary(old_fixture::dravol_numeric());
  char row[80];
  // The expected row for mesh point 75, with the potentials as the NUMERIC file holds them, in
  // Hartree and without the factor 2 of the converted file.
  std::snprintf(row, sizeof row, "%8d%15.10f%10.6f%10.6f%10.6f\n", 75, p.r(75), p.v(0, p.r(75)),
                p.v(1, p.r(75)), p.v(2, p.r(75)));
  // The local channel is shown as in the file, counted from 1, but the non-local ones as l:
  // channels 1 and 2 appear as 0 and 1, and unused places as -1.
  for (const std::string& line :
       {std::string("   Type is NUMERIC    and NONLOCAL. \n"),
        std::string("   Local component is ..... :   3\n"),
        std::string("   Non local components are :   0  1 -1 -1\n"),
        std::string("   Pseudo charge :    4.000, pseudo radius : \n"),
        std::string("\n   Pseudopotentials Grid    : Channels =  3, Mesh =   301\n"),
        std::string(row),
        std::string("   Atomic wavefunction Grid : Channels =  2, Mesh =   301\n")})
    EXPECT_NE(num.find(line), std::string::npos) << line << "in\n" << num;
  const std::string an = summary(old_fixture::dravol_analytic());
  EXPECT_NE(an.find("   Gaussians used :  3. Parameters are : \n"), std::string::npos) << an;
  // The order is weight, exponent, weight, exponent, as in the file. An analytic file has no
  // potential table, so the grid line must be missing.
  EXPECT_NE(an.find("     0.7000     1.2000     0.3000     0.5000\n"), std::string::npos) << an;
  EXPECT_EQ(an.find("Pseudopotentials Grid"), std::string::npos) << an;
}

}  // namespace
