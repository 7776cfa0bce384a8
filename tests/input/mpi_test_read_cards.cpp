// The cards of a text run input under mpiexec: every process reads the same lines and ends with
// the same store; the K_POINTS forms, the CONSTRAINTS echo, the structure cards and their
// failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "input/card_readers.hpp"
#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/parser.hpp"
#include "input/read_cards.hpp"
#include "input/read_input.hpp"
#include "input_test_util.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;
namespace oc = sorvane::open_close_input_file;
using input_test::stop;
using input_test::stop_of;

namespace {

// Only process 0 ever connects this unit. The other processes pass the number to read_cards
// without having opened a file on it.
constexpr int card_unit = 31;

int me() { return mp_world::world_rank; }
// Keeps the processes in step around file work: what process 0 writes, opens or closes before the
// barrier is done when the others go on.
void barrier() { mp::mp_barrier(mp_world::run_comm); }

// Takes its argument by value because the broadcast overwrites it: on process 0 the text comes
// back unchanged, elsewhere it becomes process 0's text. The call is collective, so every process
// must reach it, and in the same order, or the others wait in the broadcast.
std::string root_text(std::string s) {
  mp::mp_bcast(s, 0, mp_world::run_comm);
  return s;
}

// Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
// values; 0.1 becomes 0.10000000000000001. The longest finite result, with sign, point and
// three-digit exponent, has 24 characters and fits the buffer.
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
// Walks the elements in storage order, so a two-dimensional array comes out column by column: the
// fixing flags of atom 1, then those of atom 2. The closing semicolon is written for an empty
// array too, so numbers cannot move from one array to the next without changing the joined text.
template <class A>
std::string values(const A& a) {
  std::string s;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Chosen at compile time, since the cast to double below would not compile for strings.
    // Integers and flags go through the same cast, so a true flag is written as 1.
    if constexpr (std::is_same_v<std::decay_t<decltype(a.data()[0])>, std::string>)
      s += a.data()[i] + "|";
    else
      s += num(static_cast<double>(a.data()[i])) + ",";
  }
  return s + ";";
}

// Everything the cards write, as one text.
std::string card_digest() {
  std::string s;
  for (const auto& l : ip::species_label) s += l + "|";
  for (const auto& f : ip::species_pseudofile) s += f + "|";
  s += values(ip::species_mass) + ip::atomic_positions + ip::cell_units + ip::ref_cell_units +
       ip::k_points;
  for (int v : {ip::k_count, ip::nk1, ip::nk2, ip::nk3, ip::k1, ip::k2, ip::k3, ip::nconstr_inp})
    s += std::to_string(v) + ",";
  // One letter per flag in a fixed order, so a flag that differs between processes shows at its
  // own place in the text.
  for (bool f : {ip::positions_by_space_group, ip::velocities_given, ip::cell_vectors_given,
                 ip::has_ref_cell_parameters, ip::k_points_given, ip::occupations_given,
                 ip::has_atomic_positions, ip::has_k_points, ip::has_atomic_species,
                 ip::has_constraints, ip::has_atomic_forces, ip::has_occupations,
                 ip::has_atomic_velocities, ip::has_cell_parameters})
    s += f ? "T" : "F";
  s += values(ip::rd_pos) + values(ip::sp_pos) + values(ip::if_pos) + values(ip::na_inp) +
       values(ip::rd_vel) + values(ip::sp_vel) + values(ip::rd_for) + values(ip::cell_vectors) +
       values(ip::ref_cell_vectors) + values(ip::xk) + values(ip::wk) + values(ip::f_inp) +
       values(ip::constr_type_inp) + values(ip::constr_inp) + values(ip::constr_target_inp) +
       values(ip::constr_target_set) + num(ip::constr_tol_inp);
  return s;
}

struct reading {
  stop s;              // routine "none" when the cards were read to the end
  std::string report;  // unit 6 of the I/O process
};

// Holds the steps the tests share: put the namelist values in place, hand a text to read_cards on
// all processes, and compare the stop, the message and the store with those of process 0. The
// results stay in the global input parameters, where a test inspects them after the call.
class ReadCards : public testing::Test {
 public:
  // Stands in for the namelists, which cards() does not read: two atoms of one species, four
  // bands, one spin and lattice 2. The parameters are globals that outlive a test, so they are set
  // anew each time. The space group is not among them; the test that changes it has to put it
  // back.
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    ip::nat = 2;
    ip::ntyp = 1;
    ip::nspin = 1;
    ip::nbnd = 4;
    ip::ibrav = 2;
    ip::celldm.fill(0.0);
    ip::celldm(1) = 10.2;
    ip::a = ip::b = ip::c = ip::cosab = ip::cosac = ip::cosbc = 0.0;
    ip::ion_velocities = fixed_text("default", 80);
  }
  // Closes what a test left connected. cards() closes its own unit, so that check matters when a
  // test was left early; the input unit is the one used by the tests that go through
  // read_input_file. Only process 0 asks, being the one that opened the card file.
  void TearDown() override {
    if (me() == 0 && file_units::is_connected(card_unit)) file_units::close(card_unit);
    if (me() == 0 && file_units::is_connected(oc::input_unit)) oc::close_input_file();
    // Puts the parser back on unit 5, so that no later read goes to a unit that has been closed.
    parser::line_unit = 5;
    barrier();
  }

  // The cards of `text` read by program prog on every process, as after the namelists.
  reading cards(const std::string& text, const std::string& prog = "PW") {
    // Each call in a test gets its own file, cards1.txt, cards2.txt and so on. The counter is
    // advanced on every process, also on those that do not write, so the name is the same
    // everywhere.
    const std::string name = "cards" + std::to_string(++files_) + ".txt";
    if (me() == 0) {
      input_test::write_file(name, text);
      file_units::open_spec spec;
      spec.file = name;
      spec.status = "old";
      EXPECT_EQ(file_units::open(card_unit, spec), 0);
    }
    // No process starts reading before process 0 has the file written and connected.
    barrier();
    // Without this a test could not read the same card twice: a second K_POINTS in one text stops
    // with "two occurrences", yet the tests below read many texts with that card in a row.
    ip::reset_input_checks();
    reading r;
    {
      // The rank in the name keeps the processes from capturing into one file. The text has to be
      // fetched inside this block, while the capture object still exists.
      input_test::capture_unit6 out("unit6_" + std::to_string(me()));
      // A stop inside the reader comes back as a value, so a failing read still reaches the close
      // and the comparisons below.
      r.s = stop_of([&] { read_cards_module::read_cards(prog, card_unit); });
      // Every process gets the report of process 0, so a test can compare it on all ranks; what
      // the others wrote is dropped here.
      r.report = root_text(out.text());
    }
    if (me() == 0) file_units::close(card_unit);
    barrier();
    // These checks are EXPECT and not ASSERT for a reason: each argument contains a broadcast, and
    // a process that left after a mismatch would keep the others waiting in the next one.
    EXPECT_EQ(r.s.routine, root_text(r.s.routine)) << "process " << me();
    EXPECT_EQ(r.s.message, root_text(r.s.message)) << "process " << me();
    // Compared after a stop as well: the part of the cards stored before the failure must also be
    // the same on every process.
    const std::string digest = card_digest();
    EXPECT_EQ(digest, root_text(digest)) << "the cards differ on process " << me();
    return r;
  }
  // The same, expecting the cards to be read to the end.
  std::string read_ok(const std::string& text, const std::string& prog = "PW") {
    // Prints the message and the whole text when the read stopped. It does not end the test, so
    // the checks after it still run on whatever was stored.
    const reading r = cards(text, prog);
    EXPECT_EQ(r.s.routine, "none") << r.s.message << "\n" << text;
    return r.report;
  }

  int files_ = 0;
};

// Rows and columns count from 1. For an array with more than three rows only the first three come
// back.
std::vector<double> column(const farray<double, 2>& a, int j) {
  return {a(1, j), a(2, j), a(3, j)};
}

// Put in front of the position cards below, because ATOMIC_POSITIONS stops when no ATOMIC_SPECIES
// came before it. It holds one species and so fits ntyp = 1.
const std::string species = "ATOMIC_SPECIES\n Si 28.086 Si.lda.upf\n";

// One row of a failure table: the label printed when a check fails, the cards, and the routine,
// message and code of the stop they must give.
struct failure {
  std::string what, text, routine, message;
  int code;
  // Being last and having a default, it can be left out of a row; only rows that need another
  // number of species write it.
  int ntyp = 1;  // species of the system namelist
};

// Runs each row as its own read with program PW. The reading method comes in as a member pointer,
// so this free function can work on the fixture that the calling test passes as *this.
void expect_failures(ReadCards& f, const std::vector<failure>& rows,
                     reading (ReadCards::*read)(const std::string&, const std::string&)) {
  for (const auto& row : rows) {
    // Set for every row, so a row with 11 species does not change the one after it. The number of
    // atoms stays as the fixture left it.
    ip::ntyp = row.ntyp;
    const reading r = (f.*read)(row.text, "PW");
    // The routine is compared with all its blanks, so " card_kpoints " and "card_kpoints" are
    // different here. The message loses its trailing blanks first, but its leading blanks count.
    EXPECT_EQ(r.s.routine, row.routine) << row.what;
    EXPECT_EQ(std::string(trim_trailing(r.s.message)), row.message) << row.what;
    EXPECT_EQ(r.s.code, row.code) << row.what;
  }
}

}  // namespace

TEST_F(ReadCards, SiliconInputIsReadAlikeOnEveryProcess) {
  // Goes through read_input_file instead of cards(), so the namelists and the cards come from the
  // same file.
  if (me() == 0)
    input_test::write_file(
        "si.in",
        "&control\n calculation = 'scf'\n/\n&system\n ibrav = 2, celldm(1) = 10.2, nat = 2,"
        " ntyp = 1, ecutwfc = 18.0\n/\n&electrons\n/\n"
        "ATOMIC_SPECIES\n Si  28.086  Si.lda.UPF\n"
        "ATOMIC_POSITIONS {alat}\n Si 0.00 0.00 0.00\n Si 1/4 0.125*2 (1+1)/8\n"
        "K_POINTS {automatic}\n 4 4 4 1 1 1\n");
  barrier();
  ip::reset_input_checks();
  read_input::read_input_file("PW", fixed_text("si.in", 256));
  const std::string digest = card_digest();
  EXPECT_EQ(digest, root_text(digest)) << "process " << me();
  // Labels are three characters wide, hence the blank after Si.
  EXPECT_EQ(ip::species_label[0], "Si ");
  EXPECT_EQ(ip::species_mass(1), 28.086);
  EXPECT_EQ(ip::species_pseudofile[0], fixed_text("Si.lda.UPF", 80));
  EXPECT_EQ(ip::atomic_positions, fixed_text("alat", 80));
  EXPECT_EQ(column(ip::rd_pos, 1), (std::vector<double>{0, 0, 0}));
  // The three coordinates are written as 1/4, 0.125*2 and (1+1)/8. All are exactly 0.25 in binary,
  // so they can be compared without a tolerance.
  EXPECT_EQ(column(ip::rd_pos, 2), (std::vector<double>{0.25, 0.25, 0.25}));
  EXPECT_EQ(ip::sp_pos(1), 1);
  EXPECT_EQ(ip::sp_pos(2), 1);
  EXPECT_EQ(ip::na_inp(1), 2);
  // No flags follow the coordinates in the text, and each of the two atoms then gets 1 for all
  // three directions.
  EXPECT_EQ(values(ip::if_pos), "1,1,1,1,1,1,;");
  EXPECT_EQ(ip::k_points, fixed_text("automatic", 80));
  EXPECT_EQ(ip::k_count, 0);
  EXPECT_EQ((std::vector<int>{ip::nk1, ip::nk2, ip::nk3, ip::k1, ip::k2, ip::k3}),
            (std::vector<int>{4, 4, 4, 1, 1, 1}));
  EXPECT_TRUE(ip::has_atomic_species && ip::has_atomic_positions && ip::has_k_points);
  EXPECT_TRUE(ip::k_points_given);
  EXPECT_FALSE(ip::has_cell_parameters);
}

// Lines of blanks and tabs only are blank lines, between the cards and inside them.
// Between cards the card loop passes over lines of blanks and tabs; inside a card only blank
// lines are passed over (a tab line is handed to the card, see KPointFailures).
TEST_F(ReadCards, LinesOfBlanksAndTabsBetweenCardsArePassedOver) {
  const std::string namelists =
      "&control\n calculation = 'scf'\n/\n&system\n ibrav = 2, celldm(1) = 10.2, nat = 2,"
      " ntyp = 1, ecutwfc = 18.0\n/\n&electrons\n/\n";
  const std::string cards =
      "ATOMIC_SPECIES\n Si  28.086  Si.lda.UPF\n"
      "ATOMIC_POSITIONS {alat}\n Si 0.00 0.00 0.00\n Si 0.25 0.25 0.25\n"
      "K_POINTS {automatic}\n 4 4 4 1 1 1\n";
  std::string digests[2];
  // The first pass reads the plain text as the reference; the second reads the same cards with
  // extra lines put in. Equal digests mean that the lines changed nothing in the store.
  for (int k = 0; k < 2; ++k) {
    std::string text = namelists + cards;
    if (k == 1) {
      // A tab line between the last namelist and the first card.
      text = namelists + "\t\n" + cards;
      // Inside the positions card, between its two atoms, the extra line holds blanks only.
      text.insert(text.find(" Si 0.25"), "   \n");
      // Back between two cards, so tabs are allowed again; the second line also ends in a carriage
      // return.
      text.insert(text.find("K_POINTS"), "\t\t\n \t \r\n");
    }
    if (me() == 0) input_test::write_file("tabs.in", text);
    barrier();
    ip::reset_input_checks();
    read_input::read_input_file("PW", fixed_text("tabs.in", 256));
    digests[k] = card_digest();
    EXPECT_TRUE(ip::has_atomic_species && ip::has_atomic_positions && ip::has_k_points);
  }
  EXPECT_EQ(digests[1], digests[0]);
}

TEST_F(ReadCards, KPointListsGammaAndAutomatic) {
  // The count comes first, then one line per point with three coordinates and the weight.
  read_ok("K_POINTS tpiba\n 2\n 0.0 0.0 0.0 1.0\n 0.5 -0.5 0.5 3\n");
  EXPECT_EQ(ip::k_points, fixed_text("tpiba", 80));
  EXPECT_EQ(ip::k_count, 2);
  EXPECT_EQ(column(ip::xk, 2), (std::vector<double>{0.5, -0.5, 0.5}));
  EXPECT_EQ(values(ip::wk), "1,3,;");

  // No option at all, or none that is known, means tpiba.
  read_ok("K_POINTS\n1\n 0.1 0.2 0.3 2.0\n");
  EXPECT_EQ(ip::k_points, fixed_text("tpiba", 80));
  EXPECT_EQ(column(ip::xk, 1), (std::vector<double>{0.1, 0.2, 0.3}));
  // The third coordinate differs from the read before, so the check on it cannot pass on values
  // left over from there.
  read_ok("K_POINTS {tpibb}\n1\n 0.1 0.2 0.4 2.0\n");
  EXPECT_EQ(ip::k_points, fixed_text("tpiba", 80));
  EXPECT_EQ(column(ip::xk, 1), (std::vector<double>{0.1, 0.2, 0.4}));

  // A list of no points: empty arrays, and no line read.
  read_ok("K_POINTS crystal\n 0\n");
  EXPECT_EQ(ip::k_count, 0);
  EXPECT_EQ(ip::xk.size(), 0u);
  EXPECT_EQ(ip::wk.size(), 0u);

  // Card names count only in capitals: the first line is passed over and the second is the card.
  // Were both taken, the read would stop with "two occurrences". The option word itself may be in
  // mixed case.
  read_ok(
      "k_points (crystal)\n"
      "K_POINTS (Crystal)\n 1\n 0.25 0.25 0.25 1\n");
  EXPECT_EQ(ip::k_points, fixed_text("crystal", 80));
  EXPECT_EQ(ip::k_count, 1);

  // Needs no further line: the card itself gives one point at the origin with weight 1.
  read_ok("K_POINTS {gamma}\n");
  EXPECT_EQ(ip::k_points, fixed_text("gamma", 80));
  EXPECT_EQ(ip::k_count, 1);
  EXPECT_EQ(column(ip::xk, 1), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(ip::wk(1), 1.0);

  // Automatic only records the grid.
  read_ok("K_POINTS automatic\n 3 5 7 0 1 0\n");
  EXPECT_EQ((std::vector<int>{ip::k_count, ip::nk1, ip::nk2, ip::nk3, ip::k1, ip::k2, ip::k3}),
            (std::vector<int>{0, 3, 5, 7, 0, 1, 0}));
  // The array still has room for one point while k_count is 0, so its size does not tell the
  // number of points.
  EXPECT_EQ(ip::xk.size(), 3u);
}

TEST_F(ReadCards, KPointPathGivesTheSegmentsPoints) {
  // Counts 10, 0, 5 and 1 (unused): 1 + 10 + 1 (the jump) + 5 = 17 points, all of weight 1.
  const std::vector<std::vector<double>> corner = {
      {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 0.5, 0.5}};
  // The fourth number of a corner is the count of points on the way to the next corner, with the
  // next corner as the last of them. A count of 0 goes straight to the next corner, which is still
  // one point.
  read_ok("K_POINTS {tpiba_b}\n 4\n 0 0 0 10\n 1.0 0 0 0\n 1 1 0 5\n 0.5 0.5 0.5 1\n");
  EXPECT_EQ(ip::k_points, fixed_text("tpiba", 80));
  // ASSERT, because the loop below indexes 17 points. The same holds for the other counts checked
  // this way before points are read.
  ASSERT_EQ(ip::k_count, 17);
  std::vector<std::vector<double>> expected = {corner[0]};
  for (int j = 1; j <= 10; ++j) expected.push_back({j / 10.0, 0, 0});
  expected.push_back(corner[2]);
  // From (1, 1, 0) to (0.5, 0.5, 0.5) in five steps: j = 1 gives (0.9, 0.9, 0.1) and j = 5 the
  // corner itself.
  for (int j = 1; j <= 5; ++j) expected.push_back({1 - 0.5 * j / 5, 1 - 0.5 * j / 5, 0.5 * j / 5});
  for (int n = 1; n <= 17; ++n) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ip::xk(k + 1, n), expected[n - 1][k], 1e-15) << n;
    EXPECT_EQ(ip::wk(n), 1.0) << n;
  }

  // An option word that names no units is a plain tpiba list, whatever "_b" it holds.
  read_ok("K_POINTS {xyz_b}\n 2\n 0 0 0 2\n 1 0 0 2\n");
  EXPECT_EQ(ip::k_points, fixed_text("tpiba", 80));
  ASSERT_EQ(ip::k_count, 2);
  EXPECT_EQ(ip::wk(1), 2.0);
  EXPECT_EQ(ip::xk(1, 2), 1.0);

  // A weight of 2.5 rounds to 3 points on its segment; lower case and braces still say path.
  read_ok("K_POINTS {crystal_b}\n 2\n 0 0 0 2.5\n 0 0 0.75 1\n");
  // The suffix is gone from the stored option: the path has been turned into an ordinary list of 1
  // + 3 = 4 points, at steps of 0.75 / 3 = 0.25 along the third axis.
  EXPECT_EQ(ip::k_points, fixed_text("crystal", 80));
  ASSERT_EQ(ip::k_count, 4);
  EXPECT_NEAR(ip::xk(3, 2), 0.25, 1e-15);
  EXPECT_NEAR(ip::xk(3, 4), 0.75, 1e-15);
}

TEST_F(ReadCards, KPointPathsByLabelsEqualThePathsByCoordinates) {
  // The fcc points gG, X, W, L in crystal coordinates of the lattice vectors of ibrav 2.
  read_ok("K_POINTS crystal_b\n 4\n 0 0 0 6\n 0 0.5 0.5 3\n -0.25 0.5 0.25 4\n 0 0.5 0 1\n");
  // The counts 6, 3 and 4 give 1 + 13 = 14 points. Count and points are kept aside because the
  // next read replaces them.
  const int n = ip::k_count;
  const farray<double, 2> by_numbers = ip::xk;
  read_ok("K_POINTS crystal_b\n 4\n gG 6\n X 3\n W 4\n L 1\n");
  ASSERT_EQ(ip::k_count, n);
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(ip::xk(k, i), by_numbers(k, i), 1e-14) << i;
  // Mixed numbers and labels, Cartesian: X of the fcc zone is (0, 1, 0).
  read_ok("K_POINTS tpiba_b\n 2\n 0.5 0.5 0.5 2\n X 1\n");
  // A count of 2 gives the start, the middle and the end, so X is point 3, and the middle has (0.5
  // + 1) / 2 = 0.75 as its second coordinate.
  const std::vector<double> x = column(ip::xk, 3), want = {0, 1, 0};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], want[k], 1e-15);
  EXPECT_NEAR(ip::xk(2, 2), 0.75, 1e-15);
}

TEST_F(ReadCards, KPointLabelsNeedALatticeWithAZone) {
  // For each of these lattices a label must stop the read in find_bz_type, although the corner
  // lines themselves are well formed.
  for (int ibrav : {-5, 13, -13, 14, 91}) {
    ip::ibrav = ibrav;
    // Cleared on each turn, so that the values the previous lattice put in places 5 and 6 do not
    // stay.
    ip::celldm.fill(0.0);
    ip::celldm(1) = 10.0;
    ip::celldm(2) = 1.2;
    ip::celldm(3) = 1.4;
    ip::celldm(4) = ibrav == -5 ? 0.3 : 0.1;
    if (ibrav == 14) ip::celldm(5) = ip::celldm(6) = 0.1;
    // For this lattice the non-zero value goes in place 5, and place 4 returns to 0.
    if (ibrav == -13) {
      ip::celldm(4) = 0.0;
      ip::celldm(5) = 0.1;
    }
    const reading r = cards("K_POINTS tpiba_b\n 2\n gG 20\n X 1\n");
    EXPECT_EQ(r.s.routine, "find_bz_type") << ibrav;
    // Two different messages: 13 and 14 are reported as not supported, while -5, -13 and 91 are
    // reported as wrong.
    EXPECT_EQ(r.s.message,
              ibrav == 13 || ibrav == 14 ? "This ibrav is not supported" : "Wrong ibrav");
    EXPECT_EQ(r.s.code, 1);
  }
}

TEST_F(ReadCards, KPointPlaneGivesAWeightedGrid) {
  // Three corners span the plane. The counts of the second and third are the points along the two
  // edges, 3 and 4, which gives 12 points; the count of the first corner does not enter.
  read_ok("K_POINTS tpiba_c\n 3\n 0 0 0 1\n 1 0 0 3\n 0 1 0 4\n");
  ASSERT_EQ(ip::k_count, 12);
  double sum = 0;
  for (int n = 1; n <= 12; ++n) {
    // The second edge runs fastest. Point 6 has i = 1 and j = 1, so it lies at (1/2, 1/3).
    const int i = (n - 1) / 4, j = (n - 1) % 4;
    EXPECT_NEAR(ip::xk(1, n), i / 2.0, 1e-15) << n;
    EXPECT_NEAR(ip::xk(2, n), j / 3.0, 1e-15) << n;
    EXPECT_DOUBLE_EQ(ip::wk(n), 1.0 / 12);
    sum += ip::wk(n);
  }
  EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST_F(ReadCards, KPointFailures) {
  // The two negative segments in numbers: counts 4 and -2 leave 1 + 4 - 2 = 3 points, too few for
  // the first segment, which alone needs 5 with its start. Counts 2, -1 and 3 leave 5, so the
  // first segment fits with its 3 points and the second is the one that stops.
  expect_failures(
      *this,
      {
          {"offsets", "K_POINTS automatic\n 4 4 4 0 0 2\n", "card_kpoints",
           "invalid offsets: must be 0 or 1", 1},
          {"offsets first", "K_POINTS automatic\n 4 4 0 0 0 -1\n", "card_kpoints",
           "invalid offsets: must be 0 or 1", 1},
          {"sizes", "K_POINTS automatic\n 4 4 0 0 0 0\n", "card_kpoints",
           "invalid values for nk1, nk2, nk3", 1},
          {"short grid line", "K_POINTS automatic\n 4 4 4\n", "card_kpoints",
           " end of file while reading automatic k points", 1},
          {"list cut short", "K_POINTS tpiba\n 2\n 0 0 0 1\n", "card_kpoints",
           " end of file while reading tpiba k points", 1},
          {"tab line inside the card", "K_POINTS tpiba\n\t\n 1\n 0 0 0 1\n", "card_kpoints",
           " end of file while reading tpiba k points", 1},
          {"bad number on a path", "K_POINTS crystal_b\n 2\n 0 0 x 1\n 0 0 1 1\n", "card_kpoints",
           " error while reading crystal k points", 1},
          {"second card", "K_POINTS gamma\nK_POINTS gamma\n", " card_kpoints ", " two occurrences",
           2},
          {"path without corners", "K_POINTS tpiba_b\n -2\n", "card_kpoints",
           "the number of k-path corners must be positive", 1},
          // A negative count is subtracted from the total: the points run out first, or the
          // generator reaches the segment.
          {"negative segment", "K_POINTS tpiba_b\n 3\n 0 0 0 4\n 1 0 0 -2\n 1 1 1 1\n",
           "generate_k_along_lines", "internal error 1: wrong nkstot", 2},
          {"negative segment reached",
           "K_POINTS tpiba_b\n 4\n 0 0 0 2\n 1 0 0 -1\n 1 1 0 3\n 1 1 1 1\n",
           "generate_k_along_lines", "wrong number of points", 3},
          {"corner line of symbols", "K_POINTS tpiba_b\n 2\n 0 0 0 1\n * * *\n", "card_kpoints",
           "k-path corner line without coordinates or label: * * *", 2},
          {"label without count", "K_POINTS tpiba_b\n 2\n gG\n X 3\n", "card_kpoints",
           "missing number of points after the k-path label gG", 1},
          // The label is the three characters from its first one.
          {"label the zone lacks", "K_POINTS tpiba_b\n 2\n gG 20\n Q 1\n", "find_letter_coordinate",
           "Letter not recognized Q 1", 1},
          {"plane of four corners", "K_POINTS crystal_c\n 4\n", "card_kpoints",
           "option _c requires 3 k points", 1},
          {"plane of one row", "K_POINTS tpiba_c\n 3\n 0 0 0 1\n 1 0 0 1\n 0 1 0 4\n",
           "generate_k_in_plane", "at least 2 points are needed along the edge to corner 2", 2},
      },
      &ReadCards::cards);
}

TEST_F(ReadCards, ConstraintsAreEchoedAsRead) {
  // The tolerance is written with a d exponent and must be read as 1.0e-4. Distance and type_coord
  // lines come without a target here, the other three with one as the last number.
  const std::string report = read_ok(
      "CONSTRAINTS\n 5 1.0d-4\n distance 3 12\n torsional_angle 1 2 3 4 180\n"
      " type_coord 1 2 3.5 0.1\n atom_coord 2 1 2.0 0.5 4.25\n"
      " bennett_proj 7 0.0 0.6 0.8 1.5\n");
  EXPECT_EQ(report,
            "     Reading   5 constraints; tolerance:    0.000100\n"
            "         1) distance between atoms:   3 12\n"
            "         2) torsional angle between atoms:   1  2  3  4; target:  180.000000\n"
            "         3) type  1 coordination wrt type: 2 cutoff distance and smoothing:"
            "    3.500000    0.100000\n"
            "         4) atom  2 coordination wrt type: 1 cutoff distance and smoothing:"
            "    2.000000    0.500000; target:    4.250000\n"
            "         5) bennet projection of atom   7 along vector:"
            "    0.000000    0.600000    0.800000; target:    1.500000\n");
  EXPECT_EQ(ip::nconstr_inp, 5);
  EXPECT_EQ(ip::constr_tol_inp, 1.0e-4);
  EXPECT_EQ(ip::constr_type_inp(2), fixed_text("torsional_angle", 20));
  // A flag tells a target that was given from one that was not, since the target value alone could
  // not.
  EXPECT_EQ(values(ip::constr_target_set), "0,1,0,1,1,;");
  EXPECT_EQ(ip::constr_target_inp(2), 180.0);
  // A distance uses two of the parameters; the unused third one is 0.
  EXPECT_EQ(column(ip::constr_inp, 1), (std::vector<double>{3, 12, 0}));

  // Indices are echoed truncated toward zero and stored as read.
  const std::string fractional = read_ok("CONSTRAINTS\n 1\n distance 1 2.6\n");
  EXPECT_NE(fractional.find("         1) distance between atoms:   1  2\n"), std::string::npos)
      << fractional;
  EXPECT_EQ(ip::constr_inp(2, 1), 2.6);

  // A negative count reads no constraint line: empty arrays.
  read_ok("CONSTRAINTS\n -1\n");
  EXPECT_EQ(ip::nconstr_inp, -1);
  EXPECT_EQ(ip::constr_inp.size(), 0u);

  // The count alone keeps the tolerance; a count of 0 still marks the card read.
  read_ok("CONSTRAINTS\n 0\n");
  EXPECT_EQ(ip::nconstr_inp, 0);
  // This is not left over from an earlier read: the first text of this test set 1.0e-4, so the
  // default has been put back since.
  EXPECT_EQ(ip::constr_tol_inp, 1.0e-6);
  EXPECT_TRUE(ip::has_constraints);
}

TEST_F(ReadCards, ConstraintFailures) {
  // What the code means depends on the row. For a wrong number of fields it is that number, name
  // included: "distance 1 2 3 4" gives 5. For "seven fields" it is 2, the constraint at fault, and
  // for "end inside" it is 3, as the third line after the card name is missing.
  expect_failures(
      *this,
      {
          {"three items", "CONSTRAINTS\n 1 1.0e-5 3\n", "card_constraints", "too many fields", 3},
          {"distance of five fields", "CONSTRAINTS\n 1\n distance 1 2 3 4\n", "card_constraints",
           "distance: wrong number of fields", 5},
          {"coordination of four fields", "CONSTRAINTS\n 1\n atom_coord 1 2 3\n",
           "card_constraints", "type_coord, atom_coord: wrong number of fields", 4},
          {"seven fields", "CONSTRAINTS\n 2\n distance 1 2\n kind 1 2 3 4 5 6\n",
           "card_constraints", "too many fields for this constraint", 2},
          {"capitals", "CONSTRAINTS\n 1\n DISTANCE 1 2\n", "card_constraints",
           "unknown constraint type: DISTANCE", 1},
          {"second card", "CONSTRAINTS\n 0\nCONSTRAINTS\n 0\n", "card_constraints",
           "two occurrences", 2},
          {"end inside", "CONSTRAINTS\n 2\n distance 1 2\n", "card_constraints",
           "end of input inside card CONSTRAINTS", 3},
          // A count no memory holds: the run-time's allocation stop (no routine), before any
          // allocation.
          {"huge count", "CONSTRAINTS\n 2000000000\n", "", "Allocation would exceed memory limit",
           1},
      },
      &ReadCards::cards);
}

TEST_F(ReadCards, StructureCardsStoreWhatTheySay) {
  ip::ntyp = 2;
  ip::nat = 3;
  // Mixes the accepted forms: a quoted file name, comments after an exclamation mark, expressions
  // as coordinates, flags on one atom only, and force lines with and without a label.
  read_ok(
      "ATOMIC_SPECIES\n  Ga  69.723 'Ga.pbe.upf'\n As1 74.92 As.upf ! arsenic\n"
      "ATOMIC_POSITIONS {angstrom}\n Ga 0 0 0\n As1 0.5*2.5 1.25 -1.25 0 1 0\n"
      " Ga 1/3 2/3 1e-1 ! a comment\n"
      "ATOMIC_FORCES\n Ga 0.1 0.2 0.3\n 1 2 3\n As1 -1 -2 -3\n"
      "CELL_PARAMETERS bohr\n 1 0 0\n 0 2 0\n 0.5 0 3\n"
      "REF_CELL_PARAMETERS\n 4 0 0\n 0 4 0\n 0 0 4\n");
  EXPECT_EQ(ip::species_label[1], "As1");
  EXPECT_EQ(ip::species_pseudofile[0], fixed_text("Ga.pbe.upf", 80));
  EXPECT_EQ(ip::species_mass(2), 74.92);
  EXPECT_EQ(ip::atomic_positions, fixed_text("angstrom", 80));
  EXPECT_EQ(column(ip::rd_pos, 2), (std::vector<double>{1.25, 1.25, -1.25}));
  EXPECT_NEAR(ip::rd_pos(1, 3), 1.0 / 3, 1e-15);
  EXPECT_NEAR(ip::rd_pos(2, 3), 2.0 / 3, 1e-15);
  // Only the second atom has flags in the text, 0 1 0; its neighbours keep 1.
  EXPECT_EQ(values(ip::if_pos), "1,1,1,0,1,0,1,1,1,;");
  // Species are stored by their place in ATOMIC_SPECIES, so Ga, As1, Ga becomes 1, 2, 1, and the
  // counts per species are 2 and 1.
  EXPECT_EQ(values(ip::sp_pos), "1,2,1,;");
  EXPECT_EQ(values(ip::na_inp), "2,1,;");
  EXPECT_EQ(values(ip::rd_for),
            "0.10000000000000001,0.20000000000000001,0.29999999999999999,"
            "1,2,3,-1,-2,-3,;");
  EXPECT_EQ(ip::cell_units, fixed_text("bohr", 80));
  EXPECT_EQ(ip::cell_vectors(3, 1), 0.5);  // row 3 is the third vector
  EXPECT_EQ(ip::cell_vectors(3, 3), 3.0);
  EXPECT_TRUE(ip::cell_vectors_given);
  // Without an option the reference cell gets alat, whereas CELL_PARAMETERS without one is stored
  // as "none", as checked further down.
  EXPECT_EQ(ip::ref_cell_units, fixed_text("alat", 80));
  EXPECT_EQ(ip::ref_cell_vectors(2, 2), 4.0);
  EXPECT_TRUE(ip::has_ref_cell_parameters);

  // Velocities from the input; without units the positions are alat for PW, with two notices.
  ip::ntyp = 1;
  ip::nat = 2;
  // With this setting the velocity lines are stored. With "default" they are not, and the line
  // after the card name is then taken for a card of its own (see
  // CardsPassedOverGetAWarningPerLine).
  ip::ion_velocities = fixed_text("from_input", 80);
  const std::string report = read_ok(species + "ATOMIC_POSITIONS\n Si 0 0 0\n Si 1 1 1\n" +
                                     "ATOMIC_VELOCITIES\n Si 1 2 3\n Si -1 -2 -3\n"
                                     "CELL_PARAMETERS\n 1 0 0\n 0 1 0\n 0 0 1\n");
  EXPECT_EQ(ip::atomic_positions, fixed_text("alat", 80));
  EXPECT_NE(report.find("DEPRECATED: no units specified in ATOMIC_POSITIONS card"),
            std::string::npos);
  EXPECT_NE(report.find("ATOMIC_POSITIONS: units set to alat\n"), std::string::npos) << report;
  EXPECT_NE(report.find("DEPRECATED: no units specified in CELL_PARAMETERS card"),
            std::string::npos);
  EXPECT_EQ(ip::cell_units, fixed_text("none", 80));
  EXPECT_TRUE(ip::velocities_given);
  EXPECT_EQ(values(ip::rd_vel), "1,2,3,-1,-2,-3,;");
  EXPECT_EQ(values(ip::sp_vel), "1,1,;");

  // The same positions without units, read by the other program, are taken as bohr instead of
  // alat.
  read_ok(species + "ATOMIC_POSITIONS\n Si 0 0 0\n Si 1 1 1\n", "CP");
  EXPECT_EQ(ip::atomic_positions, fixed_text("bohr", 80));
  // Coordinates that are not finite are stored as they evaluate.
  ip::ntyp = 2;
  ip::nat = 3;
  read_ok(
      "ATOMIC_SPECIES\n  Ga  69.723 'Ga.pbe.upf'\n As1 74.92 As.upf\n"
      "ATOMIC_POSITIONS bohr\n Ga 0 1e308*10 0\n As1 0 0 (1e308*10)-(1e308*10)\n Ga 0 0 0\n");
  // 1e308*10 is beyond the range of a double and becomes infinity; the difference of two such
  // values in the next check is not a number, which needs isnan because it is unequal even to
  // itself.
  EXPECT_EQ(ip::rd_pos(2, 1), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(ip::rd_pos(3, 2)));
}

// Wyckoff labels of a crystal_sg card: the position of the label, the parameters it used counted
// by equality, and the fixing flags after them.
TEST_F(ReadCards, WyckoffLabelsGivePositionsAndFlags) {
  ip::ntyp = 2;
  ip::nat = 4;
  ip::space_group = 136;
  const std::string two = "ATOMIC_SPECIES\n Ti 47.867 Ti.upf\n O 15.999 O.upf\n";
  // How many numbers belong to the position depends on the label. 4f takes one, so in "0.305 1 1
  // 0" the last three are flags; 2a and 2b take none, so the 1 1 1 after 2b are flags as well; 16k
  // takes all three.
  read_ok(two +
          "ATOMIC_POSITIONS crystal_sg\n Ti 2a\n O 4f 0.305 1 1 0\n Ti 2b 1 1 1\n"
          " O 16k 0.1 0.2 0.3\n");
  EXPECT_EQ(column(ip::rd_pos, 1), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(column(ip::rd_pos, 2), (std::vector<double>{0.305, 0.305, 0}));
  EXPECT_EQ(column(ip::rd_pos, 3), (std::vector<double>{0, 0, 0.5}));
  EXPECT_EQ(column(ip::rd_pos, 4), (std::vector<double>{0.1, 0.2, 0.3}));  // general position
  EXPECT_EQ(values(ip::if_pos), "1,1,1,1,1,0,1,1,1,1,1,1,;");
  EXPECT_TRUE(ip::positions_by_space_group);

  ip::nat = 1;
  ip::space_group = 47;
  // An unknown label stops the read when one or two numbers follow it. With three numbers, as in
  // the 8A case below, they are stored as plain coordinates and a notice is written.
  const reading missing = cards(two + "ATOMIC_POSITIONS crystal_sg\n Ti 4z 0.1\n");
  EXPECT_EQ(missing.s.routine, "wypos");
  // Compares only the beginning of the message: rfind from position 0 can match nowhere else.
  EXPECT_EQ(missing.s.message.rfind("wyckoff position not found", 0), 0u) << missing.s.message;
  const reading typo = cards(two + "ATOMIC_POSITIONS crystal_sg\n Ti 4E 0.1 0.2\n");
  EXPECT_EQ(typo.s.routine, "wypos");
  const std::string report = read_ok(two + "ATOMIC_POSITIONS crystal_sg\n Ti 8A 0.1 0.2 0.3\n");
  EXPECT_NE(report.find("wyckoff position not found, assuming x y z"), std::string::npos);
  EXPECT_EQ(column(ip::rd_pos, 1), (std::vector<double>{0.1, 0.2, 0.3}));
  // SetUp does not touch the space group, so it would otherwise stay at 47 for the tests that
  // follow.
  ip::space_group = 0;
}

TEST_F(ReadCards, OccupationsFillEachSpinColumn) {
  ip::nspin = 2;
  // Four bands and two spins need eight numbers, four for each spin, and a spin's numbers may be
  // spread over lines. The first two lines fill the first column; the third fills the second with
  // 2, 1, 0, 0, and its fifth number, 9, is left unused.
  read_ok("OCCUPATIONS\n 1 1\n 0.5 1/4\n 2 2*0.5 0 0 9\n");
  EXPECT_EQ(values(ip::f_inp), "1,1,0.5,0.25,2,1,0,0,;");
  EXPECT_TRUE(ip::occupations_given);
  const reading r = cards("OCCUPATIONS\n 1 1 1 1\n 1 x 0 0\n");
  EXPECT_EQ(r.s.routine, "card_occupations");
  EXPECT_EQ(r.s.message, "Error parsing occupation: x");
  EXPECT_EQ(r.s.code, 2);
  ip::nspin = 1;
}

TEST_F(ReadCards, CardsPassedOverGetAWarningPerLine) {
  ip::ion_velocities = fixed_text("default", 80);
  const std::string report =
      read_ok("k_points {automatic}\n 2 2 2 0 0 0\n" + species +
              "ATOMIC_POSITIONS crystal\n Si 0 0 0\n Si 0.5 0.5 0.5\n"
              "ATOMIC_VELOCITIES\n Si 1 0 0\n! a remark\nWANNIER_AC\nFOO bar\n");
  // A card that is not taken does not consume its data, so each data line is reported as a card
  // too: the grid line after the lower-case k_points, and the velocity line. Lines are echoed in
  // capitals, and the remark line gives no warning.
  EXPECT_EQ(report,
            "Warning: card K_POINTS {AUTOMATIC} ignored\n"
            "Warning: card  2 2 2 0 0 0 ignored\n"
            "Warning: card  SI 1 0 0 ignored\n"
            "Warning: card WANNIER_AC ignored\n"
            "Warning: card FOO BAR ignored\n");
  EXPECT_FALSE(ip::has_k_points);
  // Two different flags: the first says that the card was met, the second that velocities were
  // stored from it.
  EXPECT_TRUE(ip::has_atomic_velocities);
  EXPECT_FALSE(ip::velocities_given);

  // The molecular-dynamics program takes no K_POINTS card.
  const std::string cp = read_ok("K_POINTS gamma\nK_POINTS tpiba\n", "CP");
  // Two K_POINTS cards and still no "two occurrences" stop: a card that is passed over is not
  // counted.
  EXPECT_EQ(cp, "Warning: card K_POINTS GAMMA ignored\nWarning: card K_POINTS TPIBA ignored\n");
}

TEST_F(ReadCards, CardFailures) {
  // One atom only, while nat is 2. A row can thus end here to test the missing second atom, or add
  // a line of its own for it.
  const std::string positions = "ATOMIC_POSITIONS alat\n Si 0 0 0\n";
  // An atom line may have four fields or seven, with the flags; the five and six used here are
  // both refused. For these the code is the number of the atom. In the rows for the cell and the
  // species cut short it is the data line that was missing, 3 and 2.
  expect_failures(
      *this,
      {
          {"second species card", species + species, " card_atomic_species  ", " two occurrences",
           2},
          {"eleven species", "ATOMIC_SPECIES\n", " card_atomic_species ", " nsp out of range", 11,
           11},
          {"species line short", "ATOMIC_SPECIES\n Si 28.086\n", " card_atomic_species ",
           "cannot read atomic specie from:  Si 28.086", 1},
          {"position columns", species + "ATOMIC_POSITIONS alat\n Si 0 0 0 1\n", "read_cards",
           "wrong number of columns in ATOMIC_POSITIONS", 1},
          {"second atom of six columns", species + positions + " Si 0 0 0 1 1\n", "read_cards",
           "wrong number of columns in ATOMIC_POSITIONS", 2},
          {"positions first", "ATOMIC_POSITIONS alat\n", "card_atomic_positions",
           "ATOMIC_SPECIES must be present before", 2},
          {"unknown units", species + "ATOMIC_POSITIONS {meters}\n", "read_cards ",
           "unknown option for ATOMIC_POSITION: ATOMIC_POSITIONS {METERS}", 1},
          {"bad expression", species + "ATOMIC_POSITIONS alat\n Si 0 1/ 0\n",
           "card_atomic_positions", "Error while parsing atomic position card.", 1},
          {"unknown species", species + "ATOMIC_POSITIONS alat\n Si 0 0 0\n Ge 1 1 1\n",
           "read_cards", "species Ge in ATOMIC_POSITIONS is nonexistent", 2},
          {"end inside positions", species + positions, "read_cards",
           "end of file reading atomic positions", 2},
          {"bad fixing flag", species + "ATOMIC_POSITIONS alat\n Si 0 0 0 1 x 1\n", "read_cards",
           "cannot read the fixing flag x in ATOMIC_POSITIONS", 1},
          {"forces first", "ATOMIC_FORCES\n", " card_atomic_forces ",
           " ATOMIC_SPECIES must be present before", 2},
          {"forces of two fields", species + positions + " Si 1 1 1\nATOMIC_FORCES\n 1 2\n",
           " iosys ", " wrong entries in ATOMIC_FORCES", 1},
          {"Wyckoff letter without a space group",
           species + "ATOMIC_POSITIONS crystal_sg\n Si 8a\n", "wypos", "group not recognized", 1},
          {"dipole", "DIPOLE\n", "read_cards", "card DIPOLE no longer existing", 1},
          {"autopilot rule without colon", "AUTOPILOT\n on_step = 5 dt = 1\n", " AutoPilot ",
           "Missing colon separator", 1},
          {"cell cut short", "CELL_PARAMETERS alat\n 1 0 0\n 0 1 0\n", " card_cell_parameters ",
           "end of input inside card CELL_PARAMETERS", 3},
          {"species cut short", "ATOMIC_SPECIES\n Si 28.086 Si.upf\n", " card_atomic_species ",
           "end of input inside card ATOMIC_SPECIES", 2, 2},
          {"second cell", "CELL_PARAMETERS\n1 0 0\n0 1 0\n0 0 1\nCELL_PARAMETERS\n",
           " card_cell_parameters ", " two occurrences", 2},
          {"occupations cut short", "OCCUPATIONS\n 1 1\n", "card_occupations",
           "Missing occupations, end of file reached", 1},
      },
      &ReadCards::cards);
}
