/*
 * Opens and closes the report of each process. environment_start sets up the clocks and the
 * scratch suffix, connects the output unit according to the process's role, and then writes the
 * banner to that unit. environment_end stops and prints the program's clock, adds the closing
 * lines on the run's root, and flushes. Both must be given the same code, since that name
 * identifies the clock. The date helpers supply the time stamps for both.
 */
#include "runtime/environment.hpp"

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

// OpenBLAS reaches the runtime through ScaLAPACK; a weak reference leaves programs that load
// another BLAS (or none) unaffected.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace sorvane {

namespace detail {
// Formats t in the local time zone. The i2 fields pad with a blank instead of a zero, so five past
// nine reads " 9: 5"; the time fills 8 characters and gets a ninth blank.
void date_and_tim_at(std::time_t t, std::string& cdate, std::string& ctime) {
  static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_mon counts from 0, so December, 11, starts at offset 33 of the table.
  const std::string month(months.substr(3 * tm.tm_mon, 3));
  cdate = fixed_text(edit::sformat("(i2,a3,i4)", tm.tm_mday, month, tm.tm_year + 1900), 9);
  ctime = fixed_text(edit::sformat("(i2,':',i2,':',i2)", tm.tm_hour, tm.tm_min, tm.tm_sec), 9);
}
}  // namespace detail

void date_and_tim(std::string& cdate, std::string& ctime) {
  detail::date_and_tim_at(std::time(nullptr), cdate, ctime);
}

}  // namespace sorvane

namespace sorvane::environment {

namespace {

// Since errore appends to "CRASH", a file left by an earlier run would mix its records with new
// ones. The file is deleted by opening it and closing it with "delete"; a failed open leaves a
// remark and the run goes on.
void remove_stale_crash() {
  if (!file_units::inquire_file("CRASH").exists) return;
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = "CRASH";
  spec.status = "old";
  spec.action = "read";
  if (file_units::open(unit, spec) == file_units::ios_ok)
    file_units::close(unit, "delete");
  else
    file_units::write_formatted(io_roles.out_unit, "     Remark: CRASH file could not be deleted");
}

// Connects the file to out_unit itself, so later writes to that unit go there without further
// changes.
void connect_report(const std::string& file) {
  file_units::open_spec spec;
  spec.file = file;
  spec.status = "unknown";
  // A failed open ends the process as the run-time ends it: its message on standard error, no
  // error frame and no "CRASH" record.
  if (const int ios = file_units::open(io_roles.out_unit, spec)) {
    file_units::write_formatted(
        0, "Cannot open file '" + file + "': " + file_units::iostat_message(ios));
    plain_stop("environment_start", "error opening " + file);
  }
}

void write_banner(std::string_view title) {
  using mp_bands::nbgrp, mp_bands::nproc_bgrp, mp_bands::ntask_groups;
  using mp_images::nimage;
  using mp_pools::npool;
  const int out = io_roles.out_unit;
  const citation_settings& s = suite_citation;
  std::string cdate, ctime;
  date_and_tim(cdate, ctime);

  std::string text = "\n     Program ";
  text += trim_trailing(title);
  text += " starts on " + cdate + " at " + ctime + "\n\n";
  text += "     This program is part of the open-source ";
  text += s.suite_name;
  text += " suite for electronic-structure\n";
  text += "     calculations of materials; when you publish results obtained with it, cite\n";
  text += "         \"";
  text += s.reference;
  text += ";\n          URL ";
  text += s.web_address;
  text += "\", \n";
  text += "     and the publications of the methods you used. A list of them is at\n";
  text += "     ";
  text += s.citation_page;
  file_units::write_formatted(out, text);
  edit::writef(out, "(/5x,'Parallel version (MPI), running on ',i5,' processors')",
               mp_world::nproc);

  // Each division is listed only when it really splits something, so a run without groups shows
  // just the processor count.
  if (nimage > 1) edit::writef(out, "(5x,'path-images division:  nimage    = ',i7)", nimage);
  if (npool > 1) edit::writef(out, "(5x,'K-points division:     npool     = ',i7)", npool);
  if (nbgrp > 1) edit::writef(out, "(5x,'band groups division:  nbgrp     = ',i7)", nbgrp);
  if (nproc_bgrp > 1)
    edit::writef(out, "(5x,'R & G space division:  proc/nbgrp/npool/nimage = ',i7)", nproc_bgrp);
  // The second number is the quotient: 8 processes in 2 task groups print 2 and 4.
  if (ntask_groups > 1)
    edit::writef(out, "(5x,'wavefunctions fft division:  fft and procs/group = ',2i7)",
                 ntask_groups, nproc_bgrp / ntask_groups);
}

}  // namespace

std::string program_title(std::string_view code) {
  std::string title(trim_trailing(code));
  title += " v.";
  title += suite_version;
  title = fixed_text(title, 80);
  // The constant carries trailing blanks, so it must be trimmed for this comparison to recognise
  // "unknown".
  if (trim_trailing(source_revision) != "unknown") {
    // title is already padded to 80 characters; without this trim the revision would fall behind
    // the padding and be cut off.
    std::string with(trim_trailing(title));
    with += " (rev. ";
    with += trim_trailing(source_revision);
    with += ")";
    title = fixed_text(with, 80);
  }
  return title;
}

void environment_start(std::string_view code) {
  // The address of a weak function is null when no loaded library defines it, so it is tested
  // before the call.
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  init_clocks(true);
  start_clock(trim_trailing(code));
  const std::string title = program_title(code);
  // Numbered from 1: image rank 0 gets the suffix of 1.
  io_files::proc_suffix = int_to_char(mp_images::image_rank + 1);

  // The output must be connected before write_banner. The run's root keeps its unit as it is, the
  // root of image 2 with rank 0 writes to "out.2_0", and the rest discard their report.
  if (io_roles.run_io) {
    remove_stale_crash();
  } else if (mp_images::image_rank == mp_images::image_root) {
    connect_report("out." + std::string(trim_trailing(int_to_char(mp_images::image_index))) + "_" +
                   std::string(trim_trailing(int_to_char(mp_images::image_rank))));
  } else {
    connect_report("/dev/null");
  }
  write_banner(title);
}

void environment_end(std::string_view code) {
  const int out = io_roles.out_unit;
  if (io_roles.run_io) file_units::write_formatted(out, "");
  // The clock is stopped before it is printed, so that the last interval is included.
  stop_clock(trim_trailing(code));
  print_clock(trim_trailing(code));

  std::string cdate, ctime;
  date_and_tim(cdate, ctime);
  // The text takes 48 characters, 29 of wording and 19 of time and date, so the cut to 60 below
  // removes only padding.
  const std::string line = fixed_text("This run was terminated on:  " + ctime + " " + cdate, 80);
  if (io_roles.run_io) {
    const std::string rule = "=" + std::string(78, '-') + "=";
    std::string text = "\n   " + line.substr(0, 60) + "\n\n";
    text += rule + "\n   JOB DONE.\n" + rule;
    file_units::write_formatted(out, text);
  }
  file_units::flush(out);
}

}  // namespace sorvane::environment
