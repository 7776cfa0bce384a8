// The names of the work files through which the stages of quasiel pass their results: the
// scratch directory and the run prefix of io_files (trailing blanks removed), "-", and a suffix;
// per-point and per-state files carry the five digits of their label after the suffix, with a
// "-" before the digits in the negative form. Labels outside -99999..99999 and names longer than
// a file name field are refused before any file is touched. Also the verdict of the root in a
// collective read, so that a file the root cannot read stops every process together.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"

namespace sorvane::quasiel {

inline constexpr int max_work_label = 99999;

// "00042" for 42; fatal outside 0..99999.
std::string five_digits(int d);

// tmp_dir + prefix + "-" + suffix.
std::string work_file_name(std::string_view suffix);

// tmp_dir + prefix + "-" + stem + ("-" when minus) + five digits of |label|. A negative label
// needs the minus form.
std::string work_file_name(std::string_view stem, int label, bool minus);

// The signed form: "-" exactly when the label is negative.
inline std::string signed_work_file_name(std::string_view stem, int label) {
  return work_file_name(stem, label, label < 0);
}

// A free unit held for the life of the object (closed when it goes), for one work file:
// unformatted unless asked, direct access when recl > 0.
class work_unit {
 public:
  work_unit();
  work_unit(const work_unit&) = delete;
  work_unit& operator=(const work_unit&) = delete;
  ~work_unit();
  int open(const std::string& path, const char* status, bool formatted = false, long recl = 0);
  int unit() const { return unit_; }

 private:
  int unit_;
};

// "WHAT "PATH": <the I/O status's message>".
std::string io_failure(const char* what, const std::string& path, int ios);

// Collective over the run: the message the root found (empty when all went well) reaches every
// process; a non-empty one is a fatal error of routine on every process.
void root_verdict(const char* routine, const std::string& message_on_root);

// op(item) for each item, one after the other while all goes well: the status of the first
// failure, or 0. The items one record each (write_each, read_each) or one list-directed line
// each (writel_each, readl_each).
template <class Op, class... T>
int each_while_ok(Op op, T&... items) {
  int ios = 0;
  ((ios = ios ? ios : op(items)), ...);
  return ios;
}
template <class... T>
int write_each(int unit, const T&... items) {
  return each_while_ok([unit](const auto& x) { return file_units::write_items(unit, x); },
                       items...);
}
template <class... T>
int read_each(int unit, T&... items) {
  return each_while_ok([unit](auto& x) { return file_units::read_items(unit, x); }, items...);
}
template <class... T>
int writel_each(int unit, const T&... items) {
  return each_while_ok([unit](const auto& x) { return listio::writel(unit, x); }, items...);
}
template <class... T>
int readl_each(int unit, T&... items) {
  return each_while_ok([unit](auto& x) { return listio::readl(unit, x); }, items...);
}

// The records of a work file, each call giving the status of the first failure (0 when all went
// well): items written one record each after the open of path anew (write_records) or after
// what f already holds (append_records); count one-integer records read into h, each checked to
// be 4 bytes; the next record checked to hold count complex values; arrays of complex values
// read one checked record each.
template <class... T>
int append_records(work_unit& f, const T&... items) {
  return write_each(f.unit(), items...);
}
template <class... T>
int write_records(work_unit& f, const std::string& path, const T&... items) {
  const int ios = f.open(path, "replace");
  return ios ? ios : append_records(f, items...);
}
int read_int_records(int unit, int* h, int count);
int expect_complex_record(int unit, long count);
template <class... A>
int read_complex_records(int unit, A&... arrays) {
  int ios = 0;
  auto one = [&](auto& x) {
    if (!ios) ios = expect_complex_record(unit, static_cast<long>(x.size()));
    if (!ios) ios = file_units::read_items(unit, x);
  };
  (one(arrays), ...);
  return ios;
}

// Whether this process is the root of the run, the one that reads and writes the work files.
bool on_work_root();
// The root's message for the header of path: the open (missing when it fails, or the "cannot
// read" form when missing is empty), then count one-integer records into h; empty when read.
std::string open_work_header(work_unit& f, const std::string& path, int* h, int count,
                             const std::string& missing);
// The header h of count integers, from the root to every process.
void share_work_header(int* h, int count);

// Collective: the header of count one-integer records of path read on the root into h (see
// open_work_header), judged there (judge() the reason the header is refused, or empty), the
// verdict a stop of routine on every process, and h given to every process.
template <class Judge>
void read_work_header(const char* routine, work_unit& f, const std::string& path, int* h, int count,
                      const std::string& missing, Judge judge) {
  std::string m;
  if (on_work_root()) {
    m = open_work_header(f, path, h, count, missing);
    if (m.empty()) m = judge();
  }
  root_verdict(routine, m);
  share_work_header(h, count);
}

}  // namespace sorvane::quasiel
