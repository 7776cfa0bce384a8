// The commands convert, dump and info of the toolkit tool.
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "converters/strata_tool.hpp"
#include "platform/file_units.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane {

namespace {

// Longest file name accepted, inclusive: 1024 characters pass and 1025 are refused.
constexpr std::size_t name_capacity = 1024;
// The two units are distinct because copy_file keeps input and output open at the same time. A
// dump uses only the input one and writes to the toolkit's output unit.
constexpr int in_unit = 60;
constexpr int out_unit = 61;

void write_lines(int unit, std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) file_units::write_formatted(unit, l);
}

// An error of a command: its entry, the revision text and the message.
void fail(int& e, std::string_view routine, int line, std::string_view message) {
  strata_error_list::open(e, routine, strata_tool_src, line, strata_tool_revision);
  strata_error_msg(e, message);
}

// A lone "-" also counts as an option, so it cannot stand for a file name.
bool is_option(std::string_view a) { return !a.empty() && a[0] == '-'; }

// True when both names exist and are the same file (one inode, whatever the names).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // An output that does not exist yet makes stat fail, which is the usual case and means the files
  // differ. stat follows symbolic links, so a link to the input is recognised as the input.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one file system, so the device has to match too.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool textual_name(std::string_view name) {
  // The comparison is case-sensitive: "data.xml" is textual, while "data.XML" is not and becomes
  // binary under the automatic mode.
  return name.size() > 3 && (name.ends_with(".txt") || name.ends_with(".xml"));
}

// Opens `file` for reading on the input unit, opens the output with the same root and copies
// the root's content. Failures of the file operations end the run through the error report.
void copy_file(const std::string& file, int dest, std::optional<std::string_view> dest_file,
               bool binary) {
  std::string root, attr;
  // The input must be opened first: this call supplies the root name and attributes that the
  // output is opened with. No error handle is passed to any of the five calls.
  strata_open_read(in_unit, file, {.attr = &attr, .root = &root});
  strata_open_write(dest, dest_file, {.attr = attr, .binary = binary, .root = root});
  strata_copy_tag(in_unit, dest, {.maxsize = -1});
  strata_close_write(dest);
  strata_close_read(in_unit);
}

}  // namespace

// Arguments are checked completely before a file is opened, so bad usage leaves both files
// untouched. Options may stand before, between or after the names, and the last mode given wins:
// "-b -t in out" writes text.
void strata_tool_convert(std::span<const std::string> args, int* ierr) {
  constexpr std::string_view routine = "strata_tool_convert";
  int e = 0;
  // Slot 0 is the input and slot 1 the output, in the order typed.
  std::string names[2];
  int nnames = 0;
  enum class mode { automatic, binary, textual } form = mode::automatic;
  for (const std::string& arg : args) {
    const std::string_view a = strata_text(arg);
    if (is_option(a)) {
      if (a == "--help") {
        write_lines(
            strata_error_unit,
            {"Usage: strata convert [OPTIONS] infile outfile",
             "Options:", "  --mode=X  set the output file to be X, where X can be",
             "            'textual', 'binary' or 'auto'.",
             "  -b        equivalent to --mode=binary", "  -t        equivalent to --mode=textual",
             "This command converts a strata data file into another strata data file.",
             "The infile can be textual or binary, and its format is automatically "
             "detected.",
             "The outfile can be textual or binary depending on the --mode option.",
             "If the mode is 'auto', the decision is driven by outfile extension,",
             "i.e. a file matching *.txt of *.xml will be considered textual, otherwise "
             "binary"});
        // Help ends the command as a success even when both names were already read; nothing is
        // converted.
        strata_error_list::deliver(0, ierr);
        return;
      }
      if (a == "-b" || a == "--mode=binary")
        form = mode::binary;
      else if (a == "-t" || a == "--mode=textual")
        form = mode::textual;
      else if (a == "--mode=auto")
        form = mode::automatic;
      else {
        // The first bad argument leaves the loop, so later ones are not examined, and the checks
        // after the loop are skipped because e is set.
        fail(e, routine, __LINE__, "Unknown option");
        break;
      }
      continue;
    }
    if (a.size() > name_capacity) {
      fail(e, routine, __LINE__, "File name too long");
      break;
    }
    // Tested before the store below, which keeps the index within the two slots.
    if (nnames == 2) {
      fail(e, routine, __LINE__, "Three files. What do you mean?");
      break;
    }
    names[nnames++] = std::string(a);
  }
  // An unfilled second slot is still empty, so this catches both no name and a single name. Both
  // this check and the next require e to be 0, so one failure does not bring a second message.
  if (!e && names[1].empty()) fail(e, routine, __LINE__, "Convert: bad usage");
  // Writing the output would truncate the input before it is read.
  if (!e && same_file(names[0], names[1]))
    fail(e, routine, __LINE__, "Input and output are the same file");
  if (e) {
    strata_error_list::deliver(e, ierr);
    return;
  }
  // An explicit mode decides; under 'auto' (the default) the output name does.
  const bool binary = form == mode::binary || (form == mode::automatic && !textual_name(names[1]));
  // For "in.dat out.xml" the flag is false and the output textual; adding -b makes it true
  // whatever the extension.
  copy_file(names[0], out_unit, names[1], binary);
  strata_error_list::deliver(0, ierr);
}

// Follows the same pattern as convert with a single name: parse everything, deliver an argument
// error through ierr, and only then touch the file.
void strata_tool_dump(std::span<const std::string> args, int* ierr) {
  constexpr std::string_view routine = "strata_tool_dump";
  int e = 0;
  std::string name;
  int nnames = 0;
  for (const std::string& arg : args) {
    const std::string_view a = strata_text(arg);
    if (is_option(a)) {
      if (a == "--help") {
        write_lines(
            strata_error_unit,
            {"Usage: strata dump file", "This command dumps a strata data file on standard out.",
             "The file can be textual or binary, and its format is automatically "
             "detected."});
        strata_error_list::deliver(0, ierr);
        return;
      }
      // The mode options of convert are not known here, so "dump -t file" ends with this error.
      fail(e, routine, __LINE__, "Unknown option");
      break;
    }
    if (a.size() > name_capacity) {
      fail(e, routine, __LINE__, "File name too long");
      break;
    }
    // The count is tested before the name is stored, so a second name is refused instead of
    // replacing the first.
    if (nnames == 1) {
      fail(e, routine, __LINE__, "Two files. What do you mean?");
      break;
    }
    name = std::string(a);
    ++nnames;
  }
  // The count decides here, and only when the loop ended without an error of its own.
  if (!e && nnames == 0) fail(e, routine, __LINE__, "Dump: bad usage");
  if (e) {
    strata_error_list::deliver(e, ierr);
    return;
  }
  // The output unit is connected (formatted): the dump is textual, and ends with the root end
  // tag (the empty line after it belongs to files the toolkit connects itself).
  copy_file(name, strata_output_unit, std::nullopt, false);
  strata_error_list::deliver(0, ierr);
}

void strata_tool_info(std::span<const std::string>, int* ierr) {
  // Closes the parenthesis that the text opens: "  real(kind=" with 8 becomes "  real(kind=8)".
  auto kind = [](std::string_view text, int k) {
    return std::string(text) + std::to_string(k) + ")";
  };
  // The ranks and kinds are fixed in this table, not queried from the toolkit; only the version
  // comes from a constant. A change of the toolkit's limits or kinds has to be repeated here.
  const std::string lines[] = {"STRATA (Strata) version: " + std::string(strata_version),
                               "Limits:",
                               "  maximum rank (soft limit): 4",
                               "  maximum rank (hard limit): 7",
                               "Special kinds:",
                               kind("  headers in binary files are integer(kind=", 4),
                               kind("  default integers are integer(kind=", 4),
                               kind("  default logicals are logical(kind=", 4),
                               kind("  default characters are character(kind=", 1),
                               "Kinds configured for i/o operations:",
                               kind("  logical(kind=", 4),
                               kind("  integer(kind=", 4),
                               kind("  real(kind=", 4),
                               kind("  real(kind=", 8),
                               kind("  complex(kind=", 4),
                               kind("  complex(kind=", 8),
                               kind("  character(kind=", 1)};
  for (const std::string& l : lines) file_units::write_formatted(6, l);
  // Nothing above sets an error, so the caller's handle always receives 0.
  strata_error_list::deliver(0, ierr);
}

}  // namespace sorvane
