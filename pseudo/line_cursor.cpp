#include "pseudo/line_cursor.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

constexpr long max_count = std::numeric_limits<long>::max();

// Adds the list-directed values of one line (null values and repeat counts included) to n, to
// know how many lines a read takes. `after_comma` carries over from line to line; `stop` is set
// by a '/' that ends the values. False, with `bad` the repeat count, when a repeat count or the
// running count does not fit in a long.
bool count_values(std::string_view s, bool& after_comma, bool& stop, long& n,
                  std::string_view& bad) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    if (is_white(ch)) {
      ++i;
      continue;
    }
    if (ch == ',') {
      if (after_comma && n < max_count) ++n;
      after_comma = true;
      ++i;
      continue;
    }
    if (ch == '/') {
      stop = true;
      return true;
    }
    long repeat = 1;
    std::size_t j = i;
    while (j < s.size() && isnumeric(s[j])) ++j;
    if (j > i && j < s.size() && s[j] == '*') {
      repeat = 0;
      for (std::size_t k = i; k < j; ++k) {
        const long digit = s[k] - '0';
        if (repeat > (max_count - digit) / 10) {
          bad = s.substr(i, j + 1 - i);
          return false;
        }
        repeat = repeat * 10 + digit;
      }
      if (n > max_count - repeat) {
        bad = s.substr(i, j + 1 - i);
        return false;
      }
      i = j + 1;
    }
    if (i < s.size() && (s[i] == '\'' || s[i] == '"')) {
      const char q = s[i++];
      while (i < s.size()) {
        if (s[i] == q && i + 1 < s.size() && s[i + 1] == q) {
          i += 2;
        } else if (s[i] == q) {
          ++i;
          break;
        } else {
          ++i;
        }
      }
    }
    while (i < s.size() && !is_white(s[i]) && s[i] != ',' && s[i] != '/') ++i;
    n = n > max_count - repeat ? max_count : n + repeat;
    // The separator after a value: blanks and at most one comma.
    while (i < s.size() && is_white(s[i])) ++i;
    after_comma = i < s.size() && s[i] == ',';
    if (after_comma) ++i;
  }
  return true;
}

}  // namespace

line_cursor make_line_cursor(int unit) {
  line_cursor c;
  c.unit = unit;
  const file_units::unit_info info = file_units::inquire(unit);
  c.file = info.name.empty() ? "unit " + std::to_string(unit) : info.name;
  return c;
}

int rewind_cursor(line_cursor& c) {
  c.line = 0;
  c.first = 0;
  return file_units::rewind(c.unit);
}

int reread_last(line_cursor& c) {
  while (c.line >= c.first && c.line > 0) {
    if (const int ios = file_units::backspace(c.unit)) return ios;
    --c.line;
  }
  return 0;
}

int next_line(line_cursor& c, std::string& text) {
  c.first = c.line + 1;
  const int ios = file_units::read_line(c.unit, text);
  if (ios == 0) ++c.line;
  return ios;
}

int read_list(line_cursor& c, std::span<const io::in_item> items) {
  long need = 0;
  for (const auto& it : items) need += static_cast<long>(it.count);
  const long first = c.line + 1;
  std::string text, rec;
  long have = 0;
  bool after_comma = true, stop = false;  // a comma first of all is a null value
  int nrec = 0;
  for (;;) {
    const int ios = file_units::read_line(c.unit, rec);
    if (ios != 0) {
      c.first = first;
      return ios;
    }
    ++c.line;
    ++nrec;
    if (nrec > 1) text += '\n';
    text += rec;
    std::string_view bad;
    if (!count_values(rec, after_comma, stop, have, bad)) {
      c.first = c.line;
      errore("read_list", "repeat count too large in '" + std::string(bad) + "' at " + where(c), 1);
    }
    if (have < need && !stop) continue;
    // The count decides how many lines to take; the reader itself decides what they hold.
    const int r = listio::read_string(text, items);
    if (r == file_units::ios_end && !stop) continue;
    c.first = first;
    return r;
  }
}

int read_format(line_cursor& c, int nrec, std::string_view format,
                std::span<const io::in_item> items) {
  const long first = c.line + 1;
  std::string text, rec;
  for (int k = 0; k < std::max(nrec, 1); ++k) {
    const int ios = file_units::read_line(c.unit, rec);
    if (ios != 0) {
      c.first = first;
      return ios;
    }
    ++c.line;
    if (k > 0) text += '\n';
    text += rec;
  }
  c.first = first;
  return edit::read_string(text, format, items);
}

int lines_for(long n, int per_line) {
  return n <= 0 ? 1 : static_cast<int>((n + per_line - 1) / per_line);
}

std::string where(const line_cursor& c) {
  const long last = std::max(c.line, c.first);
  std::string s = c.first < last ? "lines " + std::to_string(c.first) + "-" + std::to_string(last)
                                 : "line " + std::to_string(last);
  return s + " of file " + c.file;
}

std::string read_failure(const line_cursor& c, int iostat) {
  if (iostat == file_units::ios_end) {
    return "file " + c.file + " ends early: end of file after line " + std::to_string(c.line);
  }
  return "input error (" + file_units::iostat_message(iostat) + ") at " + where(c);
}

void io_fatal(std::string_view routine, const line_cursor& c, int iostat) {
  errore(routine, read_failure(c, iostat), iostat > 0 ? iostat : 1);
  std::abort();  // errore does not return for a positive code
}

}  // namespace sorvane
