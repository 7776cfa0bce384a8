// The cards KSOUT, PLOT_WANNIER and WANNIER_AC under mpiexec: what each stores, its failures
// with their exact messages and codes, and the same values on every process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_test_util.hpp"
#include "input/input_parameters.hpp"
#include "input/read_cards.hpp"
#include "input/wannier_ac.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;
namespace wn = sorvane::wannier_new;
using card_test::reading;

namespace {

// Flattens what the three cards store into one text. read_text compares it with the I/O process's
// text after every reading, including one that ended in a fatal stop, so even partly stored values
// must agree. Only the first 8 plot indices and the first 3 functions of each spin are covered; a
// test that stores beyond them needs wider loops here.
std::string aux_digest() {
  std::string s;
  for (int v : ip::iprnks) s += std::to_string(v) + ",";
  // The values alone do not show the shape: four of them could be 4 states of one spin or 2 states
  // of each of two. The first extent tells these apart.
  s += ";" + std::to_string(ip::iprnks.extent(1)) + ";";
  for (int i = 1; i <= 8; ++i) s += std::to_string(ip::plot_wannier_list(i)) + ",";
  for (int spin = 1; spin <= 2; ++spin)
    for (int w = 1; w <= 3; ++w) {
      const wn::wannier_data& d = wn::wannier_ac_table(w, spin);
      s += std::to_string(d.iatom) + "," + std::to_string(d.ning) + "," +
           std::to_string(d.bands_from) + "," + std::to_string(d.bands_to) + ",";
      // The loop is bounded by ing itself, not by ning.
      for (const auto& g : d.ing)
        s += std::to_string(g.l) + std::to_string(g.m) + std::to_string(g.c) + ",";
    }
  return s + (ip::has_ksout ? "K" : "-") + (ip::has_plot_wannier ? "P" : "-");
}

// The card state is global and outlives a test, so SetUp puts back the inputs and tables the tests
// depend on. A test then sets nspin, nwf or nwan as it needs and calls cards(), which reads the
// text on every process and compares the digests.
class AuxiliaryCards : public testing::Test {
 public:
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    ip::nspin = 1;
    ip::nwf = 0;
    wn::nwan = 0;
    // plotted() and the digest also look past the stored indices, where values left by an earlier
    // test would show.
    ip::plot_wannier_list.fill(0);
    wn::wannier_ac_table.fill(wn::wannier_data{});
  }
  void TearDown() override { card_test::barrier(); }
  // The input checks are reset first so that one test can read the same card several times;
  // without that, a second KSOUT reading could count as a repeated card. The program name matters:
  // the tests see KSOUT ignored under "PW" but not "CP", and WANNIER_AC read under "WA".
  reading cards(const std::string& text, const std::string& prog = "CP") {
    ip::reset_input_checks();
    return card_test::read_text(
        text, [&] { read_cards_module::read_cards(prog, card_test::card_unit); }, aux_digest);
  }
};

// Asking for more entries than a list should hold also checks that zeros follow the last index.
std::vector<int> plotted(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(ip::plot_wannier_list(i));
  return v;
}

// One row of the failure table: the input and program, then the expected stop. The counts come
// last with defaults, so a row names them only as far as it needs, but one that sets nwan must
// spell out nspin and nwf before it.
struct failure {
  std::string what, text, prog, routine, message;
  int code;
  int nspin = 1, nwf = 0, nwan = 0;
};

}  // namespace

TEST_F(AuxiliaryCards, KsoutListsTheStatesOfEachSpin) {
  ip::nspin = 2;
  reading r = cards("KSOUT\n 3\n 4 5 7\n 1\n 9\n", "PW");
  ASSERT_EQ(r.s.routine, "none") << r.s.message;
  EXPECT_EQ(ip::iprnks_count(1), 3);
  EXPECT_EQ(ip::iprnks_count(2), 1);
  // The first extent is the larger of the two counts, max(3, 1) = 3, and the second is the number
  // of spins. These are ASSERTs because the lines below index up to (3, 2).
  ASSERT_EQ(ip::iprnks.extent(1), 3);
  ASSERT_EQ(ip::iprnks.extent(2), 2);
  EXPECT_EQ((std::vector<int>{ip::iprnks(1, 1), ip::iprnks(2, 1), ip::iprnks(3, 1)}),
            (std::vector<int>{4, 5, 7}));
  // Spin 2 lists one state, so its column is padded with zeros; iprnks_count tells padding from
  // states.
  EXPECT_EQ((std::vector<int>{ip::iprnks(1, 2), ip::iprnks(2, 2), ip::iprnks(3, 2)}),
            (std::vector<int>{9, 0, 0}));
  EXPECT_TRUE(ip::has_ksout);
  // A ground-state run reads the card and says it is ignored, naming its header.
  EXPECT_NE(r.report.find("Warning: card KSOUT ignored"), std::string::npos) << r.report;
  r = cards("KSOUT\n 3\n 4 5 7\n 1\n 9\n", "CP");
  EXPECT_EQ(r.report.find("Warning"), std::string::npos) << r.report;
  // The states are a free-format list: commas separate them too.
  ip::nspin = 1;
  // With nspin 1 the card has just one pair of lines, a count and its states.
  r = cards("KSOUT\n 2\n 1,2\n", "CP");
  ASSERT_EQ(r.s.routine, "none") << r.s.message;
  EXPECT_EQ((std::vector<int>{ip::iprnks(1, 1), ip::iprnks(2, 1)}), (std::vector<int>{1, 2}));
  ip::nspin = 2;
  // Without the card: one zero entry per spin.
  cards("");
  EXPECT_EQ(ip::iprnks.extent(1), 1);
  EXPECT_EQ(ip::iprnks(1, 2), 0);
  EXPECT_EQ(ip::iprnks_count(1), 0);
}

TEST_F(AuxiliaryCards, PlotWannierStoresTheIndicesInIncreasingOrder) {
  ip::nwf = 4;
  // An index counts where a blank stands before it and a comma after it (one is added at the
  // end of the line).
  const std::pair<std::string, std::vector<int>> lists[] = {{"1, 3, 4", {1, 3, 4, 0, 0}},
                                                            {"4, 1, 3, 1", {1, 3, 4, 0, 0}},
                                                            {"1,3,4", {1, 0, 0, 0, 0}},
                                                            {"4 1, 3,,1", {1, 3, 0, 0, 0}},
                                                            {"3, 4, 1 ! comment", {3, 4, 0, 0, 0}},
                                                            {"1, two, 1001", {1, 0, 0, 0, 0}}};
  // In "4 1, 3,,1" the 4 has no comma after it and the last 1 no blank before it, which leaves 1
  // and 3. In the comment row the 1 is followed by a blank and is dropped. A repeated index is
  // stored once, and a word or 1001 is skipped without a stop.
  for (const auto& [list, want] : lists) {
    ip::plot_wannier_list.fill(0);
    const reading r = cards("PLOT_WANNIER\n" + list + "\n");
    ASSERT_EQ(r.s.routine, "none") << list << ": " << r.s.message;
    EXPECT_EQ(plotted(5), want) << list;
    EXPECT_TRUE(ip::has_plot_wannier);
  }
  // With nwf 0 no line is read: the next line is taken for a card and passed over.
  ip::nwf = 0;
  const reading r = cards("PLOT_WANNIER\n1, 3\n");
  ASSERT_EQ(r.s.routine, "none") << r.s.message;
  EXPECT_TRUE(ip::has_plot_wannier);
  EXPECT_NE(r.report.find("Warning: card 1, 3 ignored"), std::string::npos) << r.report;
}

TEST_F(AuxiliaryCards, WannierAcDescribesEachProjectionFunction) {
  wn::nwan = 2;
  // A "Wan#" line gives the order number, the two band limits and optionally the number of
  // ingredients, 1 if absent. An atom line follows, then one line per ingredient: the l letter, m
  // and an optional coefficient, 1 if absent. Function 2 asks for 2 ingredients, hence its p and d
  // lines.
  const std::string spin1 =
      "WANNIER_AC\n"
      "Wan# 1 -5.0 5.0\n"
      "atom 3\n"
      "s 1\n"
      "Wan# 2 -2.5 7.5 2\n"
      "atom 4\n"
      "p 1 0.6\n"
      "d 2 0.4\n";
  reading r = cards(spin1 +
                        "Spin#2:\n"
                        "Wan# 1 -1.0 1.0\n"
                        "atom 5\n"
                        "f 3\n"
                        "Wan# 2 -3.0 3.0\n"
                        "atom 6\n"
                        "p -1\n",
                    "WA");
  ASSERT_EQ(r.s.routine, "none") << r.s.message;
  const wn::wannier_data& a = wn::wannier_ac_table(1, 1);
  EXPECT_EQ(a.iatom, 3);
  EXPECT_EQ(a.ning, 1);
  EXPECT_EQ(a.bands_from, -5.0f);
  EXPECT_EQ(a.bands_to, 5.0f);
  EXPECT_EQ(a.ing[0].l, 0);
  EXPECT_EQ(a.ing[0].m, 1);
  EXPECT_EQ(a.ing[0].c, 1.0f);
  const wn::wannier_data& b = wn::wannier_ac_table(2, 1);
  EXPECT_EQ(b.iatom, 4);
  EXPECT_EQ(b.ning, 2);
  EXPECT_EQ(b.bands_to, 7.5f);
  EXPECT_EQ(b.ing[0].l, 1);
  // The expected value is the single-precision 0.6; a comparison with the double 0.6 would fail.
  EXPECT_EQ(b.ing[0].c, 0.6f);
  EXPECT_EQ(b.ing[1].l, 2);
  EXPECT_EQ(b.ing[1].m, 2);
  EXPECT_EQ(b.ing[1].c, 0.4f);
  const wn::wannier_data& c = wn::wannier_ac_table(1, 2);
  EXPECT_EQ(c.iatom, 5);
  EXPECT_EQ(c.ing[0].l, 3);
  EXPECT_EQ(wn::wannier_ac_table(2, 2).ing[0].m, -1);

  // The line after the first block belongs to the card even when it is not the spin-2 marker:
  // a card header there is lost, the line after it is read as the next card.
  r = cards(spin1 + "OTHER_CARD\nTHIRD_CARD\n", "WA");
  ASSERT_EQ(r.s.routine, "none") << r.s.message;
  EXPECT_EQ(r.report.find("OTHER_CARD"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("Warning: card THIRD_CARD ignored"), std::string::npos) << r.report;
  // Other programs pass the card over.
  r = cards("WANNIER_AC\n", "PW");
  EXPECT_NE(r.report.find("Warning: card WANNIER_AC ignored"), std::string::npos) << r.report;
}

TEST_F(AuxiliaryCards, Failures) {
  // A complete function, for rows whose fault comes after it.
  const std::string one = "Wan# 1 -5.0 5.0\natom 1\ns 1\n";
  // The code often carries the offending number: 3 or 5 for the fields on a "Wan#" line, 11 for
  // the ingredients, 51 for the functions, 4 for nspin. Five fields are accepted in the first
  // block but not after the spin-2 marker.
  const failure rows[] = {
      {"no states", "KSOUT\n 0\n", "CP", " card_ksout ", " wrong number of states ", 2},
      {"two KSOUT", "KSOUT\n 1\n 2\nKSOUT\n", "CP", " card_ksout ", " two occurrences", 2},
      {"KSOUT with nspin 4", "KSOUT\n 1\n 2\n", "CP", " card_ksout ",
       " KSOUT needs nspin 1 or 2, not 4", 4, 4},
      {"fewer states than counted", "KSOUT\n 3\n 1 2\n", "CP", " card_ksout ",
       "cannot read the states from:  1 2", 1},
      {"a state that is no number", "KSOUT\n 2\n 1 x\n", "CP", " card_ksout ",
       "cannot read the states from:  1 x", 1},
      {"KSOUT cut short", "KSOUT\n 2\n", "CP", " card_ksout ", "end of input inside card KSOUT", 2},
      {"five indices", "PLOT_WANNIER\n1, 2, 3, 4, 5\n", "CP", "card_plot_wannier",
       "too many indices", 1, 1, 4},
      {"too many functions", "PLOT_WANNIER\n1\n", "CP", "card_plot_wannier",
       "too many wannier functions", 1, 1, 1001},
      {"two PLOT_WANNIER", "PLOT_WANNIER\n1\nPLOT_WANNIER\n", "CP", "card_plot_wannier",
       "two occurrences", 2, 1, 4},
      {"out of order", "WANNIER_AC\nWan# 2 -5.0 5.0\n", "WA", "read_cards", "wrong wannier order",
       2, 1, 0, 2},
      {"order number zero", "WANNIER_AC\nWan# 0 -5.0 5.0\n", "WA", "read_cards",
       "wrong wannier order", 1, 1, 0, 1},
      {"l in capitals", "WANNIER_AC\nWan# 1 -5.0 5.0\natom 1\nS 1\n", "WA", "read_cards",
       "wrong l-label", 1, 1, 0, 1},
      {"three fields", "WANNIER_AC\nWan# 1 -5.0\n", "WA", "read_cards", "wrong format", 3, 1, 0, 1},
      {"five fields in spin 2", "WANNIER_AC\n" + one + "Spin#2:\nWan# 1 -5.0 5.0 2\n", "WA",
       "read_cards", "wrong format", 5, 1, 0, 1},
      {"end before a function", "WANNIER_AC\n" + one, "WA", "read_cards",
       "end of file reading trial wfc composition", 2, 1, 0, 2},
      {"end before the second line", "WANNIER_AC\nWan# 1 -5.0 5.0\n", "WA", "read_cards",
       "end of file reading trial wfc composition", 1, 1, 0, 1},
      {"missing ingredient", "WANNIER_AC\nWan# 1 -5.0 5.0 2\natom 1\np 1 0.5\n", "WA", "read_cards",
       "not enough wavefunctions", 2, 1, 0, 1},
      {"eleven ingredients", "WANNIER_AC\nWan# 1 -5.0 5.0 11\n", "WA", "read_cards",
       "wrong number of ingredients (1 to 10): 11", 11, 1, 0, 1},
      {"51 functions", "WANNIER_AC\n", "WA", "read_cards",
       "too many projection functions (at most 50): 51", 51, 1, 0, 51},
  };
  // SetUp runs once for the whole table, so each row sets all three counts and inherits none from
  // the row before.
  for (const auto& row : rows) {
    ip::nspin = row.nspin;
    ip::nwf = row.nwf;
    wn::nwan = row.nwan;
    const reading r = cards(row.text, row.prog);
    EXPECT_EQ(r.s.routine, row.routine) << row.what;
    EXPECT_EQ(r.s.message, row.message) << row.what;
    EXPECT_EQ(r.s.code, row.code) << row.what;
  }
}
