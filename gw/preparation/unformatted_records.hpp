// The sequential unformatted files of the preparation program read back whole on one process:
// every record of the expected length, or a fatal stop naming the file and the record.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "gw/preparation/checked_reads.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::wannier_gw {

// Opens the sequential unformatted file name on unit with status "old" (read only), "unknown"
// or "replace"; returns the status of the open.
inline int open_unformatted(int unit, const std::string& name, const std::string& status) {
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "unformatted";
  spec.status = status;
  if (status == "old") spec.action = "read";
  return file_units::open(unit, spec);
}

// A free unit on the sequential unformatted file name, created or rewritten; a failed open stops
// routine.
inline int open_sequential(const std::string& routine, const std::string& name) {
  const int unit = find_free_unit();
  if (const int ios = open_unformatted(unit, name, "unknown"))
    errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
  return unit;
}

// A file read record by record; count is the number of records read.
struct record_reader {
  std::string path, routine;
  int unit = -1;
  int count = 0;
  // Records longer than what is taken (the rest skipped) and records after the last taken.
  bool extra_ok = false;
  record_reader(std::string p, std::string r) : path(std::move(p)), routine(std::move(r)) {
    unit = find_free_unit();
    if (const int ios = open_unformatted(unit, path, "old")) {
      unit = -1;
      errore(routine, "cannot open \"" + path + "\": " + file_units::iostat_message(ios), 1);
    }
  }
  record_reader(const record_reader&) = delete;
  record_reader& operator=(const record_reader&) = delete;
  ~record_reader() {
    if (unit >= 0) file_units::close(unit);
  }
  // The bytes (checked_reads::bytes_of) that the count what sizes must be in the file before
  // anything is taken for them.
  void fits(const std::string& what, long long n, long long bytes) const {
    checked_reads::check_in_file(routine.c_str(), path, what, n, bytes);
  }
  // Whether a next record is there.
  bool more() {
    std::int64_t len = -1;
    return file_units::next_record_length(unit, len) == 0 && len >= 0;
  }
  // The next record, which must hold exactly bytes bytes, into item.
  template <class T>
  void read(T& item, std::int64_t bytes) {
    std::int64_t len = -1;
    if (file_units::next_record_length(unit, len) != 0 || len < 0)
      errore(routine, "\"" + path + "\": record " + std::to_string(count + 1) + " is missing", 1);
    if (extra_ok ? len < bytes : len != bytes)
      errore(routine,
             "\"" + path + "\": record " + std::to_string(count + 1) + " holds " +
                 std::to_string(len) + " bytes, " + std::to_string(bytes) + " expected",
             1);
    if (const int ios = file_units::read_items(unit, item))
      errore(routine, "\"" + path + "\": " + file_units::iostat_message(ios), 1);
    ++count;
  }
  // A file with records after the last one its header announces is refused.
  void at_end() {
    if (!extra_ok && more())
      errore(routine, "\"" + path + "\": more records than its header announces", 1);
  }
};

// A file read whole by one process with no check of the record lengths: a failed open or read
// stops routine naming the file; records counts the reads.
struct checked_file {
  record_reader file;  // opens and closes; its own record count is not used
  int unit;
  int records = 0;
  checked_file(std::string p, const char* r) : file(std::move(p), r), unit(file.unit) {}
  // The status of a read: a stop when it failed, one more record otherwise.
  void check(int ios) {
    if (ios)
      errore(file.routine,
             "error reading \"" + file.path + "\": " + file_units::iostat_message(ios), 1);
    ++records;
  }
  template <class T>
  void read(T& item) {
    check(file_units::read_items(unit, item));
  }
  // A file with a record after the last one is refused ("holds records after <last>"); closed.
  void close_at_end(const std::string& last) {
    int extra = 0;
    if (!file.extra_ok && file_units::read_items(unit, extra) == 0)
      errore(file.routine, "\"" + file.path + "\" holds records after " + last, 1);
    file_units::close(unit);
    file.unit = -1;
  }
};

}  // namespace sorvane::wannier_gw
