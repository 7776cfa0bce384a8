// Input lines: the next meaningful line, read on the image's I/O process and given to every
// process; fields of a line; version strings major.minor.patch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::parser {

inline int line_unit = 5;  // the unit read_line reads; the card reader sets it

struct read_line_options {
  std::optional<int> nfield{};  // fields the line must have at least, named by `field`
  std::string_view field{};
  bool* end_of_file = nullptr;  // without it, the end of the input is a notice
  bool* error = nullptr;        // without it, a read error is a notice
};
// Collective over the image. Skips blank lines (blanks and tabs only) and lines whose first
// character is "#"; the line (at least 256 characters long) receives the first 256 characters
// of the record, blank-padded to its own length.
void read_line(std::string& line, const read_line_options& opt = {});

// Number of fields of line: each field followed by a separator (blank or tab, or sep), plus one
// ended by "!", NUL or, with sep, a blank.
int field_count(std::string_view line, std::optional<char> sep = std::nullopt);
// Field n of line without leading blanks, blank-padded or cut to the length of `field`; blank
// when the line has fewer fields.
void get_field(int n, std::string& field, std::string_view line,
               std::optional<char> sep = std::nullopt);

// major, minor and patch of "major.minor.patch"; status 0, -1 for a blank text, 1 without two
// distinct dots, or the status of a failed integer read.
void version_parse(std::string_view str, int& major, int& minor, int& patch, int& status);
// "newer", "equal" or "older" (a against b, weighted as major*10^6 + minor*10^3 + patch),
// blank when either does not parse; 10 characters.
std::string version_compare(std::string_view a, std::string_view b);

}  // namespace sorvane::parser
