// Pieces of the CASINO wavefunction files: the step suffix of the file names, the order of the
// G vectors of the plane-wave file (create_index2) and the framed binary records of the blip file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::casino_files {

// "" for step 0, otherwise "." and the whole step number (".7", ".123456"), so that no two steps
// share a file.
std::string file_suffix(int istep);

// indx(1..n): the columns of y (3, n) by increasing sum of squares (an index quicksort; equal
// lengths in the order the sort leaves them).
void create_index2(fview<const double, 2> y, std::span<int> indx);

// The plain stop of the CASINO writers: text as a free line on the report output, then the run
// ends with no error report (exit status 1).
[[noreturn]] void stop_with_line(const char* routine, const char* text);

// The largest record CASINO's reader takes: one 4-byte length marker, no subrecords.
inline constexpr std::int64_t max_record_bytes = 2147483639;

// One sequential binary record of the items on an open unformatted unit. A record larger than
// limit bytes stops with a message naming file, before anything is written.
void write_record(int unit, std::span<const std::span<const std::byte>> items,
                  const std::string& file, std::int64_t limit = max_record_bytes);

}  // namespace sorvane::casino_files
