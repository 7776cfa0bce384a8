/*
 * Delivers input lines to a whole image and takes them apart. read_line reads on one process and
 * broadcasts both the outcome and the text, so all processes then take the same decisions.
 * field_count and get_field share one rule: a field ends at a separator that follows a
 * non-separator, so runs of blanks count once. version_compare builds on version_parse and weighs
 * the three numbers as one.
 */
#include "input/parser.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::parser {

namespace {
constexpr std::size_t record_length = 256;

// Without sep a blank and a tab both separate; with sep both members hold the same character.
// given records which case applies, because field_count lets a blank end the line only when sep
// was passed.
struct separators {
  char s1, s2;
  bool given;
  explicit separators(std::optional<char> sep)
      : s1(sep ? *sep : ' '), s2(sep ? *sep : '\t'), given(sep.has_value()) {}
  bool is(char c) const { return c == s1 || c == s2; }
};
}  // namespace

void read_line(std::string& line, const read_line_options& opt) {
  // Checked on every process before any communication. The error code is the length found, at
  // least 1: a line of 80 gives 80, an empty one gives 1.
  if (line.size() < record_length)
    errore(" read_line ", " input line too short ",
           std::max(1, static_cast<int>(std::min<std::size_t>(line.size(), 1u << 30))));
  bool end_of_file = false, error = false;
  if (io_roles.image_io) {
    std::string record;
    for (;;) {
      const int ios = file_units::read_line(line_unit, record);
      if (ios < 0) {
        end_of_file = true;
        break;
      }
      if (ios > 0) {
        error = true;
        break;
      }
      // The caller's length is kept, so the same string can be passed in again for the next line.
      line = fixed_text(std::string_view(record).substr(0, record_length), line.size());
      if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#') continue;
      break;
    }
  }
  const int root = io_roles.image_io_rank;
  // All three broadcasts are made even after an end or an error; collective calls must match on
  // every process.
  mp::mp_bcast(end_of_file, root, mp_images::image_comm);
  mp::mp_bcast(error, root, mp_images::image_comm);
  mp::mp_bcast(line, root, mp_images::image_comm);

  if (opt.end_of_file)
    *opt.end_of_file = end_of_file;
  else if (end_of_file)
    infomsg(" read_line ", " end of file ");
  if (opt.error)
    *opt.error = error;
  else if (error)
    infomsg(" read_line ", " read error ");

  // Compared on every process after the broadcast, and skipped when no line arrived. More fields
  // than asked for are accepted.
  if (opt.nfield && !end_of_file && !error && *opt.nfield > field_count(line))
    errore(" field_compare ", " wrong number of fields: " + std::string(trim_trailing(opt.field)),
           1);
}

// The last field counts only if something ends it: "1 2 3" gives 2, and with a blank after it 3.
// Lines from read_line are usually padded, which supplies that blank.
int field_count(std::string_view line, std::optional<char> sep) {
  const separators s(sep);
  int count = 0;
  for (std::size_t j = 1; j < line.size(); ++j) {
    const char ch = line[j];
    const bool after_field = !s.is(line[j - 1]);
    if (ch == '!' || ch == '\0' || (s.given && ch == ' ')) {
      if (after_field) ++count;
      break;
    }
    if (s.is(ch) && after_field) ++count;
  }
  return count;
}

// The incoming size of field is an argument: it fixes the width of the result. For n = 2 in "a  b"
// the first blank ends field 1 and start becomes 2; the second blank follows a blank and ends
// nothing, so the text is " b", trimmed to "b".
void get_field(int n, std::string& field, std::string_view line, std::optional<char> sep) {
  const separators s(sep);
  // Position i ends a field when it is a separator that follows a non-separator.
  auto field_end = [&](std::size_t i) { return s.is(line[i]) && !s.is(line[i == 0 ? 0 : i - 1]); };
  const std::size_t length = field.size();
  if (n < 1) {
    field.assign(length, ' ');
    return;
  }
  std::size_t start = 0;
  int k = 1;
  for (std::size_t i = 0; i < line.size() && k < n; ++i)
    if (field_end(i)) {
      ++k;
      start = i + 1;
    }
  if (k < n) {
    field.assign(length, ' ');
    return;
  }
  std::size_t stop = line.size();
  for (std::size_t i = start; i < line.size(); ++i)
    if (field_end(i)) {
      stop = i;
      break;
    }
  std::string_view text = line.substr(start, stop - start);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  field = fixed_text(text, length);
}

void version_parse(std::string_view str, int& major, int& minor, int& patch, int& status) {
  major = minor = patch = 0;
  if (trim_trailing(str).empty()) {
    status = -1;
    return;
  }
  // The same position from both searches means a single dot: "6.4" gives status 1.
  const std::size_t first = str.find('.'), last = str.rfind('.');
  if (first == std::string_view::npos || first == last) {
    status = 1;
    return;
  }
  const std::string_view parts[3] = {str.substr(0, first).substr(0, 10),
                                     str.substr(first + 1, last - first - 1).substr(0, 10),
                                     str.substr(last + 1).substr(0, 10)};
  int* values[3] = {&major, &minor, &patch};
  status = 0;
  // Stops at the first part that fails; status then belongs to that part, and the parts after it
  // stay 0.
  for (int i = 0; i < 3 && status == 0; ++i) status = listio::sreadl(parts[i], *values[i]);
}

std::string version_compare(std::string_view a, std::string_view b) {
  int va[3], vb[3], status = 0;
  version_parse(a, va[0], va[1], va[2], status);
  if (status != 0) return std::string(10, ' ');
  version_parse(b, vb[0], vb[1], vb[2], status);
  if (status != 0) return std::string(10, ' ');
  // Weighted as major*10^6 + minor*10^3 + patch; in 64 bits, so that large parts cannot overflow.
  auto weight = [](const int* v) {
    // 7.3.1 weighs 7003001 and 7.2.10 weighs 7002010, so the first is newer. The order follows the
    // parts as long as minor and patch stay below 1000.
    return std::int64_t{v[0]} * 1000000 + std::int64_t{v[1]} * 1000 + std::int64_t{v[2]};
  };
  const std::int64_t wa = weight(va), wb = weight(vb);
  const char* word = wa > wb ? "newer" : wa == wb ? "equal" : "older";
  return fixed_text(word, 10);
}

}  // namespace sorvane::parser
