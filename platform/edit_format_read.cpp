// Formatted input: the fields of the edit descriptors read into the input items.
//
// A field is the next w characters of the record; past its end the record reads as blanks
// (pad "yes") or the read stops with ios_eor (pad "no"). Blanks in numeric fields are ignored
// (BN, blank "null") or read as zeros (BZ); an all-blank numeric field is zero. Reals without a
// decimal point take the last d digits as the fraction and, without an exponent, are divided
// by 10^k under a kP scale factor; the decimal value is converted once with std::from_chars,
// so it rounds correctly.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/edit_format.hpp"
#include "platform/edit_format_parse.hpp"
#include "platform/file_units.hpp"

namespace sorvane::edit {
namespace {

using detail::fail;
using detail::node;
using detail::op;
using io::io_kind;

struct in_element {
  io_kind kind;  // int32, int64, real32, real64, logical, text or text_view
  void* p;
};

struct in_cursor {
  std::span<const io::in_item> items;
  std::size_t i = 0, j = 0;

  static std::size_t elements(const io::in_item& it) {
    if (it.kind == io_kind::complex32 || it.kind == io_kind::complex64) return 2 * it.count;
    return it.count;
  }
  bool more() {
    while (i < items.size() && j >= elements(items[i])) ++i, j = 0;
    return i < items.size();
  }
  in_element next() {
    const io::in_item& it = items[i];
    const std::size_t k = j++;
    switch (it.kind) {
      case io_kind::complex32:
        return {io_kind::real32, static_cast<float*>(it.data) + k};
      case io_kind::complex64:
        return {io_kind::real64, static_cast<double*>(it.data) + k};
      case io_kind::int32:
        return {it.kind, static_cast<std::int32_t*>(it.data) + k};
      case io_kind::int64:
        return {it.kind, static_cast<std::int64_t*>(it.data) + k};
      case io_kind::real32:
        return {it.kind, static_cast<float*>(it.data) + k};
      case io_kind::real64:
        return {it.kind, static_cast<double*>(it.data) + k};
      case io_kind::logical:
        return {it.kind, static_cast<bool*>(it.data) + k};
      case io_kind::text:
        return {it.kind, static_cast<std::string*>(it.data) + k};
      case io_kind::text_view:
        break;
    }
    return {io_kind::text_view, nullptr};
  }
};

// The records being read: those of a string, or the current record of a unit.
struct source {
  int unit = -1;          // -1: a string
  std::string_view text;  // a string's records
  std::size_t next = 0;   // where its next record starts (npos: none left)
  std::string_view rec;   // the current record, from the left tab limit
  std::size_t pos = 0;    // position in rec
  bool pad = true, blank_zero = false, advance = true;
  bool eor = false;       // a non-advancing read ran past the end of the record
  bool past_end = false;  // a string's records are used up (an error once a field needs one)
  int scale = 0;

  void take_string_record() {
    const std::size_t nl = text.find('\n', next);
    if (nl == std::string_view::npos) {
      rec = text.substr(next);
      next = std::string_view::npos;
    } else {
      rec = text.substr(next, nl - next);
      next = nl + 1 < text.size() ? nl + 1 : std::string_view::npos;  // a final '\n' ends it
    }
    pos = 0;
  }
  int first_record() {
    if (unit < 0) return take_string_record(), 0;
    pos = 0;
    return file_units::current_record(unit, rec);
  }
  int next_record() {
    pos = 0;
    if (unit < 0) {
      // As gfortran, going past the last record of a string is an error only when a field
      // is then read.
      if (next == std::string_view::npos) return rec = {}, past_end = true, 0;
      take_string_record();
      return 0;
    }
    if (int s = file_units::end_input_record(unit)) return s;
    return file_units::current_record(unit, rec);
  }
  // The next w characters (fewer at the end of the record).
  int field(int w, std::string_view& f) {
    const std::size_t avail = pos < rec.size() ? rec.size() - pos : 0;
    f = rec.substr(std::min(pos, rec.size()), std::min(avail, std::size_t(w)));
    pos += std::size_t(w);
    if (avail >= std::size_t(w)) return 0;
    if (!pad) return fail(file_units::ios_eor, "end of record (pad \"no\")");
    if (!advance) eor = true;
    return 0;
  }
};

int bad_value(std::string_view f, const char* what) {
  return fail(file_units::err_bad_value,
              "bad " + std::string(what) + " \"" + std::string(f) + "\"");
}

bool blank_digit(char& c, bool bz) {
  if (c != ' ') return true;
  if (!bz) return false;
  c = '0';
  return true;
}

template <class T>
int parse_int(std::string_view f, bool bz, T& v) {
  std::size_t i = f.find_first_not_of(' ');
  if (i == std::string_view::npos) return v = 0, 0;
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') neg = f[i++] == '-';
  std::uint64_t mag = 0;
  bool any = false;
  const std::uint64_t limit = std::uint64_t(std::numeric_limits<T>::max()) + (neg ? 1 : 0);
  for (; i < f.size(); ++i) {
    char c = f[i];
    if (!blank_digit(c, bz)) continue;
    if (c < '0' || c > '9') return bad_value(f, "integer");
    any = true;
    mag = mag * 10 + std::uint64_t(c - '0');
    if (mag > limit) return bad_value(f, "integer (out of range)");
  }
  if (!any) return bad_value(f, "integer");
  v = neg ? T(std::uint64_t(0) - mag) : T(mag);
  return 0;
}

bool equal_upper(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != upper[i]) return false;
  return true;
}

std::string mantissa;  // scratch

template <class T>
int parse_real(std::string_view f, int d, int k, bool bz, T& v) {
  std::size_t i = f.find_first_not_of(' ');
  if (i == std::string_view::npos) return v = 0, 0;
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') neg = f[i++] == '-';
  {
    std::string_view word = f.substr(i);
    word = word.substr(0, word.find_last_not_of(' ') + 1);
    if (equal_upper(word, "INF") || equal_upper(word, "INFINITY")) {
      v = neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
      return 0;
    }
    if (equal_upper(word, "NAN") ||
        (word.size() > 4 && equal_upper(word.substr(0, 4), "NAN(") && word.back() == ')')) {
      v = std::numeric_limits<T>::quiet_NaN();
      return 0;
    }
  }
  mantissa.clear();
  int after_point = -1;  // digits after the point; -1: no point
  bool any_digit = false;
  for (; i < f.size(); ++i) {
    char c = f[i];
    if (!blank_digit(c, bz)) continue;
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (!(mantissa.empty() && c == '0')) mantissa += c;
      if (after_point >= 0) ++after_point;
      continue;
    }
    if (c == '.' && after_point < 0) {
      after_point = 0;
      continue;
    }
    break;
  }
  long expo = 0;
  bool has_exp = false;
  if (i < f.size()) {
    const char c = f[i];
    // A signed exponent without its letter needs digits before it: "--1" and "+-1" are no
    // numbers (a number has one sign at most).
    if (!any_digit && (c == '+' || c == '-')) return bad_value(f, "real");
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      // A letter with only blanks after it is no exponent, even under BZ (as gfortran).
      if (f.find_first_not_of(' ', i) == std::string_view::npos) return bad_value(f, "real");
      if (!bz)
        while (i < f.size() && f[i] == ' ') ++i;
    } else if (c != '+' && c != '-') {
      return bad_value(f, "real");
    }
    bool eneg = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) eneg = f[i++] == '-';
    has_exp = true;
    bool any = false;
    for (; i < f.size(); ++i) {
      char e = f[i];
      if (!blank_digit(e, bz)) continue;
      if (e < '0' || e > '9') return bad_value(f, "real");
      any = true;
      if (expo < 100000000) expo = expo * 10 + (e - '0');
    }
    if (!any) return bad_value(f, "real");
    if (eneg) expo = -expo;
  }
  // Leading zeros were dropped as they came; the value is mantissa x 10^total.
  if (mantissa.empty()) return v = 0, 0;
  const long total = expo - (after_point >= 0 ? after_point : d) - (has_exp ? 0 : k);
  char tail[24];
  tail[0] = 'e';
  const auto r = std::to_chars(tail + 1, tail + sizeof tail, total);
  mantissa.append(tail, r.ptr);
  T x{};
  const auto res = std::from_chars(mantissa.data(), mantissa.data() + mantissa.size(), x,
                                   std::chars_format::scientific);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large: infinity; too small: zero (from_chars leaves x alone in both cases).
    const long digits = long(mantissa.size() - std::size_t(r.ptr - tail));
    x = total + digits > 0 ? std::numeric_limits<T>::infinity() : T(0);
  } else if (res.ec != std::errc()) {
    return bad_value(f, "real");
  }
  v = neg ? -x : x;
  return 0;
}

int parse_logical(std::string_view f, bool& v) {
  std::size_t i = f.find_first_not_of(' ');
  if (i != std::string_view::npos && f[i] == '.') ++i;
  const char c = i < f.size() ? char(std::toupper(static_cast<unsigned char>(f[i]))) : ' ';
  if (c != 'T' && c != 'F') return bad_value(f, "logical");
  v = c == 'T';
  return 0;
}

int read_element(source& src, const node& nd, const in_element& el, std::size_t item) {
  if (src.past_end)
    return fail(file_units::ios_end, file_units::iostat_message(file_units::ios_end));
  const bool is_int = el.kind == io_kind::int32 || el.kind == io_kind::int64;
  const bool is_real = el.kind == io_kind::real32 || el.kind == io_kind::real64;
  bool ok;
  switch (nd.code) {
    case op::int_i:
      ok = is_int;
      break;
    case op::log_l:
      ok = el.kind == io_kind::logical;
      break;
    case op::text_a:
      ok = el.kind == io_kind::text;
      break;
    case op::gen_g:
      ok = el.kind != io_kind::text_view;
      break;
    default:
      ok = is_real;
  }
  if (!ok)
    return fail(file_units::err_type_mismatch,
                "item " + std::to_string(item + 1) + ": the edit descriptor cannot read it");
  if (nd.w == 0) return fail(file_units::err_format, "format error: zero width on input");
  if (el.kind == io_kind::text) {
    std::string& s = *static_cast<std::string*>(el.p);
    if (nd.w < 0) {  // the rest of the record
      s.assign(src.pos < src.rec.size() ? src.rec.substr(src.pos) : std::string_view());
      src.pos = std::max(src.pos, src.rec.size());
      if (!src.advance) src.eor = true;
      return 0;
    }
    std::string_view f;
    if (int st = src.field(nd.w, f)) return st;
    s.assign(f);
    s.append(std::size_t(nd.w) - f.size(), ' ');
    return 0;
  }
  std::string_view f;
  if (int st = src.field(nd.w, f)) return st;
  switch (el.kind) {
    case io_kind::int32:
      return parse_int(f, src.blank_zero, *static_cast<std::int32_t*>(el.p));
    case io_kind::int64:
      return parse_int(f, src.blank_zero, *static_cast<std::int64_t*>(el.p));
    case io_kind::logical:
      return parse_logical(f, *static_cast<bool*>(el.p));
    case io_kind::real32:
      return parse_real(f, std::max(nd.d, 0), src.scale, src.blank_zero,
                        *static_cast<float*>(el.p));
    default:
      return parse_real(f, std::max(nd.d, 0), src.scale, src.blank_zero,
                        *static_cast<double*>(el.p));
  }
}

struct level {
  std::size_t begin;
  int left;
};

int run(const detail::format& fmt, std::span<const io::in_item> items, source& src) {
  if (fmt.status) return fail(fmt.status, fmt.message);
  in_cursor cur{items};
  level stack[64];
  int depth = 0;
  bool consumed = false;
  const auto& nodes = fmt.nodes;
  std::size_t ip = 0;
  for (;;) {
    const node& nd = nodes[ip];
    switch (nd.code) {
      case op::group_begin:
        stack[depth++] = {ip, nd.rep};
        ++ip;
        continue;
      case op::group_end:
        if (depth > 1) {
          if (--stack[depth - 1].left > 0) {
            ip = stack[depth - 1].begin + 1;
          } else {
            --depth;
            ++ip;
          }
          continue;
        }
        if (!cur.more()) return 0;
        if (!consumed)
          return fail(file_units::err_format,
                      "format error: no data edit descriptor for the remaining items");
        if (int s = src.next_record()) return fail(s, file_units::iostat_message(s));
        consumed = false;
        ip = fmt.reversion;
        if (ip == 0) {
          ip = 1;
        } else {
          stack[depth++] = {ip, nodes[ip].rep};
          ++ip;
        }
        continue;
      case op::colon:
        if (!cur.more()) return 0;
        break;
      case op::slash:
        for (int r = 0; r < nd.rep; ++r)
          if (int s = src.next_record()) return fail(s, file_units::iostat_message(s));
        break;
      case op::skip_x:
      case op::tab_tr:
        src.pos += std::size_t(nd.n);
        break;
      case op::tab_tl:
        src.pos = src.pos > std::size_t(nd.n) ? src.pos - std::size_t(nd.n) : 0;
        break;
      case op::tab_t:
        src.pos = std::size_t(nd.n) - 1;
        break;
      case op::literal:
        return fail(file_units::err_format, "format error: a literal in an input format");
      case op::scale_p:
        src.scale = nd.n;
        break;
      case op::blank_null:
        src.blank_zero = false;
        break;
      case op::blank_zero:
        src.blank_zero = true;
        break;
      case op::sign_plus:
      case op::sign_suppress:
      case op::sign_default:
        break;
      default:
        for (int r = 0; r < nd.rep; ++r) {
          if (!cur.more()) return 0;
          const std::size_t item = cur.i;
          if (int s = read_element(src, nd, cur.next(), item)) return s;
          consumed = true;
          if (src.eor) return fail(file_units::ios_eor, "end of record");
        }
        break;
    }
    ++ip;
  }
}

}  // namespace

int read(int unit, std::string_view format, std::span<const io::in_item> items, bool advance) {
  const detail::format& fmt = detail::parsed(format);
  if (fmt.status) return fail(fmt.status, fmt.message);
  if (unit < 0)
    return fail(file_units::err_bad_unit, file_units::iostat_message(file_units::err_bad_unit));
  source src;
  src.unit = unit;
  src.advance = advance;
  if (unit >= 0 && file_units::is_connected(unit)) {
    const file_units::unit_info info = file_units::inquire(unit);
    src.pad = info.pad != "NO";
    src.blank_zero = info.blank == "ZERO";
  }
  if (int s = src.first_record()) return fail(s, file_units::iostat_message(s));
  const int s = run(fmt, items, src);
  if (advance || src.eor || s > 0) {
    file_units::end_input_record(unit);
  } else if (s == 0) {
    file_units::advance_in_record(unit, std::min(src.pos, src.rec.size()));
  }
  return s;
}

int read_string(std::string_view text, std::string_view format,
                std::span<const io::in_item> items) {
  source src;
  src.text = text;
  src.first_record();
  return run(detail::parsed(format), items, src);
}

}  // namespace sorvane::edit
