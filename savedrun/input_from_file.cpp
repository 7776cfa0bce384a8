/*
 * Chooses a program's input from its command line, a prompt or the environment. input_from_file
 * connects a named file to unit 5, while get_file only returns a name and reads unit 5 itself when
 * it has to ask. Both get their arguments from process_arguments, with the program name at index 0
 * and n counting the rest.
 */
#include "savedrun/input_from_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

constexpr std::size_t name_length = 256;
constexpr int in_unit = 5, out_unit = 6;

bool is_input_option(std::string_view a) {
  const std::string_view t = trim_trailing(a);
  return t == "-i" || t == "-in" || t == "-inp" || t == "-input";
}

}  // namespace

void input_from_file() {
  const std::vector<std::string> args = command_line_options::process_arguments();
  const int n = static_cast<int>(args.size()) - 1;
  if (n <= 1) return;
  // The loop stops at n - 1 so that args[i + 1] exists; with "-i data.in", n is 2 and only i = 1
  // is tried.
  for (int i = 1; i <= n - 1; ++i) {
    if (!is_input_option(fixed_text(args[i], name_length))) continue;
    // The name is used whole: a longer one is not cut.
    const std::string name(trim_trailing(args[i + 1]));
    // A directory is no formatted file: its connection fails like a missing file's.
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(name, ec);
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "old";
    spec.form = "formatted";
    // A failed connection is only reported: the input stays standard input.
    if (directory || file_units::open(in_unit, spec) != 0)
      edit::writef(out_unit, "(\" *** input file \",A,\" not found ***\")", name);
    return;
  }
}

void get_file(std::string& input_file) {
  const std::vector<std::string> args = command_line_options::process_arguments();
  const int n = static_cast<int>(args.size()) - 1;
  const std::string prgname(trim_trailing(args.empty() ? std::string() : args[0]));
  if (n == 1) {
    input_file = args[1];
    return;
  }
  if (n > 1) {
    edit::writef(out_unit, "(A,\": too many arguments \",i4)", prgname, n);
    return;
  }
  for (;;) {
    edit::writef_noadvance(out_unit, "(5x,\"Input file > \")");
    // The prompt has no line end, so it is flushed to be visible before the read waits.
    file_units::flush(out_unit);
    std::string line;
    const int ios = file_units::read_line(in_unit, line);
    if (ios != 0) {
      edit::writef(out_unit, "(A,\": reading file name \",A)", prgname,
                   std::string(trim_trailing(input_file)));
      return;
    }
    // Stored before the name is tested, so if a later read fails the caller is left with the last
    // line typed.
    input_file = line;
    const std::string name(trim_trailing(input_file));
    if (name.empty()) continue;
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) return;
    edit::writef(out_unit, "(A,\": file not found\")", name);
  }
}

bool has_xml(std::string& filename) {
  const std::size_t l = trim_trailing(filename).size();
  if (l <= 2) return false;
  const std::size_t start = l >= 4 ? l - 4 : 0;
  std::string tail = filename.substr(start, l - start);
  if (l == 3) tail += ' ';
  if (tail != ".xml" && tail != ".XML") return false;
  // A match means that l is at least 4, so the four characters exist; "run.xml" becomes "run" and
  // four blanks, at the same length.
  filename.replace(start, 4, 4, ' ');
  return true;
}

// Leading blanks of a set value are kept, and no slash is added.
std::string tool_outdir() {
  const char* v = std::getenv("SORVANE_TMPDIR");
  const std::string s = v ? std::string(trim_trailing(v)) : std::string();
  return s.find_first_not_of(' ') == std::string::npos ? "./" : s;
}

}  // namespace sorvane
