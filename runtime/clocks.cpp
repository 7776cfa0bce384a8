/*
 * Keeps the timer table declared in clocks.hpp up to date and prints it. start_clock finds or
 * creates a slot and records the starting CPU and wall readings, stop_clock adds the differences
 * to the totals, and the print and query functions add a still open interval on the fly. A slot
 * counts as running while its cpu_start differs from not_running. Slots are not removed singly, so
 * a timer's number holds until init_clocks empties the table.
 */
#include "runtime/clocks.hpp"

#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"

namespace sorvane {

namespace {

using namespace clocks;

// label cut or blank-padded to 12 characters equals the stored name (no allocation).
bool same_12(std::string_view label, const std::string& name) {
  // Indexes name without a length check, so stored names must keep exactly 12 characters.
  for (std::size_t i = 0; i < label_length; ++i)
    if ((i < label.size() ? label[i] : ' ') != name[i]) return false;
  return true;
}

// The whole label, blank-padded, equals the stored name.
bool same_whole(std::string_view label, const std::string& name) {
  // A nonblank character past the twelfth rules out a match: "electrons_scf_loop" finds the timer
  // "electrons_sc" through find_12 but not here.
  for (std::size_t i = label_length; i < label.size(); ++i)
    if (label[i] != ' ') return false;
  return same_12(label, name);
}

// Returns 0 when there is no match, which is free as a marker because timers are numbered from 1.
int find_12(std::string_view label) {
  for (int n = 1; n <= timer_count; ++n)
    if (same_12(label, timer_name(n))) return n;
  return 0;
}

bool is_running(int n) { return cpu_start(n) != not_running; }

void start_interval(int n) {
  // A repeated start keeps the earlier readings, so starts do not nest: the first stop closes the
  // whole interval.
  if (is_running(n)) return;
  cpu_start(n) = scnds();
  wall_start(n) = cclock();
}

}  // namespace

void init_clocks(bool go) {
  for (int n = 1; n <= maxclock; ++n) {
    // Blank names still need their full 12 characters for same_12.
    timer_name(n).assign(label_length, ' ');
    cpu_total(n) = 0.0;
    wall_total(n) = 0.0;
    cpu_start(n) = not_running;
    wall_start(n) = not_running;
    calls_done(n) = 0;
  }
  timer_count = 0;
  timing_off = !go;
}

void start_clock(std::string_view label) {
  // With timing off the first call still gets through, since timer_count is then 0, and creates
  // timer 1; later calls end here.
  if (timing_off && timer_count == 1) return;
  if (int n = find_12(label); n != 0) {
    start_interval(n);
    return;
  }
  // Tested after the search, so a full table refuses new labels but existing timers can still be
  // started.
  if (timer_count == maxclock) {
    std::string line = "start_clock(";
    line += label;
    line += "): Too many clocks! call ignored";
    file_units::write_formatted(io_roles.out_unit, line);
    return;
  }
  ++timer_count;
  std::string& name = timer_name(timer_count);
  name.assign(label.substr(0, label_length));
  // Short labels are padded to the length same_12 relies on: "scf" gets nine blanks.
  name.resize(label_length, ' ');
  start_interval(timer_count);
}

void stop_clock(std::string_view label) {
  if (timing_off) return;
  const int n = find_12(label);
  if (n == 0) {
    edit::writef(io_roles.out_unit, "('stop_clock: no clock for ',a12,' found !')", label);
    return;
  }
  if (!is_running(n)) {
    edit::writef(io_roles.out_unit, "('stop_clock: clock # ',i2,' for ',a12,' not running')", n,
                 label);
    return;
  }
  // The totals must be updated before the start readings are reset below, since they are computed
  // from them.
  cpu_total(n) += scnds() - cpu_start(n);
  wall_total(n) += cclock() - wall_start(n);
  cpu_start(n) = not_running;
  wall_start(n) = not_running;
  ++calls_done(n);
}

void print_clock(std::string_view label) {
  if (blank(label)) {
    file_units::write_formatted(io_roles.out_unit, "");
    for (int n = 1; n <= timer_count; ++n) print_this_clock(n);
    return;
  }
  if (int n = find_12(label); n != 0) print_this_clock(n);
}

void print_this_clock(int n) {
  const int out = io_roles.out_unit;
  double cpu = cpu_total(n), wall = wall_total(n);
  const bool running = is_running(n);
  // The open interval goes into local copies of the totals; the timer keeps running, and
  // stop_clock later adds the interval once.
  if (running) {
    cpu += scnds() - cpu_start(n);
    wall += cclock() - wall_start(n);
    ++calls_done(n);
  }
  const int calls = calls_done(n);
  const std::string& name = timer_name(n);

  if (n == 1) {
    struct split {
      int days, hours, minutes;
      double seconds;
    };
    // Takes off whole days, hours and minutes in turn, truncating each: 93784.5 s becomes 1 d, 2
    // h, 3 m and 4.5 s.
    auto split_time = [](double t) {
      split s{};
      s.days = static_cast<int>(t / 86400.0);
      double rest = t - 86400.0 * s.days;
      s.hours = static_cast<int>(rest / 3600.0);
      rest -= 3600.0 * s.hours;
      s.minutes = static_cast<int>(rest / 60.0);
      s.seconds = rest - 60.0 * s.minutes;
      return s;
    };
    const split c = split_time(cpu), w = split_time(wall);
    // The larger of the two times picks the layout for both columns: 50 s CPU with 70 s wall
    // prints as 0m50.00s and 1m10.00s. From hours upwards the seconds are dropped.
    if (c.days > 0 || w.days > 0) {
      edit::writef(out,
                   "(5x,a12,' : ',3x,i2,'d',3x,i2,'h',i2,'m CPU ',6x,i2,'d',3x,i2,'h',i2,"
                   "'m WALL'/)",
                   name, c.days, c.hours, c.minutes, w.days, w.hours, w.minutes);
    } else if (c.hours > 0 || w.hours > 0) {
      edit::writef(out, "(5x,a12,' : ',3x,i2,'h',i2,'m CPU ',6x,i2,'h',i2,'m WALL'/)", name,
                   c.hours, c.minutes, w.hours, w.minutes);
    } else if (c.minutes > 0 || w.minutes > 0) {
      edit::writef(out, "(5x,a12,' : ',i2,'m',f5.2,'s CPU ',3x,i2,'m',f5.2,'s WALL'/)", name,
                   c.minutes, c.seconds, w.minutes, w.seconds);
    } else {
      edit::writef(out, "(5x,a12,' : ',3x,f5.2,'s CPU ',7x,f5.2,'s WALL'/)", name, c.seconds,
                   w.seconds);
    }
    return;
  }
  if (calls == 0 && !running) {
    edit::writef(out, "('print_this: clock # ',i2,' for ',a12,' never called !'/)", n, name);
    return;
  }
  edit::writef(out, "(5x,a12,' : ',f9.2,'s CPU ',f9.2,'s WALL (',i8,' calls)')", name, cpu, wall,
               calls);
}

double get_clock(std::string_view label) {
  if (timing_off) return same_whole(label, timer_name(1)) ? cclock() : -1.0;
  for (int n = 1; n <= timer_count; ++n) {
    if (!same_whole(label, timer_name(n))) continue;
    if (!is_running(n)) return wall_total(n);
    // Adds the open interval without closing it: 10 s completed plus a start 3 s ago gives 13 s.
    return wall_total(n) + cclock() - wall_start(n);
  }
  return -1.0;
}

}  // namespace sorvane
