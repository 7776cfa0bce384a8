/*
 * Gathers error reports as text and passes them around as integer handles. A record is one string
 * of lines, each closed by strata_eos; the record overloads build and search that text, while the
 * handle overloads turn the number into a slot of the shared pool and forward to them. Adding
 * through a zero handle takes a slot and stores its number in the handle, further calls extend the
 * same record, and clearing frees the slot and zeroes the handle. A finished report goes back to
 * the caller or, when no place for it was given, to the handler, which prints it and ends the run.
 */
#include "toolkit/strata_error.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane {

namespace {
using strata_error_list::pool;

// Characters a name may hold in a "name=value" line. '=' is not among them, so the first '=' of
// such a line ends the name.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '(' || c == ')' || c == '%';
}

// Cuts the name at its first character outside that set: "nat(1) x" gives "nat(1)", and a name
// starting with a blank gives an empty one.
std::string_view name_part(std::string_view name) {
  std::size_t n = 0;
  while (n < name.size() && name_char(name[n])) ++n;
  return name.substr(0, n);
}

// The slot (1..100) of a live record the handle refers to, 0 when it refers to nothing.
int live_slot(int ierr) {
  // The range test comes before the negation and the indexing, so even the lowest int is turned
  // away without overflow. A negative handle names the same slot as its positive twin: -3 and 3
  // both give slot 3.
  if (ierr == 0 || ierr < -strata_error_pool_size || ierr > strata_error_pool_size) return 0;
  const int slot = ierr < 0 ? -ierr : ierr;
  return pool[slot - 1].live ? slot : 0;
}

// The pointer goes into the pool itself; once the slot is cleared or reused it shows whatever the
// slot holds then.
strata_error_record* live_record(int ierr) {
  const int slot = live_slot(ierr);
  return slot ? &pool[slot - 1].record : nullptr;
}

// A record for a zero handle; the record the handle refers to otherwise (none when it refers to
// nothing).
strata_error_record* record_for_adding(int& ierr) {
  // A nonzero handle without a live record is left as it is and yields null, so the text of the
  // adding calls is dropped for it.
  if (ierr == 0) ierr = strata_error_add();
  return live_record(ierr);
}

void write_line(int unit, std::string_view text) { file_units::write_formatted(unit, text); }
}  // namespace

// ---- records ----

void strata_error_init(strata_error_record& rec) { rec.text.clear(); }

// Besides emptying the text, asks for its storage back, which init does not do.
void strata_error_clear(strata_error_record& rec) {
  rec.text.clear();
  rec.text.shrink_to_fit();
}

// The cut applies to the finished line, including a "# " or "name=" put in front by the callers;
// the terminator comes on top of strata_error_line_len.
void strata_error_append(strata_error_record& rec, std::string_view text) {
  rec.text.append(text.substr(0, strata_error_line_len));
  rec.text.push_back(strata_eos);
}

void strata_error_issue(strata_error_record& rec, std::string_view routine, std::string_view file,
                        int line) {
  std::string s = "# ERROR IN: ";
  s += trim_trailing(routine);
  s += " (";
  s += trim_trailing(file);
  s += ":";
  s += std::to_string(line);
  s += ")";
  strata_error_append(rec, s);
}

void strata_error_msg(strata_error_record& rec, std::string_view text) {
  strata_error_append(rec, "# " + std::string(text));
}

void strata_error_write(strata_error_record& rec, std::string_view name, std::string_view value) {
  strata_error_append(rec, std::string(name_part(name)) + "=" + std::string(strata_text(value)));
}
// Needed because a string literal would otherwise pick the bool overload: pointer to bool is a
// standard conversion and beats the user-defined one to string_view.
void strata_error_write(strata_error_record& rec, std::string_view name, const char* value) {
  strata_error_write(rec, name, std::string_view(value));
}
void strata_error_write(strata_error_record& rec, std::string_view name, bool value) {
  strata_error_append(rec, std::string(name_part(name)) + "=" + strata_ltoa(value));
}
void strata_error_write(strata_error_record& rec, std::string_view name, int value) {
  strata_error_append(rec, std::string(name_part(name)) + "=" + std::to_string(value));
}

namespace {
// The value of the last line "name=...", or false when there is none.
bool scan_value(const strata_error_record& rec, std::string_view name, std::string& value) {
  std::string_view t = rec.text;
  bool found = false;
  for (std::size_t start = 0; start < t.size();) {
    // A last line without terminator ends at the end of the text; start then moves past the size
    // and the loop stops.
    std::size_t end = std::min(t.find(strata_eos, start), t.size());
    std::string_view line = t.substr(start, end - start);
    // The '=' must follow the name directly, so "nat" does not match "nat1=5". The name is
    // compared uncut here, so it has to be given in the form name_part leaves.
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == '=') {
      // No early exit: a later line of the same name overwrites the value, so the newest one wins.
      value.assign(line.substr(name.size() + 1));
      found = true;
    }
    start = end + 1;
  }
  return found;
}
}  // namespace

// A missing name and an empty value both give an empty string.
void strata_error_scan(const strata_error_record& rec, std::string_view name, std::string& value) {
  if (!scan_value(rec, name, value)) value.clear();
}
void strata_error_scan(const strata_error_record& rec, std::string_view name, bool& value) {
  std::string v;
  // Decided by the first letter alone; a missing or empty value gives false.
  value = scan_value(rec, name, v) && !v.empty() && (v[0] == 'T' || v[0] == 't');
}
void strata_error_scan(const strata_error_record& rec, std::string_view name, int& value) {
  std::string v;
  std::int32_t k = 0;
  // 11 characters hold the longest 32-bit value, "-2147483648". Without a matching line k stays 0.
  if (scan_value(rec, name, v)) strata_atoi(k, std::string_view(v).substr(0, 11));
  value = k;
}

void strata_error_print(const strata_error_record& rec, int unit) {
  std::string_view t = rec.text;
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t end = t.find(strata_eos, start);
    if (end == std::string_view::npos) {
      // A text without its final NUL leaves its last line open.
      file_units::write_formatted(unit, t.substr(start), false);
      break;
    }
    write_line(unit, t.substr(start, end - start));
    start = end + 1;
  }
}

bool strata_error_check(const strata_error_record& rec) { return !rec.text.empty(); }

// ---- handles ----

void strata_error_init(int& ierr) { ierr = 0; }

// The handle becomes 0 even when it referred to nothing, so the next adding call through it starts
// a new record.
void strata_error_clear(int& ierr) {
  if (const int slot = live_slot(ierr)) {
    auto& s = pool[slot - 1];
    strata_error_clear(s.record);
    // Age 0 takes the freed slot out of the search for the highest age in strata_error_add.
    s.live = 0;
    s.age = 0;
  }
  ierr = 0;
}

void strata_error_append(int& ierr, std::string_view text) {
  if (auto* r = record_for_adding(ierr)) strata_error_append(*r, text);
}
void strata_error_issue(int& ierr, std::string_view routine, std::string_view file, int line) {
  if (auto* r = record_for_adding(ierr)) strata_error_issue(*r, routine, file, line);
}
void strata_error_msg(int& ierr, std::string_view text) {
  if (auto* r = record_for_adding(ierr)) strata_error_msg(*r, text);
}
void strata_error_write(int& ierr, std::string_view name, std::string_view value) {
  if (auto* r = record_for_adding(ierr)) strata_error_write(*r, name, value);
}
void strata_error_write(int& ierr, std::string_view name, const char* value) {
  strata_error_write(ierr, name, std::string_view(value));
}
void strata_error_write(int& ierr, std::string_view name, bool value) {
  if (auto* r = record_for_adding(ierr)) strata_error_write(*r, name, value);
}
void strata_error_write(int& ierr, std::string_view name, int value) {
  if (auto* r = record_for_adding(ierr)) strata_error_write(*r, name, value);
}

void strata_error_scan(int ierr, std::string_view name, std::string& value) {
  if (auto* r = live_record(ierr))
    strata_error_scan(*r, name, value);
  else
    value.clear();
}
void strata_error_scan(int ierr, std::string_view name, bool& value) {
  // Set first, so a handle without a live record reads as false.
  value = false;
  if (auto* r = live_record(ierr)) strata_error_scan(*r, name, value);
}
void strata_error_scan(int ierr, std::string_view name, int& value) {
  value = 0;
  if (auto* r = live_record(ierr)) strata_error_scan(*r, name, value);
}

void strata_error_print(int ierr, int unit) {
  if (const auto* rec = live_record(ierr)) strata_error_print(*rec, unit);
}

// Tells whether the slot is live, not whether it has text: a record just added counts although it
// is still empty.
bool strata_error_check(int ierr) { return live_record(ierr) != nullptr; }

// Takes the lowest free slot; when the pool is full, the oldest record gives way and its number is
// handed out again for the new one.
int strata_error_add() {
  int slot = 0;
  for (int k = 1; k <= strata_error_pool_size && !slot; ++k)
    if (!pool[k - 1].live) slot = k;
  if (!slot) {
    // Renumber the ages 1..100 in their present order, then take the oldest slot.
    for (int j = 1; j <= strata_error_pool_size; ++j) {
      int best = 0;
      for (int k = 1; k <= strata_error_pool_size; ++k)
        if (pool[k - 1].age >= j && (!best || pool[k - 1].age < pool[best - 1].age)) best = k;
      if (best) pool[best - 1].age = j;
    }
    slot = 1;
    for (int k = 2; k <= strata_error_pool_size; ++k)
      if (pool[k - 1].age < pool[slot - 1].age) slot = k;
    if (strata_overflow_warning) {
      // The record about to be dropped is the one worth showing.
      write_line(strata_error_unit, "Warning: ERROR OVERFLOW");
      strata_error_print(pool[slot - 1].record, strata_error_unit);
    }
    // Empties the text only; live and age are overwritten below.
    strata_error_clear(pool[slot - 1].record);
  }
  int oldest = 0;
  for (const auto& s : pool) oldest = std::max(oldest, s.age);
  auto& s = pool[slot - 1];
  // One above the highest age in the pool makes the new record the youngest and keeps live ages
  // distinct; in an empty pool it gets 1.
  s.age = oldest + 1;
  s.live = 1;
  strata_error_init(s.record);
  return slot;
}

int strata_error_pool_pending() {
  return static_cast<int>(
      std::count_if(pool.begin(), pool.end(), [](const auto& s) { return s.live != 0; }));
}

// Returns only for handle 0. Any other value ends the run, even one that refers to nothing, in
// which case no record text follows its number.
void strata_error_handler(int ierr) {
  if (ierr == 0) return;
  const int eu = strata_error_unit;
  const std::string frame(strata_error_line_len, '#');
  const int own = live_slot(ierr);
  write_line(eu, frame);
  // The section appears only with more than one live record, even when the handle
  // itself refers to nothing.
  if (strata_error_pool_pending() > 1) {
    write_line(eu, "# WARNING: there are pending errors");
    for (int k = 1; k <= strata_error_pool_size; ++k) {
      // The handle's own record is skipped because it is printed last, under the unrecoverable
      // error. When own is 0 no slot is skipped, as k starts at 1.
      if (!pool[k - 1].live || k == own) continue;
      write_line(eu, "# PENDING ERROR (ierr=" + std::to_string(k) + ")");
      strata_error_print(pool[k - 1].record, eu);
    }
  }
  write_line(eu, "# FROM STRATA LIBRARY, VERSION 1.2.0");
  write_line(eu, "# UNRECOVERABLE ERROR (ierr=" + std::to_string(ierr) + ")");
  strata_error_print(ierr, eu);
  write_line(eu, frame);
  strata_error_list::abort_run();
}

namespace strata_error_list {

// With ierr given, the handle is stored even when it is 0, so success is reported too; without it
// a nonzero handle does not come back from here.
void deliver(int handle, int* ierr) {
  if (ierr)
    *ierr = handle;
  else
    strata_error_handler(handle);
}

// Starts a report with the place and the revision line. On a live handle both lines are added to
// the existing record, which then shows the chain of routines.
void open(int& ierr, std::string_view routine, std::string_view file, int line,
          std::string_view revision) {
  strata_error_issue(ierr, routine, file, line);
  strata_error_msg(ierr, revision);
}

void abort_run() {
  // Flushed before anything that may end the process, since MPI_Abort need not write out buffered
  // output.
  file_units::flush(strata_error_unit);
  file_units::flush(6);
  if (abort_hook) abort_hook();
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  // MPI_Abort is valid only between initialization and finalization, and MPI_Initialized stays
  // true after MPI_Finalize, hence both tests. Outside that span std::exit ends the process with
  // status 1.
  if (started && !finished) MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);
}

}  // namespace strata_error_list

}  // namespace sorvane
