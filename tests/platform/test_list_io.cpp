/*
 * Checks list-directed reading and writing against a gfortran-built reference program and against
 * hand-written cases. run() captures the program's output and lines_of() cuts it into records,
 * which are matched by position with what swritel and sreadl give here, so both sides must keep
 * the same order. Other tests feed output back into input and compare bits, or use writel and
 * readl on file units to see where each call leaves the unit. Targets are preset to recognisable
 * values, because null items must leave them alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"

namespace io = sorvane::io;
namespace listio = sorvane::listio;
namespace file_units = sorvane::file_units;
using cd = std::complex<double>;
using cf = std::complex<float>;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // If the command cannot be started, the result is empty and the callers' checks on the number of
  // lines fail.
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose waits for the program and returns its exit status. A failure is recorded, but the
  // captured output is still returned.
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  // Blank lines are kept as empty strings, so later records keep their positions. A final line
  // feed does not add an extra line.
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::filesystem::path fresh_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "list_io_XXXXXX").string();
  // The ASSERT macros need a function returning void, so a failure here can only be recorded.
  EXPECT_NE(mkdtemp(t.data()), nullptr);
  return t;
}

// Only the sign of a status is compared with the reference, so the positive error codes of the two
// sides need not be the same numbers.
int status_class(int ios) { return ios == 0 ? 0 : ios < 0 ? -1 : 1; }

}  // namespace

// Each case writes the items of the matching record of list_io_ref's output table.
TEST(ListOutput, MatchesGfortranRecordForRecord) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::bit_cast<double>(0x7FF8000000000000ull);
  const float finf = std::numeric_limits<float>::infinity();
  // 2^-25 has 18 significant digits, 298023223876953125, one more than the 17 that identify any
  // double. The last is a 5, so rounding to 17 digits is an exact tie, and the rounding rule
  // decides the text.
  const double tie = std::ldexp(1.0, -25);
  std::vector<int> ints(30);
  std::vector<double> thirds(12);
  std::vector<float> fthirds(12);
  sorvane::farray<bool, 1> every3(20);
  std::vector<std::string> abs(50, "ab");
  std::vector<cd> zs(4);
  for (int i = 1; i <= 30; ++i) ints[i - 1] = i;
  for (int i = 1; i <= 12; ++i) thirds[i - 1] = i / 3.0, fthirds[i - 1] = i / 3.0f;
  // Elements 3, 6, up to 18 are true.
  for (int i = 1; i <= 20; ++i) every3(i) = i % 3 == 0;
  for (int i = 1; i <= 4; ++i) zs[i - 1] = cd(i / 3.0, -i / 3.0);
  // INT64_MIN has no positive counterpart, so it catches a formatter that negates before printing.
  const std::vector<std::int64_t> k8{0, 1234567890123, INT64_MIN};

  // Entry k is compared with line k of the reference output. A case added or moved here needs the
  // same change at the same place in the reference program.
  const std::vector<std::function<std::string()>> cases = {
      [] { return listio::swritel(7); },
      [] { return listio::swritel(7, -8, 0); },
      [] { return listio::swritel(INT32_MAX, INT32_MIN); },
      [] { return listio::swritel(std::int64_t{7}, -INT64_MAX); },
      [&] { return listio::swritel(k8); },
      [] { return listio::swritel(1.0); },
      [] { return listio::swritel(0.0, -0.0); },
      [] { return listio::swritel(-1.5, 0.1, 1e-300, 1e300, 1e-5, 123.456); },
      [] { return listio::swritel(1e16, 1e17, 99999999999999984.0, 1e15 + 0.5); },
      [] { return listio::swritel(std::bit_cast<double>(0x3FB9999999999999ull)); },
      [&] {
        // These values are exact in binary with long decimal expansions, so they exercise the
        // rounding of the last printed digit.
        return listio::swritel(tie, 3 * tie, 1.00000762939453125, 95367431640625.0 / 1048576.0);
      },
      [] {
        // The first value is the smallest subnormal double and the last is subnormal too; between
        // them stand the largest finite and the smallest normal value.
        return listio::swritel(std::bit_cast<double>(1ull), DBL_MAX, DBL_MIN, -DBL_MIN / 1048576.0);
      },
      [] { return listio::swritel(1.0f, 0.1f, 1e8f, 1e9f, 1e-30f, 1e30f, -2.5f); },
      [] {
        return listio::swritel(1.001953125f, std::ldexp(1.0f, -20), 0.0f, -0.0f, FLT_MAX, FLT_MIN);
      },
      [] { return listio::swritel(true, false); },
      [] { return listio::swritel("abc", "def"); },
      [] { return listio::swritel("abc", 1, std::string("def")); },
      [] { return listio::swritel(1, "a", true, "b", 2.0, "c", 3.0f, false); },
      [] { return listio::swritel(cd(1, 2), cd(-1e-300, 1e300), cd(0.1, -1)); },
      [] { return listio::swritel(cd(1e16, 0), cd(1e17, 0.09), cd(-0.0, 1e-5)); },
      [] { return listio::swritel(cf(1, -2), cf(1e30f, 0.1f), cf(1e8f, 0.09f)); },
      [] { return listio::swritel(cd(1, 2), 1); },
      [&] { return listio::swritel("x", cd(1, 2), true, cd(tie, 0)); },
      [&] { return listio::swritel(ints); },
      [&] { return listio::swritel(thirds); },
      [&] { return listio::swritel(fthirds); },
      [&] { return listio::swritel(every3); },
      [&] { return listio::swritel(abs); },
      [&] { return listio::swritel(zs); },
      [&] { return listio::swritel(inf, -inf, nan, finf, -finf); },
      [&] { return listio::swritel(cd(inf, nan), cf(1, -finf)); },
      [] { return listio::swritel(); },
      [] { return listio::swritel(""); },
      [] { return listio::swritel("", 1, std::string_view("")); },
  };
  const std::vector<std::string> ref = lines_of(run(std::string(FREF_list_io_ref) + " write"));
  // The loop indexes ref by case number, so a different count has to stop the test here.
  ASSERT_EQ(ref.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(cases[k](), ref[k]) << "record " << k + 1;
}

TEST(ListOutput, WriteOnAUnitIsOneRecordOfTheSameText) {
  const auto dir = fresh_dir();
  const std::string file = (dir / "out.txt").string();
  ASSERT_EQ(file_units::open(31, {.file = file, .status = "replace"}), 0);
  EXPECT_EQ(listio::writel(31, 1, 2.5, "x"), 0);
  EXPECT_EQ(listio::writel(31, true), 0);
  ASSERT_EQ(file_units::close(31), 0);
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  // swritel returns the bare text of the record; the line feed after it comes from the unit.
  EXPECT_EQ(all.str(), listio::swritel(1, 2.5, "x") + "\n" + listio::swritel(true) + "\n");
  std::filesystem::remove_all(dir);
}

TEST(ListOutput, DoublesRoundTripBitForBit) {
  // The fixed start makes every run test the same numbers. The unsigned arithmetic below wraps
  // modulo 2^64, which is well defined.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 2000; ++k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Taking the state as a bit pattern spreads the values over the whole range of exponents, both
    // signs included.
    double x = std::bit_cast<double>(state);
    if (!std::isfinite(x)) continue;
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(state >> 17));
    // An infinite or NaN float is replaced and not skipped, so the double of this round is still
    // tested.
    if (!std::isfinite(f)) f = 1.5f;
    const cd z(x, -x / 3);
    double y = 0;
    float g = 0;
    cd w;
    ASSERT_EQ(listio::sreadl(listio::swritel(x, f, z), y, g, w), 0);
    // Comparing bits also tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(x));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(g), std::bit_cast<std::uint32_t>(f));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(w.imag()), std::bit_cast<std::uint64_t>(z.imag()));
  }
}

// Each input line read into items of every type by gfortran and by us; statuses and values
// must agree (values only where the read succeeded, except the four integers, whose earlier
// items are set before an error in both).
TEST(ListInput, MatchesGfortranForEachTypeOfItem) {
  // Each string is one line of the reference program's input, so none may contain a line feed.
  // Empty and malformed lines are wanted, since failing in the same way is part of the check.
  const std::vector<std::string> inputs = {"2,3",
                                           "3*0.5",
                                           "1.5D2",
                                           "1.5d+2",
                                           "1.5q2",
                                           "1.5+2",
                                           "1.5-2",
                                           "-.5e-3",
                                           ".5",
                                           "1.",
                                           "1.e5",
                                           ".e5",
                                           "1d",
                                           "+",
                                           "-",
                                           "inf",
                                           "-Infinity",
                                           "nan",
                                           "+3",
                                           "-0",
                                           "3.",
                                           "1e3",
                                           "2147483647",
                                           "2147483648",
                                           "-2147483648",
                                           "-2147483649",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-9223372036854775808",
                                           "1e400",
                                           "-1e400",
                                           "1e-400",
                                           "4.9406564584124654e-324",
                                           "2.4703282292062328e-324",
                                           "2.2250738585072011e-308",
                                           "0.1",
                                           "0.30000000000000004",
                                           "1.0000000596046448",
                                           "3.4028235677973366e38",
                                           "3.4028236e38",
                                           "1e-46",
                                           "T",
                                           ".true.",
                                           ".t",
                                           "tru",
                                           "trash",
                                           ".f",
                                           "F",
                                           ".FALSE.",
                                           "x",
                                           ".",
                                           "1x",
                                           "1,2",
                                           "1/",
                                           "  ,5",
                                           ",,3,4",
                                           "1 , , 3",
                                           "3*",
                                           "2*,7",
                                           "2*5 6",
                                           "0*5",
                                           "-2*5",
                                           "'ab' \"cd\"",
                                           "'it''s' x",
                                           "abc,def",
                                           "ab/cd",
                                           "'a,b/c' z",
                                           "(1.5,2.5)",
                                           "( 1 , 2 )",
                                           "2*(3,4)",
                                           "(1 2)",
                                           "(1,2",
                                           "/ 5",
                                           "1 2 3 4 5",
                                           "4*9",
                                           "1 2/",
                                           "t f",
                                           "",
                                           "1\t2\t3",
                                           "'ab'cd",
                                           "1 ,",
                                           "5 ,, 6",
                                           "3*1 2",
                                           "(1.0,2.0d300) 7",
                                           "1.0000000000000000000000000001"};
  const auto dir = fresh_dir();
  const auto file = dir / "inputs.txt";
  {
    std::ofstream o(file);
    for (const auto& l : inputs) o << l << "\n";
  }
  const std::vector<std::string> ref =
      lines_of(run(std::string(FREF_list_io_ref) + " read < " + file.string()));
  std::filesystem::remove_all(dir);
  ASSERT_EQ(ref.size(), 8 * inputs.size());
  char buf[256];
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::string& in = inputs[k];
    // The eight lines come in the order of the reads below: double, float, 32-bit and 64-bit
    // integer, logical, complex, two strings, four integers.
    const std::string* r = &ref[8 * k];
    SCOPED_TRACE("input \"" + in + "\"");
    auto expect_line = [&](const std::string& want, int ios, const std::string& value) {
      const int st = status_class(ios);
      // The caller's buf was converted to the string value before the call, so it can be reused
      // here without destroying that text.
      std::snprintf(buf, sizeof buf, "%d", st);
      // A reference line is a tag, a status class and the value. Cutting at the second blank keeps
      // the first two, so the status can be checked where no value is comparable.
      const std::string head = want.substr(0, want.find(' ', want.find(' ') + 1));
      const std::string mine = want.substr(0, want.find(' ')) + " " + buf;
      EXPECT_EQ(mine, head);
      // The tag N marks the line of four integers. For the input "2,3" our text is "N -1 2 3 -1
      // -1": end of input, with the first two items set.
      if (st == 0 || want[0] == 'N') {
        EXPECT_EQ(mine + " " + value, want);
      }
    };
    double d = 0;
    int ios = listio::sreadl(in, d);
    // The value is compared as its bits in hexadecimal, so an error in the last place or a lost
    // sign of zero is not hidden by decimal printing.
    std::snprintf(buf, sizeof buf, "%016llX", (unsigned long long)std::bit_cast<std::uint64_t>(d));
    expect_line(r[0], ios, buf);
    float f = 0;
    ios = listio::sreadl(in, f);
    std::snprintf(buf, sizeof buf, "%08X", std::bit_cast<std::uint32_t>(f));
    expect_line(r[1], ios, buf);
    std::int32_t i4 = 0;
    ios = listio::sreadl(in, i4);
    expect_line(r[2], ios, std::to_string(i4));
    std::int64_t i8 = 0;
    ios = listio::sreadl(in, i8);
    expect_line(r[3], ios, std::to_string(i8));
    bool l = false;
    ios = listio::sreadl(in, l);
    expect_line(r[4], ios, l ? "T" : "F");
    cd z;
    ios = listio::sreadl(in, z);
    std::snprintf(buf, sizeof buf, "%016llX %016llX",
                  (unsigned long long)std::bit_cast<std::uint64_t>(z.real()),
                  (unsigned long long)std::bit_cast<std::uint64_t>(z.imag()));
    expect_line(r[5], ios, buf);
    // The dash shows an item that a null value or '/' left untouched, which an empty string could
    // not.
    std::string a = "-", b = "-";
    ios = listio::sreadl(in, a, b);
    expect_line(r[6], ios, "[" + a + "][" + b + "]");
    std::vector<int> n(4, -1);
    ios = listio::sreadl(in, n);
    expect_line(r[7], ios,
                std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]) +
                    " " + std::to_string(n[3]));
  }
}

TEST(ListInput, SeparatorsRepeatsAndNulls) {
  int i = 0, j = 0;
  EXPECT_EQ(listio::sreadl("2,3", i, j), 0);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(j, 3);
  std::vector<double> v(4, -1.0);
  EXPECT_EQ(listio::sreadl("3*0.5", v), file_units::ios_end);  // a fourth value is missing
  // The items filled before the end of input keep their new values and the last one keeps its old
  // value.
  EXPECT_EQ(v, (std::vector<double>{0.5, 0.5, 0.5, -1.0}));
  double d = 0;
  EXPECT_EQ(listio::sreadl("1.5D2", d), 0);
  EXPECT_EQ(d, 150.0);

  struct multi {
    const char* text;
    std::vector<int> want;
    int ios;
  };
  const multi cases[] = {
      {"1\n,2\n3", {1, 2, 3}, 0},      // a comma after a line end joins that separator
      {"1 \n , 2 3", {1, 2, 3}, 0},    //
      {",\n,\n5", {-1, -1, 5}, 0},     // two commas, even over line ends: null values
      {"1,,3", {1, -1, 3}, 0},         //
      {"2*,7", {-1, -1, 7}, 0},        // r* alone: r null values
      {"4 /\n5 6", {4, -1, -1}, 0},    // '/' ends the read
      {"\n\n7\n\n8 9", {7, 8, 9}, 0},  // blank lines are only separators
      {"1 2", {1, 2, -1}, file_units::ios_end},
      {"1 2 x", {1, 2, -1}, file_units::err_bad_value},
      {"1 2.5", {1, -1, -1}, file_units::err_bad_value},  // a real is no integer
  };
  for (const multi& c : cases) {
    // The -1 stands for "not assigned", so it appears in the wanted lists wherever a null value,
    // '/' or an error leaves an item as it was.
    std::vector<int> got(3, -1);
    EXPECT_EQ(listio::sreadl(c.text, got), c.ios) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ListInput, TextsAndLogicals) {
  std::string a, b, c;
  // A quoted text runs on over a line end, which adds no character, and a doubled quote inside it
  // stands for one.
  EXPECT_EQ(listio::sreadl("'long\ncontinued' 'it''s' \"q\"\"x\"", a, b, c), 0);
  EXPECT_EQ(a, "longcontinued");
  EXPECT_EQ(b, "it's");
  EXPECT_EQ(c, "q\"x");
  // The closing quote never comes, so the read runs out of input; this counts as end of file and
  // not as a bad value.
  EXPECT_EQ(listio::sreadl("'unterminated\n", a), file_units::ios_end);
  struct spelling {
    const char* text;
    bool value;
  };
  for (const spelling& s : {spelling{"T", true},
                            {"t", true},
                            {".true.", true},
                            {".T", true},
                            {"tru", true},
                            {"F", false},
                            {".false.", false},
                            {".f", false},
                            {"FALSE", false}}) {
    // Starting from the opposite value makes a read that returns 0 without storing anything fail.
    bool v = !s.value;
    EXPECT_EQ(listio::sreadl(s.text, v), 0) << s.text;
    EXPECT_EQ(v, s.value) << s.text;
  }
  bool v = false;
  EXPECT_EQ(listio::sreadl("yes", v), file_units::err_bad_value);
}

// On a unit a read takes the records its items need and leaves the unit at the next record.
TEST(ListInput, OnAUnitEachReadStartsAtARecord) {
  const auto dir = fresh_dir();
  const std::string file = (dir / "in.txt").string();
  {
    std::ofstream o(file);
    // The records are laid out for the reads below: surplus items, values spread over lines, a
    // blank record, a '/' and a last line for a plain read.
    o << "1 2 3 ignored\n4\n5 (1.5,\n-2) 'a\nb'\n\n6\n7 /\n8 9\n";
  }
  ASSERT_EQ(file_units::open(32, {.file = file, .status = "old", .action = "read"}), 0);
  int i = 0, j = 0, k = 0;
  // Both items come from the first record; the rest of it is dropped, so the next read starts at
  // "4".
  EXPECT_EQ(listio::readl(32, i, j), 0);
  EXPECT_EQ(i * 10 + j, 12);
  cd z;
  std::string s;
  // Four items use up four records: "4", then 5 with a complex value broken after its comma, then
  // a text broken inside its quotes.
  EXPECT_EQ(listio::readl(32, i, j, z, s), 0);
  EXPECT_EQ(i * 10 + j, 45);
  EXPECT_EQ(z, cd(1.5, -2));
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(listio::readl(32), 0);  // no items: one record (the blank one) is skipped
  EXPECT_EQ(listio::readl(32, i), 0);
  EXPECT_EQ(i, 6);
  i = j = k = -1;
  // The '/' ends the read with success after one value. The missing items are not looked for on
  // the next line, and j and k stay at -1.
  EXPECT_EQ(listio::readl(32, i, j, k), 0);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(j, -1);
  std::string rest;
  // A plain line read finds "8 9" whole, which shows that the list read stopped exactly at a
  // record boundary.
  EXPECT_EQ(file_units::read_line(32, rest), 0);
  EXPECT_EQ(rest, "8 9");
  EXPECT_EQ(listio::readl(32, i), file_units::ios_end);
  file_units::close(32);
  std::filesystem::remove_all(dir);
}
