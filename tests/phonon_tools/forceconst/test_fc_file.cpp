// The text force-constant file: the writer and readfc round trip (values, geometry, charges,
// ibrav 0, masses), the grid and block indices of each record checked, the mass table limit,
// non-finite values read as they stand but for the cell.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "phonon_tools/forceconst/fc_file.hpp"
#include "platform/file_units.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr int nat = 2, ntyp = 2, nr1 = 3, nr2 = 2, nr3 = 2, nn = nr1 * nr2 * nr3;

// Values with few binary digits, so that "1pe18.11" writes them exactly.
double value(int m, int i, int j, int a, int b) {
  return (m + 13 * i - 7 * j + 31 * a - 17 * b) / 64.0 - 0.25;
}

struct written {
  int ibrav = 2;
  bool has_zeu = true;
};

void write_file(const std::string& name, const written& w) {
  std::array<double, 6> celldm{10.5, 0, 0, 0, 0, 0};
  farray<double, 2> at(3, 3), tau(3, nat), epsil(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) at(i, j) = i == j ? 0.0 : 0.5 + 0.125 * (i + j);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) tau(i, na) = 0.25 * (na - 1) + 0.0625 * i;
  farray<int, 1> ityp(nat);
  ityp(1) = 2, ityp(2) = 1;
  std::vector<std::string> atm{"Ga", "As"};
  // 2 atomic mass units, and a mass that differs.
  std::vector<double> amass{1822.888484264545, 911.4442421322725 * 74.9216};
  farray<double, 3> zeu(3, 3, nat);
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        zeu(i, j, na) = (na == 1 ? 1.0 : -1.0) * (i == j ? 2.125 : 0.0625 * (i - j));
        epsil(i, j) = i == j ? 10.5 : 0.25;
      }
  farray<cplx, 5> phid(nn, 3, 3, nat, nat);
  for (int b = 1; b <= nat; ++b)
    for (int a = 1; a <= nat; ++a)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          for (int m = 1; m <= nn; ++m) phid(m, i, j, a, b) = cplx(value(m, i, j, a, b), 0.5);
  file_units::open(2, {.file = name, .status = "replace", .form = "formatted"});
  write_fc_text(2, ntyp, nat, w.ibrav, celldm, at.view(), atm, amass, tau.view(), ityp.view(),
                w.has_zeu, epsil.view(), zeu.view(), nr1, nr2, nr3, phid.view());
  file_units::close(2);
}

struct read_back {
  int nr[3]{}, nat_blk = 0, ibrav = 0, ntyp_blk = 0;
  double alat = 0, omega = 0;
  bool has_zeu = false;
  farray<double, 2> epsil{3, 3}, at{3, 3};
  farray<double, 1> amass{ifconstants::ntypx};
};

read_back read(const std::string& name, double mass2 = 0.0) {
  read_back r;
  r.amass.fill(0.0);
  r.amass(2) = mass2;
  readfc(name, r.nr[0], r.nr[1], r.nr[2], r.epsil.view(), r.nat_blk, r.ibrav, r.alat, r.at.view(),
         r.ntyp_blk, r.amass.view(), r.omega, r.has_zeu);
  return r;
}

std::string text_of(const std::string& name) {
  std::ifstream f(name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

}  // namespace

TEST(Readfc, ReadsBackWhatTheWriterWrote) {
  for (const written w : {written{2, true}, written{0, false}}) {
    SCOPED_TRACE(w.ibrav);
    write_file("fc_roundtrip", w);
    capture_unit6 cap("unit6_readfc");
    const read_back r = read("fc_roundtrip", w.ibrav == 0 ? 74.0 : 0.0);
    EXPECT_EQ(r.nr[0], nr1);
    EXPECT_EQ(r.nr[1], nr2);
    EXPECT_EQ(r.nr[2], nr3);
    EXPECT_EQ(r.nat_blk, nat);
    EXPECT_EQ(r.ntyp_blk, ntyp);
    EXPECT_EQ(r.ibrav, w.ibrav);
    EXPECT_DOUBLE_EQ(r.alat, 10.5);
    EXPECT_NEAR(r.amass(1), 2.0, 1e-12);
    if (w.ibrav == 0) {
      // The caller's mass is kept, with the line that says so; the vectors are the file's.
      EXPECT_EQ(r.amass(2), 74.0);
      EXPECT_TRUE(
          std::regex_search(cap.text(), std::regex("for atomic type +2  mass from file not used")))
          << cap.text();
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          EXPECT_NEAR(r.at(i, j), i == j ? 0.0 : 0.5 + 0.125 * (i + j), 1e-9);
    } else {
      EXPECT_NEAR(r.amass(2), 74.9216, 1e-9);
      EXPECT_NEAR(r.at(1, 1), -0.5, 1e-15);
      EXPECT_NEAR(r.at(3, 1), 0.5, 1e-15);
      EXPECT_NEAR(r.omega, 10.5 * 10.5 * 10.5 / 4.0, 1e-9);
    }
    EXPECT_EQ(r.has_zeu, w.has_zeu);
    EXPECT_EQ(ifconstants::ityp_blk(1), 2);
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) {
        EXPECT_DOUBLE_EQ(ifconstants::tau_blk(i, na), 0.25 * (na - 1) + 0.0625 * i);
        for (int j = 1; j <= 3; ++j) {
          EXPECT_DOUBLE_EQ(
              ifconstants::zeu(i, j, na),
              w.has_zeu ? (na == 1 ? 1.0 : -1.0) * (i == j ? 2.125 : 0.0625 * (i - j)) : 0.0);
          EXPECT_DOUBLE_EQ(r.epsil(i, j), w.has_zeu ? (i == j ? 10.5 : 0.25) : 0.0);
        }
      }
    int bad = 0;
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i)
            for (int m3 = 1; m3 <= nr3; ++m3)
              for (int m2 = 1; m2 <= nr2; ++m2)
                for (int m1 = 1; m1 <= nr1; ++m1) {
                  const int m = m1 + nr1 * (m2 - 1 + nr2 * (m3 - 1));
                  bad += ifconstants::frc(m1, m2, m3, i, j, a, b) != value(m, i, j, a, b);
                }
    EXPECT_EQ(bad, 0);
  }
}

TEST(Readfc, RecordsOutOfOrderStop) {
  write_file("fc_good", {});
  const std::string good = text_of("fc_good");
  struct edit_case {
    const char* name;
    std::string from, to;
    std::string message;
    int code;
  };
  // The grid indices of the value lines are not used: a file whose first two value lines carry
  // other indices gives the same force constants.
  {
    read("fc_good");
    const farray<double, 7> want = ifconstants::frc;
    std::string t = good;
    // The second value line of the first block, then the first one.
    const std::string edits[2][2] = {
        {"\n   2   1   1  ", "\n   7   5   3  "},
        {"   1   1   1   1\n   1   1   1", "   1   1   1   1\n   2   1   1"}};
    for (const auto& e : edits) {
      const auto at = t.find(e[0]);
      ASSERT_NE(at, std::string::npos);
      t.replace(at, e[0].size(), e[1]);
    }
    put("fc_renumbered", t);
    read("fc_renumbered");
    ASSERT_EQ(ifconstants::frc.size(), want.size());
    int differ = 0;
    for (std::size_t k = 0; k < want.size(); ++k)
      differ += ifconstants::frc.data()[k] != want.data()[k];
    EXPECT_EQ(differ, 0);
  }
  const edit_case table[] = {
      {"block header", "   1   1   1   2\n", "   1   1   2   1\n", "error in reading", 1},
      {"atom index", "\n    2    1", "\n    3    1", "wrong data read", 2},
  };
  for (const edit_case& c : table) {
    SCOPED_TRACE(c.name);
    std::string t = good;
    const auto at = t.find(c.from);
    ASSERT_NE(at, std::string::npos);
    t.replace(at, c.from.size(), c.to);
    put("fc_bad", t);
    const auto info = stop_of([] { read("fc_bad"); });
    EXPECT_EQ(info.routine, "readfc");
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
  }
  // More species than the mass table, a short file, a missing file.
  std::string t = good;
  t.replace(0, 3, " 11");
  put("fc_bad", t);
  EXPECT_EQ(stop_of([] { read("fc_bad"); }).code, 11);
  put("fc_bad", good.substr(0, good.size() / 2));
  EXPECT_EQ(stop_of([] { read("fc_bad"); }).routine, "readfc");
  EXPECT_EQ(stop_of([] { read("fc_none"); }).routine, "readfc");
}

// Values that are not finite: an unused cell parameter and a coordinate are read as they stand;
// a lattice parameter that is no number stops naming the cell, which sets the lattice-vector
// ranges of the Ewald sums.
TEST(Readfc, NonFiniteValues) {
  write_file("fc_good", {});
  const std::string good = text_of("fc_good");
  const std::string alat = "10.5000000";
  const auto a = good.find(alat);
  ASSERT_NE(a, std::string::npos);
  std::string t = good;
  t.replace(a + alat.size(), 11, "        NaN");  // celldm(2), not used by ibrav 2
  const auto p = t.find("\n    2    1 ");         // the line of atom 2
  ASSERT_NE(p, std::string::npos);
  const auto x = t.find_first_not_of(' ', p + 11);
  const auto end = t.find(' ', x);
  t.replace(x, end - x, "NaN");
  put("fc_nan", t);
  const read_back r = read("fc_nan");
  EXPECT_DOUBLE_EQ(r.alat, 10.5);
  EXPECT_TRUE(std::isnan(ifconstants::celldm[1]));
  EXPECT_TRUE(std::isnan(ifconstants::tau_blk(1, 2)));
  EXPECT_DOUBLE_EQ(ifconstants::tau_blk(2, 2), 0.25 + 0.125);
  t = good;
  t.replace(a, alat.size(), "       NaN");
  put("fc_nan", t);
  const auto info = stop_of([] { read("fc_nan"); });
  EXPECT_EQ(info.routine, "readfc");
  EXPECT_NE(info.message.find("non-finite value in the cell"), std::string::npos) << info.message;
}
