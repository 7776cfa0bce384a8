/*
 * Handles toolkit texts that may sit in fixed-length buffers: strata_text cuts a view at its first
 * NUL, and the length, case, search, copy and conversion routines start from that cut, so bytes
 * behind a NUL never count as text. Routines with a capacity build or check the result against it
 * before the target is final. Only the copy and the append can fail; they open an entry in a local
 * error number and hand it to strata_error_list::deliver last. The number and logical conversions
 * report through an optional flag instead.
 */
#include "toolkit/strata_str.hpp"

#include <algorithm>
#include <cstdint>

#include "toolkit/strata_error.hpp"

namespace sorvane {

namespace {
constexpr std::string_view src_unit = "strata_str";
constexpr std::string_view revision = "CVS Revision: 1.14 ";

std::size_t trimmed(std::string_view t) {
  std::size_t n = t.size();
  while (n > 0 && t[n - 1] == ' ') --n;
  return n;
}

bool is_clean(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-' || c == '.';
}

// The characters of the five entity references and the references themselves.
struct entity {
  char c;
  std::string_view ref;
};
constexpr entity entities[] = {
    {'&', "&amp;"}, {'\'', "&apos;"}, {'>', "&gt;"}, {'<', "&lt;"}, {'"', "&quot;"}};
}  // namespace

std::string_view strata_text(std::string_view s) {
  std::size_t k = s.find(strata_eos);
  return k == std::string_view::npos ? s : s.substr(0, k);
}

std::size_t strata_strlen(std::string_view s) { return strata_text(s).size(); }

std::size_t strata_strlen_trim(std::string_view s) { return trimmed(strata_text(s)); }

// Only one character changes: a NUL overwrites the first trailing blank, and what lies behind it
// stays. "ab  " keeps size 4 and becomes 'a', 'b', NUL, ' '. A text that already fills the buffer
// gets no NUL.
std::string strata_strtrim(std::string_view s) {
  std::string r(s);
  std::size_t n = strata_strlen_trim(s);
  if (n < r.size()) r[n] = strata_eos;
  return r;
}

// Starting from an all-blank string of the full size replaces both the NUL and anything behind it
// with blanks.
std::string strata_strpad(std::string_view s) {
  std::string r(s.size(), ' ');
  std::string_view t = strata_text(s);
  std::copy(t.begin(), t.end(), r.begin());
  return r;
}

std::string strata_toupper(std::string_view s) {
  std::string r(s);
  // The bound is the text length, not the buffer size, so characters behind a NUL keep their case.
  for (std::size_t i = 0, n = strata_strlen(s); i < n; ++i)
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 'a' + 'A');
  return r;
}

std::string strata_tolower(std::string_view s) {
  std::string r(s);
  for (std::size_t i = 0, n = strata_strlen(s); i < n; ++i)
    if (r[i] >= 'A' && r[i] <= 'Z') r[i] = static_cast<char>(r[i] - 'A' + 'a');
  return r;
}

int strata_strscan(std::string_view s, std::string_view set, bool back) {
  std::string_view t = strata_text(s), chars = strata_text(set);
  std::size_t k = back ? t.find_last_of(chars) : t.find_first_of(chars);
  // Shifts the zero-based index to a position from 1, which leaves 0 free for "none": "a.b"
  // searched for "." gives 2.
  return k == std::string_view::npos ? 0 : static_cast<int>(k) + 1;
}

bool strata_strcomp(std::string_view a, std::string_view b) {
  return strata_text(a) == strata_text(b);
}

void strata_str_clean(std::string& s) {
  for (std::size_t i = 0, n = strata_strlen(s); i < n; ++i)
    if (!is_clean(s[i])) s[i] = ' ';
}

void strata_escape(std::string& target, std::size_t capacity, std::string_view source) {
  std::string_view t = strata_text(source);
  std::string out;
  std::size_t i = 0;
  // Each pass starts with room for at least one character, enough for a decoded reference or a
  // plain character; longer pieces are cut to the room left. The output therefore never exceeds
  // the capacity.
  while (i < t.size() && out.size() < capacity) {
    if (t[i] == '&') {
      std::size_t semi = t.find(';', i + 1);
      if (semi == std::string_view::npos) {
        // No reference can follow: the rest is plain text.
        out.append(t.substr(i, capacity - out.size()));
        break;
      }
      // The candidate runs to the next ';' even across another '&'. In "&x&lt;" the whole text is
      // one unknown reference and is copied as it stands, without decoding the "&lt;" inside it.
      std::string_view ref = t.substr(i, semi - i + 1);
      auto known = std::find_if(std::begin(entities), std::end(entities),
                                [&](const entity& e) { return e.ref == ref; });
      if (known != std::end(entities)) {
        out.push_back(known->c);
      } else {
        out.append(ref.substr(0, capacity - out.size()));
      }
      i = semi + 1;
    } else {
      out.push_back(t[i++]);
    }
  }
  // The result is assembled apart and moved in at the end, so `source` may be a view of `target`
  // itself.
  target = std::move(out);
}

void strata_deescape(std::string& target, std::size_t capacity, std::string_view source,
                     bool quotes, bool apostrophes) {
  std::string_view t = strata_text(source);
  std::string out;
  for (char c : t) {
    std::string_view ref;
    // The characters tested here are the ones in `entities`, so the search always finds an entry
    // and its result is dereferenced without an end test. A new character in this condition needs
    // a table entry too.
    if (c == '&' || c == '<' || c == '>' || (c == '"' && quotes) || (c == '\'' && apostrophes))
      ref = std::find_if(std::begin(entities), std::end(entities), [c](const entity& e) {
              return e.c == c;
            })->ref;
    if (ref.empty()) {
      if (out.size() + 1 > capacity) break;
      out.push_back(c);
    } else {
      // A reference goes in whole or ends the output. With capacity 4, "a<b" gives "a", since 1 +
      // 4 exceeds 4; with capacity 5 it gives "a&lt;" and stops before the 'b'.
      if (out.size() + ref.size() > capacity) break;
      out.append(ref);
    }
  }
  target = std::move(out);
}

void strata_strcpy(std::string& target, std::size_t capacity, std::string_view source, int* ierr) {
  std::string_view t = strata_text(source);
  int e = 0;
  if (t.size() <= capacity) {
    target.assign(t);
  } else {
    target.assign(t.substr(0, capacity));
    strata_error_list::open(e, "strata_strcpy", src_unit, __LINE__, revision);
  }
  strata_error_list::deliver(e, ierr);
}

void strata_strcat(std::string& target, std::size_t capacity, std::string_view source, int* ierr) {
  std::string_view t = strata_text(source);
  std::size_t have = strata_strlen(target);
  int e = 0;
  if (have + t.size() <= capacity) {
    // Drops the old NUL and everything behind it first; otherwise the appended text would lie
    // behind the NUL and not count as text.
    target.resize(have);
    target.append(t);
  } else {
    strata_error_list::open(e, "strata_strcat", src_unit, __LINE__, revision);
  }
  strata_error_list::deliver(e, ierr);
}

void strata_atoi(std::int32_t& val, std::string_view string, bool* check) {
  val = 0;
  bool ok = false;
  std::string_view t = strata_text(string);
  // An empty or blank text finds nothing here and leaves 0 with a false check.
  std::size_t i = t.find_first_not_of(' ');
  if (i != std::string_view::npos) {
    bool negative = false;
    if (t[i] == '-' || t[i] == '+') {
      negative = t[i] == '-';
      ++i;
    }
    if (i < t.size()) {
      // For "2147483648", v reaches 214748364 and the digit 8 lowers the limit to 214748363, so
      // the loop stops. The value is then 214748364 and the check is false because "8" is left
      // over.
      std::int32_t v = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        int d = t[i] - '0';
        // Stop before a digit that would overflow: the largest value is 2147483647.
        if (v > (d <= 7 ? 214748364 : 214748363)) break;
        v = v * 10 + d;
        ++i;
      }
      val = negative ? -v : v;
      ok = t.find_first_not_of(' ', i) == std::string_view::npos;
    }
  }
  if (check) *check = ok;
}

std::string strata_itoa(std::int32_t val, int* length) {
  // Widened to 64 bits because the magnitude of -2147483648 does not fit in 32 bits.
  std::int64_t m = val;
  std::string digits;
  std::int64_t a = m < 0 ? -m : m;
  // The body runs at least once, so 0 yields "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + a % 10));
    a /= 10;
  } while (a > 0);
  if (m < 0) digits.insert(digits.begin(), '-');
  if (length) *length = static_cast<int>(digits.size());
  // Done after `length` is taken, so the padding is not counted. Eleven characters hold a sign and
  // ten digits, the longest case.
  digits.resize(11, ' ');
  return digits;
}

bool strata_atol(std::string_view string, bool* check) {
  std::string_view t = strata_text(string);
  // Skipping full stops as well as blanks lets ".TRUE." and "T" read alike.
  std::size_t i = t.find_first_not_of(" .");
  bool ok = false, val = false;
  if (i != std::string_view::npos) {
    char c = t[i];
    ok = true;
    if (c == 'T' || c == 't') {
      val = true;
    } else if (c != 'F' && c != 'f') {
      ok = false;
    }
  }
  if (check) *check = ok;
  return val;
}

char strata_ltoa(bool val) { return val ? 'T' : 'F'; }

}  // namespace sorvane
