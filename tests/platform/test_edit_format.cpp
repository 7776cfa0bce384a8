/*
 * Checks a formatter and reader for Fortran edit descriptors, on strings and on numbered file
 * units. Tables of hand-worked results fix single rules, including the status codes and the cases
 * that stop the program. Larger sets of cases are written to a file, run through a Fortran
 * reference program and compared with the results here in the order in which they were written, so
 * both sides must keep that order. Floating-point values go to that program as bit patterns, so
 * that no decimal conversion comes between the two. The unit tests at the end follow the position
 * in a file from one call to the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"

namespace edit = sorvane::edit;
namespace io = sorvane::io;
namespace u = sorvane::file_units;
namespace fs = std::filesystem;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, so the comparison that follows is what fails.
std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh temporary directory for the files a test writes.
class temp_dir {
 public:
  // mkdtemp replaces the six X in the buffer itself, so it needs a writable string. If it fails,
  // dir_ stays empty and ok() is false.
  temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "sorvane_edit_XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~temp_dir() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // To be asserted before path() is used: with an empty dir_, path() gives a bare name in the
  // working directory, which the destructor does not remove.
  bool ok() const { return !dir_.empty(); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// The bits are copied and not converted, so the sign of zero, NaN and the smallest numbers survive
// the trip through text. For example 1.5f gives 3FC00000.
std::string hex_bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  char s[16];
  std::snprintf(s, sizeof s, "%08X", b);
  return s;
}
std::string hex_bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  char s[24];
  std::snprintf(s, sizeof s, "%016llX", static_cast<unsigned long long>(b));
  return s;
}

// ---- hand-checked output ----

struct out_row {
  const char* format;
  std::vector<io::out_item> items;
  std::string expected;
};

TEST(EditFormatOutput, Table) {
  const std::int32_t big = 1234567, five[] = {1, 2, 3, 4, 5}, neg = -42;
  const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
  // 0.125 and 2.5 are exact in binary, so rounding them to two and to zero decimals is a true tie,
  // settled by the rounding rule and not by an error in the stored value.
  const double quarter = -0.25, half = -0.5, e10 = 1e10, x = 1.5, y = 2.5, z = 0.125;
  const double pi = 3.14159265358979, tiny = 1e-5, negzero = -0.0, minus_inf = -inf;
  const float xf = 1.5f;
  const std::complex<double> c(1.25, -2.5);
  const bool t = true, f = false;
  const std::string s = "hello", q = "it's", abcd = "abcd", sx = "x", sy = "y", xy = "XY";
  const std::int32_t izero = 0;
  const std::string_view v = "view";
  // Some rows worked out: (i6.4) pads 42 to the four digits 0042, adds the sign and fills six
  // columns. (f4.2) drops the zero before the point because "-0.50" needs five columns. A scale
  // factor multiplies F output, so 2p turns 1.5 into 150.000, but only shifts digits against the
  // exponent in E output, so 2p gives 15.000E-01. In (3((i10),:,' ')) five values fill one record
  // of three and one of two, and the colon ends the output before the last blank.
  const out_row rows[] = {
      // integers
      {"(i6)", {io::out(big)}, "******"},
      {"(i7)", {io::out(big)}, "1234567"},
      {"(i0)", {io::out(neg)}, "-42"},
      {"(i6.4)", {io::out(neg)}, " -0042"},
      {"(sp,i4)", {io::out(five[1])}, "  +2"},
      {"(i3.0)", {io::out(izero)}, "   "},
      {"(i20)", {io::out(i64min)}, "-9223372036854775808"},
      {"(i2)", {io::out(neg)}, "**"},
      // reals: the cases that must hold character for character
      {"(ES23.15E3)", {io::out(quarter)}, "-2.500000000000000E-001"},
      {"(ES13.6E2)", {io::out(half)}, "-5.000000E-01"},
      {"(f8.1)", {io::out(e10)}, "********"},
      {"(f5.2)", {io::out(z)}, " 0.12"},  // the tie goes to even
      {"(f3.0)", {io::out(y)}, " 2."},
      {"(f4.2)", {io::out(half)}, "-.50"},
      {"(f5.2)", {io::out(negzero)}, "-0.00"},
      {"(f0.2)", {io::out(x)}, "1.50"},
      {"(e10.3)", {io::out(pi)}, " 0.314E+01"},
      {"(d10.3)", {io::out(pi)}, " 0.314D+01"},
      {"(e9.3)", {io::out(half)}, "-.500E+00"},
      {"(es10.3)", {io::out(tiny)}, " 1.000E-05"},
      {"(en10.2)", {io::out(e10)}, " 10.00E+09"},
      {"(g10.3)", {io::out(pi)}, "  3.14    "},
      {"(g10.3)", {io::out(tiny)}, " 0.100E-04"},
      {"(g0)", {io::out(x)}, "1.5000000000000000"},
      {"(g0)", {io::out(xf)}, "1.50000000"},
      {"(f6.1)", {io::out(inf)}, "   Inf"},
      {"(f9.1)", {io::out(minus_inf)}, "-Infinity"},
      {"(f5.1)", {io::out(nan)}, "  NaN"},
      // the scale factor stays in force until changed
      {"(1P,E10.2,F7.1)", {io::out(x), io::out(y)}, "  1.50E+00   25.0"},
      {"(1PE10.2,0PF7.1)", {io::out(x), io::out(y)}, "  1.50E+00    2.5"},
      {"(1p2e10.2,f7.1)", {io::out(x), io::out(y), io::out(x)}, "  1.50E+00  2.50E+00   15.0"},
      {"(2pf8.3)", {io::out(x)}, " 150.000"},
      {"(-1pe12.4)", {io::out(x)}, "  0.0150E+02"},
      {"(2pe12.4)", {io::out(x)}, "  15.000E-01"},
      {"(1p,g12.4)", {io::out(x)}, "   1.500    "},  // no effect in the F form
      // complex as two reals, logicals, text
      {"('(',f5.2,',',f5.2,')')", {io::out(c)}, "( 1.25,-2.50)"},
      {"(l1,l3)", {io::out(t), io::out(f)}, "T  F"},
      {"(a,a3,a7)", {io::out(s), io::out(s), io::out(s)}, "hellohel  hello"},
      {"(a,1x,a)", {io::out(q), io::out(v)}, "it's view"},
      {"(a)", {io::out("literal")}, "literal"},
      {"(g0,1x,g0,1x,g0)", {io::out(five[0]), io::out(t), io::out(s)}, "1 T hello"},
      {"(g4.1,g3.1,g7.1)", {io::out(five[0]), io::out(t), io::out(s)}, "   1  T  hello"},
      // literals, positioning
      {"('it''s',\"a \"\"q\"\"\")", {}, "it'sa \"q\""},
      {"(5x,'total',t15,'=',f6.2,' Ry')", {io::out(x)}, "     total    =  1.50 Ry"},
      {"(a,t10,a,t2,a)", {io::out(abcd), io::out(sx), io::out(sy)}, "aycd     x"},
      {"(a,tl2,a)", {io::out(s), io::out(xy)}, "helXY"},
      {"(a,tr2,a)", {io::out(s), io::out(xy)}, "hello  XY"},
      {"(a,5x)", {io::out(s)}, "hello"},  // skipped positions become blanks only if written over
      {"(i2,/,i2)", {io::out(five[0]), io::out(five[1])}, " 1\n 2"},
      {"(i2//i2)", {io::out(five[0]), io::out(five[1])}, " 1\n\n 2"},
      // repeat counts, groups, ':', reversion
      {"(3((i10),:,' '))",
       {io::out(std::span<const std::int32_t>(five))},
       "         1          2          3 \n         4          5"},
      {"(3(i2,1x))", {io::out(std::span<const std::int32_t>(five))}, " 1  2  3\n 4  5"},
      {"(i2,2(i2,'x'))", {io::out(std::span<const std::int32_t>(five))}, " 1 2x 3x\n 4x 5x"},
      {"(i1/(2i2))", {io::out(std::span<const std::int32_t>(five))}, "1\n 2 3\n 4 5"},
      {"(2i2)", {io::out(std::span<const std::int32_t>(five))}, " 1 2\n 3 4\n 5"},
      {"('x=',i2,' y=',i2)", {io::out(five[0])}, "x= 1 y="},
      {"('x=',i2,:,' y=',i2)", {io::out(five[0])}, "x= 1"},
      {"('n',i2)", {}, "n"},
      {"(i2,'|')", {io::out(std::span<const std::int32_t>(five, 0))}, ""},
  };
  for (const out_row& r : rows) {
    std::string out;
    // This form returns a status where write_string would stop the program, so a bad row is
    // reported and the rest still run.
    EXPECT_EQ(edit::write_string_iostat(out, r.format, r.items), 0)
        << r.format << edit::last_error();
    EXPECT_EQ(out, r.expected) << r.format;
  }
}

// write_string adds to what the string already holds. EXPECT_DEATH runs its statement in a child
// process and matches a regular expression against standard error, hence the escaped brackets.
TEST(EditFormatOutput, InternalWriteAppendsAndSformatAborts) {
  std::string out = "x=";
  const std::int32_t seven = 7;
  const io::out_item items[] = {io::out(seven)};
  edit::write_string(out, "(i3)", items);
  EXPECT_EQ(out, "x=  7");
  EXPECT_EQ(edit::sformat("(f6.2,a)", 2.0, "!"), "  2.00!");
  EXPECT_DEATH(edit::sformat("(i3", 1), "format \\(i3: format error");
}

// A write whose item does not fit its descriptor stops the program with the format, the item and
// the descriptor on standard error, on a unit as in a string; nothing of the line is lost
// silently.
TEST(EditFormatOutput, MismatchedItemAborts) {
  // The repeat count takes the third item: a writes the first text, the first f12.8 writes up, and
  // the second f12.8 meets the text " n down = ". A repeated descriptor does not skip to the next
  // text descriptor.
  const double up = 0.5, down = 0.25;
  EXPECT_DEATH(edit::writef(6, "(a,2f12.8,/,a,2f12.8)", " n up   = ", up, " n down = ", down),
               "format \\(a,2f12.8,/,a,2f12.8\\): item 3: the F edit descriptor cannot write "
               "a text \\(\" n down = \"\\)");
  EXPECT_DEATH(edit::sformat("(a,i5)", "n = ", up),
               "format \\(a,i5\\): item 2: the I edit "
               "descriptor cannot write a real");
  std::string out;
  const io::out_item flag[] = {io::out(true)};
  EXPECT_DEATH(edit::write_string(out, "(f8.2)", flag),
               "item 1: the F edit descriptor cannot "
               "write a logical");
  // The parts of the two-spin line each fit the format with one real a line.
  EXPECT_EQ(edit::sformat("(a,f12.8,/,a,f12.8)", " n up   = ", up, " n down = ", down),
            " n up   =   0.50000000\n n down =   0.25000000");
}

TEST(EditFormatOutput, Errors) {
  struct row {
    const char* format;
    int status;
  };
  const double x = 1.0;
  // The item is one real. (i6.8) asks for more digits than columns. (4pe10.2) puts four digits
  // before the point, while two decimals allow at most three. ('no data') has an item but no
  // descriptor to take it, so going back to the start of the format would never end. (3p,f5.1) is
  // the valid row among them: a scaled 1000.0 does not fit and gives asterisks, which is no error.
  const row rows[] = {
      {"i5", u::err_format},          {"(i5", u::err_format},         {"(i)", u::err_format},
      {"(f8)", u::err_format},        {"(e8.0)", u::err_format},      {"(q5)", u::err_format},
      {"(i5,,i5)", u::err_format},    {"('abc)", u::err_format},      {"(3p,f5.1)", 0},
      {"(i6.8)", u::err_format},      {"(4pe10.2)", u::err_format},   {"(g8)", u::err_format},
      {"(i5)", u::err_type_mismatch}, {"(l2)", u::err_type_mismatch}, {"(a)", u::err_type_mismatch},
      {"('no data')", u::err_format},
  };
  for (const row& r : rows) {
    std::string out = "kept";
    const io::out_item items[] = {io::out(x)};
    EXPECT_EQ(edit::write_string_iostat(out, r.format, items), r.status) << r.format;
    if (r.status) {
      // A failed write must leave the caller's string as it was, without a partial record.
      EXPECT_EQ(out, "kept") << r.format;
      EXPECT_FALSE(edit::last_error().empty());
    }
  }
  std::string out;
  const io::out_item items[] = {io::out(x)};
  edit::write_string_iostat(out, "(f8.2,,i3)", items);
  // Positions count from 1 with the opening bracket included: the second comma of "(f8.2,,i3)" is
  // character 7.
  EXPECT_NE(edit::last_error().find("position 7"), std::string::npos) << edit::last_error();
  const std::string a = "a";
  const io::out_item text[] = {io::out(a)};
  EXPECT_EQ(edit::write_string_iostat(out, "(f8.2)", text), u::err_type_mismatch);
}

// ---- output compared with gfortran ----

struct out_case {
  // At most one of the vectors is filled, the one that kind names; a case without values leaves
  // them all empty but still has a kind.
  std::string format;
  std::string kind = "";  // i4 i8 r4 r8 c8 l a
  std::vector<std::int32_t> i4 = {};
  std::vector<std::int64_t> i8 = {};
  std::vector<float> r4 = {};
  std::vector<double> r8 = {};
  std::vector<std::complex<double>> c8 = {};
  std::vector<int> l = {};
  std::vector<std::string> a = {};

  std::size_t count() const {
    return i4.size() + i8.size() + r4.size() + r8.size() + c8.size() + l.size() + a.size();
  }
  // Writes the kind and count, the format on a line of its own, then one value a line. The value
  // 0.125 with (f5.2) becomes "W r8 1", "(f5.2)", "3FC0000000000000".
  void emit(std::ostream& o) const {
    o << "W " << kind << " " << count() << "\n" << format << "\n";
    for (auto v : i4) o << v << "\n";
    for (auto v : i8) o << v << "\n";
    for (auto v : r4) o << hex_bits(v) << "\n";
    for (auto v : r8) o << hex_bits(v) << "\n";
    for (auto v : c8) o << hex_bits(v.real()) << " " << hex_bits(v.imag()) << "\n";
    for (auto v : l) o << (v ? "T" : "F") << "\n";
    for (const auto& v : a) {
      // The length goes first in four columns, so that an empty text or one with blanks at its end
      // can be read back exactly.
      char len[8];
      std::snprintf(len, sizeof len, "%4zu", v.size());
      o << len << " " << v << "\n";
    }
  }
  std::string ours() const {
    // std::vector<bool> packs its values and cannot back a span of bool, hence the vector of int
    // copied here. A case may hold at most 64 logicals.
    bool logicals[64];
    for (std::size_t i = 0; i < l.size(); ++i) logicals[i] = l[i] != 0;
    // The whole vector goes in as one array item, and the format is spread over its elements. Text
    // is the starting choice, replaced when kind names another type.
    io::out_item it = io::out(a);
    if (kind == "i4") it = io::out(i4);
    if (kind == "i8") it = io::out(i8);
    if (kind == "r4") it = io::out(r4);
    if (kind == "r8") it = io::out(r8);
    if (kind == "c8") it = io::out(c8);
    if (kind == "l") it = io::out(std::span<const bool>(logicals, l.size()));
    std::string s;
    // A failed write becomes the text ERR and is compared like other output, so a format refused
    // here must be refused by the reference too.
    if (edit::write_string_iostat(s, format, std::span<const io::out_item>(&it, 1))) return "ERR";
    return s;
  }
  std::string values() const {
    std::ostringstream o;
    // 17 significant digits tell any two doubles apart, so a failure message names the exact
    // value.
    o.precision(17);
    for (auto v : i4) o << v << " ";
    for (auto v : i8) o << v << " ";
    for (auto v : r4) o << v << "f ";
    for (auto v : r8) o << v << " ";
    for (auto v : c8) o << v << " ";
    for (auto v : l) o << v << " ";
    for (const auto& v : a) o << "'" << v << "' ";
    return o.str();
  }
};

std::vector<out_case> output_cases() {
  std::vector<out_case> cs;
  // Picked for the edges: exact ties (0.125, 2.5, 3.5), values that gain a digit when rounded
  // (999.5 becomes 1000 without decimals), exponents of three digits, the ends of the double
  // range, both zeros and the values that are not finite.
  const double values[] = {0.0,
                           -0.0,
                           0.125,
                           2.5,
                           3.5,
                           -2.5,
                           0.5,
                           1.0,
                           -1.0,
                           0.35,
                           1.0 / 3.0,
                           3.14159265358979323846,
                           123.456,
                           -123.456,
                           0.09995,
                           0.1,
                           999.5,
                           999.4,
                           9.995,
                           99999.5,
                           1e-5,
                           1e10,
                           -1e-10,
                           1e100,
                           1e-100,
                           1e300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           1e23,
                           nan,
                           inf,
                           -inf};
  const char* real_formats[] = {
      "(f10.3)",    "(f5.2)",     "(f3.0)",      "(f4.1)",     "(f0.3)",      "(f0.0)",
      "(f8.1)",     "(f25.12)",   "(e12.4)",     "(e9.3)",     "(e12.4e3)",   "(e0.5)",
      "(e0.0)",     "(es12.4)",   "(es23.15e3)", "(es13.6e2)", "(es0.4)",     "(en12.3)",
      "(en0.3)",    "(d12.4)",    "(d0.3)",      "(g12.4)",    "(g14.6e3)",   "(g10.3)",
      "(g0)",       "(g0.5)",     "(1pe12.4)",   "(-2pe12.4)", "(2pe12.4)",   "(2pf10.3)",
      "(-1pf10.3)", "(1pg12.4)",  "(1p,g0)",     "(sp,f10.3)", "(sp,es12.4)", "(sp,g0)",
      "(3pes12.4)", "(1pen12.3)", "(-3pf12.2)",  "(g25.17)",   "(es25.17e3)", "(f6.0)",
  };
  for (const char* f : real_formats)
    for (double v : values) {
      out_case c{f, "r8"};
      c.r8 = {v};
      cs.push_back(c);
    }
  const char* single_formats[] = {"(f10.3)", "(e12.4)", "(es14.7)", "(en14.4)", "(g15.7)",
                                  "(g0)",    "(g0.4)",  "(f0.4)",   "(e0.0)",   "(d15.8)"};
  for (const char* f : single_formats)
    for (double v : values) {
      out_case c{f, "r4"};
      // The large and small values change here: 1e100 becomes infinity and 1e-100 becomes zero in
      // single precision.
      c.r4 = {static_cast<float>(v)};
      cs.push_back(c);
    }
  // The lowest 32-bit integer is written as a difference because 2147483648 alone does not fit an
  // int. The whole list fits 32 bits, so the cast below loses nothing.
  const std::int64_t ints[] = {0,      1, -1, 42, -99999, 1234567, 2147483647, -2147483647 - 1,
                               100000, 7};
  const char* int_formats[] = {"(i6)",   "(i1)",    "(i0)",      "(i6.4)",    "(i3.3)",
                               "(i5.0)", "(i0.3)",  "(sp,i5)",   "(g8.2)",    "(g0)",
                               "(i11)",  "(sp,i0)", "(sp,i5.0)", "(sp,i0.0)", "(ss,i0.0)"};
  for (const char* f : int_formats)
    for (std::int64_t v : ints) {
      out_case c{f, "i4"};
      c.i4 = {static_cast<std::int32_t>(v)};
      cs.push_back(c);
    }
  // The lowest 64-bit value has 19 digits and a sign, so it fills (i20) exactly.
  for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), std::int64_t(-5)})
    for (const char* f : {"(i20)", "(i0)", "(i25.22)", "(g0)"}) {
      out_case c{f, "i8"};
      c.i8 = {v};
      cs.push_back(c);
    }
  // Three values meet one or two descriptors, so the format is used again and starts a new record:
  // (2l2) writes two values, then one.
  for (const char* f : {"(l1)", "(l5)", "(g3.1)", "(g0)", "(2l2)"}) {
    out_case c{f, "l"};
    c.l = {1, 0, 1};
    cs.push_back(c);
  }
  for (const char* f : {"(a)", "(a3)", "(a8)", "(g0)", "(g7.2)", "(a,'|')", "(2a4)"}) {
    out_case c{f, "a"};
    c.a = {"hello", "", "it's"};
    cs.push_back(c);
  }
  // Groups, reversion, positioning and the scale factor over several values.
  const std::vector<std::int32_t> seven = {1, -2, 33, 444, 5, 66, -7};
  for (const char* f : {"(3((i10),:,' '))",
                        "(3(i4,2x))",
                        "(i3,2(i2,'x'))",
                        "(i3/(2i4))",
                        "(3i4)",
                        "(i2,3(i3))",
                        "(t5,i3,t1,i2)",
                        "(10x,tl4,i2,tr2,i2)",
                        "(sp,i4,ss,i4,s,i4)",
                        "(i4/)",
                        "(//i4)",
                        "(2x,3/,i2)",
                        "(bn,bz,i5)",
                        "('a=',i3,' b=',i3)",
                        "('a=',i3,:,' b=',i3)",
                        "(2(i3,:,','))",
                        "(i4,5x)",
                        "(i2,t20)",
                        "(2(i3,/),i2)",
                        "(1x,2(i3,1x,2(i2)),'|')"}) {
    out_case c{f, "i4"};
    c.i4 = seven;
    cs.push_back(c);
  }
  // No values: output runs up to the first data descriptor and stops there, so ('n=',i3) leaves n=
  // and ('alone') its text.
  for (const char* f : {"('n=',i3)", "('alone')", "(i5,'x')"}) {
    out_case c{f, "i4"};
    cs.push_back(c);
  }
  const std::vector<double> mixed = {1.5, -2.25, 1e-3, 12345.678, 0.0, -7.5, 2.0 / 3.0};
  // In (2p,f8.2,(f8.2)) and (sp,f6.1,(f6.1)) the format is resumed at the inner group, so 2p and
  // sp are not passed again. Fortran keeps both in force, and these cases check that.
  for (const char* f :
       {"(2(/,5x,3f12.6))", "(1p,e10.2,f7.1)", "(1pe10.2,0pf7.1)", "(1p2e10.2,f7.1)",
        "(f7.1,2pe10.2,f7.1)", "(5x,'total energy',t30,'=',f17.8,' Ry')", "(3es12.4)",
        "(2p,3(f8.2))", "(f8.3,(2g12.4))", "(-1p,2e12.4/(f8.2))", "(sp,3f8.2,ss,f8.2)",
        "(3(f6.2,:,'; '))", "(e10.3,t3,'xx',tr4,f5.1)", "(2p,f8.2,(f8.2))", "(sp,f6.1,(f6.1))",
        "(f10.2,t3,f4.1,tl9,f3.0)", "(tl5,f6.2,t1,f3.0)"}) {
    out_case c{f, "r8"};
    c.r8 = mixed;
    cs.push_back(c);
  }
  // A complex value uses two real descriptors, real part first, so the two values fill (2f8.3)
  // twice and give two records.
  for (const char* f : {"(2f8.3)", "('(',f6.2,',',f6.2,')')", "(2es12.4)", "(4g0)"}) {
    out_case c{f, "c8"};
    c.c8 = {{1.5, -0.25}, {1e10, -0.0}};
    cs.push_back(c);
  }
  {
    out_case c{"(a,t10,a,t2,a)", "a"};
    c.a = {"abcd", "x", "y"};
    cs.push_back(c);
    // The case already stored is a copy and keeps its format. In the new one each run of four
    // quotes is a literal holding a single quote character of its kind.
    c.format = "(a,tl2,a,'''',\"\"\"\")";
    cs.push_back(c);
  }
  return cs;
}

// Splits the reference file into the output of each case.
std::vector<std::string> reference_blocks(const std::string& text) {
  // A line with just "#" opens a block, and lines before the first one are dropped. No case may
  // therefore print such a line itself.
  std::vector<std::string> blocks;
  std::istringstream in(text);
  std::string line;
  // Asking whether the block is empty would not do: an empty first record followed by " 1" must
  // give a newline and " 1", and that newline would be lost.
  bool first_line = false;
  while (std::getline(in, line)) {
    if (line == "#") {
      blocks.emplace_back();
      first_line = true;
      continue;
    }
    if (blocks.empty()) continue;
    if (!first_line) blocks.back() += '\n';
    blocks.back() += line;
    first_line = false;
  }
  return blocks;
}

TEST(EditFormatOutput, MatchesGfortran) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<out_case> cs = output_cases();
  {
    // The inner scope closes the stream, so the cases are on disk before the reference program
    // reads them.
    std::ofstream f(dir.path("cases.txt"));
    for (const out_case& c : cs) c.emit(f);
  }
  const std::string cmd =
      std::string(FREF_edit_format_ref) + " " + dir.path("cases.txt") + " " + dir.path("ref.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<std::string> ref = reference_blocks(contents(dir.path("ref.txt")));
  // Results are paired by index; with one block too many or too few the pairs after it would be
  // wrong, so the test stops here.
  ASSERT_EQ(ref.size(), cs.size());
  int failures = 0;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    const std::string ours = cs[i].ours();
    // The count goes up on a mismatch alone, because && skips it otherwise. The first 40 are shown
    // in full, and the check after the loop gives the total.
    if (ours != ref[i] && ++failures <= 40)
      ADD_FAILURE() << cs[i].format << " " << cs[i].kind << " of " << cs[i].values()
                    << "\n gfortran: [" << ref[i] << "]\n ours:     [" << ours << "]";
  }
  EXPECT_EQ(failures, 0) << "of " << cs.size() << " cases";
}

// ---- input ----

TEST(EditFormatInput, Integers) {
  struct row {
    const char* format;
    const char* text;
    int items;  // 2: the value is that of the second item
    int status;
    std::int32_t value;
  };
  // Blanks inside a field are ignored unless bz makes them zeros, so " 1 2 " reads as 12 or as
  // 01020. In (i2,tl1,i2) the first field takes 12 of 12345, tl1 steps back one column, and the
  // second takes 23. A width of zero is refused on input.
  const row rows[] = {
      {"(i5)", "  123", 1, 0, 123},
      {"(i5)", "-12  ", 1, 0, -12},
      {"(i5)", " 1 2 ", 1, 0, 12},
      {"(bz,i5)", " 1 2 ", 1, 0, 1020},
      {"(i5)", "     ", 1, 0, 0},
      {"(i3)", "12", 1, 0, 12},
      {"(i3)", "", 1, 0, 0},
      {"(i2)", "12345", 1, 0, 12},
      {"(2x,i2)", "12345", 1, 0, 34},
      {"(t4,i2)", "12345", 1, 0, 45},
      {"(i2,tl1,i2)", "12345", 2, 0, 23},
      {"(i5)", "1.5", 1, u::err_bad_value, -1},
      {"(i5)", "-", 1, u::err_bad_value, -1},
      {"(i11)", "2147483648", 1, u::err_bad_value, -1},
      {"(i11)", "-2147483648", 1, 0, -2147483647 - 1},
      {"(i2/i2)", "12", 2, u::ios_end, -1},
      {"(i2/)", "12", 1, 0, 12},  // past the last record, but no field read there
      {"(i2/i2)", "12\n34", 2, 0, 34},
      {"(i2)", "1\n2\n3", 2, 0, 2},  // reversion starts a new record
      {"(i0)", "12", 1, u::err_format, -1},
  };
  for (const row& r : rows) {
    // The start value -1 is what the rows with an error expect, so they also check that a failed
    // read leaves the variable alone.
    std::int32_t v = -1, w = -1;
    const int st =
        r.items == 2 ? edit::sreadf(r.text, r.format, w, v) : edit::sreadf(r.text, r.format, v);
    EXPECT_EQ(st, r.status) << r.format << " [" << r.text << "] " << edit::last_error();
    EXPECT_EQ(v, r.value) << r.format << " [" << r.text << "]";
  }
}

TEST(EditFormatInput, Reals) {
  struct row {
    const char* format;
    const char* text;
    int status;
    double value;
  };
  // Without a point the last d digits are decimals: 12345 under (f10.3) is 12.345, and 15-1 is
  // 0.015 times 10 to the power -1, or 0.0015. The scale factor divides a field that has no
  // exponent, so 123 under (2pf8.2) is 1.23 / 100 = 0.0123, but it leaves 1.5e1 at 15. Too large a
  // number gives infinity and status 0.
  const row rows[] = {
      {"(f10.3)", "12345", 0, 12.345},
      {"(f10.3)", "1.5", 0, 1.5},
      {"(f10.3)", "  1.5e3", 0, 1500.0},
      {"(f10.3)", "1.5d3", 0, 1500.0},
      {"(f10.3)", "15-1", 0, 0.0015},
      {"(f10.3)", "1.0+3", 0, 1000.0},
      {"(f10.3)", "  -.5", 0, -0.5},
      {"(f10.3)", "", 0, 0.0},
      {"(f8.2)", "1 2 3", 0, 1.23},
      {"(bz,f6.2)", "1 2   ", 0, 1020.0},
      {"(2pf8.2)", "123", 0, 0.0123},
      {"(-1pf8.2)", "123", 0, 12.3},
      {"(2pe10.2)", "1.5e1", 0, 15.0},
      {"(e10.3)", "12345", 0, 12.345},
      {"(g10.3)", "12345", 0, 12.345},
      {"(d10.2)", "-1.D-2", 0, -0.01},
      {"(d10.2)", "-1D-2", 0, -1e-4},
      {"(f10.3)", "1.2.3", u::err_bad_value, -1.0},
      {"(f10.3)", "1e", u::err_bad_value, -1.0},
      {"(f10.3)", "abc", u::err_bad_value, -1.0},
      {"(f10.3)", "1e400", 0, inf},
      {"(f10.3)", "-Infinity", 0, -inf},
      {"(f10.1)", "0.1", 0, 0.1},
      // One sign at most: a second one is no exponent.
      {"(f10.0)", "--1", u::err_bad_value, -1.0},
      {"(f10.0)", "+-1", u::err_bad_value, -1.0},
      {"(f10.0)", " - +1", u::err_bad_value, -1.0},
      {"(e10.3)", "-.-1", u::err_bad_value, -1.0},
      {"(f10.0)", "1.-3", 0, 1e-3},
  };
  for (const row& r : rows) {
    double v = -1.0;
    EXPECT_EQ(edit::sreadf(r.text, r.format, v), r.status) << r.format << " [" << r.text << "]";
    // Compared for exact equality: the reader has to give the same double as the compiler does for
    // the literal.
    EXPECT_EQ(v, r.value) << r.format << " [" << r.text << "]";
  }
  // NaN is unequal to itself, so it cannot stand in the table.
  double v = 0;
  EXPECT_EQ(edit::sreadf("nan", "(f5.0)", v), 0);
  EXPECT_TRUE(std::isnan(v));
  std::complex<double> c;
  // One complex variable takes two fields of four columns, "1.5 " and "-2.5".
  EXPECT_EQ(edit::sreadf("1.5 -2.5", "(2f4.1)", c), 0);
  EXPECT_EQ(c, std::complex<double>(1.5, -2.5));
  float f = 0;
  EXPECT_EQ(edit::sreadf("0.1", "(f3.0)", f), 0);
  EXPECT_EQ(f, 0.1f);
  std::int32_t n = 0;
  EXPECT_EQ(edit::sreadf("12", "(f2.0)", n), u::err_type_mismatch);
  EXPECT_EQ(edit::sreadf("12", "(i2)", v), u::err_type_mismatch);
  EXPECT_EQ(edit::sreadf("12", "('x',i2)", n), u::err_format);
}

TEST(EditFormatInput, LogicalsAndText) {
  struct row {
    const char* text;
    int status;
    bool value;
  };
  // After blanks and an optional point the first letter decides and the rest is ignored, so "tx"
  // is true. A blank field is an error here, unlike a blank number, which reads as zero.
  const row rows[] = {{"T", 0, true},
                      {".true.", 0, true},
                      {" .F", 0, false},
                      {"f", 0, false},
                      {"tx", 0, true},
                      {"x", u::err_bad_value, true},
                      {"     ", u::err_bad_value, true},
                      {".", u::err_bad_value, true}};
  for (const row& r : rows) {
    bool b = true;
    EXPECT_EQ(edit::sreadf(r.text, "(l5)", b), r.status) << r.text;
    EXPECT_EQ(b, r.value) << r.text;
  }
  std::string a, b, c;
  // Without a width, a takes the rest of the record.
  EXPECT_EQ(edit::sreadf("hello world", "(a5,1x,a)", a, b), 0);
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(b, "world");
  EXPECT_EQ(edit::sreadf("ab", "(a4)", a), 0);
  EXPECT_EQ(a, "ab  ");  // a short record reads as blanks
  EXPECT_EQ(edit::sreadf("line one\nline two\nthree", "(a/a)", a, b), 0);
  EXPECT_EQ(a, "line one");
  EXPECT_EQ(b, "line two");
  EXPECT_EQ(edit::sreadf("one\ntwo\n", "(a)", a, b), 0);  // reversion reads the next record
  EXPECT_EQ(b, "two");
  EXPECT_EQ(edit::sreadf("one\ntwo\n", "(a)", a, b, c), u::ios_end);
  EXPECT_EQ(edit::sreadf("1 2 3 4", "(g2.0,g2.0,g2.0,g3.1)", a, b, c, a), 0);
  bool l = false;
  std::int32_t n = 0;
  double x = 0;
  // The G descriptor follows the type of the variable: the fields "  T", "  7" and " 1.5" are read
  // as a logical, an integer and a real.
  EXPECT_EQ(edit::sreadf("  T  7 1.5", "(g3.0,g3.0,g4.1)", l, n, x), 0);
  EXPECT_TRUE(l);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(x, 1.5);
}

// ---- input compared with gfortran ----

struct in_case {
  std::string kind;  // i4 i8 r4 r8 l
  std::string format;
  std::string record;

  // As for output, the length is written before the record, so blanks at its end and an empty
  // record are kept.
  void emit(std::ostream& o) const {
    char len[8];
    std::snprintf(len, sizeof len, "%4zu", record.size());
    o << "R " << kind << "\n" << format << "\n" << len << " " << record << "\n";
  }
  std::string ours() const {
    std::int32_t i4 = 0;
    std::int64_t i8 = 0;
    float r4 = 0;
    double r8 = 0;
    bool l = false;
    int st;
    std::string value;
    if (kind == "i4") {
      st = edit::sreadf(record, format, i4);
      value = std::to_string(i4);
    } else if (kind == "i8") {
      st = edit::sreadf(record, format, i8);
      value = std::to_string(i8);
    } else if (kind == "r4") {
      st = edit::sreadf(record, format, r4);
      value = hex_bits(r4);
    } else if (kind == "r8") {
      st = edit::sreadf(record, format, r8);
      value = hex_bits(r8);
    } else {
      st = edit::sreadf(record, format, l);
      value = l ? "T" : "F";
    }
    // A negative status is the end of the data and a positive one an error. The value is given for
    // a successful read alone, so what a failed read leaves behind is not compared.
    if (st < 0) return "END";
    if (st > 0) return "ERR";
    return "0 " + value;
  }
};

std::vector<in_case> input_cases() {
  std::vector<in_case> cs;
  for (const char* r :
       {"  123", "-12  ", " 1 2 ", "     ", "+7", "12345", "1.5", "abc", "-", "1-2", "   -0"})
    for (const char* f : {"(i5)", "(bz,i5)", "(i3)", "(2x,i3)", "(t3,i2)"})
      cs.push_back({"i4", f, r});
  // Read at both sizes, so that 2147483648 overflows 32 bits but fits 64.
  for (const char* r : {"2147483647", "2147483648", "-2147483648", "9223372036854775807"}) {
    cs.push_back({"i4", "(i20)", r});
    cs.push_back({"i8", "(i20)", r});
  }
  for (const char* r : {"12345",   "1.5",       "1.5e3",    "1.5E+3",    "1.5d3",
                        "1.0-3",   "15+2",      "-.5",      "",          ".",
                        "1e400",   "1e-400",    "inf",      "-Infinity", "1.2.3",
                        "1e",      "abc",       "1 2 3",    " 0.1",      "3.14159265358979323846",
                        "1.0 e 2", "123456789", "4.9e-324", "2.5e-308"})
    for (const char* f :
         {"(f10.3)", "(f8.2)", "(f5.0)", "(e10.3)", "(es12.4)", "(en12.3)", "(d10.3)", "(g10.3)",
          "(2pf8.2)", "(-1pf8.2)", "(2pe10.2)", "(bz,f6.2)", "(f30.5)", "(3x,f7.2)"}) {
      cs.push_back({"r8", f, r});
      // f[0] is the opening bracket. The test picks (f10.3), (e10.3), (d10.3), (g10.3) and
      // (-1pf8.2) for single precision as well; a new format joins them if its third character is
      // 1.
      if (f[2] == '1' || f[1] == 'g') cs.push_back({"r4", f, r});
    }
  for (const char* r : {"T", ".true.", " .F", "f", "x", "     ", "tx", "."})
    for (const char* f : {"(l5)", "(l1)", "(g5.0)"}) cs.push_back({"l", f, r});
  cs.push_back({"i4", "(i2/i2)", "12"});
  return cs;
}

TEST(EditFormatInput, MatchesGfortran) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<in_case> cs = input_cases();
  {
    std::ofstream f(dir.path("cases.txt"));
    for (const in_case& c : cs) c.emit(f);
  }
  const std::string cmd =
      std::string(FREF_edit_format_ref) + " " + dir.path("cases.txt") + " " + dir.path("ref.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream ref(contents(dir.path("ref.txt")));
  std::string line;
  int failures = 0;
  for (const in_case& c : cs) {
    // Each case has one answer line. A missing line ends the test, since there is nothing left to
    // pair the remaining cases with.
    ASSERT_TRUE(std::getline(ref, line));
    const std::string ours = c.ours();
    if (ours != line && ++failures <= 40)
      ADD_FAILURE() << c.format << " " << c.kind << " [" << c.record << "]\n gfortran: " << line
                    << "\n ours:     " << ours;
  }
  EXPECT_EQ(failures, 0) << "of " << cs.size() << " cases";
}

// ---- units ----

class EditFormatUnits : public ::testing::Test {
 protected:
  // Closes both units even when a failed assertion left the test early. It runs before dir_ is
  // destroyed, so the files are closed by the time their directory is removed.
  void TearDown() override {
    for (int n : {20, 21}) u::close(n);
  }
  temp_dir dir_;
};

TEST_F(EditFormatUnits, WriteAdvancingAndNot) {
  ASSERT_TRUE(dir_.ok());
  const std::string file = dir_.path("out.txt");
  ASSERT_EQ(u::open(20, {.file = file, .status = "replace"}), 0);
  EXPECT_EQ(edit::writef(20, "(a,i3)", "n=", 5), 0);
  // The record stays open with two skipped positions, which turn into blanks once the next write
  // puts "cd" after them.
  EXPECT_EQ(edit::writef_noadvance(20, "(a,2x)", "ab"), 0);
  EXPECT_EQ(edit::writef(20, "(a)", "cd"), 0);
  const double xs[] = {1.0, 2.0, 3.0};
  EXPECT_EQ(edit::writef(20, "(2f5.1)", std::span<const double>(xs)), 0);
  const double x = 1.5;
  const io::out_item real[] = {io::out(x)};
  // The failed write must leave no trace: the file compared below has no line for it.
  EXPECT_EQ(edit::write_iostat(20, "(i3)", real), u::err_type_mismatch);
  // Closed before the file is read back, so that the whole output has reached it.
  ASSERT_EQ(u::close(20), 0);
  EXPECT_EQ(contents(file), "n=  5\nab  cd\n  1.0  2.0\n  3.0\n");
}

TEST_F(EditFormatUnits, Read) {
  ASSERT_TRUE(dir_.ok());
  const std::string file = dir_.path("in.txt");
  {
    std::ofstream f(file);
    f << "  12  3.5 T\nskipped\n 1 2\nabc\n45\n";
  }
  ASSERT_EQ(u::open(21, {.file = file, .status = "old"}), 0);
  std::int32_t n = 0, m = 0;
  double x = 0;
  bool l = false;
  EXPECT_EQ(edit::readf(21, "(i4,f5.1,l2)", n, x, l), 0);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(x, 3.5);
  EXPECT_TRUE(l);
  // The first read ended its record, so this one starts at "skipped"; the slash moves on to " 1
  // 2", where the two fields are read.
  EXPECT_EQ(edit::readf(21, "(/i2,i2)", n, m), 0);  // '/' skips a record
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m, 2);
  // A non-advancing read keeps the position; past the end of the record it gives ios_eor.
  std::string a;
  const io::in_item first[] = {io::in(a)};
  EXPECT_EQ(edit::read(21, "(a2)", first, false), 0);
  EXPECT_EQ(a, "ab");
  // Just "c" is left of "abc". The variable is filled up with blanks, and the end of the record
  // leaves the unit at "45" for the next read.
  EXPECT_EQ(edit::read(21, "(a3)", first, false), u::ios_eor);
  EXPECT_EQ(a, "c  ");
  EXPECT_EQ(edit::readf(21, "(i1)", n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(edit::readf(21, "(i1)", n), u::ios_end);
  ASSERT_EQ(u::close(21), 0);

  // Opened again, the file is read from its start, now with blanks as zeros and no padding of
  // short records.
  ASSERT_EQ(u::open(21, {.file = file, .status = "old", .blank = "zero", .pad = "no"}), 0);
  EXPECT_EQ(edit::readf(21, "(i3)", n), 0);
  EXPECT_EQ(n, 1);  // blank "zero": "  1" of "  12"
  // "skipped" has 7 characters for a field of 20; with padding switched off this ends in ios_eor
  // and not in blanks.
  EXPECT_EQ(edit::readf(21, "(bn,a20)", a), u::ios_eor);
}

}  // namespace
