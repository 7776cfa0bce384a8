// Formatted output: the edit descriptors applied to the output items, as gfortran lays out fields.
//
// Digits come from std::to_chars with a precision, which rounds the exact binary value to
// nearest, ties to even; the field is then assembled from them. A record is built in place in
// the output text, so T and TL can go back and overwrite what is already there; positions
// skipped with X or TR only become blanks when something is written after them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/edit_format_parse.hpp"
#include "platform/file_units.hpp"

namespace sorvane::edit {
namespace {

using detail::fail;
using detail::node;
using detail::op;
using io::io_kind;

// One element of the output list; a complex value gives two real elements.
struct element {
  io_kind kind;  // int32, int64, real32, real64, logical or text
  const void* p;
  std::string_view text;
};

struct out_cursor {
  std::span<const io::out_item> items;
  std::size_t i = 0, j = 0;  // item, element within it

  static std::size_t elements(const io::out_item& it) {
    if (!it.data) return it.kind == io_kind::text_view ? 1 : 0;
    if (it.kind == io_kind::complex32 || it.kind == io_kind::complex64) return 2 * it.count;
    return it.count;
  }
  bool more() {
    while (i < items.size() && j >= elements(items[i])) ++i, j = 0;
    return i < items.size();
  }
  element next() {  // after more() returned true
    const io::out_item& it = items[i];
    const std::size_t k = j++;
    switch (it.kind) {
      case io_kind::complex32:
        return {io_kind::real32, static_cast<const float*>(it.data) + k, {}};
      case io_kind::complex64:
        return {io_kind::real64, static_cast<const double*>(it.data) + k, {}};
      case io_kind::int32:
        return {it.kind, static_cast<const std::int32_t*>(it.data) + k, {}};
      case io_kind::int64:
        return {it.kind, static_cast<const std::int64_t*>(it.data) + k, {}};
      case io_kind::real32:
        return {it.kind, static_cast<const float*>(it.data) + k, {}};
      case io_kind::real64:
        return {it.kind, static_cast<const double*>(it.data) + k, {}};
      case io_kind::logical:
        return {it.kind, static_cast<const bool*>(it.data) + k, {}};
      case io_kind::text:
        return {io_kind::text, nullptr, static_cast<const std::string*>(it.data)[k]};
      case io_kind::text_view:
        if (!it.data) return {io_kind::text, nullptr, it.inline_text};
        return {io_kind::text, nullptr, static_cast<const std::string_view*>(it.data)[k]};
    }
    return {io_kind::text, nullptr, {}};
  }
};

// Scratch buffers, reused from call to call (the suite runs no threads).
std::string digits;  // significant digits of a rounded value
std::string int_part, frac_part, expo_part;

// Room for n characters of to_chars output.
char* conversion_buffer(std::size_t n) {
  static char small[1200];
  static std::string large;
  if (n <= sizeof small) return small;
  large.resize(n);
  return large.data();
}

// The exponent after 'e' in to_chars output [c, end).
int exponent_of(const char* c, const char* end) {
  const bool neg = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  int x = 0;
  for (; c != end; ++c) x = x * 10 + (*c - '0');
  return neg ? -x : x;
}

// Rounds a > 0 to nsig >= 1 significant digits: a ~ 0.D x 10^ex with D = digits.
void round_sig(double a, int nsig, int& ex) {
  const std::size_t n = std::size_t(nsig) + 32;
  char* b = conversion_buffer(n);
  const auto r = std::to_chars(b, b + n, a, std::chars_format::scientific, nsig - 1);
  const char* e = std::find(b, r.ptr, 'e');
  digits.assign(1, b[0]);
  if (nsig > 1) digits.append(b + 2, std::size_t(e - b - 2));  // after "d."
  ex = exponent_of(e + 1, r.ptr) + 1;
}

// Rounds a > 0 to a multiple of 10^-frac (frac < 0 rounds left of the point). digits is empty
// when the result is zero.
void round_fixed(double a, int frac, int& ex) {
  if (frac >= 0) {
    const std::size_t n = std::size_t(frac) + 340;
    char* b = conversion_buffer(n);
    const auto r = std::to_chars(b, b + n, a, std::chars_format::fixed, frac);
    // Integer digits [b, point), fraction digits after the point; leading zeros (a value
    // below 1) move into the exponent.
    const char* point = frac > 0 ? r.ptr - frac - 1 : r.ptr;
    digits.assign(b, std::size_t(point - b));
    if (frac > 0) digits.append(point + 1, std::size_t(frac));
    const std::size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
    digits.erase(0, lead);
    ex = int(point - b) - int(lead);
    if (digits.empty()) ex = 0;
    return;
  }
  // Far enough for the exponent of a, and to tell a tie at the rounding place from a near one.
  int e0;
  round_sig(a, 40, e0);
  const int nsig = e0 + frac;
  if (nsig >= 1) return round_sig(a, nsig, ex);
  bool up = false;
  if (nsig == 0) {
    up = digits[0] > '5' ||
         (digits[0] == '5' && digits.find_first_not_of('0', 1) != std::string::npos);
  }
  digits.clear();
  if (up) digits = "1";
  ex = -frac + 1;
}

void stars(std::string& f, int w) { f.assign(std::size_t(w), '*'); }

// Lays out a numeric field: sign, integer digits, '.', fraction digits, exponent, right justified
// in w (w == 0: the minimal width). An empty integer part gets a '0' when nothing follows the
// point, else when it fits: in w, or (w == 0) in zero_limit characters (0: never).
void lay_out(std::string& f, int w, bool neg, bool plus, std::size_t zero_limit) {
  const char sign = neg ? '-' : plus ? '+' : 0;
  const bool need_zero = int_part.empty() && frac_part.empty();
  std::size_t len =
      (sign ? 1 : 0) + int_part.size() + 1 + frac_part.size() + expo_part.size() + need_zero;
  bool zero = need_zero;
  f.clear();
  if (w == 0) {
    if (int_part.empty() && !zero && len < zero_limit) zero = true, ++len;
  } else {
    if (len > std::size_t(w)) return stars(f, w);
    if (int_part.empty() && !zero && len < std::size_t(w)) zero = true, ++len;
    f.append(std::size_t(w) - len, ' ');
  }
  if (sign) f += sign;
  if (zero) f += '0';
  f += int_part;
  f += '.';
  f += frac_part;
  f += expo_part;
}

// Zero-width E and G fields show the optional leading zero up to this length, as gfortran.
std::size_t w0_limit(bool single) { return single ? 16 : 25; }

// The exponent part "E+dd" of a field; false when the exponent does not fit.
bool exponent(int x, int w, int e, char letter) {
  expo_part.clear();
  const unsigned a = unsigned(x < 0 ? -x : x);
  char num[16];
  const auto r = std::to_chars(num, num + sizeof num, a);
  const int nd = int(r.ptr - num);
  const char sign = x < 0 ? '-' : '+';
  int width;
  if (w == 0) {
    if (x == 0) return true;  // the zero-width forms leave out a zero exponent
    width = e > 0 ? e : nd;
    if (nd > width) return false;
  } else if (e > 0) {
    if (nd > e) return false;
    width = e;
  } else if (nd <= 2) {
    width = 2;
  } else if (nd == 3) {
    expo_part += sign;  // three digits take the place of the letter
    expo_part.append(num, r.ptr);
    return true;
  } else {
    return false;
  }
  expo_part += letter;
  expo_part += sign;
  expo_part.append(std::size_t(width - nd), '0');
  expo_part.append(num, r.ptr);
  return true;
}

void put_int(std::string& f, std::int64_t v, int w, int m, bool plus) {
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
  char num[24];
  const auto r = std::to_chars(num, num + sizeof num, mag);
  std::size_t nd = std::size_t(r.ptr - num);
  if (v == 0 && m == 0) nd = 0;
  const std::size_t zeros = m > int(nd) ? std::size_t(m) - nd : 0;
  const bool sign = neg || (plus && nd > 0);  // Iw.0 of zero is all blanks, even under SP
  const std::size_t len = sign + zeros + nd;
  f.clear();
  if (w == 0) {
    if (len == 0) f += ' ';  // I0.0 of zero: one blank, as gfortran
  } else {
    if (len > std::size_t(w)) return stars(f, w);
    f.append(std::size_t(w) - len, ' ');
  }
  if (sign) f += neg ? '-' : '+';
  f.append(zeros, '0');
  f.append(num, nd);
}

// NaN and infinities: "NaN", "Inf" or "Infinity" right justified, as wide as the field allows.
void put_special(std::string& f, double x, int w, bool plus) {
  f.clear();
  if (std::isnan(x)) {
    if (w == 0) return void(f = "NaN");
    if (w < 3) return stars(f, w);
    f.assign(std::size_t(w) - 3, ' ');
    f += "NaN";
    return;
  }
  const bool neg = std::signbit(x);
  bool sign = neg || plus;
  if (w == 0) {
    if (sign) f += neg ? '-' : '+';
    f += "Inf";
    return;
  }
  if (neg && w < 4) return stars(f, w);
  if (w < 3) return stars(f, w);
  if (w == 3) sign = false;
  const char* body = w >= 8 + int(sign) ? "Infinity" : "Inf";
  const std::size_t len = std::strlen(body) + sign;
  f.assign(std::size_t(w) - len, ' ');
  if (sign) f += neg ? '-' : '+';
  f += body;
}

// The value 0.digits x 10^ex shown with its point after `point` digits and nfrac digits after
// it (zero when digits is empty); digits past the ends are zeros.
void split_digits(long point, int nfrac) {
  int_part.clear();
  frac_part.clear();
  const long n = long(digits.size());
  if (n > 0 && point > 0) {
    int_part.append(digits, 0, std::size_t(std::min(point, n)));
    if (point > n) int_part.append(std::size_t(point - n), '0');
  }
  long from = point, left = nfrac;
  if (n > 0 && from < 0) {
    const long zeros = std::min(-from, left);
    frac_part.append(std::size_t(zeros), '0');
    left -= zeros;
    from = 0;
  }
  if (n > 0 && from < n && left > 0) {
    const long take = std::min(n - from, left);
    frac_part.append(digits, std::size_t(from), std::size_t(take));
    left -= take;
  }
  frac_part.append(std::size_t(left), '0');
}

void put_f(std::string& f, double a, bool neg, bool plus, int w, int d, int k) {
  int ex = 0;
  digits.clear();
  if (a != 0) round_fixed(a, d + k, ex);
  expo_part.clear();
  split_digits(ex + k, d);
  lay_out(f, w, neg, plus, 0);
}

// E, D, ES and EN; false when the scale factor does not suit Ew.d.
bool put_e(std::string& f, op code, double a, bool neg, bool single, bool plus, int w, int d, int e,
           int k) {
  int ex = 0, point = 1, x = 0;
  digits.clear();
  if (code == op::real_e || code == op::real_d) {
    if (!(k <= 0 ? k > -d : k < d + 2)) return false;
    if (a != 0) round_sig(a, k <= 0 ? d + k : d + 1, ex);
    if (k <= 0) {
      // 0.{-k zeros}digits
      if (!digits.empty()) digits.insert(0, std::size_t(-k), '0');
      point = 0;
    } else {
      point = k;
    }
    split_digits(point, k <= 0 ? d : d - k + 1);
    if (digits.empty()) int_part.assign(std::size_t(std::max(point, 0)), '0');
    x = digits.empty() ? 0 : ex - k;
  } else if (code == op::real_es) {
    if (a != 0) round_sig(a, d + 1, ex);
    split_digits(1, d);
    if (digits.empty()) int_part = "0";
    x = digits.empty() ? 0 : ex - 1;
  } else {  // EN: an exponent that is a multiple of 3
    if (a != 0) {
      // The integer digits follow from the decimal exponent of the exact value. Rounding to
      // that many digits plus d may carry into the next power of ten (9.96 reads 10.0, 999.96
      // reads 1.00E+03): the digits are then 1 and zeros, padded or cut to what the new
      // exponent asks for.
      const auto lead = [](int ex) { return ((ex - 1) % 3 + 3) % 3 + 1; };
      round_sig(a, 40, ex);  // 40 digits never round a double up to a power of ten
      round_sig(a, lead(ex) + d, ex);
      point = lead(ex);
      digits.resize(std::size_t(point + d), '0');
      x = ex - point;
    }
    split_digits(point, d);
    if (digits.empty()) int_part = "0";
  }
  if (!exponent(x, w, e, code == op::real_d ? 'D' : 'E')) {
    // E0.dEe whose exponent needs more than e digits: d + 1 stars and one for a sign, as
    // gfortran prints.
    stars(f, w > 0 ? w : d + 1 + (neg || plus));
    return true;
  }
  lay_out(f, w, neg, plus, w0_limit(single));
  return true;
}

struct out_state {
  std::string& buf;
  std::size_t start;    // the current record's first character in buf
  std::size_t pos = 0;  // position in the record
  int scale = 0;
  bool plus = false;
  std::string field;
};

// The nearest T to 10^n, from a table made on first use.
template <class T>
T power_of_ten(int n) {
  constexpr int range = std::numeric_limits<T>::max_exponent10 + 30;
  static const auto table = [] {
    std::vector<T> t(2 * range + 1);
    for (int k = -range; k <= range; ++k) {
      char text[16] = "1e";
      const auto r = std::to_chars(text + 2, text + sizeof text, k);
      const auto res = std::from_chars(text, r.ptr, t[std::size_t(k + range)]);
      if (res.ec != std::errc())
        t[std::size_t(k + range)] = k < 0 ? T(0) : std::numeric_limits<T>::infinity();
    }
    return t;
  }();
  if (n < -range) return T(0);
  if (n > range) return std::numeric_limits<T>::infinity();
  return table[std::size_t(n + range)];
}

// The F form of Gw.d shows d - s digits after the point. s is chosen as gfortran chooses it: by
// comparing the magnitude with 10^s (1 - 0.5 x 10^-d) and 10^d - 0.5, computed in the precision
// of the value's kind, so a value a hair below a rounding boundary may count as on it.
// -1: the magnitude needs the E form.
template <class T>
int g_digits_before(T a, int d) {
  const T r = T(1) - T(0.5) * power_of_ten<T>(-d);
  if (a < T(0.1) * r || a >= power_of_ten<T>(d) - T(0.5)) return -1;
  for (int s = 0; s < d; ++s)
    if (a < power_of_ten<T>(s) * r) return s;
  return d;
}

// Gw.d of a real: F form, followed by blanks, for magnitudes that round into [0.1, 10^d); E form
// with the scale factor otherwise. G0 takes the digits that tell the kind's values apart.
int put_g(out_state& o, double a, bool neg, bool single, const node& nd) {
  const int kind_digits = single ? 9 : 17;
  int d = nd.d;
  if (d < 0) {
    if (nd.w > 0) return fail(file_units::err_format, "format error: G of a real needs Gw.d");
    d = kind_digits;
  }
  if (d == 0) return fail(file_units::err_format, "format error: G of a real needs d > 0");
  const int s = a == 0 ? 0 : single ? g_digits_before(float(a), d) : g_digits_before(a, d);
  if (s < 0) {
    // G0 in E form: one digit less under a positive scale factor, as gfortran.
    if (nd.d < 0 && o.scale > 0) --d;
    if (!put_e(o.field, op::real_e, a, neg, single, o.plus, nd.w, d, nd.e, o.scale))
      return fail(file_units::err_format, "format error: scale factor out of range for G");
    return 0;
  }
  // F(w-n).(d-s) followed by n blanks; zero shows d-1 digits after the point.
  int ex = 0;
  digits.clear();
  const int frac = a == 0 ? d - 1 : d - s;
  if (a != 0) round_fixed(a, frac, ex);
  split_digits(ex, frac);
  expo_part.clear();
  const int blanks = nd.w == 0 ? 0 : nd.e > 0 ? nd.e + 2 : 4;
  if (nd.w > 0 && nd.w <= blanks) return stars(o.field, nd.w), 0;
  lay_out(o.field, nd.w == 0 ? 0 : nd.w - blanks, neg, o.plus, w0_limit(single));
  if (o.field[0] == '*') return stars(o.field, nd.w), 0;
  o.field.append(std::size_t(blanks), ' ');
  return 0;
}

const char* kind_name(io_kind k) {
  switch (k) {
    case io_kind::int32:
    case io_kind::int64:
      return "an integer";
    case io_kind::real32:
    case io_kind::real64:
      return "a real";
    case io_kind::logical:
      return "a logical";
    default:
      return "a text";
  }
}

const char* descriptor_name(op code) {
  switch (code) {
    case op::int_i:
      return "I";
    case op::real_f:
      return "F";
    case op::real_e:
      return "E";
    case op::real_es:
      return "ES";
    case op::real_en:
      return "EN";
    case op::real_d:
      return "D";
    case op::gen_g:
      return "G";
    case op::log_l:
      return "L";
    default:
      return "A";
  }
}

// Edits one element into o.field.
int edit(out_state& o, const node& nd, const element& el, std::size_t item) {
  const bool is_int = el.kind == io_kind::int32 || el.kind == io_kind::int64;
  const bool is_real = el.kind == io_kind::real32 || el.kind == io_kind::real64;
  const auto mismatch = [&] {
    std::string what = kind_name(el.kind);
    if (el.kind == io_kind::text) what += " (\"" + std::string(el.text) + "\")";
    return fail(file_units::err_type_mismatch, "item " + std::to_string(item + 1) + ": the " +
                                                   descriptor_name(nd.code) +
                                                   " edit descriptor cannot write " + what);
  };
  switch (nd.code) {
    case op::int_i:
    case op::gen_g:
      if (is_int) {
        const std::int64_t v = el.kind == io_kind::int32 ? *static_cast<const std::int32_t*>(el.p)
                                                         : *static_cast<const std::int64_t*>(el.p);
        put_int(o.field, v, nd.w, nd.code == op::int_i ? nd.d : -1, o.plus);
        return 0;
      }
      if (nd.code == op::int_i) return mismatch();
      break;
    case op::log_l:
      if (el.kind != io_kind::logical) return mismatch();
      break;
    case op::text_a:
      if (el.kind != io_kind::text) return mismatch();
      break;
    default:
      if (!is_real) return mismatch();
  }
  if (el.kind == io_kind::logical) {
    const int w = nd.w > 0 ? nd.w : 1;
    o.field.assign(std::size_t(w - 1), ' ');
    o.field += *static_cast<const bool*>(el.p) ? 'T' : 'F';
    return 0;
  }
  if (el.kind == io_kind::text) {
    if (nd.w <= 0) {
      o.field.assign(el.text);
    } else if (std::size_t(nd.w) <= el.text.size()) {
      o.field.assign(el.text.substr(0, std::size_t(nd.w)));
    } else {
      o.field.assign(std::size_t(nd.w) - el.text.size(), ' ');
      o.field += el.text;
    }
    return 0;
  }
  const bool single = el.kind == io_kind::real32;
  const double x =
      single ? double(*static_cast<const float*>(el.p)) : *static_cast<const double*>(el.p);
  if (!std::isfinite(x)) {
    if (nd.code == op::gen_g && nd.d < 0 && nd.w > 0)
      return fail(file_units::err_format, "format error: G of a real needs Gw.d");
    put_special(o.field, x, nd.w, o.plus);
    return 0;
  }
  const bool neg = std::signbit(x);
  const double a = std::fabs(x);
  const int kind_digits = single ? 9 : 17;  // enough to tell every value of the kind apart
  switch (nd.code) {
    case op::real_f:
      put_f(o.field, a, neg, o.plus, nd.w, nd.d, o.scale);
      return 0;
    case op::gen_g:
      return put_g(o, a, neg, single, nd);
    default:
      // E0.0, ES0.0, EN0.0 and D0.0 show the digits of the kind, as gfortran does.
      if (!put_e(o.field, nd.code, a, neg, single, o.plus, nd.w,
                 nd.w == 0 && nd.d == 0 ? kind_digits : nd.d, nd.code == op::real_d ? -1 : nd.e,
                 o.scale))
        return fail(file_units::err_format, "format error: scale factor " +
                                                std::to_string(o.scale) + " out of range for " +
                                                descriptor_name(nd.code) + std::to_string(nd.w) +
                                                "." + std::to_string(nd.d));
      return 0;
  }
}

void put(out_state& o, std::string_view s) {
  std::size_t len = o.buf.size() - o.start;
  if (o.pos > len) {
    o.buf.append(o.pos - len, ' ');
    len = o.pos;
  }
  if (o.pos == len) {
    o.buf.append(s);
  } else {
    const std::size_t over = std::min(s.size(), len - o.pos);
    o.buf.replace(o.start + o.pos, over, s.data(), over);
    o.buf.append(s.substr(over));
  }
  o.pos += s.size();
}

void end_record(out_state& o) {
  o.buf += '\n';
  o.start = o.buf.size();
  o.pos = 0;
}

struct level {
  std::size_t begin;
  int left;  // repetitions still to run, this one included
};

// Runs the format over the items, appending records to buf. A non-advancing write keeps the
// blanks up to the final position, which the next write continues from.
int run(const detail::format& fmt, std::span<const io::out_item> items, std::string& buf,
        bool pad_to_position) {
  if (fmt.status) return fail(fmt.status, fmt.message);
  out_state o{buf, buf.size(), 0, 0, false, {}};
  out_cursor cur{items};
  level stack[64];
  int depth = 0;
  bool consumed = false;  // an item was edited since the start or the last reversion
  const auto& nodes = fmt.nodes;
  std::size_t ip = 0;
  for (;;) {
    const node& nd = nodes[ip];
    switch (nd.code) {
      case op::group_begin:
        if (depth == 64)
          return fail(file_units::err_format, "format error: groups nested too deep");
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
        if (!cur.more()) goto done;
        if (!consumed)
          return fail(file_units::err_format,
                      "format error: no data edit descriptor for the remaining items");
        end_record(o);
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
        if (!cur.more()) goto done;
        break;
      case op::slash:
        for (int r = 0; r < nd.rep; ++r) end_record(o);
        break;
      case op::skip_x:
      case op::tab_tr:
        o.pos += std::size_t(nd.n);
        break;
      case op::tab_tl:
        o.pos = o.pos > std::size_t(nd.n) ? o.pos - std::size_t(nd.n) : 0;
        break;
      case op::tab_t:
        o.pos = std::size_t(nd.n) - 1;
        break;
      case op::literal:
        put(o, nd.text);
        break;
      case op::scale_p:
        o.scale = nd.n;
        break;
      case op::sign_plus:
        o.plus = true;
        break;
      case op::sign_suppress:
      case op::sign_default:
        o.plus = false;
        break;
      case op::blank_null:
      case op::blank_zero:
        break;
      default:  // data edit descriptors
        for (int r = 0; r < nd.rep; ++r) {
          if (!cur.more()) goto done;
          const std::size_t item = cur.i;
          if (int s = edit(o, nd, cur.next(), item)) return s;
          put(o, o.field);
          consumed = true;
        }
        break;
    }
    ++ip;
  }
done:
  if (pad_to_position && o.pos > o.buf.size() - o.start)
    o.buf.append(o.pos - (o.buf.size() - o.start), ' ');
  return 0;
}

std::string unit_text;  // the text of one write on a unit

// A malformed format, or an item that its descriptor cannot edit, is a fault of the program and
// not of its data: the write is reported on standard error with its format, the lines written so
// far on standard output are kept, and the process aborts.
[[noreturn]] void stop_write(std::string_view format) {
  file_units::flush(6);
  std::fflush(nullptr);
  std::fprintf(stderr, "Error in a formatted write with the format %.*s: %s\n", int(format.size()),
               format.data(), last_error().c_str());
  std::abort();
}

}  // namespace

int write_iostat(int unit, std::string_view format, std::span<const io::out_item> items,
                 bool advance) {
  unit_text.clear();
  if (int s = run(detail::parsed(format), items, unit_text, !advance)) return s;
  return file_units::write_formatted(unit, unit_text, advance);
}

int write_string_iostat(std::string& out, std::string_view format,
                        std::span<const io::out_item> items) {
  const std::size_t size = out.size();
  const int s = run(detail::parsed(format), items, out, false);
  if (s) out.resize(size);
  return s;
}

int write(int unit, std::string_view format, std::span<const io::out_item> items, bool advance) {
  unit_text.clear();
  if (run(detail::parsed(format), items, unit_text, !advance)) stop_write(format);
  return file_units::write_formatted(unit, unit_text, advance);
}

void write_string(std::string& out, std::string_view format, std::span<const io::out_item> items) {
  if (run(detail::parsed(format), items, out, false)) stop_write(format);
}

std::string sformat_items(std::string_view format, std::span<const io::out_item> items) {
  std::string s;
  write_string(s, format, items);
  return s;
}

}  // namespace sorvane::edit
