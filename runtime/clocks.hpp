// Named timers: CPU time, wall time and completed calls per label, printed at the end of a run.
//
// Every process has its own table of 101 timers, numbered 1 to 101 in order of creation; the
// first is the program's own (started by environment_start) and prints in days, hours, minutes
// and seconds, the others in seconds with their call counts. Labels are matched by their first
// 12 characters, blank-padded; get_clock alone compares the whole label.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::clocks {

inline constexpr int maxclock = 101;
inline constexpr std::size_t label_length = 12;
inline constexpr double not_running = -1.0;

namespace detail {
template <class T>
farray<T, 1> table_of(const T& value) {
  farray<T, 1> a(maxclock);
  a.fill(value);
  return a;
}
}  // namespace detail

inline farray<std::string, 1> timer_name = detail::table_of(std::string(label_length, ' '));
inline farray<double, 1> cpu_total = detail::table_of(0.0);           // s, completed intervals
inline farray<double, 1> wall_total = detail::table_of(0.0);          // s, completed intervals
inline farray<double, 1> cpu_start = detail::table_of(not_running);   // s at the start
inline farray<double, 1> wall_start = detail::table_of(not_running);  // s at the start
inline farray<int, 1> calls_done = detail::table_of(0);
inline int timer_count = 0;
inline bool timing_off = false;

}  // namespace sorvane::clocks

namespace sorvane {

// Empties the table; timing stays on when go is true (with it off only the first timer is made
// and stop_clock does nothing).
void init_clocks(bool go);
// Starts the timer of label, creating it; a second start of a running timer is ignored.
void start_clock(std::string_view label);
// Ends the running interval of the timer of label.
void stop_clock(std::string_view label);
// Prints the timer of label on the output unit, or every timer when label is blank.
void print_clock(std::string_view label);
// Prints timer n (1 to timer_count); a running timer counts its interval as one more call.
void print_this_clock(int n);
// Wall time of the timer so far, or -1 for an unknown label (or one longer than 12
// characters).
double get_clock(std::string_view label);

}  // namespace sorvane
