/*
 * Keeps the toolkit-wide settings, which live in shared variables, and offers small helpers for
 * formats, tool arguments, names and attribute strings. One function checks and stores new
 * settings, another copies them out, and a third gives them their defaults once. The format
 * builders depend on their arguments and a cached table, not on the settings. Functions that can
 * fail collect errors in a local code `e` through strata_error_list and hand it to deliver as
 * their last step, so the caller's `ierr` is dealt with in one place.
 */
#include "toolkit/strata_misc.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane {

namespace {
constexpr std::string_view src_unit = "strata_misc";
constexpr std::string_view revision = "CVS Revision: 1.39 ";

// Number of decimal digits of a positive integer.
int digits_of(int n) {
  // Starts at 1 so that 0 to 9 count as one digit; 307 goes to 30, then 3, and gives 3.
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The default numeric formats, built on first use from the precision and the decimal
// exponent range of each kind: width = precision + exponent digits + 5.
struct numeric_formats {
  std::string integer4, real4, real8;
};

template <class R>
std::string es_format() {
  constexpr int precision = std::numeric_limits<R>::digits10;
  // The smaller of the two decimal limits is used: with IEEE types, 37 for float (38 and 37) and
  // 307 for double (308 and 307).
  constexpr int range =
      std::min(std::numeric_limits<R>::max_exponent10, -std::numeric_limits<R>::min_exponent10);
  const int e = digits_of(range);
  // The 5 extra columns hold the sign, the leading digit, the point, the E and the exponent's
  // sign. A float gives (ES13.6E2), from 6 + 2 + 5, and a double (ES23.15E3), from 15 + 3 + 5.
  return "(ES" + std::to_string(precision + e + 5) + "." + std::to_string(precision) + "E" +
         std::to_string(e) + ")";
}

const numeric_formats& formats() {
  static const numeric_formats f{
      "(i" + std::to_string(std::numeric_limits<std::int32_t>::digits10 + 1) + ")",
      es_format<float>(), es_format<double>()};
  return f;
}

// A setting refused by strata_set: the entry, the revision, the message and the named value.
void refuse(int& e, int line, std::string_view message, std::string_view name, int value) {
  // The entry has to be opened first, since the message and the named value are then added to it
  // through `e`.
  strata_error_list::open(e, "strata_set", src_unit, line, revision);
  strata_error_msg(e, message);
  strata_error_write(e, name, value);
}
}  // namespace

void strata_set(const strata_set_options& o) {
  int e = 0;
  // The checks run inside a lambda so that a refusal can return early and still reach the delivery
  // below it.
  [&] {
    // Stored ahead of every check, so it stays changed even when a later value is refused.
    if (o.overflow_warning) strata_overflow_warning = *o.overflow_warning;
    if (o.unitmin) {
      if (*o.unitmin < 0)
        return refuse(e, __LINE__, "Wrong value for unitmin", "unitmin", *o.unitmin);
      strata_unitmin = *o.unitmin;
    }
    if (o.unitmax) {
      if (*o.unitmax < 0)
        return refuse(e, __LINE__, "Wrong value for unitmax", "unitmax", *o.unitmax);
      strata_unitmax = *o.unitmax;
    }
    // Compared after both limits are stored, so one call can move the whole range, for example
    // from 90000-99999 to 100000-100010, without failing halfway. Giving one limit tests it
    // against the stored other one. Equal limits pass, and a refused pair stays stored.
    if (strata_unitmin > strata_unitmax) {
      refuse(e, __LINE__, "Inconsistency: unitmin should be less then unitmax", "strata_unitmin",
             strata_unitmin);
      strata_error_write(e, "strata_unitmax", strata_unitmax);
      return;
    }
    if (o.getline_buffer) {
      if (*o.getline_buffer <= 0)
        return refuse(e, __LINE__, "Wrong value for getline_buffer", "getline_buffer",
                      *o.getline_buffer);
      strata_getline_buffer = *o.getline_buffer;
    }
    if (o.linlen) {
      if (*o.linlen <= 0) return refuse(e, __LINE__, "Wrong value for linlen", "linlen", *o.linlen);
      strata_linlen = *o.linlen;
    }
    if (o.indent) {
      if (*o.indent < 0) return refuse(e, __LINE__, "Wrong value for indent", "indent", *o.indent);
      strata_indent = *o.indent;
    }
    if (o.maxindent) {
      // The upper bound is strata_linlenx, not the strata_linlen setting stored above. The cast
      // keeps the comparison between signed integers.
      if (*o.maxindent < 0 || *o.maxindent > static_cast<int>(strata_linlenx)) {
        refuse(e, __LINE__, "Wrong value for maxindent, should be between 0 and strata_linlenx",
               "maxindent", *o.maxindent);
        strata_error_write(e, "strata_linlenx", static_cast<int>(strata_linlenx));
        return;
      }
      strata_maxindent = *o.maxindent;
    }
    if (o.error_unit) {
      if (*o.error_unit < 0)
        return refuse(e, __LINE__, "Wrong value for error_unit", "error_unit", *o.error_unit);
      strata_error_unit = *o.error_unit;
    }
    if (o.output_unit) {
      if (*o.output_unit < 0)
        return refuse(e, __LINE__, "Wrong value for output_unit", "output_unit", *o.output_unit);
      strata_output_unit = *o.output_unit;
    }
  }();
  strata_error_list::deliver(e, o.ierr);
}

strata_settings strata_get() {
  // Positional initialisation: the order must match the fields of strata_settings, because two
  // swapped integers would still compile.
  return {strata_unitmin,          strata_unitmax,    strata_getline_buffer,
          strata_overflow_warning, strata_linlen,     strata_indent,
          strata_maxindent,        strata_error_unit, strata_output_unit};
}

void strata_init_static_vars() {
  // Guards values changed later through strata_set: a repeated call must not put the defaults back
  // over them.
  static bool done = false;
  if (done) return;
  done = true;
  strata_unitmin = 90000;
  strata_unitmax = 99999;
  strata_getline_buffer = 1024;
  strata_overflow_warning = false;
  strata_linlen = 128;
  strata_indent = 2;
  strata_maxindent = 12;
  strata_error_unit = 0;
  strata_output_unit = 6;
  for (auto& s : strata_error_list::pool) {
    s.live = 0;
    s.age = 0;
    strata_error_clear(s.record);
  }
}

std::string strata_basefmt(std::string_view type, int ikind, int ilen) {
  // Upper-casing and trimming let "real " match "REAL".
  std::string t(trim_trailing(strata_text(strata_toupper(type))));
  const numeric_formats& f = formats();
  if (t == "INTEGER") return ikind == 4 ? f.integer4 : std::string();
  if (t == "LOGICAL") return "(l1)";
  if (t == "REAL") return ikind == 4 ? f.real4 : ikind == 8 ? f.real8 : std::string();
  if (t == "COMPLEX") {
    // The conditional yields a temporary string, which the const reference keeps alive to the end
    // of the block. Kind 4 then gives ((ES13.6E2),',',(ES13.6E2)), and an unsupported kind stays
    // empty instead of becoming a pair of empty formats.
    const std::string& r = ikind == 4 ? f.real4 : ikind == 8 ? f.real8 : std::string();
    return r.empty() ? r : "(" + r + ",','," + r + ")";
  }
  // Zero is a real length here and gives (a0); a negative one drops the width.
  if (t == "CHARACTER") return ilen < 0 ? "(a)" : "(a" + std::to_string(ilen) + ")";
  return {};
}

std::string strata_wfmt(std::string_view type, int ikind, int isize, int ilen,
                        std::string_view sep) {
  std::string base = strata_basefmt(type, ikind, ilen);
  if (isize == 1) return "(" + base + ")";
  // The separator is a quoted literal of the format: an apostrophe in it is doubled.
  std::string quoted;
  for (char c : strata_text(sep)) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back(c);
  }
  // The colon ends output when no values are left, so no separator trails the last one. Three
  // integers per line with a comma give (3((i10),:,',')).
  return "(" + std::to_string(isize) + "(" + base + ",:,'" + quoted + "'))";
}

void strata_print_kinds() {
  auto i5 = [](int v) {
    std::string s = std::to_string(v);
    // The size test comes before the subtraction because the unsigned difference would wrap for
    // text longer than 5 characters.
    return std::string(s.size() < 5 ? 5 - s.size() : 0, ' ') + s;
  };
  file_units::write_formatted(6, "Maximum rank            : " + i5(4));
  file_units::write_formatted(6, "Maximum rank hard limit : " + i5(7));
  file_units::write_formatted(6, "logical(kind=4)");
  file_units::write_formatted(6, "integer(kind=4)");
  file_units::write_formatted(6, "real(kind=4)");
  file_units::write_formatted(6, "real(kind=8)");
  file_units::write_formatted(6, "character(kind=1)");
}

void strata_readcmdline(std::span<std::string> args, int& nargs,
                        const strata_readcmdline_options& opt) {
  int e = 0;
  nargs = 0;
  bool ended = false;
  // The end of input is noticed only by a further read, so the array needs one element more than
  // there are lines: three lines in three elements fail, with `nargs` at 3.
  for (std::size_t i = 0; i < args.size() && !ended && !e; ++i) {
    std::string line;
    int ios = file_units::read_line(5, line);
    if (ios == file_units::ios_end) {
      ended = true;
      break;
    }
    if (ios != 0) {
      strata_error_list::open(e, "strata_readcmdline", src_unit, __LINE__, revision);
      break;
    }
    std::string& a = args[i];
    // The declared length is taken before the assignment, which may shorten the string; the resize
    // then pads it back.
    const std::size_t len = a.size();
    a.assign(std::string_view(line).substr(0, len));
    a.resize(len, ' ');
    // Where the argument's text ends: a '|' followed only by blanks, else after its last
    // non-blank character; text after the last '|' leaves the line as it is.
    std::size_t bar = a.rfind('|');
    // npos means that no end mark is written. In a five-character element, "ab|  " and "ab   "
    // both give 2, "a|b  " gives npos, and so does "abcde", which has no room for a mark.
    std::size_t mark = std::string::npos;
    if (bar != std::string::npos) {
      if (a.find_first_not_of(' ', bar + 1) == std::string::npos) mark = bar;
    } else {
      std::size_t last = a.find_last_not_of(' ');
      mark = last == std::string::npos ? 0 : last + 1;
      if (mark >= len) mark = std::string::npos;
    }
    if (mark != std::string::npos) {
      a[mark] = strata_eos;
      // The fill starts at the mark itself, so it also wipes the strata_eos just written there in
      // place of the '|'.
      if (!opt.eos) std::fill(a.begin() + static_cast<std::ptrdiff_t>(mark), a.end(), ' ');
    }
    ++nargs;
  }
  // Every element filled and still no end of input: the array is too short.
  if (!e && !ended) strata_error_list::open(e, "strata_readcmdline", src_unit, __LINE__, revision);
  strata_error_list::deliver(e, opt.ierr);
}

bool strata_check_name(std::string_view name) {
  std::string_view t = strata_text(name);
  std::size_t n = strata_strlen_trim(name);
  if (n > strata_namlenx || t.empty()) return false;
  // The empty test above must come first, since this reads t[0]. An all-blank name is refused
  // here.
  if (!(is_letter(t[0]) || t[0] == '_' || t[0] == ':')) return false;
  // Stops at the trimmed length, so "ab  " passes while the inner blank of "a b" is refused.
  for (std::size_t i = 1; i < n; ++i) {
    char c = t[i];
    if (!(is_letter(c) || isnumeric(c) || c == '_' || c == ':' || c == '.' || c == '-'))
      return false;
  }
  return true;
}

void strata_delete_attr(std::string& attr, std::string_view name, int* ierr) {
  int e = 0;
  // All work is done on this copy, and `attr` is replaced only once the removal has succeeded, so
  // a failure leaves it untouched.
  std::string text(strata_text(attr));
  const std::string_view want = trim_trailing(strata_text(name));
  std::size_t p = 0;
  auto fail = [&](int line) {
    strata_error_list::open(e, "strata_delete_attr", src_unit, line, revision);
  };
  // Each round reads one name, equals sign and quoted value from `p` on. Walking the pairs in
  // order, rather than searching for the name, keeps text inside a quoted value from being taken
  // for an attribute.
  while (true) {
    std::size_t s = text.find_first_not_of(' ', p);
    if (s == std::string::npos) break;  // not there: nothing changes
    // Searching from s + 1 leaves at least one character for the name.
    std::size_t eq = text.find('=', s + 1);
    if (eq == std::string::npos) {
      fail(__LINE__);
      strata_error_msg(e, "");
      strata_error_write(e, "attr", text);
      strata_error_write(e, "equal", static_cast<int>(p));
      break;
    }
    bool match = trim_trailing(std::string_view(text).substr(s, eq - s)) == want;
    std::size_t d = text.find_first_not_of(' ', eq + 1);
    if (d == std::string::npos) {
      fail(__LINE__);
      break;
    }
    if (text[d] != '"' && text[d] != '\'') {
      fail(__LINE__);
      strata_error_msg(e, "delim");
      break;
    }
    // The value ends at the same kind of quote that opened it, so it may contain the other kind.
    std::size_t close = text.find(text[d], d + 1);
    if (close == std::string::npos) {
      fail(__LINE__);
      break;
    }
    if (!match) {
      p = close + 1;
      continue;
    }
    // Blanks after the value go with it, while those before the name stay as the separator.
    // Removing b from ` a="1" b="2" c="3"` erases 6 characters from offset 7 and leaves ` a="1"
    // c="3"`.
    std::size_t next = text.find_first_not_of(' ', close + 1);
    if (next == std::string::npos)
      text.resize(s);  // the attribute was the last: cut it and what follows
    else
      text.erase(s, next - s);
    attr = std::move(text);
    break;
  }
  strata_error_list::deliver(e, ierr);
}

}  // namespace sorvane
