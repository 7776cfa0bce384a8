// The toolkit's error list: error handles, their pool of 100 records, and the aborting handler.
//
// An error handle is 0 for success; otherwise |handle| names a record in the pool and its sign
// tells the kind of failure (positive: an error proper, negative: a searched item is missing).
// A record is a trace of lines, each at most 120 characters: "# ERROR IN: " entries, "# "
// messages and "name=value" lines. The operations that add a line open a record when the
// handle is 0 and store its handle.
//
// Handles are plain integers: slot k gives handle k. When the pool is full the oldest record is
// evicted for the new one. A handle of a cleared or evicted record refers to nothing, or, once its
// slot is taken again, to the new record; a handle above 100 in magnitude refers to nothing.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace sorvane {

// One record: its lines, each ended by one NUL.
struct strata_error_record {
  std::string text;
};

inline constexpr int strata_error_pool_size = 100;
inline constexpr int strata_error_line_len = 120;

namespace strata_error_list {
struct slot {
  int live = 0;
  int age = 0;
  strata_error_record record;
};
inline std::array<slot, strata_error_pool_size> pool{};  // slots 1..100 are pool[0..99]
}  // namespace strata_error_list

// ---- on a handle ----
void strata_error_init(int& ierr);   // handle := 0
void strata_error_clear(int& ierr);  // frees the record, handle := 0
void strata_error_append(int& ierr, std::string_view text);
// "# ERROR IN: routine (file:line)"
void strata_error_issue(int& ierr, std::string_view routine, std::string_view file, int line);
// "# " + text
void strata_error_msg(int& ierr, std::string_view text);
// name=value; the name ends before its first character that is not a letter, a digit or one of
// "_.()%"; a text value ends at its first NUL.
void strata_error_write(int& ierr, std::string_view name, std::string_view value);
void strata_error_write(int& ierr, std::string_view name, const char* value);
void strata_error_write(int& ierr, std::string_view name, bool value);
void strata_error_write(int& ierr, std::string_view name, int value);
// The value last written under `name` (blank, false or 0 when none).
void strata_error_scan(int ierr, std::string_view name, std::string& value);
void strata_error_scan(int ierr, std::string_view name, bool& value);
void strata_error_scan(int ierr, std::string_view name, int& value);
// Writes the record's lines on a unit.
void strata_error_print(int ierr, int unit);
// True when the handle refers to a live record.
bool strata_error_check(int ierr);
// Takes a free slot (evicting the oldest record when none is free); returns its handle.
int strata_error_add();
// Number of live records.
int strata_error_pool_pending();
// Reports the record (and every other pending one) on the error unit and aborts all processes
// of the run with code 1 (or ends this process with status 1 when MPI is not running). Returns
// at once for 0.
void strata_error_handler(int ierr);

// ---- on a record ----
void strata_error_init(strata_error_record& rec);
void strata_error_clear(strata_error_record& rec);
void strata_error_append(strata_error_record& rec, std::string_view text);
void strata_error_issue(strata_error_record& rec, std::string_view routine, std::string_view file,
                        int line);
void strata_error_msg(strata_error_record& rec, std::string_view text);
void strata_error_write(strata_error_record& rec, std::string_view name, std::string_view value);
void strata_error_write(strata_error_record& rec, std::string_view name, const char* value);
void strata_error_write(strata_error_record& rec, std::string_view name, bool value);
void strata_error_write(strata_error_record& rec, std::string_view name, int value);
void strata_error_scan(const strata_error_record& rec, std::string_view name, std::string& value);
void strata_error_scan(const strata_error_record& rec, std::string_view name, bool& value);
void strata_error_scan(const strata_error_record& rec, std::string_view name, int& value);
void strata_error_print(const strata_error_record& rec, int unit);
bool strata_error_check(const strata_error_record& rec);

namespace strata_error_list {
// Hands a finished handle to the caller: into *ierr when given, else to the handler when nonzero.
void deliver(int handle, int* ierr);
// Opens (or extends) an error with the entry of `routine` in source unit `file` and the unit's
// revision message: the first two lines every toolkit operation writes when it fails.
void open(int& ierr, std::string_view routine, std::string_view file, int line,
          std::string_view revision);
// Flushes the output and ends the run: MPI_Abort on the world with code 1 when MPI is running,
// otherwise exit status 1.
[[noreturn]] void abort_run();
// Tests only: called by abort_run after the flush, before the run ends; it may throw, so that a
// test can catch the stop and go on. None by default.
inline void (*abort_hook)() = nullptr;
}  // namespace strata_error_list

}  // namespace sorvane
