// Line-counted reading of a formatted text unit, for the readers of the older pseudopotential
// formats (GTH, RRKJ3, Vanderbilt, the older norm-conserving layout and the unified format
// version 1).
//
// Every read starts at a new line and leaves the unit at the start of the line after the last
// one it used, as a formatted or free-format read statement does. The cursor counts the lines,
// so a failure can name the file and the line it happened on.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/io_item.hpp"

namespace sorvane {

struct line_cursor {
  int unit = -1;
  std::string file;  // name the unit was opened with ("unit N" when it has none)
  long line = 0;     // number of the last line read (0: none since the start of the file)
  long first = 0;    // first line of the last read
};

// A cursor on an open unit; the line count starts at 0 (the caller has rewound the unit).
line_cursor make_line_cursor(int unit);

// Rewinds the unit and the count.
int rewind_cursor(line_cursor& c);

// Moves back over the lines the last read took, so that they can be read again (a read whose
// item count follows from its own first values).
int reread_last(line_cursor& c);

// The next line whole, without its line feed (ios_end at the end of the file).
int next_line(line_cursor& c, std::string& text);

// Free-format (list-directed) read of the items from as many lines as they need; the rest of
// the last line is discarded.
int read_list(line_cursor& c, std::span<const io::in_item> items);

// Fixed-format read: the format is applied to the next `nrec` lines (the caller gives the
// number of lines the format takes, for example ceil(n/4) for "(1p4e19.11)" with n values).
int read_format(line_cursor& c, int nrec, std::string_view format,
                std::span<const io::in_item> items);

// Lines an "(1pNe..)"-style format with `per_line` values on each line takes for n values (a
// read of no values still takes one line).
int lines_for(long n, int per_line);

// "line 12 of file Si.gth" (or "lines 12-15 of ..." when the last read took several).
std::string where(const line_cursor& c);

// Text for a failed read: "end of file" or the input error, and where it happened.
std::string read_failure(const line_cursor& c, int iostat);

// A failure of a read that has no message of its own: fatal, naming the file and the line.
[[noreturn]] void io_fatal(std::string_view routine, const line_cursor& c, int iostat);

template <class... A>
int readl(line_cursor& c, A&&... args) {
  const io::in_item items[sizeof...(A) + 1] = {io::in(args)...};
  return read_list(c, std::span<const io::in_item>(items, sizeof...(A)));
}
template <class... A>
int readf(line_cursor& c, int nrec, std::string_view format, A&&... args) {
  const io::in_item items[sizeof...(A) + 1] = {io::in(args)...};
  return read_format(c, nrec, format, std::span<const io::in_item>(items, sizeof...(A)));
}

}  // namespace sorvane
