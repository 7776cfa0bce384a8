#include "gw/quasiel/bands_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;

constexpr const char* line_format = "(i5,4f10.5)";
constexpr std::size_t line_width = 45;

// A unit held for one file.
struct held_unit {
  int unit = find_free_unit();
  ~held_unit() { fu::close(unit); }
};

// Opens the existing text file path on f for reading; the reason when it cannot.
std::string open_to_read(const held_unit& f, const std::string& path) {
  fu::open_spec s;
  s.file = path;
  s.status = "old";
  s.action = "read";
  s.form = "formatted";
  if (const int ios = fu::open(f.unit, s))
    return "cannot open \"" + path + "\": " + fu::iostat_message(ios);
  return {};
}

std::string where(const std::string& path, long line) {
  return "line " + std::to_string(line) + " of \"" + path + "\"";
}

// A count line "(i8)": empty on success.
std::string read_count(int unit, const std::string& path, long line, const char* what, int& n) {
  std::string text;
  if (const int ios = fu::read_line(unit, text))
    return where(path, line) + " (" + what + "): " + fu::iostat_message(ios);
  if (text.find_first_not_of(' ') == std::string::npos || text.find('*') != std::string::npos ||
      edit::sreadf(text, "(i8)", n) != 0 || text.find_first_not_of(' ', 8) != std::string::npos)
    return where(path, line) + " is not the " + what + " in the first 8 columns: \"" + text + "\"";
  return {};
}

}  // namespace

void write_bands_file(const std::string& path, const bands_table& t) {
  constexpr const char* routine = "write_bands_file";
  held_unit f;
  fu::open_spec s;
  s.file = path;
  s.status = "unknown";
  s.form = "formatted";
  if (const int ios = fu::open(f.unit, s))
    errore(routine, "cannot open \"" + path + "\": " + fu::iostat_message(ios), 1);
  fu::rewind(f.unit);
  fu::endfile(f.unit);
  int ios = edit::writef(f.unit, "(i8)", t.max_i);
  if (!ios) ios = edit::writef(f.unit, "(i8)", t.nspin);
  for (const band_line& l : t.lines)
    if (!ios)
      ios = edit::writef(f.unit, line_format, l.state, l.e_dft, l.e_gw_pert, l.e_gw, l.e_hf);
  if (ios) errore(routine, "error writing \"" + path + "\": " + fu::iostat_message(ios), 1);
}

std::string read_bands_file(const std::string& path, bands_table& t) {
  t = bands_table{};
  held_unit f;
  if (std::string m = open_to_read(f, path); !m.empty()) return m;
  int max_i = 0, nspin = 0;
  if (std::string m = read_count(f.unit, path, 1, "number of states", max_i); !m.empty()) return m;
  if (std::string m = read_count(f.unit, path, 2, "number of spin channels", nspin); !m.empty())
    return m;
  if (max_i < 1) return where(path, 1) + ": " + std::to_string(max_i) + " states";
  if (nspin != 1 && nspin != 2)
    return where(path, 2) + ": " + std::to_string(nspin) + " spin channels (1 or 2)";
  t.max_i = max_i;
  t.nspin = nspin;
  long line = 2;
  for (int spin = 1; spin <= nspin; ++spin)
    for (int i = 1; i <= max_i; ++i) {
      ++line;
      std::string text;
      if (const int ios = fu::read_line(f.unit, text))
        return where(path, line) + " (state " + std::to_string(i) + " of spin " +
               std::to_string(spin) + "): " + fu::iostat_message(ios);
      if (text.find('*') != std::string::npos)
        return where(path, line) + " holds a value that did not fit its column: \"" + text + "\"";
      bool blank_field = text.size() < line_width;
      for (std::size_t k = 0; !blank_field && k < line_width; k += k == 0 ? 5 : 10) {
        const std::size_t w = k == 0 ? 5 : 10;
        blank_field = text.compare(k, w, std::string(w, ' ')) == 0;
      }
      if (blank_field)
        return where(path, line) + " does not fill the columns of " + line_format + ": \"" + text +
               "\"";
      band_line b;
      if (edit::sreadf(text, line_format, b.state, b.e_dft, b.e_gw_pert, b.e_gw, b.e_hf) != 0)
        return where(path, line) + " is not " + line_format + ": \"" + text + "\"";
      if (b.state != i)
        return where(path, line) + " numbers state " + std::to_string(b.state) + " where state " +
               std::to_string(i) + " of spin " + std::to_string(spin) + " belongs";
      t.lines.push_back(b);
    }
  return {};
}

namespace {

// The single-count layouts. Line 1 holds the count (`count_what` names it); `records` reads of
// five list-directed values follow (0: as many as the count). When line 2 is a single integer
// the file is quasiel's layout instead, read by read_bands_file, and count is left empty.
std::string read_either_layout(const std::string& path, const char* count_what, int records,
                               bands_table& t, std::optional<int>& count) {
  t = bands_table{};
  count.reset();
  held_unit f;
  if (std::string m = open_to_read(f, path); !m.empty()) return m;
  // The lines up to `wanted` (only as many as the layout needs).
  std::vector<std::string> text;
  auto read_up_to = [&](std::size_t wanted) {
    for (std::string line; text.size() < wanted && fu::read_line(f.unit, line) == 0;)
      text.push_back(line);
  };
  read_up_to(2);
  // Line 2 of the two-count layout holds one integer and nothing else; in the single-count
  // layouts it is the line of the first state.
  if (text.size() >= 2) {
    const std::string& second = text[1];
    const std::size_t b = second.find_first_not_of(" \t"), e = second.find_last_not_of(" \t");
    if (b != std::string::npos && second.find_first_not_of("+-0123456789", b) > e &&
        second.find_first_of("0123456789", b) <= e) {
      fu::close(f.unit);
      return read_bands_file(path, t);
    }
  }
  int n = 0;
  if (text.empty() || listio::sreadl(text[0], n) != 0)
    return where(path, 1) + " is not the " + count_what +
           (text.empty() ? std::string(": the file is empty") : ": \"" + text[0] + "\"");
  if (records == 0 && n < 1) return where(path, 1) + ": " + std::to_string(n) + " states";
  const int states = records == 0 ? n : records;
  read_up_to(static_cast<std::size_t>(states) + 1);
  if (text.size() - 1 < static_cast<std::size_t>(states))
    return "\"" + path + "\" holds " + std::to_string(text.size() - 1) + " lines after the count " +
           std::to_string(n) +
           (records == 0 ? std::string()
                         : ", the option max_i asks for " + std::to_string(records));
  t.max_i = states;
  t.nspin = 1;
  // Each state is one list-directed read of five values: it starts on a new line and goes on to
  // the following lines while values are missing; what is left of its last line is dropped.
  // Values are taken as read (a NaN stays a NaN).
  std::size_t next = 1;  // index in text of the line the next read starts on
  for (int i = 1; i <= states; ++i) {
    band_line b;
    const double unset = std::numeric_limits<double>::quiet_NaN();
    b.e_dft = b.e_gw_pert = b.e_gw = b.e_hf = unset;
    const std::size_t first = next;
    std::string lines;
    for (int ios = fu::ios_end; ios == fu::ios_end;) {
      read_up_to(next + 1);
      if (next >= text.size())
        return where(path, static_cast<long>(first) + 1) + ": the file ends before the five " +
               "values of state " + std::to_string(i) + " are read";
      if (next > first) lines += '\n';
      lines += text[next++];
      ios = listio::sreadl(lines, b.state, b.e_dft, b.e_gw_pert, b.e_gw, b.e_hf);
      if (ios != 0 && ios != fu::ios_end)
        return where(path, static_cast<long>(first) + 1) + " is not an integer and four reals: \"" +
               lines + "\"";
    }
    t.lines.push_back(b);
  }
  count = n;
  return {};
}

}  // namespace

std::string read_bands_file_any_layout(const std::string& path, bands_table& t) {
  std::optional<int> count;
  return read_either_layout(path, "number of states", 0, t, count);
}

std::string read_refit_bands_file(const std::string& path, int max_i, bands_table& t,
                                  std::optional<int>& n_occ) {
  return read_either_layout(path, "number of occupied states n_occ", std::max(max_i, 1), t, n_occ);
}

}  // namespace sorvane::quasiel
