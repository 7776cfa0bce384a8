/*
 * Checks the element tables in both directions: labels to atomic numbers, and numbers to
 * two-character symbols and weights, along with the Hubbard l of an element. Bad input ends in a
 * fatal stop, which these tests can observe because they first install a handler that throws. The
 * stop then arrives as a fatal_stop_error, and its info is compared field by field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/elements.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;

namespace {

// Succeeds only if f ends in a fatal stop with these three fields. The failure after f() is
// reached when f returns normally, so a missing stop cannot pass unnoticed. The throwing handler
// stays installed afterwards.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

}  // namespace

TEST(Elements, LabelsToAtomicNumbers) {
  struct c {
    std::string label;
    int z;
  };
  // A second letter counts when it completes a symbol, so "C" gives 6 but "Ca" 20 and "Co12" 27. A
  // digit, underscore, minus or blank ends the symbol: "O_h" is 8. Case and a leading blank make
  // no difference.
  const std::vector<c> cases = {{"Fe", 26},  {"FE", 26},  {"fe", 26}, {"Fe1", 26},    {"fe2", 26},
                                {"F1", 9},   {"C", 6},    {"Ca", 20}, {"H_2", 1},     {" O", 8},
                                {"O1", 8},   {"O_h", 8},  {"O-", 8},  {"o", 8},       {"O   ", 8},
                                {"Mt", 109}, {"U", 92},   {"cl", 17}, {"Si_pbe", 14}, {"N ", 7},
                                {"sI", 14},  {"Co12", 27}};
  for (const c& k : cases) EXPECT_EQ(atomic_number(k.label), k.z) << "'" << k.label << "'";
}

TEST(Elements, SymbolsRoundTripAndMasses) {
  for (int z = 1; z <= 109; ++z) {
    const std::string name = atom_name(z);
    ASSERT_EQ(name.size(), 2u);
    EXPECT_EQ(atomic_number(name), z) << name;
    // Standard masses lie between Z and 2.6 Z atomic mass units (H: 1.008, U: 238 for Z 92).
    EXPECT_GT(atom_weight(z), z);
    EXPECT_LT(atom_weight(z), 2.6 * z + 1.0);
  }
  EXPECT_EQ(atom_name(1), " H");
  EXPECT_EQ(atom_name(26), "Fe");
  EXPECT_EQ(atom_weight(6), 12.0107);
  // Standard atomic weights known independently, to their usual precision.
  EXPECT_NEAR(atom_weight(8), 15.999, 1e-3);
  EXPECT_NEAR(atom_weight(26), 55.845, 1e-3);
  EXPECT_NEAR(atom_weight(79), 196.967, 1e-3);
  EXPECT_NEAR(atom_weight(92), 238.029, 1e-3);
}

TEST(Elements, HubbardShells) {
  struct c {
    std::string psd;
    int l;
  };
  for (const c& k : std::vector<c>{
           {"Ni", 2}, {"Ce", 3}, {"O", 1}, {"H", 0}, {" C", 1}, {"U ", 3}, {"Zr", 2}, {"Yb", 3}})
    EXPECT_EQ(set_hubbard_l(k.psd), k.l) << k.psd;
}

TEST(Elements, InvalidInputIsFatal) {
  // An unknown label ends the program plainly: its line, no error frame.
  for (const auto& [label, line] : std::vector<std::pair<std::string, std::string>>{
           {"X", "Atom  X not found"}, {"Qq", "Atom Qq not found"}, {"", "Atom    not found"}}) {
    // Made afresh before each call, so that it holds the line of this label alone.
    capture_unit6 out;
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    try {
      atomic_number(label);
      ADD_FAILURE() << "no stop for " << label;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.source, "stop");
      EXPECT_EQ(e.info.routine, "atomic_number");
      // The label is right-justified in two characters: "X" prints as " X", and an empty label as
      // two blanks.
      EXPECT_EQ(e.info.message, line);
    }
    EXPECT_EQ(out.text(), line + "\n");
  }
  // The code is the size of the bad number, but at least 1: 110 gives 110, -3 gives 3 and 0 gives
  // 1.
  expect_fatal([] { atom_name(110); }, "atom_name", "invalid atomic number", 110);
  expect_fatal([] { atom_weight(-3); }, "atom_weight", "invalid atomic number", 3);
  expect_fatal([] { atom_name(0); }, "atom_name", "invalid atomic number", 1);
  expect_fatal([] { set_hubbard_l("Si"); }, "set_hubbard_l", "pseudopotential not yet inserted", 1);
  // Case matters here, unlike in atomic_number: "Ni" gives 2 above, "ni" stops.
  expect_fatal([] { set_hubbard_l("ni"); }, "set_hubbard_l", "pseudopotential not yet inserted", 1);
}
