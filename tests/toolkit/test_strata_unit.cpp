/*
 * Exercises the search for free unit numbers, the inquiry about a connection, and the list of unit
 * records with its parent and child links. These share process-wide state: the settings, the
 * search offset, the error pool and the global record list. The fixture therefore resets that
 * state around each test, and a test that narrows the unit range also rewinds the offset where it
 * needs a known starting point. Failures are checked through the lines of the error record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/toolkit/toolkit_test_util.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
using strata_base::strata_unit;
using toolkit_test::error_lines;
using toolkit_test::has_line;

namespace {
// The settings are saved when the fixture is constructed and put back when it is destroyed, after
// TearDown, so tests may change them freely. SetUp also rewinds the search offset, without which
// the first free unit would depend on the tests run before.
struct Units : testing::Test {
  toolkit_test::settings_guard settings;
  void SetUp() override {
    toolkit_test::clear_pool();
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    strata_base::free_unit_offset = 0;
  }
  void TearDown() override {
    toolkit_test::clear_pool();
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
  }
};

int count_records() {
  int n = 0;
  for (auto& r : strata_unit_list_module::strata_unit_list.entries) n += r.unit >= 0;
  return n;
}
}  // namespace

TEST_F(Units, FreeUnitSearchMovesOnAndWraps) {
  int u = 0, e = -1;
  strata_free_unit(u, &e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(u, 90000);
  strata_free_unit(u, &e);
  EXPECT_EQ(u, 90001);
  // A connected number is passed over; the range wraps from unitmax to unitmin.
  strata_unitmin = 90010;
  strata_unitmax = 90012;
  // The offset is shared by successive searches and the two calls above moved it, so it is rewound
  // to make the search start at unitmin. With 90011 taken, the four calls then give 90010, 90012,
  // 90010, 90012.
  strata_base::free_unit_offset = 0;
  toolkit_test::captured_unit busy(90011, "busy");
  int got[4];
  for (int& g : got) strata_free_unit(g, &e);
  EXPECT_EQ(got[0], 90010);
  EXPECT_EQ(got[1], 90012);
  EXPECT_EQ(got[2], 90010);
  EXPECT_EQ(got[3], 90012);
  // The whole range of non-negative numbers does not overflow the count.
  strata_unitmin = 0;
  // This range holds 2147483648 numbers, one more than a 32-bit signed integer can count.
  strata_unitmax = 2147483647;
  strata_base::free_unit_offset = 0;
  strata_free_unit(u, &e);
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(u != 0 && u != 5 && u != 6);
}

TEST_F(Units, NoUnitsLeft) {
  strata_unitmin = strata_unitmax = 5;  // standard input
  int u = -1, e = 0;
  strata_free_unit(u, &e);
  ASSERT_GT(e, 0);
  EXPECT_EQ(u, -1);
  EXPECT_EQ(error_lines(e)[0].rfind("# ERROR IN: strata_free_unit (strata_unit:", 0), 0u);
  for (const char* l : {"# CVS Revision: 1.16 ", "# There are no units left", "strata_unitmin=5",
                        "strata_unitmax=5", "offset=0"})
    EXPECT_TRUE(has_line(e, l)) << l;
  strata_error_clear(e);
  // A refused setting leaves an empty range behind: nothing can be found either.
  strata_set({.unitmin = 100, .unitmax = 50, .ierr = &e});
  EXPECT_GT(e, 0);
  strata_error_clear(e);
  strata_free_unit(u, &e);
  EXPECT_TRUE(has_line(e, "# There are no units left"));
}

TEST_F(Units, InquiryOfTheConnection) {
  struct {
    std::string form, access, blank;
    // The flags are filled in even when the connection is refused: the direct-access row expects
    // an error and binary true together.
    bool ok, binary, stream;
  } cases[] = {
      {"formatted", "sequential", "null", true, false, false},
      {"unformatted", "sequential", "null", true, true, false},
      {"unformatted", "stream", "null", true, true, true},
      {"formatted", "stream", "null", true, false, true},
      {"unformatted", "direct", "null", false, true, false},
      {"formatted", "sequential", "zero", false, false, false},
  };
  const std::string path = toolkit_test::scratch_path("inquire");
  for (auto& c : cases) {
    file_units::open_spec s;
    s.file = path;
    s.status = "replace";
    s.form = c.form;
    s.access = c.access;
    if (c.form == "formatted") s.blank = c.blank;
    if (c.access == "direct") s.recl = 8;
    ASSERT_EQ(file_units::open(90500, s), 0);
    // Both flags start as the opposite of the expected value, so a call that leaves one unset
    // fails the test.
    bool binary = !c.binary, stream = !c.stream;
    int e = -1;
    strata_inquire(90500, binary, stream, &e);
    file_units::close(90500);
    EXPECT_EQ(binary, c.binary) << c.form << " " << c.access;
    EXPECT_EQ(stream, c.stream) << c.form << " " << c.access;
    EXPECT_EQ(e == 0, c.ok) << c.form << " " << c.access << " " << c.blank;
    if (c.access == "direct") {
      EXPECT_TRUE(has_line(e, "# Direct-access files are not allowed"));
    }
    if (c.blank == "zero") {
      EXPECT_EQ(error_lines(e).size(), 2u);  // entry and revision only
    }
    strata_error_clear(e);
  }
  std::filesystem::remove(path);
  bool binary = true, stream = true;
  int e = -1;
  strata_inquire(90501, binary, stream, &e);  // not connected
  EXPECT_EQ(e, 0);
  EXPECT_FALSE(binary);
  EXPECT_FALSE(stream);
}

TEST_F(Units, RecordsAndTheirLinks) {
  strata_unit* a = nullptr;
  int e = -1;
  strata_unit_add(10, a, &e);
  ASSERT_EQ(e, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->unit, 10);
  EXPECT_TRUE(a->root.empty());
  EXPECT_FALSE(a->raw || a->omit_root || a->sv_syntax || a->close_at_end);
  EXPECT_EQ(a->level, 0);
  EXPECT_EQ(a->child, nullptr);
  // Starting from a valid pointer shows that a refused add resets its argument to null.
  strata_unit* dup = a;
  strata_unit_add(10, dup, &e);
  EXPECT_GT(e, 0);
  EXPECT_EQ(dup, nullptr);
  EXPECT_TRUE(has_line(e, "unit=10"));
  EXPECT_EQ(count_records(), 1);
  strata_error_clear(e);

  strata_unit *b = nullptr, *c = nullptr;
  strata_unit_add(11, b, &e);
  strata_unit_add(12, c, &e);
  EXPECT_EQ(strata_unit_get(), c);  // the newest first
  EXPECT_EQ(strata_unit_get(10), a);
  EXPECT_EQ(strata_unit_get(13), nullptr);
  EXPECT_EQ(strata_phys_unit(13), 13);
  EXPECT_EQ(strata_phys_unit(10), 10);
  // The links form the chain 10, 11, 12. strata_phys_unit follows the children to the last one, so
  // both 10 and 11 lead to 12; a number without a record stands for itself.
  strata_unit_parent(10, 11, &e);
  EXPECT_EQ(e, 0);
  strata_unit_parent(11, 12, &e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(strata_phys_unit(10), 12);
  EXPECT_EQ(strata_phys_unit(11), 12);
  EXPECT_EQ(c->parent, b);

  // Broken rules: a missing record, a parent with a child, a child with a parent, a cycle.
  for (auto [p, ch] :
       {std::pair{10, 13}, std::pair{10, 12}, std::pair{12, 11}, std::pair{12, 10}}) {
    // Against the chain 10, 11, 12: 13 has no record, 10 already has the child 11, and 11 already
    // has the parent 10. In the last pair 12 has no child and 10 no parent, so only the cycle
    // stands in the way.
    strata_unit_parent(p, ch, &e);
    EXPECT_GT(e, 0) << p << " " << ch;
    EXPECT_EQ(error_lines(e)[0].rfind("# ERROR IN: strata_unit_parent (strata_unit:", 0), 0u);
    strata_error_clear(e);
  }
  EXPECT_EQ(strata_phys_unit(10), 12);

  // Deleting a record unlinks it from both sides.
  strata_unit_del(12, &e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(b->child, nullptr);
  EXPECT_EQ(strata_phys_unit(10), 11);
  // From here on a and c point to deleted records; only b may still be read.
  strata_unit_del(10, &e);
  EXPECT_EQ(b->parent, nullptr);
  strata_unit_del(10, &e);
  EXPECT_GT(e, 0);
  EXPECT_EQ(error_lines(e).size(), 2u);
  EXPECT_EQ(count_records(), 1);
  strata_unit_print();
}

TEST_F(Units, ListOperations) {
  strata_unit_list_module::strata_unit_list_type list;
  strata_unit_list_module::strata_unit_list_init(list);
  EXPECT_EQ(strata_unit_list_module::strata_unit_list_search(list), nullptr);
  strata_unit* r1 = strata_unit_list_module::strata_unit_list_add(list);
  r1->unit = 1;
  // r1 is compared again after this second add, so adding must not move the records already held.
  strata_unit* r2 = strata_unit_list_module::strata_unit_list_add(list);
  r2->unit = 2;
  EXPECT_EQ(strata_unit_list_module::strata_unit_list_search(list), r2);
  EXPECT_EQ(strata_unit_list_module::strata_unit_list_search(list, 1), r1);
  strata_unit other;
  strata_unit_list_module::strata_unit_list_del(list, &other);  // not held: nothing happens
  EXPECT_EQ(strata_unit_list_module::strata_unit_list_search(list, 2), r2);
  strata_unit_list_module::strata_unit_list_del(list, r2);
  EXPECT_EQ(strata_unit_list_module::strata_unit_list_search(list), r1);
  strata_unit_list_module::strata_unit_list_destroy(list);
  EXPECT_EQ(strata_unit_list_module::strata_unit_list_search(list), nullptr);
}
