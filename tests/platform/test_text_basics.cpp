/*
 * Pins down the ASCII text helpers: character classes, case changes, trims and the tests for an
 * empty-looking text. The expectations differ mainly in which characters count as blank: the space
 * alone for the trims and blank, the tab as well for blank_or_tab, and the carriage return too for
 * all_white.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/text_basics.hpp"

using namespace sorvane;

TEST(TextBasics, CharacterClassesAgainstTheCLocale) {
  // Above 127 the char c is negative where char is signed. std::isalpha gets i instead, since it
  // is defined only for unsigned char values and EOF.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    EXPECT_EQ(is_letter(c), i < 128 && std::isalpha(i) != 0) << i;
    EXPECT_EQ(is_white(c), c == ' ' || c == '\t' || c == '\r') << i;
  }
  EXPECT_FALSE(is_white('\n'));
  EXPECT_FALSE(is_white('\v'));
}

TEST(TextBasics, CaseOfWholeTexts) {
  EXPECT_EQ(upper_case("Si 28.0855 si-pbe.UPF"), "SI 28.0855 SI-PBE.UPF");
  EXPECT_EQ(lower_case("ATOMIC_POSITIONS {Angstrom}"), "atomic_positions {angstrom}");
  EXPECT_EQ(upper_case(""), "");
  // Characters outside the Latin letters pass unchanged, whatever the locale would do.
  const std::string other = "\xe9\xc9_1 ";
  EXPECT_EQ(upper_case(other), other);
  EXPECT_EQ(lower_case(other), other);
}

TEST(TextBasics, TrimsRemoveSpacesOnly) {
  EXPECT_EQ(trim_trailing("  ab c   "), "  ab c");
  EXPECT_EQ(trim_trailing("ab\t "), "ab\t");
  EXPECT_EQ(trim_trailing("    "), "");
  EXPECT_EQ(trim_trailing(""), "");
  EXPECT_EQ(trim_spaces("  ab c   "), "ab c");
  EXPECT_EQ(trim_spaces("\tab\t"), "\tab\t");
  EXPECT_EQ(trim_spaces("x"), "x");
  EXPECT_EQ(trim_spaces("   "), "");
  EXPECT_EQ(trim_spaces(""), "");
}

TEST(TextBasics, ThreeMeaningsOfBlank) {
  // With no character to object to, an empty text counts as blank.
  EXPECT_TRUE(blank(""));
  EXPECT_TRUE(blank("   "));
  EXPECT_FALSE(blank(" \t "));
  EXPECT_FALSE(blank(" x "));
  EXPECT_TRUE(blank_or_tab(" \t "));
  EXPECT_FALSE(blank_or_tab(" \t\r"));
  EXPECT_FALSE(blank_or_tab("\tx"));
  EXPECT_TRUE(all_white(" \t\r"));
  EXPECT_TRUE(all_white(""));
  EXPECT_FALSE(all_white(" \n"));
  EXPECT_FALSE(all_white("\r.\r"));
}
