/*
 * Opens the run input on input_unit and closes it again. A blank name first turns standard input
 * into a file in the working directory, so that both sources can be opened more than once. The
 * suffix, or else a trial read on a spare unit, decides between XML and text, and the matching
 * opener then takes input_unit. Which kind was opened, and whether it is the copy, is kept in the
 * shared flags of the header; close_input_file depends on them, so each open must be paired with
 * its close before the next.
 */
#include "input/open_close_input_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"

namespace sorvane::open_close_input_file {

namespace {

constexpr std::size_t stdin_line_length = 512;
constexpr std::size_t xml_test_line_length = 256;
constexpr std::size_t attribute_length = 65278;

void say(std::string_view text) { file_units::write_formatted(6, text); }

std::string blank_padded(std::string_view name) {
  std::string s(name);
  if (s.size() < name_length) s.resize(name_length, ' ');
  return s;
}

// Standard input up to its end or a sentinel line (kept as the last line) into "input_tmp.in"
// of the working directory (a file of that name is overwritten). Returns false when the copy
// cannot be written. Only close_input_file deletes the copy.
bool copy_standard_input() {
  const std::string name = "input_tmp.in";
  // Set before the copy is opened, so that open_failure names this file when it cannot be created.
  input_file_name = blank_padded(name);
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (!f) return false;
  say("     Waiting for input...");
  std::string record;
  for (;;) {
    const int ios = file_units::read_line(5, record);
    if (ios < 0) break;
    if (ios > 0) {
      std::fclose(f);
      errore("open_input_file", "error reading standard input: " + file_units::iostat_message(ios),
             ios);
    }
    // The cut to 512 characters comes before the trimming and the sentinel test. Trailing blanks
    // after the sentinel do no harm, but a leading blank makes it ordinary text.
    const std::string_view line =
        trim_trailing(std::string_view(record).substr(0, stdin_line_length));
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    if (line == sentinel) break;
  }
  // A copy that could not be written whole is not read as if it were the input.
  const bool written = !std::ferror(f);
  // fclose stands first in the condition so that the file is closed even after a failed write; it
  // also flushes, so a full disk may show up only here.
  if (std::fclose(f) != 0 || !written) return false;
  input_is_stdin_copy = true;
  return true;
}

int open_failure() {
  say("Open_input_file: error opening " + std::string(trim_trailing(input_file_name)));
  return 2;
}

// A bare ".xml" has no stem and does not count, and neither does mixed case: "run.Xml" is left to
// the test of its content.
bool has_xml_suffix(std::string_view name) {
  if (name.size() <= 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail == ".xml" || tail == ".XML";
}

}  // namespace

int open_input_file(std::string_view input_file, bool* is_xml, std::string* attr) {
  // Refused before anything is touched: the flags and input_file_name keep their earlier values.
  if (is_xml && !attr) return 1;
  // Blanked at once, so a text input returns blanks and not what the caller had left there.
  if (attr) attr->assign(attribute_length, ' ');
  const int work_unit = find_free_unit();

  // The flag outlives a call; without this reset a named file could be deleted on closing because
  // an earlier input was a copy.
  input_is_stdin_copy = false;
  if (trim_trailing(input_file).empty()) {
    if (!copy_standard_input()) return open_failure();
  } else {
    input_file_name = blank_padded(input_file);
  }
  const std::string name(trim_trailing(input_file_name));

  bool xml = false;
  if (is_xml) {
    if (has_xml_suffix(name)) {
      xml = true;
    } else {
      file_units::open_spec how;
      how.file = name;
      how.status = "old";
      how.action = "read";
      how.form = "formatted";
      if (file_units::open(work_unit, how) != 0) return open_failure();
      // The test consumes lines, so it works on its own unit; input_unit is opened afterwards and
      // starts at the first line.
      xml = test_input_xml(work_unit);
      file_units::close(work_unit);
    }
    input_is_xml = xml;
    *is_xml = xml;
  } else {
    // Without is_xml nothing is tested, and even a file named "run.xml" is read as text.
    input_is_xml = false;
  }

  const std::string from = input_is_stdin_copy ? "standard input" : name;
  say(std::string(xml ? "     Reading xml input from " : "     Reading input from ") + from);

  if (xml) {
    int ierr = 0;
    // Collected here first, then padded with blanks to 65278 characters for the caller; a longer
    // text is kept whole.
    std::string root_attr;
    strata_open_read(input_unit, name, {.attr = &root_attr, .sv_syntax = true, .ierr = &ierr});
    if (ierr > 0) {
      strata_error_clear(ierr);
      return open_failure();
    }
    *attr = fixed_text(root_attr, std::max(attribute_length, root_attr.size()));
    return 0;
  }
  file_units::open_spec how;
  how.file = name;
  how.status = "old";
  how.action = "read";
  how.form = "formatted";
  if (file_units::open(input_unit, how) != 0) return open_failure();
  return 0;
}

int close_input_file() {
  if (!file_units::is_connected(input_unit)) return -1;
  if (input_is_xml) {
    int ierr = 0;
    strata_close_read(input_unit, {.ierr = &ierr});
    return ierr;
  }
  // Only the copy this process made of standard input is removed, never a named input.
  const int status = file_units::close(input_unit, input_is_stdin_copy ? "delete" : "keep");
  input_is_stdin_copy = false;
  return status;
}

bool test_input_xml(int unit) {
  auto not_opened = [] {
    file_units::write_formatted(0, "from test_input_xml: input file not opened or empty");
    return false;
  };
  if (!file_units::is_connected(unit)) return not_opened();
  std::string record;
  std::string_view line;
  for (;;) {
    if (file_units::read_line(unit, record) != 0) return not_opened();
    // Only the first 256 characters are judged, so a declaration whose closing bracket lies beyond
    // them is taken for text.
    line = std::string_view(record).substr(0, xml_test_line_length);
    if (!trim_trailing(line).empty()) break;
  }
  std::string compact;
  for (char ch : line)
    if (ch != ' ') compact += capital(ch);
  const bool opens = compact.starts_with("<?XML") || compact.starts_with("<XML");
  return opens && !compact.empty() && compact.back() == '>';
}

}  // namespace sorvane::open_close_input_file
