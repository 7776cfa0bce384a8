/*
 * Turns typed values into the text of name="value" attributes and back again. Writing goes from
 * the typed or text front end through a name check and a conversion to value text, then to one
 * append that enforces the capacity. Scanning locates the raw value by name, converts it, and
 * falls back to a default where one was given. An integer error code is passed down through the
 * helpers, which add entries to the error it stands for; the front ends deliver it to the caller
 * at the end.
 */
#include "toolkit/strata_attr.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/io_item.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_misc.hpp"

namespace sorvane {

namespace {
// Passed along with the source unit and line whenever an error entry is opened here.
constexpr std::string_view revision = "CVS Revision: 1.21 ";
// The text operations are not templates, so they name their source unit here instead of taking it
// from traits.
constexpr std::string_view text_unit = "strata_attr+CHARACTER1_0";

// Left undefined for other types, so using an unsupported element type fails at compile time.
template <class T>
struct traits;
template <>
struct traits<std::int32_t> {
  // Integers and logicals carry no type or kind: they are converted by strata_itoa and strata_ltoa
  // and never reach number_text, which is what needs those two for its default format.
  static constexpr std::string_view unit = "strata_attr+INTEGER1_0";
};
template <>
struct traits<bool> {
  static constexpr std::string_view unit = "strata_attr+LOGICAL1_0";
};
template <>
struct traits<float> {
  static constexpr std::string_view unit = "strata_attr+REAL1_0", type = "REAL";
  static constexpr int kind = 4;
};
template <>
struct traits<double> {
  static constexpr std::string_view unit = "strata_attr+REAL2_0", type = "REAL";
  static constexpr int kind = 8;
};
template <>
struct traits<std::complex<float>> {
  static constexpr std::string_view unit = "strata_attr+COMPLEX1_0", type = "COMPLEX";
  // The kind is that of one part, so a complex<float> has kind 4 although it occupies 8 bytes.
  static constexpr int kind = 4;
};
template <>
struct traits<std::complex<double>> {
  static constexpr std::string_view unit = "strata_attr+COMPLEX2_0", type = "COMPLEX";
  static constexpr int kind = 8;
};

// A complex element takes two numbers in the value text, so this decides the expected counts and
// how numbers are stored.
template <class T>
constexpr bool is_complex =
    std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>;
// The real type of a real or complex element.
template <class T>
struct real_of {
  using type = T;
};
template <class R>
struct real_of<std::complex<R>> {
  using type = R;
};

// The text of one real or complex value in a 100-character work text; false with `ios` set when
// the write fails or does not fit.
template <class T>
bool number_text(const T& v, std::string_view fmt, std::string& text, int& ios) {
  // One format per element type, built on the first call and kept for later ones.
  static const std::string default_fmt = strata_wfmt(traits<T>::type, traits<T>::kind, 1, -1, " ");
  const std::string_view f = trim_trailing(fmt) == "!" ? std::string_view(default_fmt) : fmt;
  std::string out;
  const io::out_item item = io::out(v);
  ios = edit::write_string_iostat(out, f, std::span<const io::out_item>(&item, 1));
  // A line feed in the output means the format went on to a second record, which an attribute
  // value cannot take, so it counts as an overrun just like more than 100 characters.
  if (ios == 0 && (out.size() > 100 || out.find('\n') != std::string::npos))
    ios = file_units::err_record_overrun;
  if (ios != 0) return false;
  // The caller's text changes only here, after the checks have passed.
  text.assign(trim_spaces(out));
  return true;
}

// One real number of the toolkit's syntax. A mantissa without a decimal point is taken as
// written: no implied fraction digits.
template <class R>
bool parse_real(std::string_view tok, R& out) {
  // The token is rewritten into norm in the form strtod expects, with 'e' as the exponent letter:
  // "1.02D+01" becomes "1.02e+01" and "1.5-3" becomes "1.5e-3". Checking the syntax by hand also
  // keeps out forms that strtod would take but this syntax does not have, such as hexadecimal
  // numbers.
  std::size_t i = 0, n = tok.size();
  std::string norm;
  bool negative = false;
  if (i < n && (tok[i] == '+' || tok[i] == '-')) negative = tok[i++] == '-';
  // The whole rest of the token must be one of the words; "INFX" matches none, has no digits and
  // is refused below.
  std::string word(strata_toupper(tok.substr(i)));
  if (word == "INF" || word == "INFINITY") {
    out = negative ? -std::numeric_limits<R>::infinity() : std::numeric_limits<R>::infinity();
    return true;
  }
  // A sign in front of NAN is accepted and dropped.
  if (word == "NAN") {
    out = std::numeric_limits<R>::quiet_NaN();
    return true;
  }
  if (negative) norm.push_back('-');
  int digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (isnumeric(tok[i])) {
      norm.push_back(tok[i]);
      ++digits;
    } else if (tok[i] == '.' && !point) {
      norm.push_back('.');
      point = true;
    } else {
      // A second point also ends the mantissa; it is no exponent mark, so "1.2.3" is then refused.
      break;
    }
  }
  // At least one digit is required, before or after the point: "5." and ".5" pass, "." and "+" do
  // not.
  if (digits == 0) return false;
  if (i < n) {
    char c = tok[i];
    norm.push_back('e');
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
      ++i;
      if (i < n && (tok[i] == '+' || tok[i] == '-')) norm.push_back(tok[i++]);
    } else if (c == '+' || c == '-') {
      norm.push_back(tok[i++]);
    } else {
      return false;
    }
    std::size_t first = i;
    while (i < n && isnumeric(tok[i])) norm.push_back(tok[i++]);
    // An exponent mark needs digits after it, and nothing may follow them: "1e" and "1e5x" both
    // fail.
    if (i == first || i != n) return false;
  }
  // strtof and strtod set errno on a range error but do not clear it on success, so an old ERANGE
  // would make a valid number look out of range.
  errno = 0;
  char* end = nullptr;
  R v;
  if constexpr (std::is_same_v<R, float>)
    v = std::strtof(norm.c_str(), &end);
  else
    v = std::strtod(norm.c_str(), &end);
  // Too large for the kind is an error; too small reads as the nearest representable value.
  if (end != norm.c_str() + norm.size() || (errno == ERANGE && std::isinf(v))) return false;
  out = v;
  return true;
}

// Finds the value of `name`: 1 found (raw text in `value`), 0 missing, -1 malformed (an error
// is open on `e`).
int locate(std::string_view attr, std::string_view name, std::string& value, int& e,
           std::string_view src) {
  // The scan goes pair by pair from the left and stops at the first match. A duplicate name
  // therefore yields its first value, and a malformed pair is reported only if it stands before
  // the wanted one.
  const std::string_view t = strata_text(attr);
  const std::string_view want = trim_trailing(strata_text(name));
  auto fail = [&](int line) {
    strata_error_list::open(e, "strata_scan_attr", src, line, revision);
    return -1;
  };
  std::size_t p = 0;
  while (true) {
    std::size_t s = t.find_first_not_of(' ', p);
    if (s == std::string_view::npos) return 0;
    std::size_t eq = t.find('=', s + 1);
    if (eq == std::string_view::npos) {
      fail(__LINE__);
      strata_error_msg(e, "");
      strata_error_write(e, "attr", t.substr(s + 1));
      return -1;
    }
    // The name is compared whole, without the blanks before '=', so looking for "lat" does not
    // stop at "alat".
    bool match = trim_trailing(t.substr(s, eq - s)) == want;
    std::size_t d = t.find_first_not_of(' ', eq + 1);
    if (d == std::string_view::npos) return fail(__LINE__);
    if (t[d] != '"' && t[d] != '\'') return fail(__LINE__);
    // The value ends at the next occurrence of the quote that opened it; the other kind of quote
    // may appear inside.
    std::size_t close = t.find(t[d], d + 1);
    if (close == std::string_view::npos) return fail(__LINE__);
    if (!match) {
      // Resuming behind the closing quote keeps a '=' or a name inside a value from being taken
      // for an attribute.
      p = close + 1;
      continue;
    }
    strata_strcpy(value, strata_vallenx, t.substr(d + 1, close - d - 1), &e);
    if (e) return fail(__LINE__);
    return 1;
  }
}

// Appends one attribute whose value text is ready.
void append_attr(std::string& attr, std::string_view name, char delim, std::string_view value,
                 const strata_write_attr_options& opt, int& e, std::string_view src) {
  // Trailing blanks of the attribute string and of the name are not counted and not copied.
  const std::size_t a = strata_strlen_trim(attr), m = strata_strlen_trim(name);
  // The 4 covers the leading blank, '=' and two delimiters; a line feed makes it 5. For an empty
  // string, name "nat" and value "2" the need is 0 + 3 + 1 + 4 = 8, and since a need equal to the
  // capacity is refused, the capacity must be at least 9.
  const std::size_t need = a + m + value.size() + (opt.newline ? 5 : 4);
  if (need >= opt.capacity) {
    strata_error_list::open(e, "strata_write_attr", src, __LINE__, revision);
    strata_error_msg(e, "Attribute dummy argument is too short");
    return;
  }
  // The result is built apart and moved in last, so a refused attribute leaves the string as it
  // was.
  std::string out(strata_text(attr).substr(0, a));
  out += opt.newline ? "\n " : " ";
  out += strata_text(name).substr(0, m);
  out += '=';
  out += delim;
  out += value;
  out += delim;
  attr = std::move(out);
}

// Returns true for an acceptable name; otherwise opens an error on e and returns false, and the
// callers then append nothing.
bool check_attr_name(std::string_view name, int& e, std::string_view src) {
  if (strata_check_name(name)) return true;
  strata_error_list::open(e, "strata_write_attr", src, __LINE__, revision);
  strata_error_msg(e, "Wrong tag name");
  strata_error_write(e, "name", trim_trailing(strata_text(name)));
  return false;
}
}  // namespace

// ---- value conversion ----

template <strata_number T>
void strata_write(std::span<const T> val, std::string& string, std::string_view fmt, int& ierr,
                  std::size_t capacity) {
  ierr = 0;
  string.clear();
  // No values give an empty text and no error, even with a capacity of 0.
  if (val.empty()) return;
  const std::string_view src = traits<T>::unit;
  if (capacity == 0) {
    strata_error_list::open(ierr, "strata_write", src, __LINE__, revision);
    return;
  }
  std::string piece;
  for (const T& v : val) {
    if constexpr (std::is_same_v<T, std::int32_t>) {
      int len = 0;
      piece = strata_itoa(v, &len);
      // Only the first len characters of the result are the number's text.
      piece.resize(static_cast<std::size_t>(len));
    } else if constexpr (std::is_same_v<T, bool>) {
      piece.assign(1, strata_ltoa(v));
    } else {
      int ios = 0;
      if (!number_text(v, fmt, piece, ios)) {
        strata_error_list::open(ierr, "strata_write", src, __LINE__, revision);
        strata_error_msg(ierr, " ");
        strata_error_write(ierr, "iostat", ios);
        return;
      }
    }
    // The blank is part of the piece and counts against the capacity, the last one included
    // although it is removed at the end: a lone "12" needs a capacity of 3.
    piece.push_back(' ');
    if (string.size() + piece.size() > capacity) {
      // Let the append operation record why, then add this operation's entry.
      strata_strcat(string, capacity, piece, &ierr);
      strata_error_list::open(ierr, "strata_write", src, __LINE__, revision);
      return;
    }
    string += piece;
  }
  string.pop_back();  // the blank after the last value
}

// The count is both input and output: start it at 0 to fill from the first element. It is not
// reset here, and it is raised before the token is converted, so a token that fails to parse is
// counted too.
template <strata_number T>
void strata_read(std::span<T> val, std::string_view string, int& count, int& ierr) {
  ierr = 0;
  const std::string_view src = traits<T>::unit;
  // Room is measured in numbers, not elements: a span of 3 complex values takes 6.
  const std::size_t room = val.size() * (is_complex<T> ? 2 : 1);
  auto open = [&](int line) {
    // Only the first problem of a call opens an entry; messages from later ones go onto the same
    // error.
    if (!ierr) strata_error_list::open(ierr, "strata_read", src, line, revision);
  };
  std::size_t i = 0;
  const std::size_t n = string.size();
  auto separator = [](char c) { return c == ' ' || c == ','; };
  while (true) {
    while (i < n && separator(string[i])) ++i;
    if (i >= n) return;
    std::size_t j = i;
    while (j < n && !separator(string[j])) ++j;
    const std::string_view tok = string.substr(i, j - i);
    i = j;
    ++count;
    // The count is already raised, so the first token has count 1 and goes to index 0. Surplus
    // tokens are still parsed and counted, but not stored.
    const bool store = count >= 1 && static_cast<std::size_t>(count) <= room;
    if (!store) {
      open(__LINE__);
      strata_error_msg(ierr, "Too many data");
    }
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, bool>) {
      bool ok = false;
      T v{};
      if constexpr (std::is_same_v<T, bool>)
        v = strata_atol(tok, &ok);
      else
        strata_atoi(v, tok, &ok);
      if (!ok) {
        open(__LINE__);
        strata_error_msg(ierr, "Wrong string");
        strata_error_write(ierr, "string", tok);
        return;
      }
      if (store) val[static_cast<std::size_t>(count) - 1] = v;
    } else {
      using R = typename real_of<T>::type;
      R x{};
      if (!parse_real(tok, x)) {
        open(__LINE__);
        strata_error_msg(ierr, is_complex<T> ? "Error reading a COMPLEX number from string"
                                             : "Error reading a REAL number from string");
        strata_error_write(ierr, "string", tok);
        strata_error_write(ierr, "iostat", static_cast<int>(file_units::err_bad_value));
        return;
      }
      if (store) {
        if constexpr (is_complex<T>) {
          // For complex elements an even k is a real part and an odd k an imaginary part: in "1,2
          // 3,4" the 3 has k = 2 and becomes the real part of element 1. The comma inside a pair
          // is just another separator.
          std::size_t k = static_cast<std::size_t>(count) - 1;
          if (k % 2 == 0)
            val[k / 2].real(x);
          else
            val[k / 2].imag(x);
        } else {
          val[static_cast<std::size_t>(count) - 1] = x;
        }
      }
    }
    if (i >= n) return;
  }
}

// String k starts at out + k * l, so out must have room for n * l characters. No NUL is written:
// with l = 4, "ab" becomes "ab" and two blanks.
void strata_private_pack(char* out, const std::string* in, std::size_t n, std::size_t l) {
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t c = std::min(l, in[k].size());
    std::copy_n(in[k].data(), c, out + k * l);
    std::fill(out + k * l + c, out + (k + 1) * l, ' ');
  }
}

// ---- typed attributes ----

namespace strata_attr_detail {

template <strata_number T>
void write_attr(std::string& attr, std::string_view name, std::span<const T> val,
                const strata_write_attr_options& opt) {
  const std::string_view src = traits<T>::unit;
  int e = 0;
  // This happens before the name and value are checked, so a failed call with first set still
  // leaves the string empty.
  if (opt.first) attr.clear();
  if (check_attr_name(name, e, src)) {
    std::string value;
    strata_write<T>(val, value, opt.fmt, e);
    if (e)
      strata_error_list::open(e, "strata_write_attr", src, __LINE__, revision);
    else
      append_attr(attr, name, '"', value, opt, e, src);
  }
  strata_error_list::deliver(e, opt.ierr);
}

// Unlike the typed form, the value text is not produced by strata_write: the delimiter is chosen
// from the quotes it contains, and escaping may lengthen it before its size is checked.
void write_attr_text(std::string& attr, std::string_view name, std::string_view val,
                     const strata_write_attr_options& opt) {
  int e = 0;
  if (opt.first) attr.clear();
  if (check_attr_name(name, e, text_unit)) {
    const std::string_view v = strata_text(val);
    const bool dq = v.find('"') != std::string_view::npos;
    const bool ap = v.find('\'') != std::string_view::npos;
    // Double quotes unless the value holds one and no apostrophe; with both, both are escaped.
    const char delim = dq && !ap ? '\'' : '"';
    std::string value;
    // The conversion runs without a limit so that the real length can be compared with
    // strata_vallenx below.
    strata_deescape(value, std::string::npos, v, dq && ap, dq && ap);
    if (value.size() > strata_vallenx) {
      // Cutting it would store a different value, and a longer one cannot be read back.
      strata_error_list::open(e, "strata_write_attr", text_unit, __LINE__, revision);
      strata_error_msg(e, "Attribute value is longer than strata_vallenx");
      strata_error_write(e, "strata_vallenx", static_cast<int>(strata_vallenx));
    } else {
      append_attr(attr, name, delim, value, opt, e, text_unit);
    }
  }
  strata_error_list::deliver(e, opt.ierr);
}

// Reads into a temporary and copies to val only when everything fits, so val never holds a partly
// read array. If reading fails, val gets the default or, without one, keeps its old contents.
template <strata_number T>
void scan_attr(std::string_view attr, std::string_view name, std::span<T> val,
               const T* default_values, std::size_t default_size, bool* found, int* ierr) {
  const std::string_view src = traits<T>::unit;
  int e = 0;
  bool ok = false;
  if (default_values && default_size != val.size()) {
    // A caller's mistake: the default must have the value's shape.
    strata_error_list::open(e, "strata_scan_attr", src, __LINE__, revision);
    strata_error_msg(e, "Default size does not match");
    strata_error_write(e, "size", static_cast<int>(val.size()));
    // Dropping the default keeps the copy below from reading beyond its end. The lookup is skipped
    // as well, so val stays unchanged and found becomes false.
    default_values = nullptr;
  }
  std::string value;
  const int where = e ? -1 : locate(attr, name, value, e, src);
  if (where == 1) {
    strata_str_clean(value);
    const std::size_t n = val.size();
    // A plain array rather than std::vector, because vector<bool> packs its elements and cannot
    // provide a span<bool>. The trailing parentheses zero the elements.
    std::unique_ptr<T[]> tmp(new T[n ? n : 1]());
    int count = 0;
    strata_read<T>(std::span<T>(tmp.get(), n), value, count, e);
    if (e) {
      // This entry joins the one strata_read has already opened on the same error.
      strata_error_list::open(e, "strata_scan_attr", src, __LINE__, revision);
    } else if (static_cast<std::size_t>(count) != n * (is_complex<T> ? 2 : 1)) {
      strata_error_list::open(e, "strata_scan_attr", src, __LINE__, revision);
      strata_error_msg(e, "Attribute size does not match");
      strata_error_write(e, "attr", value);
      strata_error_write(e, "size", static_cast<int>(n));
    } else {
      std::copy_n(tmp.get(), n, val.begin());
      ok = true;
    }
  }
  if (found) *found = ok;
  // The default also replaces a value that was malformed or had the wrong size, but the error
  // stays on e and is still delivered.
  if (!ok && default_values) std::copy_n(default_values, val.size(), val.begin());
  // A missing attribute is an error only when the caller gave neither found nor a default, and so
  // has no other way to learn of it.
  if (where == 0 && !found && !default_values) {
    strata_error_list::open(e, "strata_scan_attr", src, __LINE__, revision);
    strata_error_msg(e, "Attribute not found");
    strata_error_write(e, "name", trim_trailing(strata_text(name)));
    // The negative sign lets the caller tell a missing attribute from a malformed one, whose code
    // stays positive.
    e = -e;
  }
  strata_error_list::deliver(e, ierr);
}

void scan_attr_text(std::string_view attr, std::string_view name, std::string& val,
                    const strata_scan_attr_text_options& opt) {
  int e = 0;
  bool ok = false;
  std::string value;
  const int where = locate(attr, name, value, e, text_unit);
  // Puts `text` into `val` as a text of the value's length (when it has one).
  auto assign = [&](std::string_view text) {
    if (!opt.len) {
      val.assign(text);
    } else if (!opt.eos) {
      val.assign(text.substr(0, *opt.len));
      val.resize(*opt.len, ' ');
    } else {
      // With length 4, an old value "wxyz" and the text "ab", the result is 'a', 'b', NUL, 'z'. A
      // text that fills the length exactly gets no NUL.
      text = text.substr(0, *opt.len);
      val.resize(*opt.len, ' ');
      std::copy(text.begin(), text.end(), val.begin());
      if (text.size() < *opt.len) val[text.size()] = strata_eos;
    }
  };
  if (where == 1) {
    std::string text;
    strata_escape(text, strata_vallenx, value);
    // A found text that is too long is refused rather than cut. The length is compared after
    // unescaping, so it is the real characters that count.
    if (opt.len && text.size() > *opt.len) {
      strata_error_list::open(e, "strata_scan_attr", text_unit, __LINE__, revision);
    } else {
      assign(text);
      ok = true;
    }
  }
  if (opt.found) *opt.found = ok;
  // A default goes through the same padding as a found text, but one longer than the length is cut
  // silently.
  if (!ok && opt.default_) assign(opt.eos ? strata_text(*opt.default_) : *opt.default_);
  if (where == 0 && !opt.found && !opt.default_) {
    strata_error_list::open(e, "strata_scan_attr", text_unit, __LINE__, revision);
    strata_error_msg(e, "Attribute not found");
    strata_error_write(e, "name", trim_trailing(strata_text(name)));
    e = -e;
  }
  strata_error_list::deliver(e, opt.ierr);
}

void dummy_line() { file_units::write_formatted(0, ""); }

}  // namespace strata_attr_detail

// The template bodies are visible only in this source, so each type allowed by strata_number must
// be instantiated here; a type added to the concept alone would compile in callers and then fail
// to link. It would need a traits specialization too.
#define STRATA_ATTR_INSTANTIATE(T)                                                                 \
  template void strata_write<T>(std::span<const T>, std::string&, std::string_view, int&,          \
                                std::size_t);                                                      \
  template void strata_read<T>(std::span<T>, std::string_view, int&, int&);                        \
  template void strata_attr_detail::write_attr<T>(                                                 \
      std::string&, std::string_view, std::span<const T>, const strata_write_attr_options&);       \
  template void strata_attr_detail::scan_attr<T>(std::string_view, std::string_view, std::span<T>, \
                                                 const T*, std::size_t, bool*, int*);

STRATA_ATTR_INSTANTIATE(std::int32_t)
STRATA_ATTR_INSTANTIATE(bool)
STRATA_ATTR_INSTANTIATE(float)
STRATA_ATTR_INSTANTIATE(double)
STRATA_ATTR_INSTANTIATE(std::complex<float>)
STRATA_ATTR_INSTANTIATE(std::complex<double>)
#undef STRATA_ATTR_INSTANTIATE

}  // namespace sorvane
