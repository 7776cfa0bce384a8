// The energy terms of a step: the total from a record, its band-energy form, and the energy
// report with and without a record, with exact exchange, the self-interaction terms and the
// external forces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md/energy/energies.hpp"
#include "platform/edit_format.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
namespace en = sorvane::energies;

namespace {

// Fixture for tests that read and write namespace-level energy variables. Because that state
// outlives a single test, it is reset on both sides of each one, so no test depends on what ran
// before it.
class Energies : public testing::Test {
 protected:
  void SetUp() override {
    // The throwing handler turns a fatal stop into a fatal_stop_error, which the tests on missing
    // parameters catch.
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    en::reset_energies();
  }
  void TearDown() override {
    en::reset_energies();
    // The report test switches these globals on for its hybrid cases. Clearing them here also
    // covers a test that a failed ASSERT left early.
    funct::ishybrid = false;
    funct::exx_fraction = 0.0;
  }
};

// Splits on newlines and keeps empty lines, which the tests count. A final newline adds no extra
// entry: "a\n\nb\n" gives "a", "", "b", and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t q = text.find('\n', p);
    out.push_back(text.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  return out;
}

// Index of the first line containing `label`, -1 when none.
int line_with(const std::vector<std::string>& ls, const std::string& label) {
  for (std::size_t i = 0; i < ls.size(); ++i)
    if (ls[i].find(label) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// Parses the number that follows `label`. The label must occur in the line, as the result of find
// is not checked. stod skips leading blanks and stops at the first character that is not part of
// the number, so a trailing unit does no harm.
double value_after(const std::string& line, const std::string& label) {
  const std::size_t p = line.find(label);
  return std::stod(line.substr(p + label.size()));
}

en::dft_energy_type sample_record() {
  en::dft_energy_type e;
  // Values run from -0.75 to 5.5 in quarters, which binary floating point holds exactly, so copies
  // can be compared with EXPECT_EQ.
  for (int f = 1; f <= 26; ++f) e(f) = 0.25 * f - 1.0;  // distinct values per field
  return e;
}

TEST_F(Energies, TotalEnergyCopiesTheFieldsAndSums) {
  en::dft_energy_type e = sample_record();
  // These five must survive the call. Their values lie above the record's largest, 5.5, so an
  // accidental copy from the record would show.
  en::eh = 7.0, en::eband = 8.0, en::vave = 9.0, en::exx = 10.0, en::eextfor = 11.0;
  en::total_energy(e);
  // With the sample values this is 4.25 + 0 + 1.25 + 1.5 + 2.5 + 3.75 - 1.75 = 11.5. Field 1
  // starts at -0.75, so the check on e(1) proves that the total is written back into the record.
  const double want = e(21) + e(4) + e(9) + e(10) + e(14) + e(19) - e(11);
  EXPECT_DOUBLE_EQ(en::etot, want);
  EXPECT_DOUBLE_EQ(e(1), want);
  // Pairs each module variable with the record field it must be filled from.
  const std::vector<std::pair<double*, int>> copied = {
      {&en::ekin, 21}, {&en::eht, 4},  {&en::epseu, 9},    {&en::enl, 10},     {&en::exc, 14},
      {&en::evdw, 19}, {&en::ent, 11}, {&en::eself, 17},   {&en::esr, 18},     {&en::vxc, 13},
      {&en::ehti, 8},  {&en::ehte, 7}, {&en::sic_ehte, 6}, {&en::sic_exc, 16}, {&en::eterm15, 15}};
  for (auto [var, field] : copied) EXPECT_EQ(*var, 0.25 * field - 1.0) << "field " << field;
  EXPECT_EQ(en::eh, 7.0);
  EXPECT_EQ(en::eband, 8.0);
  EXPECT_EQ(en::vave, 9.0);
  EXPECT_EQ(en::exx, 10.0);
  EXPECT_EQ(en::eextfor, 11.0);
}

TEST_F(Energies, BandEnergyForm) {
  en::exc = -3.0, en::vxc = -4.0, en::ehte = 1.5, en::ehti = 2.0, en::esr = 0.5, en::eself = 3.0;
  {
    // The inner scope ends this capture before the second begins, so the five-line count below
    // sees the output of one call.
    capture_unit6 out;
    en::eig_total_energy({});
    EXPECT_EQ(en::eband, 0.0);
  }
  capture_unit6 out;
  const std::vector<double> ei = {-0.5, 0.25, 1.0};
  en::eig_total_energy(ei);
  // The eigenvalues sum to 0.75 and the band energy is twice that.
  EXPECT_DOUBLE_EQ(en::eband, 1.5);
  const auto ls = lines_of(out.text());
  // Must be an ASSERT, since the loop below indexes five lines.
  ASSERT_EQ(ls.size(), 5u);
  // xc is exc - vxc = -3 + 4, and ii is ehti + esr - eself = 2 + 0.5 - 3. Band energy and ehte are
  // both 1.5 and cancel, which leaves a total of 0.5.
  const double xc = 1.0, ii = -0.5;
  const std::vector<std::pair<std::string, double>> want = {
      {" *** TOTAL ENERGY : ", xc + (1.5 - 1.5) + ii},
      {"     eband        : ", 1.5},
      {"     eh           : ", 1.5},
      {"     xc           : ", xc},
      {"     eii          : ", ii}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ls[i], want[i].first + edit::sformat("(F14.8)", want[i].second));
  }
}

// One row of the report table: the inputs of a call and the text its output must or must not
// contain.
struct report_case {
  std::string name;
  bool with_record, hybrid, tsic, textfor;
  int iprsta;
  std::vector<std::string> present, absent;
  // An empty `before` skips the order check.
  std::string before, after;  // `before` appears on an earlier line than `after`
};

TEST_F(Energies, ReportTable) {
  const std::vector<report_case> cases = {
      {"module",
       false,
       false,
       false,
       false,
       0,
       {"average potential", "total energy = "},
       {"exx energy", "hartree energy"},
       "  esr = ",
       "eself = "},
      {"record",
       true,
       false,
       false,
       false,
       0,
       {"exchange-correlation energy"},
       {"average potential", "hartree ehte"},
       "eself = ",
       "  esr = "},
      {"record verbose",
       true,
       false,
       false,
       false,
       2,
       {"hartree energy", "hartree ehti", "van der waals energy", "emass kinetic energy"},
       {},
       "exchange-correlation energy",
       "hartree energy"},
      {"hybrid",
       false,
       true,
       false,
       false,
       0,
       {"exx energy = ", "total energy with exx = "},
       {},
       "average potential",
       "exx energy = "},
      {"hybrid record", true, true, false, false, 0, {}, {"exx energy"}, "", ""},
      {"sic",
       false,
       false,
       true,
       false,
       0,
       {"Sic contributes in", "hartree sic_ehte", "sic exchange-correla energy"},
       {"external force energy"},
       "hartree sic_ehte",
       "sic exchange-correla energy"},
      {"external", true, false, false, true, 0, {"external force energy = "}, {}, "", ""},
  };
  for (const report_case& c : cases) {
    SCOPED_TRACE(c.name);
    en::reset_energies();
    // Module values differ from the sample record's, so a printed number reveals its source: the
    // kinetic energy is 3.25 here but 4.25 in the record.
    en::etot = -12.5, en::ekin = 3.25, en::eht = 1.5, en::esr = 0.75, en::eself = 2.5;
    en::exc = -4.0, en::vave = 0.125, en::exx = -2.0, en::sic_ehte = 0.5, en::sic_exc = -0.25;
    en::eextfor = 0.0625;
    funct::ishybrid = c.hybrid;
    funct::exx_fraction = c.hybrid ? 0.25 : 0.0;
    en::print_options opt;
    if (c.with_record) opt.e = sample_record();
    // A zero leaves the option unset, so those rows exercise the default print level.
    if (c.iprsta) opt.iprsta = c.iprsta;
    if (c.tsic) opt.sic_alpha = 0.5, opt.sic_epsilon = 0.75;
    if (c.textfor) opt.textfor = true;
    capture_unit6 out;
    en::print_energies(c.tsic, opt);
    const auto ls = lines_of(out.text());
    for (const auto& p : c.present) EXPECT_GE(line_with(ls, p), 0) << p;
    for (const auto& a : c.absent) EXPECT_LT(line_with(ls, a), 0) << a;
    if (c.tsic) {
      // The heading follows the report's two closing empty lines, with no empty line of its own.
      const int h = line_with(ls, "Sic contributes in");
      // Guards the h - 3 index below. A failed ASSERT returns from the whole test, so the
      // remaining rows are then not run.
      ASSERT_GE(h, 3);
      EXPECT_TRUE(ls[std::size_t(h - 1)].empty());
      EXPECT_TRUE(ls[std::size_t(h - 2)].empty());
      EXPECT_NE(ls[std::size_t(h - 3)].find("average potential"), std::string::npos);
    }
    if (!c.before.empty()) {
      ASSERT_GE(line_with(ls, c.before), 0);
      // A missing `after` fails too, because its index of -1 cannot exceed that of `before`.
      EXPECT_LT(line_with(ls, c.before), line_with(ls, c.after));
    }
    for (const auto& l : ls) {
      // Lines with a correction factor carry more text after the value, so they are exempt from
      // the unit check.
      if (l.find(" = ") != std::string::npos && l.find("corr. factor") == std::string::npos) {
        EXPECT_TRUE(l.ends_with(" Hartree a.u.")) << l;
      }
    }
    if (c.with_record) {
      const int i = line_with(ls, "kinetic energy = ");
      ASSERT_GE(i, 0);
      EXPECT_NEAR(value_after(ls[i], "kinetic energy = "), sample_record()(21), 1e-10);
      EXPECT_EQ(ls[i].substr(0, 6), "      ");
    } else {
      // The leading blanks are part of the label and tie the match to this line's exact
      // indentation.
      const int i = line_with(ls, "                total energy = ");
      ASSERT_GE(i, 2);
      EXPECT_TRUE(ls[0].empty() && ls[1].empty());
      EXPECT_EQ(ls[i], "                total energy = " + edit::sformat("(F20.11)", -12.5) +
                           " Hartree a.u.");
    }
    if (c.hybrid && !c.with_record) {
      const int i = line_with(ls, "exx energy = ");
      EXPECT_NEAR(value_after(ls[i], "exx energy = "), 0.5, 1e-5);  // -0.25 * (-2)
      const int j = line_with(ls, "total energy with exx = ");
      // The expected value is etot itself, -12.5: the 0.5 of exchange on the line above is not
      // added to it.
      EXPECT_NEAR(value_after(ls[j], "total energy with exx = "), -12.5, 1e-5);
    }
    if (c.tsic) {
      const int i = line_with(ls, "hartree sic_ehte = ");
      // The energy is printed unscaled, 0.5 rather than 0.5 * 0.75. The Hartree line shows epsilon
      // as its factor and the exchange-correlation line shows alpha.
      EXPECT_NEAR(value_after(ls[i], "hartree sic_ehte = "), 0.5, 1e-10);
      EXPECT_NE(ls[i].find("corr. factor =  0.750"), std::string::npos) << ls[i];
      const int j = line_with(ls, "sic exchange-correla energy = ");
      EXPECT_NE(ls[j].find("corr. factor =  0.500"), std::string::npos) << ls[j];
    }
  }
}

TEST_F(Energies, SicWithoutParametersStops) {
  capture_unit6 out;
  en::print_options opt;
  opt.sic_epsilon = 0.5;  // alpha missing
  try {
    en::print_energies(true, opt);
    // Reached only when the call returns normally.
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    // The surrounding blanks are part of the expected strings.
    EXPECT_EQ(e.info.routine, " print_energies ");
    EXPECT_EQ(e.info.message, " sic without parameters? ");
  }
  en::print_options none;
  EXPECT_THROW(en::print_energies(true, none), fatal_stop_error);
}

TEST_F(Energies, DebugDumpFromRecordAndModule) {
  const en::dft_energy_type e = sample_record();
  {
    capture_unit6 out;
    en::debug_energies(e);
    const auto ls = lines_of(out.text());
    const int i = line_with(ls, " EKIN .... = ");
    ASSERT_GE(i, 0);
    EXPECT_NEAR(value_after(ls[i], " EKIN .... = "), e(21), 1e-10);
    const int k = line_with(ls, " EBAND-EHTE+(EXC-VXC)+(EHTI+ESR-ESELF) = ");
    ASSERT_GE(k, 0);
    // With the sample values: (4 - 0.75) + (2.5 - 2.25) + (1 + 3.5 - 3.25) = 4.75.
    const double want = ((e(20) - e(7)) + (e(14) - e(13))) + ((e(8) + e(18)) - e(17));
    EXPECT_NEAR(value_after(ls[k], " = "), want, 1e-10);
    EXPECT_EQ(ls.size(), 20u);  // two empty lines and eighteen terms
  }
  // The overload without a record reads the module variables, so the sum must be 2 + 1 - 0.5 =
  // 2.5.
  en::ehti = 2.0, en::esr = 1.0, en::eself = 0.5;
  capture_unit6 out;
  en::debug_energies();
  const auto ls = lines_of(out.text());
  const int k = line_with(ls, " EHTI+ESR-ESELF ...................... = ");
  ASSERT_GE(k, 0);
  EXPECT_NEAR(value_after(ls[k], " = "), 2.5, 1e-10);
}

}  // namespace
