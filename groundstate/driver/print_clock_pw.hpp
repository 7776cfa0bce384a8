// The timing report at the end of every ground-state run: which timers are printed, in which
// groups and order, for the run's solver, basis and physics switches.
#pragma once

namespace sorvane {

// What the report depends on.
struct clock_report_settings {
  int verbose_level = 0;  // > 0: the detailed timers too
  bool gamma_only = false;
  int diag_kind = 0;  // 0 Davidson, 1 conjugate gradient
  bool real_space = false;
  bool lda_plus_u = false;
  bool hybrid = false;  // the functional has exact exchange
  bool okvan = false;
  bool okpaw = false;
  bool lelfield = false;
};

// The settings of the current run, from the records that own them.
clock_report_settings current_clock_report_settings();

// Prints the report for the current run.
void print_clock_pw();
// Prints the report for the given settings.
void print_clock_pw(const clock_report_settings& s);

}  // namespace sorvane
