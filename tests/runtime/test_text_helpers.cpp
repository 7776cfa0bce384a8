/*
 * Checks the text helpers against exact results, blanks included, because many of them work on
 * fixed-length, blank-padded text. The plain tests call pure conversions and need no set-up. The
 * trimcheck tests go through a fixture that changes two things shared by the whole process, the
 * working directory and the fatal-stop handler, and puts both back afterwards. With the throwing
 * handler in place, a fatal stop arrives as an exception whose routine, message and code can be
 * compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <string>

#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

TEST(TextHelpers, LetterCaseAndDigitsAgainstTheCLocale) {
  for (int i = 0; i < 256; ++i) {
    // Where char is signed, values from 128 up turn negative here, while the C functions below get
    // the int i, which stays in their valid range. Such bytes must come back unchanged.
    const char c = static_cast<char>(i);
    const bool ascii_lower = c >= 'a' && c <= 'z', ascii_upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(capital(c), ascii_lower ? static_cast<char>(std::toupper(i)) : c) << i;
    EXPECT_EQ(lowercase(c), ascii_upper ? static_cast<char>(std::tolower(i)) : c) << i;
    EXPECT_EQ(isnumeric(c), i < 128 && std::isdigit(i) != 0) << i;
  }
}

TEST(TextHelpers, IntToCharFieldOfSix) {
  // A number too wide for six characters becomes a star, after the sign if negative: -99999 just
  // fits, -100000 needs seven. INT_MIN has no positive counterpart in int, so it also covers
  // conversions that negate first.
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "0     "},       {42, "42    "},      {-123, "-123  "},
               {999999, "999999"},  {1000000, "*     "}, {-99999, "-99999"},
               {-100000, "-*    "}, {INT_MAX, "*     "}, {INT_MIN, "-*    "}};
  for (const auto& c : cases) EXPECT_EQ(int_to_char(c.value), c.text) << c.value;
}

TEST(TextHelpers, SubstringMatching) {
  EXPECT_TRUE(matches("ab", "xxabyy"));
  EXPECT_FALSE(matches("AB", "xxabyy"));
  EXPECT_TRUE(imatches("AB", "xxabyy"));
  EXPECT_TRUE(imatches("pbe  ", "  PBEsol   "));
  EXPECT_FALSE(matches("abcd", "abc"));
  EXPECT_TRUE(matches("yy  ", "xxabyy   "));  // trailing blanks are not significant
  EXPECT_FALSE(matches("b y", "xxabyy"));     // inner blanks are
  // With its trailing blanks dropped this pattern is empty, and an empty pattern is found in any
  // text.
  EXPECT_TRUE(matches("   ", "anything"));
  EXPECT_TRUE(matches("", ""));
}

TEST(TextHelpers, RemoveCommentsKeepsTheLength) {
  std::string line = "x = 1 ! note    ";
  remove_comments_from_string(line);
  EXPECT_EQ(line, "x = 1           ");
  std::string none = "x = 1   ";
  remove_comments_from_string(none);
  EXPECT_EQ(none, "x = 1   ");
  std::string all = "! whole line";
  remove_comments_from_string(all);
  EXPECT_EQ(all, std::string(12, ' '));
}

class Trimcheck : public testing::Test {
 protected:
  // errore writes "CRASH" in the working directory: keep it out of the build tree.
  void SetUp() override {
    // Must be read before the directory changes, or TearDown could not return.
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("sorvane_trimcheck_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    previous_ = set_fatal_stop_handler(throwing_fatal_stop_handler);
  }
  void TearDown() override {
    set_fatal_stop_handler(previous_);
    // Leave the directory before deleting it, so the process is never left in a removed one.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // The throwing handler turns the stop into an exception; if trimcheck returns instead, the test
  // is marked as failed.
  static void expect_fatal(const std::string& name, const std::string& message, int code) {
    try {
      trimcheck(name);
      ADD_FAILURE() << "no fatal error for a name of " << name.size() << " characters";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "trimcheck");
      EXPECT_EQ(e.info.message, message);
      EXPECT_EQ(e.info.code, code);
    }
  }
  fs::path old_, dir_;
  fatal_stop_handler previous_;
};

TEST_F(Trimcheck, NamesGainOneSlashInAFieldOf256) {
  // s must not exceed 256 characters, since the unsigned subtraction would wrap to a huge count.
  auto padded = [](std::string s) { return s + std::string(256 - s.size(), ' '); };
  EXPECT_EQ(trimcheck("./tmp"), padded("./tmp/"));
  EXPECT_EQ(trimcheck("./tmp/"), padded("./tmp/"));
  EXPECT_EQ(trimcheck("  out   "), padded("out/"));
  // The longest name that can still gain a slash: 255 + 1 fills the field exactly.
  const std::string n255(255, 'd');
  EXPECT_EQ(trimcheck(n255), n255 + "/");
  const std::string n256 = std::string(255, 'd') + "/";
  EXPECT_EQ(trimcheck(n256), n256);
}

TEST_F(Trimcheck, EmptyAndTooLongNamesAreFatal) {
  expect_fatal("    ", " input name empty", 1);
  // For a name that is too long, the code is its length.
  expect_fatal(std::string(256, 'd'), " input name too long", 256);
  // A name ending in "/" that does not fit is refused too, not cut.
  expect_fatal(std::string(300, 'd') + "/", " input name too long", 301);
}
