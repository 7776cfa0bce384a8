// Edit formats at their limits: EN fields of single-precision values near powers of ten, nested
// repeat counts, the cache of parsed formats under many distinct texts.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"

namespace edit = sorvane::edit;
namespace u = sorvane::file_units;

namespace {

TEST(EditFormatEn, SinglePrecisionNearPowersOfTenIsRounded) {
  const struct {
    const char* format;
    float value;
    const char* expected;
  } rows[] = {
      {"(en20.5)", 1e17f, "       100.00000E+15"}, {"(en18.8)", 1e27f, "  999.99998848E+24"},
      {"(en15.5)", 1e27f, "  999.99999E+24"},      {"(en14.3)", 1e-5f, "    10.000E-06"},
      {"(en16.8)", 1e-5f, "  9.99999975E-06"},     {"(en12.2)", -999.996f, "   -1.00E+03"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(edit::sformat(r.format, r.value), r.expected) << r.format << " " << r.value;
}

// Against the C library's correctly rounded conversion. The exact value's decimal exponent E
// (10^E <= x) gives 1 + E mod 3 integer digits; the value rounded to those and d more digits is
// the field, unless rounding carries into 10^(E+1): then the field is 1 and zeros, with the
// integer digits of E + 1.
TEST(EditFormatEn, SinglePrecisionAgreesWithCorrectRounding) {
  std::mt19937 gen(20261219);
  std::uniform_int_distribution<std::uint32_t> bits(0, 0x7f7fffffu);
  const auto lead = [](int e) { return (e % 3 + 3) % 3 + 1; };
  const auto decimal = [](double x, int nsig, std::string& digits) {
    char text[80];
    std::snprintf(text, sizeof text, "%.*e", nsig - 1, x);
    digits = text;
    const std::size_t e = digits.find('e');
    const int exponent = std::atoi(digits.c_str() + e + 1);
    digits.resize(e);
    if (nsig > 1) digits.erase(1, 1);  // the point
    return exponent;
  };
  int failures = 0, checked = 0;
  for (int k = 0; k < 20000; ++k) {
    std::uint32_t b = bits(gen);
    if (k % 4 == 0) {
      // A hair below or above a power of ten, where digits carry into the next decade.
      const float p = std::pow(10.0f, float(int(b % 70) - 35));
      const std::uint32_t step = b % 3;
      std::memcpy(&b, &p, 4);
      b = (k % 8 == 0) ? b - 1 - step : b + step;
    }
    float x;
    std::memcpy(&x, &b, 4);
    if (!std::isfinite(x) || x == 0) continue;
    const int d = 1 + k % 9;
    std::string digits;
    const int e_exact = decimal(x, 40, digits);
    int e = decimal(x, lead(e_exact) + d, digits);
    if (e != e_exact) digits = "1" + std::string(std::size_t(lead(e) + d - 1), '0');
    const int n = lead(e);
    char expected[80];
    std::snprintf(
        expected, sizeof expected, "%30s",
        (digits.substr(0, n) + "." + digits.substr(n) + "E" + (e - n + 1 < 0 ? "-" : "+") +
         (std::abs(e - n + 1) < 10 ? "0" : "") + std::to_string(std::abs(e - n + 1)))
            .c_str());
    const std::string format = "(en30." + std::to_string(d) + ")";
    const std::string field = edit::sformat(format, x);
    ++checked;
    if (field != expected && ++failures <= 20)
      ADD_FAILURE() << format << " of " << x << ":\n ours:    [" << field << "]\n rounded: ["
                    << expected << "]";
  }
  EXPECT_GT(checked, 15000);
  EXPECT_EQ(failures, 0);
}

// Nested repeat counts multiply: a format whose one pass would write gigabytes of records (or
// skip records without end on input) is refused as malformed; moderate nesting is not.
TEST(EditFormatLimits, NestedRepeatsAreBounded) {
  const char* too_much[] = {"(24(24(24(24(24(244/)/)/)/)/)/)", "(10000(10000('abcdef')))",
                            "(1000(1000(t1000,'x',/)))", "(99999999(99999999x),i2)",
                            "(20000000x,i2)"};
  const int one = 1;
  for (const char* f : too_much) {
    std::string out;
    const sorvane::io::out_item items[] = {sorvane::io::out(one)};
    EXPECT_EQ(edit::write_string_iostat(out, f, items), u::err_format) << f;
    EXPECT_NE(edit::last_error().find("repeat counts too large"), std::string::npos)
        << edit::last_error();
    int v = 0;
    EXPECT_EQ(edit::sreadf("1\n2", f, v), u::err_format) << f;
  }
  EXPECT_EQ(edit::sformat("(2(3('ab'),/),i2)", 7), "ababab\nababab\n 7");
  std::string out;
  const sorvane::io::out_item items[] = {sorvane::io::out(one)};
  edit::write_string(out, "(1000(1000(' ')),i2)", items);
  EXPECT_EQ(out.size(), 1000002u);
}

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Formats may come from files: distinct texts without end do not grow the process without end,
// and a format used again after many others still reads and writes as before.
TEST(EditFormatCache, ManyDistinctFormatsKeepMemoryBounded) {
  EXPECT_EQ(edit::sformat("(i4,'|')", 42), "  42|");
  std::size_t before = heap_in_use();
  for (int k = 0; k < 200000; ++k) {
    const std::string format = "('" + std::to_string(k) + "',i" + std::to_string(1 + k % 9) + ")";
    std::string out;
    const sorvane::io::out_item items[] = {sorvane::io::out(k % 10)};
    ASSERT_EQ(edit::write_string_iostat(out, format, items), 0) << format;
    if (k == 1000) before = heap_in_use();  // after the scratch buffers have grown
  }
  EXPECT_EQ(edit::sformat("(i4,'|')", 42), "  42|");
  std::string out;
  const sorvane::io::out_item items[] = {sorvane::io::out(1)};
  EXPECT_EQ(edit::write_string_iostat(out, "(i4,,i2)", items), u::err_format);
  EXPECT_NE(edit::last_error().find("position 5"), std::string::npos) << edit::last_error();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer replaces the allocator whose statistics this reads";
#endif
  // Unbounded, 200000 texts took well over 100 MB.
  EXPECT_LT(heap_in_use(), before + (16u << 20));
}

}  // namespace
