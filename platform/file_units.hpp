// File units: numbered connections to files, with the record structure of the Fortran run-time.
//
// Units 0, 5 and 6 start connected to standard error, input and output. Any unit (6 included)
// can be connected to a file by `open`, which first closes what it was connected to. At exit
// every file still connected is closed (an open line ended); standard streams are flushed.
//
// Every operation returns an I/O status, the `iostat` the callers branch on:
//   0 success; ios_end (-1) end of file; ios_eor (-2) end of record in a non-advancing read;
//   a positive io_error code for an error. `iostat_message` turns a status into text.
//
// Forms and accesses:
// - formatted sequential: text lines ended by a line feed. A write may leave its line open
//   (non-advancing); the next write continues it. Input is read record by record; a
//   non-advancing read leaves the position inside the current record.
// - unformatted sequential: each record framed by its length in bytes as a 4-byte signed
//   integer before and after it, host byte order. Records longer than 2^31-9 bytes (gfortran's
//   limit) are split into subrecords whose leading marker is negated when more follow and whose
//   trailing marker is negated when they continue an earlier one (the gfortran convention).
// - direct: fixed-length records of `recl` bytes, numbered from 1, no framing.
// - stream: plain bytes, positions numbered from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::file_units {

inline constexpr int ios_ok = 0;
inline constexpr int ios_end = -1;
inline constexpr int ios_eor = -2;

enum io_error : int {
  err_bad_unit = 1,         // unit number out of range (negative)
  err_not_connected = 2,    // operation on a unit with no file
  err_open_failed = 3,      // the operating system refused the open
  err_file_exists = 4,      // status "new" and the file exists
  err_file_missing = 5,     // status "old" and the file does not exist
  err_bad_specifier = 6,    // an open/close specifier with an unknown value or a bad combination
  err_wrong_form = 7,       // formatted transfer on an unformatted unit or the reverse
  err_wrong_access = 8,     // sequential transfer on a direct unit or the reverse
  err_read_only = 9,        // write on a unit opened with action "read"
  err_write_only = 10,      // read on a unit opened with action "write"
  err_record_overrun = 11,  // read or write past the end of a record
  err_bad_record = 12,      // direct access: record number < 1, or a record never written
  err_corrupt_record = 13,  // unformatted: record markers that do not match or are truncated
  err_system = 14,          // a read, write or seek failed in the operating system
  err_format = 15,          // bad edit format text
  err_bad_value = 16,       // a value that cannot be read with its edit descriptor / list form
  err_type_mismatch = 17,   // a value of the wrong type for the item
  err_namelist = 18,        // namelist input error (unknown name, missing group, ...)
};

// A short text describing the status ("end of file", "record never written", ...).
std::string iostat_message(int iostat);

struct open_spec {
  std::string file{};                 // empty: "fort.N" ("scratch": a temporary file)
  std::string status = "unknown";     // old, new, unknown, replace, scratch
  std::string position = "asis";      // asis, rewind, append
  std::string action = "readwrite";   // read, write, readwrite
  std::string form{};                 // formatted, unformatted; default by access
  std::string access = "sequential";  // sequential, direct, stream
  long recl = 0;                      // direct access: bytes per record (required)
  std::string blank = "null";         // null, zero (formatted input)
  std::string pad = "yes";            // yes, no (formatted input)
};
// Specifier values are case-insensitive and may carry trailing blanks.

int open(int unit, const open_spec& spec);
// status "keep" or "delete" (scratch files are always deleted). Closing an unconnected unit is
// no error.
int close(int unit, std::string_view status = "keep");
int flush(int unit);
int rewind(int unit);
// Back one record (a line on a formatted unit, a framed record on an unformatted one). At the
// start of the file it does nothing. After a non-advancing write it ends the line first.
int backspace(int unit);
// Truncates the file at the current position (the records after it are lost).
int endfile(int unit);
// backspace and endfile do nothing on the standard streams; rewind repositions standard input only.

struct unit_info {
  bool exists = false;  // the unit number is valid (0 .. 2^31-1)
  bool opened = false;  // connected to a file
  std::string name;     // file name as given to open ("" for units 0/5/6 when pre-connected)
  std::string form;     // "FORMATTED", "UNFORMATTED"; "UNDEFINED" when not connected
  std::string access;   // "SEQUENTIAL", "DIRECT", "STREAM"; "UNDEFINED" when not connected
  std::string action;   // "READ", "WRITE", "READWRITE"
  std::string blank;    // "NULL", "ZERO" (formatted), else "UNDEFINED"
  std::string pad;      // "YES", "NO" (formatted), else "UNDEFINED"
  long recl = 0;        // direct: record length in bytes
  long nextrec = 0;     // direct: next record number
  bool is_scratch = false;
};
unit_info inquire(int unit);

struct file_info {
  bool exists = false;  // the file exists
  bool opened = false;  // some unit is connected to it (paths compared after canonicalization)
  int unit = -1;        // that unit, or -1
};
file_info inquire_file(std::string_view name);

bool is_connected(int unit);

// Connects unit 0, 5 or 6 to standard error, input or output again, as at start (after an
// `open` elsewhere or a `close`). `open(6, {.file = "/dev/stdout"})` does the same with a name.
int reconnect_standard(int unit);

// ---- formatted sequential ----

// Writes `text` on the current line; with `advance` the line is then ended. `text` may itself
// hold line feeds, which end records (so a whole multi-record formatted write is one call).
int write_formatted(int unit, std::string_view text, bool advance = true);

// The rest of the current input record. When no record is current, the next line is read
// (ios_end at end of file). The view stays valid until the next operation on the unit.
int current_record(int unit, std::string_view& rest);
// Moves the position forward by n characters inside the current record.
void advance_in_record(int unit, std::size_t n);
// Ends the current input record: the next read starts with the next line. With no record
// current it does nothing (`current_record` first, then this, skips a line).
int end_input_record(int unit);

// Reads the rest of the current record into `line` (without the line feed) and moves on.
int read_line(int unit, std::string& line);
// Non-advancing read of n characters: fewer available gives them with ios_eor and the position
// moves to the next record (pad "yes" semantics are the caller's).
int read_chars(int unit, std::size_t n, std::string& out);

// ---- unformatted sequential ----

// One record made of the items, in order.
int write_record(int unit, std::span<const std::span<const std::byte>> items);
// Fills the items from the next record, in order. A record longer than the items: the rest of
// it is skipped. Shorter: err_record_overrun (the position moves past the record).
int read_record(int unit, std::span<const std::span<std::byte>> items);
// The length in bytes of the next record, without moving.
int next_record_length(int unit, std::int64_t& bytes);
int skip_record(int unit);

// ---- direct access ----

// Writes record `rec` (1-based) of the unit's recl bytes: the items, then zero bytes up to
// recl. Items longer than recl: err_record_overrun.
int write_direct(int unit, long rec, std::span<const std::span<const std::byte>> items);
// Reading a record past the end of the file: err_bad_record.
int read_direct(int unit, long rec, std::span<const std::span<std::byte>> items);

// ---- stream access ----

// pos 0: the current position; otherwise the 1-based byte position.
int write_stream(int unit, std::span<const std::byte> bytes, long pos = 0);
int read_stream(int unit, std::span<std::byte> bytes, long pos = 0);

namespace detail {
// The largest subrecord an unformatted sequential write makes (default 2^31-9 bytes, as
// gfortran); tests set a small one to exercise the splitting. 0 restores the default.
void set_max_subrecord(std::int32_t bytes);
}  // namespace detail

// ---- typed helpers: any mix of trivially copyable scalars, std::vector, std::span, farray,
// fview and std::string (its characters) ----

namespace detail {
template <class T>
std::span<const std::byte> bytes_of(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::as_bytes(std::span(v.data(), v.size()));
  } else if constexpr (requires {
                         v.data();
                         v.size();
                       }) {
    using E = std::remove_cvref_t<decltype(*v.data())>;
    static_assert(std::is_trivially_copyable_v<E>);
    return std::as_bytes(std::span<const E>(v.data(), v.size()));
  } else {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::as_bytes(std::span<const T, 1>(&v, 1));
  }
}
template <class T>
std::span<std::byte> writable_bytes_of(T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::as_writable_bytes(std::span(v.data(), v.size()));
  } else if constexpr (requires {
                         v.data();
                         v.size();
                       }) {
    using E = std::remove_reference_t<decltype(*v.data())>;
    static_assert(std::is_trivially_copyable_v<E> && !std::is_const_v<E>);
    return std::as_writable_bytes(std::span<E>(v.data(), v.size()));
  } else {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::as_writable_bytes(std::span<T, 1>(&v, 1));
  }
}
}  // namespace detail

template <class... T>
int write_items(int unit, const T&... items) {
  const std::span<const std::byte> s[] = {detail::bytes_of(items)...};
  return write_record(unit, s);
}
// Fills the items from one record: `read_items(u, n, v)`. Containers must be sized already.
template <class... T>
int read_items(int unit, T&&... items) {
  const std::span<std::byte> s[] = {detail::writable_bytes_of(items)...};
  return read_record(unit, s);
}
template <class... T>
int write_direct_items(int unit, long rec, const T&... items) {
  const std::span<const std::byte> s[] = {detail::bytes_of(items)...};
  return write_direct(unit, rec, s);
}
template <class... T>
int read_direct_items(int unit, long rec, T&&... items) {
  const std::span<std::byte> s[] = {detail::writable_bytes_of(items)...};
  return read_direct(unit, rec, s);
}

}  // namespace sorvane::file_units
