// List-directed input and output in the manner of gfortran's run-time.
#include "platform/list_io.hpp"

#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"

namespace sorvane::listio {

namespace detail {

// Steps the source to its next record and puts the position at its start. Readers call it both for
// the first record and whenever they run off the end of one, so values, quoted texts and complex
// parts can go on over line ends. On a non-zero return `current` is false and `rec` still shows
// the last record read, which the namelist reader quotes in its messages.
int next_record(source& s) {
  if (s.unit >= 0) {
    if (s.current) {
      // Cleared before the unit is asked to end the record: if that call fails, read() finds no
      // current record and does not end the same one twice.
      s.current = false;
      if (const int ios = file_units::end_input_record(s.unit)) return ios;
    }
    std::string_view rest;
    if (const int ios = file_units::current_record(s.unit, rest)) return ios;
    s.buffer.assign(rest);
    // Set again after each assign, since the buffer may have moved. As `rec` points into the
    // source's own buffer, a source with a current unit record must not be copied or moved.
    s.rec = s.buffer;
  } else {
    s.current = false;
    // With "1 2\n3" the records are "1 2" (next becomes 4) and "3" (next becomes 6, past the size
    // of 5), then the end. A final '\n' therefore adds no empty record, and an empty text has no
    // record at all.
    if (s.next >= s.text.size()) return file_units::ios_end;
    std::size_t nl = s.text.find('\n', s.next);
    if (nl == std::string_view::npos) nl = s.text.size();
    s.start = s.next;
    s.rec = s.text.substr(s.next, nl - s.next);
    s.next = nl + 1;
  }
  s.pos = 0;
  s.current = true;
  return 0;
}

}  // namespace detail

namespace {

using detail::source;
using io::io_kind;

// Characters that end an undelimited value.
bool ends_value(char c, bool namelist) {
  // A '/' ends a bare text too: a/b gives the value a, and the '/' then stops the read. Such texts
  // must be quoted in the input.
  return is_white(c) || c == ',' || c == '/' || (namelist && c == '!');
}

bool at_end(const source& s) { return s.pos >= s.rec.size(); }

// Blanks within the record; in namelist mode a '!' makes the rest of the record a comment.
void skip_blanks(source& s, bool namelist) {
  while (s.pos < s.rec.size() && is_white(s.rec[s.pos])) ++s.pos;
  if (namelist && s.pos < s.rec.size() && s.rec[s.pos] == '!') s.pos = s.rec.size();
}

// Blanks, comments and record ends up to the next character of input.
int skip_space(source& s, bool namelist) {
  // After a return of 0, s.rec[s.pos] is a valid, non-blank character; callers index it without a
  // further check.
  if (!s.current)
    if (const int ios = detail::next_record(s)) return ios;
  for (;;) {
    skip_blanks(s, namelist);
    if (!at_end(s)) return 0;
    if (const int ios = detail::next_record(s)) return ios;
  }
}

// At s.pos: a name, then '=' or (...) and '=', i.e. the next namelist assignment.
bool name_follows(const source& s) {
  const std::string_view r = s.rec;
  std::size_t i = s.pos;
  // Only the current record is looked at, so a name and its '=' must share a line. In "T b = F"
  // the T is a value, because b and not '=' follows it, while b starts the next assignment.
  if (i >= r.size() || !is_letter(r[i])) return false;
  // '%' joins a derived-type variable and its component ("drho_star%open =").
  while (i < r.size() && (is_letter(r[i]) || isnumeric(r[i]) || r[i] == '_' || r[i] == '%')) ++i;
  while (i < r.size() && is_white(r[i])) ++i;
  if (i < r.size() && r[i] == '(') {
    // The subscripts are skipped up to the first ')' without being checked; the namelist reader
    // parses them when it comes to the assignment.
    const std::size_t close = r.find(')', i);
    if (close == std::string_view::npos) return false;
    i = close + 1;
    while (i < r.size() && is_white(r[i])) ++i;
  }
  return i < r.size() && r[i] == '=';
}

// One value as read, before it is converted for the item (a repeated value may serve items of
// different types).
struct raw_value {
  // Look at the form before the texts: a null value does not clear `a` and `b`, which may still
  // hold an earlier value.
  enum form_t { null, token, quoted, complex } form = null;
  std::string a, b;  // token or text; complex: the two parts
};

std::string quote(std::string_view t) {
  // A text that already begins with a quote is returned as it is, so that messages do not wrap
  // quoted input a second time.
  if (!t.empty() && (t[0] == '\'' || t[0] == '"')) return std::string(t);
  return "'" + std::string(t) + "'";
}

// Takes the whole of `t` or nothing: a sign alone, an empty text or a trailing character fails,
// and `out` is then left as it was. The magnitude is built unsigned and held against the limit for
// its sign.
bool parse_integer(std::string_view t, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i == t.size()) return false;
  // The negative limit is one larger than the positive one. Adding 1 to `lo` before negating keeps
  // the lowest 64-bit value from overflowing: for int32 the limits are 2147483648 and 2147483647.
  const std::uint64_t limit =
      neg ? static_cast<std::uint64_t>(-(lo + 1)) + 1u : static_cast<std::uint64_t>(hi);
  std::uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!isnumeric(t[i])) return false;
    const unsigned d = static_cast<unsigned>(t[i] - '0');
    // Tests v * 10 + d > limit without computing it. For 2147483648 as int32, the last step has v
    // = 214748364 and (2147483647 - 8) / 10 = 214748363, so it is refused; with a minus sign the
    // quotient is 214748364 and it passes.
    if (v > (limit - d) / 10) return false;  // overflow
    v = v * 10 + d;
  }
  // Negated while still unsigned, as the magnitude of the lowest value does not fit the signed
  // type.
  out = neg ? static_cast<std::int64_t>(0u - v) : static_cast<std::int64_t>(v);
  return true;
}

// Only `a` is folded, so `b` must be given in lower case.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowercase(a[i]) != b[i]) return false;
  return true;
}

// A real constant: [sign] digits [. digits] or [sign] . digits, then an optional exponent
// (e, d or q, or a bare sign, then digits); also Inf, Infinity and NaN. Overflow gives an
// infinity and underflow zero, as gfortran reads them.
template <class T>
bool parse_real(std::string_view t, T& out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  // The words are tried before any digits, and must match to the end of the value: "-inf" is
  // taken, "infin" is not. A sign before nan is accepted and dropped.
  const std::string_view word = t.substr(i);
  if (equals_nocase(word, "inf") || equals_nocase(word, "infinity")) {
    out = neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return true;
  }
  if (equals_nocase(word, "nan")) {
    out = std::numeric_limits<T>::quiet_NaN();
    return true;
  }
  std::string n;  // normalized for strtod: [-]digits[.digits][e[-]digits]
  if (neg) n += '-';
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "-" fail below.
  std::size_t digits = 0;
  for (; i < t.size() && isnumeric(t[i]); ++i, ++digits) n += t[i];
  if (i < t.size() && t[i] == '.') {
    n += t[i++];
    for (; i < t.size() && isnumeric(t[i]); ++i, ++digits) n += t[i];
  }
  if (digits == 0) return false;
  if (i < t.size()) {
    // The letter is optional if a sign is there: "1.5d3" becomes "1.5e3" and "2+4" becomes "2e+4".
    // strtod knows neither the d and q letters nor the bare sign, hence the rewriting.
    const char c = lowercase(t[i]);
    if (c == 'e' || c == 'd' || c == 'q')
      ++i;
    else if (c != '+' && c != '-')
      return false;
    n += 'e';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) n += t[i++];
    // An exponent needs at least one digit. Left to strtod, "1e" would be read as 1 with the rest
    // ignored.
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
      if (!isnumeric(t[i])) return false;
      n += t[i];
    }
  }
  // A float goes straight through strtof, so the decimal text is rounded once; going by way of
  // double could round it twice.
  if constexpr (std::is_same_v<T, float>)
    out = std::strtof(n.c_str(), nullptr);
  else
    out = std::strtod(n.c_str(), nullptr);
  return true;
}

// Optional '.', then T or F; the rest of the value is ignored.
bool parse_logical(std::string_view t, bool& out) {
  // Thus .true., T and tfoo all give true, while a lone '.' or an empty value fails.
  std::size_t i = t.size() > 0 && t[0] == '.' ? 1 : 0;
  if (i >= t.size()) return false;
  const char c = lowercase(t[i]);
  if (c != 't' && c != 'f') return false;
  out = c == 't';
  return true;
}

using io::element_size;

// Converts a value for one element; on failure says why.
int store(const raw_value& v, io_kind kind, void* p, std::string& msg) {
  const bool tok = v.form == raw_value::token;
  switch (kind) {
    case io_kind::int32:
    case io_kind::int64: {
      std::int64_t x = 0;
      const bool wide = kind == io_kind::int64;
      // Both widths share the 64-bit parser, and the range passed in is what makes the narrowing
      // cast for int32 lossless.
      const std::int64_t lo = wide ? std::numeric_limits<std::int64_t>::min()
                                   : std::numeric_limits<std::int32_t>::min();
      const std::int64_t hi = wide ? std::numeric_limits<std::int64_t>::max()
                                   : std::numeric_limits<std::int32_t>::max();
      if (!tok || !parse_integer(v.a, lo, hi, x)) break;
      if (wide)
        *static_cast<std::int64_t*>(p) = x;
      else
        *static_cast<std::int32_t*>(p) = static_cast<std::int32_t>(x);
      return 0;
    }
    case io_kind::real32:
      if (tok && parse_real(v.a, *static_cast<float*>(p))) return 0;
      break;
    case io_kind::real64:
      if (tok && parse_real(v.a, *static_cast<double*>(p))) return 0;
      break;
    case io_kind::complex32: {
      // Both parts go to temporaries first, so a bad imaginary part does not leave a half-changed
      // element.
      float re = 0, im = 0;
      if (v.form == raw_value::complex && parse_real(v.a, re) && parse_real(v.b, im)) {
        *static_cast<std::complex<float>*>(p) = {re, im};
        return 0;
      }
      break;
    }
    case io_kind::complex64: {
      double re = 0, im = 0;
      if (v.form == raw_value::complex && parse_real(v.a, re) && parse_real(v.b, im)) {
        *static_cast<std::complex<double>*>(p) = {re, im};
        return 0;
      }
      break;
    }
    case io_kind::logical:
      if (tok && parse_logical(v.a, *static_cast<bool*>(p))) return 0;
      break;
    case io_kind::text:
      if (tok || v.form == raw_value::quoted) {
        *static_cast<std::string*>(p) = v.a;
        return 0;
      }
      break;
    case io_kind::text_view:
      msg = "a string_view cannot be read into";
      return file_units::err_type_mismatch;
  }
  // Indexed by the numeric value of io_kind, so the order must follow its enumerators. text_view
  // needs no entry because it has returned above.
  static constexpr const char* names[] = {"integer", "integer", "real",    "real",
                                          "complex", "complex", "logical", "text"};
  std::string shown = v.form == raw_value::quoted    ? "\"" + v.a + "\""
                      : v.form == raw_value::complex ? "(" + v.a + "," + v.b + ")"
                                                     : v.a;
  msg = std::string("bad ") + names[static_cast<int>(kind)] + " value " + quote(shown);
  return file_units::err_bad_value;
}

// A quoted text starting at s.pos; it may go on over record ends, which are not part of it.
int lex_quoted(source& s, std::string& out) {
  // The opening quote decides which character closes the text; the other kind is ordinary content.
  // With 'it''s "x"' the result is it's "x".
  const char q = s.rec[s.pos++];
  out.clear();
  for (;;) {
    while (s.pos < s.rec.size()) {
      const char c = s.rec[s.pos++];
      if (c != q) {
        out += c;
      } else if (s.pos < s.rec.size() && s.rec[s.pos] == q) {
        out += q;
        ++s.pos;
      } else {
        return 0;
      }
    }
    // Reached when the record runs out before the closing quote. The text goes on at the first
    // column of the next record, whose leading blanks are kept.
    if (const int ios = detail::next_record(s)) return ios;
  }
}

// The result is a view into the current record, to be copied before next_record is called. It may
// be empty, when s.pos already stands on an ending character.
std::string_view lex_token(source& s, bool namelist, bool stop_at_paren = false) {
  const std::size_t b = s.pos;
  while (s.pos < s.rec.size() && !ends_value(s.rec[s.pos], namelist) &&
         !(stop_at_paren && s.rec[s.pos] == ')'))
    ++s.pos;
  return s.rec.substr(b, s.pos - b);
}

// (re, im), possibly spread over records.
int lex_complex(source& s, bool namelist, raw_value& v, std::string& msg) {
  ++s.pos;  // '('
  for (int part = 0; part < 2; ++part) {
    // Blanks and record ends may stand on both sides of each part. Each part is copied into the
    // value before the second skip, which may replace the record. An empty part, as in (,2), gets
    // through here and is refused when store() parses it.
    if (const int ios = skip_space(s, namelist)) return ios;
    (part == 0 ? v.a : v.b) = lex_token(s, namelist, true);
    if (const int ios = skip_space(s, namelist)) return ios;
    const char want = part == 0 ? ',' : ')';
    if (s.rec[s.pos] != want) {
      msg = "bad complex value: expected '" + std::string(1, want) + "' in (re,im)";
      return file_units::err_bad_value;
    }
    ++s.pos;
  }
  return 0;
}

// After a value: blanks and at most one comma form its separator.
void take_separator(source& s, bool namelist, bool& after_comma) {
  skip_blanks(s, namelist);
  after_comma = s.pos < s.rec.size() && s.rec[s.pos] == ',';
  if (after_comma) ++s.pos;
}

// These share next_value's int return with the iostat codes, so no status code may be 0 or 1.
enum next_t { got_value, got_stop };

// The next value (with its repeat count) or the end of the values. Returns got_value or
// got_stop, ios_end, or an error status with `msg` set.
int next_value(source& s, io_kind kind, bool namelist, bool& after_comma, raw_value& v,
               long& repeat, std::string& msg) {
  for (;;) {
    if (const int ios = skip_space(s, namelist)) return ios;
    const char c = s.rec[s.pos];
    if (c != ',') break;
    ++s.pos;
    // `after_comma` says that the separator before this point already holds its comma. For "1,,3"
    // the first comma goes with the 1, so the second one yields a null and 3 comes next. The flag
    // stays true, as the comma just taken also separates the null from what follows.
    if (after_comma) {  // two commas: a null value between them
      v.form = raw_value::null;
      repeat = 1;
      return got_value;
    }
    after_comma = true;  // a comma after blanks or a record end joins that separator
  }
  const char c = s.rec[s.pos];
  if (c == '/') {
    // In namelist mode the '/' is left in place, because it is the group reader that has to see it
    // to end the group.
    if (!namelist) ++s.pos;
    return got_stop;
  }
  // Must come before the repeat count and the lexing, or the name of the next assignment would be
  // taken as a bare value.
  if (namelist && (c == '&' || c == '$' || name_follows(s))) return got_stop;

  repeat = 1;
  std::size_t j = s.pos;
  while (j < s.rec.size() && isnumeric(s.rec[j])) ++j;
  // The '*' must follow the digits directly. "3*1.5" gives repeat 3 and leaves s.pos on the 1;
  // without a star the digits are read again as part of the value.
  if (j > s.pos && j < s.rec.size() && s.rec[j] == '*') {
    std::int64_t r = 0;
    if (!parse_integer(s.rec.substr(s.pos, j - s.pos), 0, std::numeric_limits<long>::max(), r)) {
      msg = "repeat count too large in " + quote(s.rec.substr(s.pos, j + 1 - s.pos));
      return file_units::err_bad_value;
    }
    if (r == 0) {
      msg = "zero repeat count in " + quote(s.rec.substr(s.pos, j + 1 - s.pos));
      return file_units::err_bad_value;
    }
    repeat = static_cast<long>(r);
    s.pos = j + 1;
    // Covers "2*" at the end of a record as well as "2*," and "2* ". A blank after the star
    // therefore means nulls, and what follows the blank is a separate value.
    if (at_end(s) || ends_value(s.rec[s.pos], namelist)) {  // r*: r null values
      v.form = raw_value::null;
      take_separator(s, namelist, after_comma);
      return got_value;
    }
  }

  // The kind of the item that asks first settles how the value is read. A quote or a '(' has its
  // special meaning only for text and complex items; for the others it is part of a token that
  // store() then refuses.
  const char d = s.rec[s.pos];
  if (kind == io_kind::text && (d == '\'' || d == '"')) {
    v.form = raw_value::quoted;
    if (const int ios = lex_quoted(s, v.a)) return ios;
  } else if ((kind == io_kind::complex32 || kind == io_kind::complex64) && d == '(') {
    v.form = raw_value::complex;
    if (const int e = lex_complex(s, namelist, v, msg)) return e;
  } else {
    v.form = raw_value::token;
    v.a = lex_token(s, namelist);
  }
  // Matters only after a quoted text or a complex value, since a token always stops at an ending
  // character. An input of 'ab'cd is refused here with cd as the junk.
  if (!at_end(s) && !ends_value(s.rec[s.pos], namelist)) {
    const std::size_t b = s.pos;
    const std::string_view junk = lex_token(s, namelist);
    msg = "unexpected " + quote(junk) + " after a value";
    // The junk was read only for the message; the position goes back to its start.
    s.pos = b;
    return file_units::err_bad_value;
  }
  take_separator(s, namelist, after_comma);
  return got_value;
}

// Namelist mode, items full: what follows must end the values.
int check_no_more(source& s, bool after_comma, std::string& msg) {
  for (;;) {
    if (const int ios = skip_space(s, true)) return ios;
    const char c = s.rec[s.pos];
    // One comma may still follow the last value, even on a later record. A second comma would
    // stand for another null value and counts as one value too many.
    if (c == ',' && !after_comma) {
      ++s.pos;
      after_comma = true;
      continue;
    }
    if (c == '/' || c == '&' || c == '$' || name_follows(s)) return 0;
    msg = "more values than elements";
    return file_units::err_namelist;
  }
}

// ---- output ----

struct real_form {
  int digits;  // significant digits
  int width;   // field width
  int expw;    // exponent digits
};
// The widths fit the longest texts. For form64 the F field is 25 - 3 - 2 = 20, which is a sign,
// "0." and 17 digits; for form32 it is 16 - 2 - 2 = 12, with 9 digits.
constexpr real_form form64{17, 25, 3};
constexpr real_form form32{9, 16, 2};

// The text of a real as gfortran's list-directed write makes it, without padding: F form
// when 0.1 <= |v| < 10**digits after rounding, else E form. Parts of a complex number carry
// one digit more in E form and spell infinities short, as gfortran writes them.
std::string real_text(double v, const real_form& f, bool complex_part, bool& f_form) {
  f_form = false;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return std::string(v < 0 ? "-" : "") + (complex_part ? "Inf" : "Infinity");
  // signbit rather than v < 0, so that a negative zero keeps its sign.
  std::string out = std::signbit(v) ? "-" : "";
  const double a = std::fabs(v);
  if (a == 0) {
    f_form = true;
    return out + "0." + std::string(f.digits - 1, '0');
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", f.digits - 1, a);
  // The exponent is read back from the printed text and so already includes a carry from rounding,
  // which a logarithm of the value would miss.
  int e10 = std::atoi(std::strchr(buf, 'e') + 1);
  if (e10 >= -1 && e10 < f.digits) {
    f_form = true;
    // Joins the digit before the point with those after it, then sets the point anew. For 12.5,
    // e10 is 1 and the digits 12500... split into "12." and "5000..."; for 0.5, e10 is -1 and "0."
    // goes in front of all the digits.
    std::string dig(1, buf[0]);
    dig.append(buf + 2, f.digits - 1);
    if (e10 >= 0)
      out += dig.substr(0, e10 + 1) + "." + dig.substr(e10 + 1);
    else
      out += "0." + dig;
    return out;
  }
  // Formatted again with the extra digit for a complex part, as appending a zero would not give
  // the right digit. The exponent is read again too, because the new rounding may differ.
  const int n = complex_part ? f.digits + 1 : f.digits;
  std::snprintf(buf, sizeof buf, "%.*e", n - 1, a);
  e10 = std::atoi(std::strchr(buf, 'e') + 1);
  // Copies n digits and the point, n + 1 characters, and stops before the 'e'. The exponent is
  // then rebuilt with a capital E and at least expw digits: for form64, e-05 becomes E-005.
  out.append(buf, buf + n + 1);
  out += e10 < 0 ? "E-" : "E+";
  const std::string ed = std::to_string(e10 < 0 ? -e10 : e10);
  if (static_cast<int>(ed.size()) < f.expw) out.append(f.expw - ed.size(), '0');
  out += ed;
  return out;
}

// A text longer than the width is appended whole, never cut.
void pad_left(std::string& out, std::string_view s, std::size_t width) {
  if (s.size() < width) out.append(width - s.size(), ' ');
  out += s;
}

void put_real(std::string& out, double v, const real_form& f) {
  bool f_form = false;
  const std::string t = real_text(v, f, false, f_form);
  out += ' ';
  if (f_form) {
    // F form leaves the exponent's place blank at the right, so both forms fill the same field:
    // for form64, 20 characters and 5 blanks against 25.
    pad_left(out, t, f.width - f.expw - 2);
    out.append(f.expw + 2, ' ');
  } else {
    pad_left(out, t, f.width);
  }
}

void put_complex(std::string& out, double re, double im, const real_form& f) {
  bool f_form = false;
  const std::string t =
      "(" + real_text(re, f, true, f_form) + "," + real_text(im, f, true, f_form) + ")";
  out += ' ';
  // Two real fields and the three characters "(", "," and ")": 53 for form64 and 35 for form32.
  // All the padding goes in front, so the f_form result is not used.
  pad_left(out, t, 2 * f.width + 3);
}

// The widths passed in, 11 and 20, are the lengths of the lowest int32 and int64 values with their
// sign, so no value outgrows its field.
void put_integer(std::string& out, std::int64_t v, std::size_t width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out += ' ';
  pad_left(out, std::string_view(buf, r.ptr - buf), width);
}

}  // namespace

namespace detail {

values_status read_values(source& s, std::span<const io::in_item> items, bool namelist) {
  values_status st;
  raw_value v;
  // The value and what is left of its repeat count outlive the inner loops. "4*0" can fill an
  // array of three and the scalar after it, and is converted afresh for each element's kind.
  long repeat = 0;
  bool after_comma = true;  // a comma first of all gives a null value
  for (const io::in_item& it : items) {
    if (it.kind == io_kind::text_view) {
      st.iostat = file_units::err_type_mismatch;
      st.message = "a string_view cannot be read into";
      return st;
    }
    const std::size_t size = element_size(it.kind);
    for (std::size_t k = 0; k < it.count; ++k) {
      if (repeat == 0) {
        const int r = next_value(s, it.kind, namelist, after_comma, v, repeat, st.message);
        if (r == got_stop) {
          // Not an error: iostat stays 0 and the elements not yet reached keep their values.
          st.end = ending::stop;
          return st;
        }
        if (r != got_value) {
          st.iostat = r;
          return st;
        }
      }
      --repeat;
      // A null uses up one repeat and one element but writes nothing.
      if (v.form == raw_value::null) continue;
      void* p = static_cast<char*>(it.data) + k * size;
      if (const int e = store(v, it.kind, p, st.message)) {
        st.iostat = e;
        return st;
      }
    }
  }
  if (namelist) {
    // "5*1" for three elements leaves repeat at 2, which is an error in a namelist. A
    // list-directed read drops the rest.
    if (repeat > 0) {
      st.message = "more values than elements";
      st.iostat = file_units::err_namelist;
    } else {
      st.iostat = check_no_more(s, after_comma, st.message);
    }
  }
  return st;
}

}  // namespace detail

int read_string(std::string_view text, std::span<const io::in_item> items) {
  source s;
  s.text = text;
  // With no items a read still takes one record, and reports the end of the input if there is
  // none.
  if (items.empty()) return detail::next_record(s);
  return detail::read_values(s, items, false).iostat;
}

int read(int unit, std::span<const io::in_item> items) {
  source s;
  s.unit = unit;
  int ios = items.empty() ? detail::next_record(s) : detail::read_values(s, items, false).iostat;
  // Runs after errors too, so the rest of the record is dropped and the unit moves on to the next
  // one. The first error wins over one from ending the record.
  if (s.current) {
    const int e = file_units::end_input_record(unit);
    if (ios == 0) ios = e;
  }
  return ios;
}

void write_string(std::string& out, std::span<const io::out_item> items) {
  bool after_text = false;  // texts written one after another get no blank between them
  for (const io::out_item& it : items) {
    const bool is_text = it.kind == io_kind::text || it.kind == io_kind::text_view;
    // A text_view item without a data pointer carries its text in the item itself, and its count
    // is not looked at.
    if (it.kind == io_kind::text_view && it.data == nullptr) {
      if (!after_text) out += ' ';
      out += it.inline_text;
      after_text = true;
      continue;
    }
    for (std::size_t k = 0; k < it.count; ++k) {
      // Numbers and logicals bring their own leading blank, so only texts need one here. The items
      // "a", "b", 1, "c" give " ab", the number's field and " c".
      if (is_text && !after_text) out += ' ';
      after_text = is_text;
      switch (it.kind) {
        case io_kind::int32:
          put_integer(out, static_cast<const std::int32_t*>(it.data)[k], 11);
          break;
        case io_kind::int64:
          put_integer(out, static_cast<const std::int64_t*>(it.data)[k], 20);
          break;
        case io_kind::real32:
          put_real(out, static_cast<const float*>(it.data)[k], form32);
          break;
        case io_kind::real64:
          put_real(out, static_cast<const double*>(it.data)[k], form64);
          break;
        case io_kind::complex32: {
          const auto z = static_cast<const std::complex<float>*>(it.data)[k];
          put_complex(out, z.real(), z.imag(), form32);
          break;
        }
        case io_kind::complex64: {
          const auto z = static_cast<const std::complex<double>*>(it.data)[k];
          put_complex(out, z.real(), z.imag(), form64);
          break;
        }
        case io_kind::logical:
          out += static_cast<const bool*>(it.data)[k] ? " T" : " F";
          break;
        case io_kind::text:
          out += static_cast<const std::string*>(it.data)[k];
          break;
        case io_kind::text_view:
          out += static_cast<const std::string_view*>(it.data)[k];
          break;
      }
    }
  }
}

int write(int unit, std::span<const io::out_item> items) {
  std::string s;
  write_string(s, items);
  // The whole output is built first and handed to the unit in one call.
  return file_units::write_formatted(unit, s, true);
}

}  // namespace sorvane::listio
